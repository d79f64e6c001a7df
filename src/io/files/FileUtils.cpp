/*
 * Path helpers over the POSIX and Windows system calls. Directory creation walks a path's
 * separators and treats a prefix that already exists as no error. The reading opens route every
 * path through FileTrail: Locate gives the place to open, and NoteOpened runs only after an open
 * succeeds, with the caller's path.
 */
#include "io/files/FileUtils.h"

#include "io/files/FileTrail.h"

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#endif

namespace
{

#ifdef _WIN32
const char Separator = '\\';
#else
const char Separator = '/';
#endif

int
MakeDirectory( const std::string& path, const int permissions )
{
#ifdef _WIN32
  (void)permissions;
  return _mkdir( path.c_str() );
#else
  return mkdir( path.c_str(), static_cast<mode_t>( permissions ) );
#endif
}

// A failed creation of a directory that is already there is not an error.
bool
IsExistingDirectory( const std::string& path )
{
  // Must run right after the failed creation, before anything else can change errno.
  if ( errno == EEXIST )
    return true;
  struct stat status;
  return !stat( path.c_str(), &status ) && S_ISDIR( status.st_mode );
}

} // namespace

namespace vexa
{

int
FileUtils::RecursiveMkPrefixDir( const std::string& path, const int permissions )
{
  if ( path.empty() )
    return 0;

  // A rooted path creates the root first; it normally exists already.
  if ( path[0] == '/' || path[0] == '\\' )
  {
    const int result = MakeDirectory( std::string( 1, Separator ), permissions );
    if ( result && !IsExistingDirectory( std::string( 1, Separator ) ) )
      return result;
  }

  // Starts at 1 because a leading separator was handled above; each later separator ends a prefix,
  // so "a/b/c" creates "a" and then "a/b", never "a/b/c".
  for ( size_t i = 1; i < path.size(); ++i )
  {
    if ( path[i] != '/' && path[i] != '\\' )
      continue;

    std::string directory = path.substr( 0, i );
    // A longer prefix ending in a colon gets a separator appended before it is created.
    if ( directory.back() == ':' )
    {
      // A bare drive such as "C:" is not a directory to create.
      if ( directory.size() == 2 )
        continue;
      directory += Separator;
    }

    const int result = MakeDirectory( directory, permissions );
    if ( result && !IsExistingDirectory( directory ) )
      return result;
  }
  return 0;
}

int
FileUtils::RecursiveMkDir( const std::string& path, const int permissions )
{
  const int result = RecursiveMkPrefixDir( path, permissions );
  if ( result )
    return result;
  // The final directory's own result is returned unchanged, so one that already exists makes this
  // nonzero.
  return MakeDirectory( path, permissions );
}

std::string
FileUtils::GetAbsolutePath( const std::string& path )
{
  if ( !path.empty() && path[0] == Separator )
    return path;

  std::string directory;
  std::vector<char> buffer( 4096 );
  while ( true )
  {
    if ( getcwd( buffer.data(), buffer.size() ) )
    {
      directory = buffer.data();
      break;
    }
    if ( errno != ERANGE )
      break;
    // The buffer doubles, from 4096 to 8192 and so on, only while getcwd reports ERANGE.
    buffer.resize( 2 * buffer.size() );
  }

  // An empty directory leaves just the separator, so "x" becomes "/x" (or "\x" on Windows).
  if ( directory.empty() || directory.back() != Separator )
    directory += Separator;
  return directory + path;
}

std::string
FileUtils::Basename( const std::string& path, const std::string& suffix )
{
  std::string base = path;
  // Example: "a/b.gz" with suffix ".gz" gives "b"; only the platform separator splits the path
  // here.
  if ( !suffix.empty() && base.size() >= suffix.size() && !base.compare( base.size() - suffix.size(), suffix.size(), suffix ) )
    base.erase( base.size() - suffix.size() );

  const size_t separator = base.rfind( Separator );
  return ( separator == std::string::npos ) ? base : base.substr( separator + 1 );
}

int
FileUtils::OpenForReading( const std::string& path )
{
  const std::string located = FileTrail::Locate( path );
#ifdef _WIN32
  const int descriptor = _open( located.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT );
#else
  const int descriptor = open( located.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC );
#endif
  if ( descriptor >= 0 )
    FileTrail::NoteOpened( path );
  return descriptor;
}

FILE*
FileUtils::OpenStreamForReading( const std::string& path )
{
  const int descriptor = OpenForReading( path );
  if ( descriptor < 0 )
    return nullptr;
  FILE* const file = fdopen( descriptor, "rb" );
  // When fdopen fails the descriptor is closed here; on success the stream owns it.
  if ( !file )
    close( descriptor );
  return file;
}

} // namespace vexa
