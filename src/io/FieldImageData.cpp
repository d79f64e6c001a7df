#include "io/FieldImageData.h"

#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"
#include "system/Exception.h"
#include "system/HostConsole.h"
#include "system/Memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include <zlib.h>

namespace vexa
{

namespace
{

// The field's bytes, from the stream's position on: as they are, or
// inflated.
class DataSource
{
public:
  DataSource( CompressedStream& stream, const bool deflated, const std::string& path )
    : m_Stream( stream ),
      m_Deflated( deflated ),
      m_Path( path )
  {
    if ( !deflated )
      return;
    std::memset( &this->m_Zlib, 0, sizeof( this->m_Zlib ) );
    // 15 + 32: zlib or gzip data, by its header.
    if ( inflateInit2( &this->m_Zlib, 15 + 32 ) != Z_OK )
      throw ReadError( path, "the decompressor could not be started", "data" );
    this->m_Input.resize( 1 << 16 );
  }

  ~DataSource()
  {
    if ( this->m_Deflated )
      inflateEnd( &this->m_Zlib );
  }

  DataSource( const DataSource& ) = delete;
  DataSource& operator=( const DataSource& ) = delete;

  // Fills data with up to size bytes; fewer only at the end of the data.
  size_t Read( unsigned char* data, const size_t size )
  {
    if ( !this->m_Deflated )
    {
      size_t got = 0;
      while ( got < size )
      {
        const long n = this->m_Stream.Read( data + got, 1, size - got );
        if ( n <= 0 )
          break;
        got += static_cast<size_t>( n );
      }
      return got;
    }

    this->m_Zlib.next_out = data;
    this->m_Zlib.avail_out = static_cast<uInt>( size );
    while ( ( this->m_Zlib.avail_out > 0 ) && !this->m_Ended )
    {
      if ( this->m_Zlib.avail_in == 0 )
      {
        const long n = this->m_Stream.Read( this->m_Input.data(), 1, this->m_Input.size() );
        if ( n <= 0 )
          break;
        this->m_Zlib.next_in = this->m_Input.data();
        this->m_Zlib.avail_in = static_cast<uInt>( n );
      }
      const int status = inflate( &this->m_Zlib, Z_NO_FLUSH );
      if ( status == Z_STREAM_END )
        this->m_Ended = true;
      else if ( ( status != Z_OK ) && ( status != Z_BUF_ERROR ) )
        throw ReadError( this->m_Path, "the compressed displacements are corrupt", "data" );
    }
    return size - this->m_Zlib.avail_out;
  }

private:
  CompressedStream& m_Stream;
  const bool m_Deflated;
  const std::string& m_Path;
  z_stream m_Zlib;
  std::vector<unsigned char> m_Input;
  bool m_Ended = false;
};

// Voxels up to which planar values are interleaved through a buffer (of at
// most 384 kB, within the processor's nearer caches).
constexpr size_t LeafVoxels = size_t( 1 ) << 14;

// The values of `voxels` voxels, planar (all x components, then all y, then
// all z), reordered in place into interleaved ones (x y z of each voxel).
// With the voxels split into a first part of a and a rest of b, the planes
// X1 X2 Y1 Y2 Z1 Z2 become X1 Y1 Z1 X2 Y2 Z2 by two rotations (X2 Y1 to
// Y1 X2, then X2 Y2 Z1 to Z1 X2 Y2), and each part is interleaved alike.
// Each step reads and writes memory in runs: following the permutation's
// cycles instead costs a cache miss a value on a large field.
template<class T>
void
InterleaveVoxels( T* const values, const size_t voxels, std::vector<T>& buffer )
{
  if ( voxels <= LeafVoxels )
  {
    buffer.assign( values, values + 3 * voxels );
    for ( size_t v = 0; v < voxels; ++v )
      for ( size_t c = 0; c < 3; ++c )
        values[3 * v + c] = buffer[c * voxels + v];
    return;
  }
  const size_t a = voxels / 2, b = voxels - a;
  std::rotate( values + a, values + voxels, values + voxels + a );
  std::rotate( values + 2 * a, values + 2 * a + 2 * b, values + 3 * a + 2 * b );
  InterleaveVoxels( values, a, buffer );
  InterleaveVoxels( values + 3 * a, b, buffer );
}

template<class T>
void
Interleave( std::vector<T>& values )
{
  std::vector<T> buffer;
  InterleaveVoxels( values.data(), values.size() / 3, buffer );
}

bool
HostIsBigEndian()
{
  const unsigned int one = 1;
  unsigned char first;
  std::memcpy( &first, &one, 1 );
  return first == 0;
}

} // namespace

bool
FieldImageData::GetHeaderLine( CompressedStream& stream, const std::string& path, std::string& line, size_t& headerBytes )
{
  line.clear();
  char c;
  bool any = false;
  while ( stream.Get( c ) )
  {
    any = true;
    if ( ++headerBytes > ( 1 << 16 ) )
      throw ReadError( path, "the header is longer than 64 KiB", "header" );
    if ( c == '\n' )
      break;
    if ( c != '\r' )
      line += c;
  }
  return any;
}

bool
FieldImageData::ParseNumbers( const std::string& text, const size_t count, double* values )
{
  std::string cleaned( text );
  for ( char& c : cleaned )
    if ( ( c == ',' ) || ( c == '(' ) || ( c == ')' ) )
      c = ' ';
  std::istringstream in( cleaned );
  in.imbue( std::locale::classic() );
  for ( size_t i = 0; i < count; ++i )
    if ( !( in >> values[i] ) || !std::isfinite( values[i] ) )
      return false;
  std::string rest;
  return !( in >> rest );
}

std::string
FieldImageData::SiblingPath( const std::string& headerPath, const std::string& name )
{
  const size_t slash = headerPath.find_last_of( "/\\" );
  const bool absolute =
    !name.empty() && ( ( name[0] == '/' ) || ( name[0] == '\\' ) || ( ( name.size() > 1 ) && ( name[1] == ':' ) ) );
  if ( absolute || ( slash == std::string::npos ) )
    return name;
  return headerPath.substr( 0, slash + 1 ) + name;
}

Xform::SmartConstPtr
FieldImageData::ReadDataFile( const std::string& headerPath, const std::string& path, const long skip ) const
{
  // A header that promises an impossible field is refused before its data
  // file is looked for.
  this->CheckedValueCount( headerPath );
  CompressedStream stream;
  if ( !stream.Open( path ) )
    throw ReadError( headerPath, "its data file " + path + " cannot be opened", "data" );
  char c;
  for ( long i = 0; i < skip; ++i )
    if ( !stream.Get( c ) )
      throw ReadError( path, "the file ends before its data", "data" );
  FieldImageData data( *this );
  data.m_Deflated = this->m_Deflated && !stream.IsCompressed();
  return data.Read( stream, path );
}

size_t
FieldImageData::CheckedValueCount( const std::string& path ) const
{
  try
  {
    return DisplacementFieldXform::CheckGrid( this->m_Dims, this->m_Origin, this->m_Spacing, this->m_Direction,
                                              ( this->m_Type == VALUE_FLOAT32 ) ? sizeof( float ) : sizeof( double ) );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( path, ex.what(), "header" );
  }
}

Xform::SmartConstPtr
FieldImageData::Read( CompressedStream& stream, const std::string& path ) const
{
  return ( this->m_Type == VALUE_FLOAT32 ) ? this->ReadAs<float>( stream, path ) : this->ReadAs<double>( stream, path );
}

template<class T>
Xform::SmartConstPtr
FieldImageData::ReadAs( CompressedStream& stream, const std::string& path ) const
{
  const size_t count = this->CheckedValueCount( path );

  // Memory follows the data: the whole field is reserved only once the
  // first 16 MiB of it have arrived (moving those once), so that a header
  // that promises more than its file holds costs no more than the file.
  // Each reservation is readied (large pages) before the values read so far
  // are moved into it: faulting it 4 kB at a time can cost more than the
  // read.
  std::vector<T> values;
  Memory::ReserveForWrite( values, std::min( count, ( size_t( 16 ) << 20 ) / sizeof( T ) ) );
  const bool swap = ( this->m_BigEndian != HostIsBigEndian() );
  const bool scaled = ( this->m_Slope != 1 ) || ( this->m_Intercept != 0 );

  DataSource source( stream, this->m_Deflated, path );
  std::vector<unsigned char> buffer( ( 1 << 20 ) / sizeof( T ) * sizeof( T ) );
  while ( values.size() < count )
  {
    const size_t want = std::min( buffer.size(), ( count - values.size() ) * sizeof( T ) );
    const size_t got = source.Read( buffer.data(), want );
    if ( got < want )
      throw ReadError( path,
                       "the file ends after " + std::to_string( values.size() * sizeof( T ) + got ) + " of the " +
                         std::to_string( count * sizeof( T ) ) + " bytes of displacements",
                       "data" );
    if ( values.size() + got / sizeof( T ) > values.capacity() )
      Memory::ReserveForWrite( values, count );
    // The bytes as they are, then in place the byte order and the scaling
    // where the file asks for them.
    const size_t first = values.size();
    values.resize( first + got / sizeof( T ) );
    std::memcpy( values.data() + first, buffer.data(), got );
    if ( swap || scaled )
      for ( size_t i = first; i < values.size(); ++i )
      {
        T value = values[i];
        if ( swap )
        {
          unsigned char bytes[sizeof( T )];
          std::memcpy( bytes, &value, sizeof( T ) );
          std::reverse( bytes, bytes + sizeof( T ) );
          std::memcpy( &value, bytes, sizeof( T ) );
        }
        if ( scaled )
          value = static_cast<T>( value * this->m_Slope + this->m_Intercept );
        values[i] = value;
      }
    HostConsole::CheckInterrupt();
  }
  if ( this->m_Planar )
    Interleave( values );

  try
  {
    return Xform::SmartConstPtr(
      new DisplacementFieldXform( this->m_Dims, this->m_Origin, this->m_Spacing, this->m_Direction, std::move( values ) ) );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( path, ex.what(), "header" );
  }
}

} // namespace vexa
