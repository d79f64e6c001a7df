// Writes jacobian.csv next to the ITK transform fixtures: for every file and
// point of expected.csv that ITK's double-precision reader reads, the matrix
// ITK's ComputeJacobianWithRespectToPosition gives there, row by row:
// j_rc is the derivative of output coordinate r with respect to input
// coordinate c. Kinds for which ITK does not compute this matrix (its
// B-splines and kernel transforms, and composites holding one) are left
// out; their derivatives are tested against central differences instead.
// So are the fixtures ITK's reader does not read as they are (the same
// transforms with other line ends, whose rows come from their twins).
//
// Usage: write-itk-jacobian-fixtures <fixtures/itk directory>

#include "itkCompositeTransform.h"
#include "itkMatrixOffsetTransformBase.h"
#include "itkTransformFactory.h"
#include "itkTransformFileReader.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using TransformType = itk::Transform<double, 3, 3>;

std::string
Number( const double value )
{
  char buffer[40];
  std::snprintf( buffer, sizeof( buffer ), "%.17g", value );
  return buffer;
}

// The transform a fixture name stands for: "file" or "file#k" (the k-th of a
// list, from 1).
TransformType::ConstPointer
ReadTransform( const std::string& directory, const std::string& name )
{
  const size_t hash = name.find( '#' );
  const std::string file = name.substr( 0, hash );
  const size_t pick = ( hash == std::string::npos ) ? 1 : std::stoul( name.substr( hash + 1 ) );
  auto reader = itk::TransformFileReaderTemplate<double>::New();
  reader->SetFileName( directory + "/" + file );
  reader->Update();
  const auto& list = *reader->GetTransformList();
  if ( list.size() < pick )
    throw std::runtime_error( name + ": too few transforms" );
  const auto* read = dynamic_cast<const TransformType*>( std::next( list.begin(), pick - 1 )->GetPointer() );
  if ( !read )
    throw std::runtime_error( name + ": no 3D transform" );
  return read;
}

} // namespace

int
main( int argc, char** argv )
{
  if ( argc != 2 )
  {
    std::cerr << "usage: write-itk-jacobian-fixtures <fixtures/itk directory>\n";
    return 2;
  }
  const std::string directory = argv[1];
  itk::TransformFactoryBase::RegisterDefaultTransforms();
  // The fixtures include this base class, which ITK does not register itself.
  itk::TransformFactory<itk::MatrixOffsetTransformBase<double, 3, 3>>::RegisterTransform();

  std::ifstream expected( directory + "/expected.csv" );
  std::string line;
  std::getline( expected, line );
  std::ostringstream table;
  table << "file,x,y,z,j11,j12,j13,j21,j22,j23,j31,j32,j33\n";
  std::map<std::string, TransformType::ConstPointer> transforms;
  std::map<std::string, bool> skipped;
  while ( std::getline( expected, line ) )
  {
    std::vector<std::string> fields;
    std::stringstream row( line );
    for ( std::string field; std::getline( row, field, ',' ); )
      fields.push_back( field );
    if ( fields.size() != 8 || fields[7] != "double" || skipped.count( fields[0] ) )
      continue;
    const std::string& name = fields[0];
    if ( !transforms.count( name ) )
    {
      try
      {
        transforms[name] = ReadTransform( directory, name );
      }
      catch ( const itk::ExceptionObject& )
      {
        // Files in shapes only the package reads (other line ends): their
        // transforms are in the table under their plain names.
        skipped[name] = true;
        std::cerr << name << ": ITK does not read this file itself; left out\n";
        continue;
      }
    }

    TransformType::InputPointType point;
    for ( int i = 0; i < 3; ++i )
      point[i] = std::stod( fields[1 + i] );
    TransformType::JacobianPositionType jacobian;
    try
    {
      transforms[name]->ComputeJacobianWithRespectToPosition( point, jacobian );
    }
    catch ( const itk::ExceptionObject& )
    {
      skipped[name] = true;
      std::cerr << name << ": ITK computes no Jacobian with respect to position; left out\n";
      continue;
    }
    table << name << "," << fields[1] << "," << fields[2] << "," << fields[3];
    for ( int r = 0; r < 3; ++r )
      for ( int c = 0; c < 3; ++c )
        table << "," << Number( jacobian( r, c ) );
    table << "\n";
  }
  std::ofstream( directory + "/jacobian.csv" ) << table.str();
  return 0;
}
