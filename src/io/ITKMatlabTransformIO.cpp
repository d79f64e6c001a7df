#include "io/ITKMatlabTransformIO.h"

#include "io/ITKTransformFactory.h"
#include "io/ITKTransformFileIO.h"
#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"
#include "system/Exception.h"
#include "system/HostConsole.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vexa
{

namespace
{

struct Matrix
{
  std::string name;
  std::vector<double> values;
};

// Reads the matrices of a MATLAB level-4 file in turn from a stream, so
// that memory holds the numbers read and no more: a header that promises
// more numbers than the file holds allocates only what arrives.
class MatlabReader
{
public:
  explicit MatlabReader( CompressedStream& stream )
    : m_Stream( stream )
  {
  }

  std::vector<Matrix> ReadAll()
  {
    std::vector<Matrix> matrices;
    for ( ;; )
    {
      unsigned char header[20];
      const size_t got = this->ReadBytes( header, sizeof( header ) );
      if ( got == 0 )
        break;
      const std::string where = "matrix " + std::to_string( matrices.size() + 1 );
      if ( got < sizeof( header ) )
        throw Exception( where + ": the header is cut short" );
      matrices.push_back( this->ReadMatrix( header, where ) );
    }
    return matrices;
  }

private:
  Matrix ReadMatrix( const unsigned char* header, const std::string& where )
  {
    // The type word is below 10000 in the file's byte order: its thousands
    // digit tells that order, and read the other way round it is far larger.
    this->m_BigEndian = false;
    uint32_t type = this->Word( header );
    if ( type >= 10000 )
    {
      this->m_BigEndian = true;
      type = this->Word( header );
    }
    if ( ( type >= 10000 ) || ( ( type / 1000 ) != ( this->m_BigEndian ? 1u : 0u ) ) )
      throw Exception( where + ": not a MATLAB level-4 matrix" );
    const uint32_t precision = ( type / 10 ) % 10;
    if ( ( type % 10 ) != 0 || ( ( type / 100 ) % 10 ) != 0 || ( precision > 1 ) )
      throw Exception( where + ": only full matrices of double or float numbers are read (type " + std::to_string( type ) + ")" );

    const uint32_t rows = this->Word( header + 4 );
    const uint32_t columns = this->Word( header + 8 );
    const uint32_t imaginary = this->Word( header + 12 );
    const uint32_t nameLength = this->Word( header + 16 );
    if ( imaginary != 0 )
      throw Exception( where + ": complex numbers are not read" );
    if ( ( nameLength == 0 ) || ( nameLength > 4096 ) )
      throw Exception( where + ": the name is cut short or not terminated" );
    std::vector<char> name( nameLength );
    if ( ( this->ReadBytes( name.data(), nameLength ) < nameLength ) || ( name.back() != 0 ) )
      throw Exception( where + ": the name is cut short or not terminated" );

    Matrix matrix;
    matrix.name.assign( name.data(), nameLength - 1 );
    // ITK writes every list of numbers as one column; another shape is no
    // list it reads.
    if ( ( columns != 1 ) && ( rows * static_cast<uint64_t>( columns ) != 0 ) )
      throw Exception( "'" + matrix.name + "': a matrix of " + std::to_string( rows ) + " x " + std::to_string( columns ) +
                       " numbers, where a column of numbers belongs" );
    if ( rows > ITKTransformFileIO::MaxNumbers )
      throw Exception( "'" + matrix.name + "': more than " + std::to_string( ITKTransformFileIO::MaxNumbers ) + " numbers" );

    const size_t elementSize = ( precision == 0 ) ? 8 : 4;
    const size_t count = ( columns == 1 ) ? rows : 0;
    // In chunks of about a megabyte, each a chance for the host to interrupt.
    const size_t chunk = ( size_t( 1 ) << 20 ) / elementSize;
    std::vector<unsigned char> raw( std::min( count, chunk ) * elementSize );
    for ( size_t done = 0; done < count; )
    {
      HostConsole::CheckInterrupt();
      const size_t n = std::min( chunk, count - done );
      if ( this->ReadBytes( raw.data(), n * elementSize ) < n * elementSize )
        throw Exception( "'" + matrix.name + "': the numbers are cut short" );
      for ( size_t i = 0; i < n; ++i )
        matrix.values.push_back( this->Number( raw.data() + i * elementSize, elementSize ) );
      done += n;
    }
    return matrix;
  }

  // Up to n bytes; fewer at the end of the file.
  size_t ReadBytes( void* data, const size_t n )
  {
    const long got = this->m_Stream.Read( data, 1, n );
    if ( got < 0 )
      throw Exception( "the compressed data cannot be decoded (corrupt or cut short)" );
    return static_cast<size_t>( got );
  }

  // The 32-bit word at p in the file's byte order.
  uint32_t Word( const unsigned char* p ) const
  {
    if ( this->m_BigEndian )
      return ( uint32_t( p[0] ) << 24 ) | ( uint32_t( p[1] ) << 16 ) | ( uint32_t( p[2] ) << 8 ) | p[3];
    return ( uint32_t( p[3] ) << 24 ) | ( uint32_t( p[2] ) << 16 ) | ( uint32_t( p[1] ) << 8 ) | p[0];
  }

  // The number of n (8 or 4) bytes at p in the file's byte order, as this
  // machine (little- or big-endian) holds numbers.
  double Number( const unsigned char* p, const size_t n ) const
  {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy( &first, &probe, 1 );
    const bool hostBigEndian = ( first == 0 );
    unsigned char ordered[8];
    for ( size_t i = 0; i < n; ++i )
      ordered[hostBigEndian == this->m_BigEndian ? i : n - 1 - i] = p[i];
    if ( n == 8 )
    {
      double value;
      std::memcpy( &value, ordered, 8 );
      return value;
    }
    float single;
    std::memcpy( &single, ordered, 4 );
    return single;
  }

  CompressedStream& m_Stream;
  bool m_BigEndian = false;
};

Xform::SmartConstPtr
MakeTransform( const std::vector<Matrix>& matrices )
{
  const Matrix* transform = nullptr;
  const Matrix* fixed = nullptr;
  for ( const Matrix& matrix : matrices )
  {
    const Matrix*& slot = ( matrix.name == "fixed" ) ? fixed : transform;
    if ( slot )
      throw Exception( "more than one " + std::string( ( &slot == &fixed ) ? "'fixed' matrix" : "transform" ) + " ('" +
                       slot->name + "' and '" + matrix.name + "')" );
    slot = &matrix;
  }
  if ( !transform )
    throw Exception( "no matrix named after a transform type" );
  return ITKTransformFactory::Make( transform->name, transform->values, fixed ? fixed->values : std::vector<double>() );
}

} // namespace

Xform::SmartConstPtr
ITKMatlabTransformIO::Read( const std::string& path )
{
  CompressedStream stream;
  if ( !stream.OpenContent( path ) )
    throw ReadError( path, "cannot be opened" );
  return Read( stream, path );
}

Xform::SmartConstPtr
ITKMatlabTransformIO::Read( CompressedStream& stream, const std::string& path )
{
  try
  {
    return MakeTransform( MatlabReader( stream ).ReadAll() );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( path, ex.what() );
  }
}

} // namespace vexa
