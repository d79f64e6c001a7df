// Support shared by the fuzz targets: each input is written to a scratch
// file, since every reader under test takes a path.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace vexa_fuzz
{

// A path in a scratch directory of this process, made on first use.
inline std::string
ScratchPath( const std::string& name )
{
  static const std::string directory = []
  {
    char pattern[] = "/tmp/vexa-fuzz-XXXXXX";
    const char* made = mkdtemp( pattern );
    return std::string( made ? made : "/tmp" );
  }();
  return directory + "/" + name;
}

inline std::string
WritePlain( const std::string& name, const uint8_t* data, const size_t size )
{
  const std::string path = ScratchPath( name );
  if ( FILE* file = fopen( path.c_str(), "wb" ) )
  {
    if ( size )
      fwrite( data, 1, size, file );
    fclose( file );
  }
  return path;
}

inline std::string
WriteGzip( const std::string& name, const uint8_t* data, const size_t size )
{
  const std::string path = ScratchPath( name );
  if ( gzFile file = gzopen( path.c_str(), "wb" ) )
  {
    if ( size )
      gzwrite( file, data, static_cast<unsigned>( size ) );
    gzclose( file );
  }
  return path;
}

} // namespace vexa_fuzz
