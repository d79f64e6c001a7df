/*
 * Writes output to a hidden temporary file beside the target, plain or through zlib for a ".gz"
 * name, and renames it over the target in Commit. The destructor removes the temporary file unless
 * Commit cleared its path. A borrowed stream has no temporary file: Write goes straight to it, and
 * Commit only flushes it.
 */
#include "io/files/ByteSink.h"

#include "system/Exception.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>


namespace vexa
{

namespace
{

constexpr unsigned ZlibBufferBytes = 256 * 1024;

bool
EndsWith( const std::string& text, const std::string& suffix )
{
  return text.size() >= suffix.size() && text.compare( text.size() - suffix.size(), suffix.size(), suffix ) == 0;
}

// A name beside path that no other run picks: hidden, with 64 random bits.
std::string
TemporaryPathBeside( const std::string& path )
{
  const std::filesystem::path final( path );
  std::random_device random;
  // random_device yields 32-bit draws; two are combined, giving names such as ".a.nii.<16 hex
  // digits>.part" beside a.nii.
  const unsigned long long bits = ( static_cast<unsigned long long>( random() ) << 32 ) ^ random();
  char suffix[32];
  std::snprintf( suffix, sizeof( suffix ), ".%016llx.part", bits );
  // The same folder keeps the final rename within one file system.
  return ( final.parent_path() / ( "." + final.filename().string() + suffix ) ).string();
}

} // namespace

ByteSink::ByteSink( const std::string& path )
  : m_Name( path ),
    m_TemporaryPath( TemporaryPathBeside( path ) )
{
  // The test is on the final name, since the temporary name always ends in ".part".
  if ( EndsWith( path, ".gz" ) )
  {
    this->m_Gzip = gzopen( this->m_TemporaryPath.c_str(), "wb" );
    if ( this->m_Gzip )
      gzbuffer( static_cast<gzFile>( this->m_Gzip ), ZlibBufferBytes );
  }
  else
  {
    this->m_Plain = std::fopen( this->m_TemporaryPath.c_str(), "wb" );
  }
  // The constructor throws here, so no destructor runs, and no file was created.
  if ( !this->m_Plain && !this->m_Gzip )
    this->Fail( "cannot create a file beside" );
}

ByteSink::ByteSink( FILE* const stream, const std::string& name )
  : m_Name( name ),
    m_Plain( stream ),
    m_IsBorrowed( true )
{
}

ByteSink::~ByteSink()
{
  if ( this->m_IsBorrowed )
    return;
  this->Close();
  // Empty once Commit has renamed the file.
  if ( !this->m_TemporaryPath.empty() )
  {
    std::error_code ignored;
    std::filesystem::remove( this->m_TemporaryPath, ignored );
  }
}

void
ByteSink::Fail( const std::string& what ) const
{
  // Write and Commit clear errno first, so a value left over from earlier calls is not reported.
  const std::string reason = errno ? std::strerror( errno ) : "unknown error";
  throw Exception( what + " '" + this->m_Name + "': " + reason );
}

void
ByteSink::Write( const char* data, const size_t size )
{
  errno = 0;
  if ( this->m_Plain )
  {
    if ( std::fwrite( data, 1, size, this->m_Plain ) != size )
      this->Fail( "cannot write" );
    return;
  }
  // gzwrite takes an unsigned length, so 3 GiB goes in three slices of 1 GiB.
  for ( size_t done = 0; done < size; )
  {
    // zlib takes lengths as unsigned int.
    const unsigned slice = static_cast<unsigned>( std::min<size_t>( size - done, 1u << 30 ) );
    if ( gzwrite( static_cast<gzFile>( this->m_Gzip ), data + done, slice ) <= 0 )
      this->Fail( "cannot write" );
    done += slice;
  }
}

bool
ByteSink::Close()
{
  bool closed = true;
  if ( this->m_Plain && !this->m_IsBorrowed )
    closed = std::fclose( this->m_Plain ) == 0;
  if ( this->m_Gzip )
    closed = gzclose_w( static_cast<gzFile>( this->m_Gzip ) ) == Z_OK;
  this->m_Plain = nullptr;
  this->m_Gzip = nullptr;
  return closed;
}

void
ByteSink::Commit()
{
  errno = 0;
  if ( this->m_IsBorrowed )
  {
    // ferror also reports earlier writes that failed, which a successful flush would not reveal.
    if ( std::fflush( this->m_Plain ) != 0 || std::ferror( this->m_Plain ) )
      this->Fail( "cannot write" );
    return;
  }
  // Closing finishes the buffered and gzip data before the rename, so the final name only ever
  // holds complete output.
  if ( !this->Close() )
    this->Fail( "cannot write" );
  std::error_code error;
  std::filesystem::rename( this->m_TemporaryPath, this->m_Name, error );
  if ( error )
    throw Exception( "cannot rename the finished output to '" + this->m_Name + "': " + error.message() );
  // An empty path tells the destructor that there is nothing left to remove.
  this->m_TemporaryPath.clear();
}

} // namespace vexa
