// Maps points through a transform file as ITK reads it (its double-precision
// TransformFileReader, the first transform of the file) with TransformPoint,
// and prints "x,y,z" per point with 17 significant digits. A displacement
// field image (.nii, .nii.gz, .nrrd, .nhdr, .mha, .mhd) is read instead with
// ImageFileReader (vectors as doubles) into a DisplacementFieldTransform,
// which returns a point outside the field unchanged.
//
// Usage: map-points-with-itk <transform file or field image> <points: CSV with a header line, x,y,z in its last three columns>

#include "itkDisplacementFieldTransform.h"
#include "itkImageFileReader.h"
#include "itkTransform.h"
#include "itkTransformFactory.h"
#include "itkTransformFileReader.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

int
main( int argc, char** argv )
{
  if ( argc != 3 )
  {
    std::cerr << "usage: map-points-with-itk <transform file> <points.csv>\n";
    return 2;
  }
  using TransformType = itk::Transform<double, 3, 3>;
  using FieldTransformType = itk::DisplacementFieldTransform<double, 3>;
  const std::string path = argv[1];
  const bool image = std::regex_search( path, std::regex( "\\.(nii|nii\\.gz|nrrd|nhdr|mha|mhd)$" ) );
  TransformType::ConstPointer transform;
  if ( image )
  {
    auto reader = itk::ImageFileReader<FieldTransformType::DisplacementFieldType>::New();
    reader->SetFileName( path );
    reader->Update();
    auto field = FieldTransformType::New();
    field->SetDisplacementField( reader->GetOutput() );
    transform = field.GetPointer();
  }
  else
  {
    itk::TransformFactoryBase::RegisterDefaultTransforms();
    auto reader = itk::TransformFileReaderTemplate<double>::New();
    reader->SetFileName( path );
    reader->Update();
    transform = dynamic_cast<const TransformType*>( reader->GetTransformList()->front().GetPointer() );
  }
  if ( !transform )
  {
    std::cerr << path << ": no 3D transform\n";
    return 1;
  }

  std::ifstream points( argv[2] );
  std::string line;
  std::getline( points, line );
  std::cout << "x,y,z\n";
  while ( std::getline( points, line ) )
  {
    std::vector<std::string> fields;
    std::stringstream row( line );
    for ( std::string field; std::getline( row, field, ',' ); )
      fields.push_back( field );
    TransformType::InputPointType p;
    for ( int i = 0; i < 3; ++i )
      p[i] = std::stod( fields[fields.size() - 3 + i] );
    const TransformType::OutputPointType q = transform->TransformPoint( p );
    char buffer[100];
    std::snprintf( buffer, sizeof( buffer ), "%.17g,%.17g,%.17g\n", q[0], q[1], q[2] );
    std::cout << buffer;
  }
  return 0;
}
