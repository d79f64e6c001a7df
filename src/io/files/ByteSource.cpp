/*
 * Reads a named file or standard input through zlib, which decodes gzip data and passes any other
 * bytes through. Read loops in slices until the caller's buffer is full or the data ends, and
 * turns zlib's errors into Exceptions that name the input.
 */
#include "io/files/ByteSource.h"

#include "system/Exception.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace vexa
{

namespace
{

// zlib's own buffer: large reads go past it, small ones are served from it.
constexpr unsigned ZlibBufferBytes = 256 * 1024;

gzFile
AsGz( void* file )
{
  return static_cast<gzFile>( file );
}

} // namespace

ByteSource::ByteSource( const std::string& path )
  : m_File( nullptr ),
    m_Name( path )
{
  std::error_code error;
  // A directory is reported by name before zlib is asked to open it.
  if ( std::filesystem::is_directory( path, error ) )
    throw Exception( "cannot read '" + path + "': it is a directory" );
  this->m_File = gzopen( path.c_str(), "rb" );
  if ( !this->m_File )
    throw Exception( "cannot open '" + path + "': " + ( errno ? std::strerror( errno ) : "out of memory" ) );
  gzbuffer( AsGz( this->m_File ), ZlibBufferBytes );
  const std::uintmax_t size = std::filesystem::file_size( path, error );
  // The size comes from the file system and is used for progress only; when it cannot be read it
  // is 0, meaning unknown.
  this->m_Size = error ? 0 : static_cast<uint64_t>( size );
}

ByteSource::ByteSource()
  : m_File( nullptr ),
    m_Name( "standard input" )
{
#ifdef _WIN32
  // Text mode on Windows would alter bytes such as line ends, and would corrupt gzip data.
  _setmode( _fileno( stdin ), _O_BINARY );
#endif
  this->m_File = gzdopen( fileno( stdin ), "rb" );
  if ( !this->m_File )
    throw Exception( "cannot read standard input" );
  gzbuffer( AsGz( this->m_File ), ZlibBufferBytes );
}

ByteSource::~ByteSource()
{
  gzclose_r( AsGz( this->m_File ) );
}

size_t
ByteSource::Read( char* data, const size_t size )
{
  size_t done = 0;
  while ( done < size )
  {
    // zlib takes lengths as unsigned int.
    const unsigned slice = static_cast<unsigned>( std::min<size_t>( size - done, 1u << 30 ) );
    const int got = gzread( AsGz( this->m_File ), data + done, slice );
    if ( got < 0 )
    {
      int code = 0;
      const char* message = gzerror( AsGz( this->m_File ), &code );
      // Z_ERRNO means a system error, whose text is in errno; otherwise zlib's message describes
      // the bad data.
      throw Exception( "cannot read '" + this->m_Name + "': " + ( code == Z_ERRNO ? std::strerror( errno ) : message ) );
    }
    // A return of 0 is either the end or a truncated gzip stream; gzerror separates the two.
    if ( got == 0 )
    {
      // zlib reports a gzip stream cut short only as an error after the end.
      int code = Z_OK;
      const char* message = gzerror( AsGz( this->m_File ), &code );
      if ( code != Z_OK )
        throw Exception( "cannot read '" + this->m_Name + "': " + message );
      break;
    }
    done += static_cast<size_t>( got );
  }
  return done;
}

uint64_t
ByteSource::Position() const
{
  const z_off_t offset = gzoffset( AsGz( this->m_File ) );
  // gzoffset returns a negative value on failure, which is reported as position 0.
  return offset < 0 ? 0 : static_cast<uint64_t>( offset );
}

} // namespace vexa
