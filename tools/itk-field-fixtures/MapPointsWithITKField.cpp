// Maps points through a displacement field image as ITK reads it (its
// ImageFileReader, the vectors as doubles) in a DisplacementFieldTransform
// with TransformPoint, and prints "x,y,z" per point with 17 significant
// digits. A point outside the field comes back unchanged, as ITK returns it.
//
// Usage: map-points-with-itk-field <field image> <points: CSV with a header line, x,y,z in its last three columns>

#include "itkDisplacementFieldTransform.h"
#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkVector.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int
main( int argc, char** argv )
{
  if ( argc != 3 )
  {
    std::cerr << "usage: map-points-with-itk-field <field image> <points.csv>\n";
    return 2;
  }
  using TransformType = itk::DisplacementFieldTransform<double, 3>;
  using FieldType = TransformType::DisplacementFieldType;
  auto reader = itk::ImageFileReader<FieldType>::New();
  reader->SetFileName( argv[1] );
  reader->Update();
  auto transform = TransformType::New();
  transform->SetDisplacementField( reader->GetOutput() );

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
