// Maps points through a transform file as ITK reads it (its double-precision
// TransformFileReader, the first transform of the file) with TransformPoint,
// and prints "x,y,z" per point with 17 significant digits.
//
// Usage: map-points-with-itk <transform file> <points: CSV with a header line, x,y,z in its last three columns>

#include "itkTransform.h"
#include "itkTransformFactory.h"
#include "itkTransformFileReader.h"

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
    std::cerr << "usage: map-points-with-itk <transform file> <points.csv>\n";
    return 2;
  }
  itk::TransformFactoryBase::RegisterDefaultTransforms();
  auto reader = itk::TransformFileReaderTemplate<double>::New();
  reader->SetFileName( argv[1] );
  reader->Update();
  using TransformType = itk::Transform<double, 3, 3>;
  const auto* transform = dynamic_cast<const TransformType*>( reader->GetTransformList()->front().GetPointer() );
  if ( !transform )
  {
    std::cerr << argv[1] << ": no 3D transform\n";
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
