/*
 * Computes the 64-bit FNV-1a hash a byte at a time, prints it as hex, and hashes a file in 64 KiB
 * blocks.
 */
#include "io/files/ByteHash.h"

#include "io/files/FileUtils.h"

#include <cstdio>
#include <vector>

namespace vexa
{

void
ByteHash::Add( const void* data, const size_t length )
{
  const unsigned char* bytes = static_cast<const unsigned char*>( data );
  uint64_t value = this->m_Value;
  for ( size_t i = 0; i < length; ++i )
  {
    value ^= bytes[i];
    // FNV-1a step: xor in the byte, then multiply by the 64-bit FNV prime, wrapping modulo 2^64.
    value *= 1099511628211ull;
  }
  this->m_Value = value;
}

std::string
ByteHash::Hex() const
{
  static const char digits[] = "0123456789abcdef";
  std::string hex( 16, '0' );
  for ( int i = 0; i < 16; ++i )
    hex[i] = digits[( this->m_Value >> ( 4 * ( 15 - i ) ) ) & 0xf];
  return hex;
}

bool
ByteHash::OfFile( const std::string& path, ByteHash& hash )
{
  FILE* const file = FileUtils::OpenStreamForReading( path );
  if ( !file )
    return false;
  std::vector<unsigned char> buffer( size_t( 1 ) << 16 );
  size_t got;
  while ( ( got = fread( buffer.data(), 1, buffer.size(), file ) ) > 0 )
    hash.Add( buffer.data(), got );
  // fread returns 0 both at the end and on an error; ferror tells them apart.
  const bool complete = !ferror( file );
  fclose( file );
  return complete;
}

} // namespace vexa
