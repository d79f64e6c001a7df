#include "io/ITKMatlabXformWriter.h"

#include <cstdint>
#include <cstring>

namespace vexa
{

namespace
{

// Appends the bytes of value least significant first, whatever the byte
// order of this machine.
void
AppendLittleEndian( std::string& bytes, const uint64_t value, const int size )
{
  for ( int i = 0; i < size; ++i )
    bytes.push_back( static_cast<char>( ( value >> ( 8 * i ) ) & 0xff ) );
}

// One column vector of doubles as a level-4 matrix.
void
AppendMatrix( std::string& bytes, const std::string& name, const std::vector<double>& values )
{
  const uint32_t header[5] = { 0, static_cast<uint32_t>( values.size() ), 1, 0, static_cast<uint32_t>( name.size() + 1 ) };
  for ( const uint32_t word : header )
    AppendLittleEndian( bytes, word, 4 );
  bytes.append( name.c_str(), name.size() + 1 );
  for ( const double value : values )
  {
    uint64_t bits;
    std::memcpy( &bits, &value, sizeof( bits ) );
    AppendLittleEndian( bytes, bits, 8 );
  }
}

} // namespace

void
ITKMatlabXformWriter::Write( const XformList& chain, const std::string& path ) const
{
  const ITKTransform transform = this->ITKForm( chain );
  std::string bytes;
  AppendMatrix( bytes, transform.m_Type, transform.m_Parameters );
  AppendMatrix( bytes, "fixed", transform.m_FixedParameters );
  WriteFile( path, bytes );
}

} // namespace vexa
