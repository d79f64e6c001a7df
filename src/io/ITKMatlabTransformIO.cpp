#include "io/ITKMatlabTransformIO.h"

#include "io/ITKTransformFactory.h"
#include "system/Console.h"
#include "system/Exception.h"

#include <cstdint>
#include <cstring>
#include <fstream>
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

// Reads the matrices of a MATLAB level-4 file from its bytes.
class MatlabReader
{
public:
  explicit MatlabReader( const std::vector<char>& bytes )
    : m_Bytes( bytes )
  {
  }

  std::vector<Matrix> ReadAll()
  {
    std::vector<Matrix> matrices;
    while ( this->m_At < this->m_Bytes.size() )
      matrices.push_back( this->ReadMatrix() );
    return matrices;
  }

private:
  Matrix ReadMatrix()
  {
    const std::string where = "matrix " + std::to_string( this->m_Matrices++ + 1 );
    if ( this->Remaining() < 20 )
      throw Exception( where + ": the header is cut short" );

    // The type word is below 10000 in the file's byte order: its thousands
    // digit tells that order, and read the other way round it is far larger.
    uint32_t type = this->Word( false );
    this->m_BigEndian = false;
    if ( type >= 10000 )
    {
      type = this->Word( true );
      this->m_BigEndian = true;
    }
    if ( ( type >= 10000 ) || ( ( type / 1000 ) != ( this->m_BigEndian ? 1u : 0u ) ) )
      throw Exception( where + ": not a MATLAB level-4 matrix" );
    const uint32_t precision = ( type / 10 ) % 10;
    if ( ( type % 10 ) != 0 || ( ( type / 100 ) % 10 ) != 0 || ( precision > 1 ) )
      throw Exception( where + ": only full matrices of double or float numbers are read (type " + std::to_string( type ) + ")" );
    this->m_At += 4;

    const uint32_t rows = this->NextWord();
    const uint32_t columns = this->NextWord();
    const uint32_t imaginary = this->NextWord();
    const uint32_t nameLength = this->NextWord();
    if ( imaginary != 0 )
      throw Exception( where + ": complex numbers are not read" );
    if ( ( nameLength == 0 ) || ( nameLength > this->Remaining() ) || ( this->m_Bytes[this->m_At + nameLength - 1] != 0 ) )
      throw Exception( where + ": the name is cut short or not terminated" );

    Matrix matrix;
    matrix.name.assign( &this->m_Bytes[this->m_At], nameLength - 1 );
    this->m_At += nameLength;

    const size_t elementSize = ( precision == 0 ) ? 8 : 4;
    const uint64_t count = static_cast<uint64_t>( rows ) * columns;
    if ( count > this->Remaining() / elementSize )
      throw Exception( "'" + matrix.name + "': the numbers are cut short" );
    matrix.values.resize( static_cast<size_t>( count ) );
    for ( double& value : matrix.values )
    {
      unsigned char raw[8];
      this->CopyInOrder( raw, elementSize );
      if ( elementSize == 8 )
      {
        std::memcpy( &value, raw, 8 );
      }
      else
      {
        float single;
        std::memcpy( &single, raw, 4 );
        value = single;
      }
    }
    return matrix;
  }

  size_t Remaining() const { return this->m_Bytes.size() - this->m_At; }

  // The 32-bit word at the current position in either byte order.
  uint32_t Word( const bool bigEndian ) const
  {
    const unsigned char* p = reinterpret_cast<const unsigned char*>( &this->m_Bytes[this->m_At] );
    if ( bigEndian )
      return ( uint32_t( p[0] ) << 24 ) | ( uint32_t( p[1] ) << 16 ) | ( uint32_t( p[2] ) << 8 ) | p[3];
    return ( uint32_t( p[3] ) << 24 ) | ( uint32_t( p[2] ) << 16 ) | ( uint32_t( p[1] ) << 8 ) | p[0];
  }

  uint32_t NextWord()
  {
    const uint32_t word = this->Word( this->m_BigEndian );
    this->m_At += 4;
    return word;
  }

  // The next n bytes, reordered to this machine's (little- or big-endian)
  // order of numbers.
  void CopyInOrder( unsigned char* raw, const size_t n )
  {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy( &first, &probe, 1 );
    const bool hostBigEndian = ( first == 0 );
    for ( size_t i = 0; i < n; ++i )
      raw[hostBigEndian == this->m_BigEndian ? i : n - 1 - i] = static_cast<unsigned char>( this->m_Bytes[this->m_At + i] );
    this->m_At += n;
  }

  const std::vector<char>& m_Bytes;
  size_t m_At = 0;
  size_t m_Matrices = 0;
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
  std::ifstream stream( path.c_str(), std::ios::binary );
  if ( !stream.is_open() )
  {
    StdErr << "ERROR: " << path << ": cannot be opened\n";
    return Xform::SmartConstPtr();
  }
  // A transform file holds a few dozen numbers: reading stops past a size no
  // such file reaches, so a huge file that merely starts like one is not
  // read into memory whole.
  const size_t maxBytes = 1 << 20;
  std::vector<char> bytes( maxBytes + 1 );
  stream.read( bytes.data(), static_cast<std::streamsize>( bytes.size() ) );
  bytes.resize( static_cast<size_t>( stream.gcount() ) );

  try
  {
    if ( bytes.size() > maxBytes )
      throw Exception( "larger than a transform file can be (1 MiB)" );
    return MakeTransform( MatlabReader( bytes ).ReadAll() );
  }
  catch ( const Exception& ex )
  {
    StdErr << "ERROR: " << path << ": " << ex.what() << "\n";
  }
  return Xform::SmartConstPtr();
}

} // namespace vexa
