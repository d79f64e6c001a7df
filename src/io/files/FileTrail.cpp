/*
 * Trails form a per-thread stack linked through m_Previous: each constructor makes itself Current
 * and the destructor restores the trail it replaced, so trails must end in reverse order of
 * creation. Locate rewrites paths only under a replaying trail, and NoteOpened records only under
 * a recording one.
 */
#include "io/files/FileTrail.h"

#include "io/files/FileUtils.h"

#include <algorithm>

namespace vexa
{

namespace
{

// The trail in force on this thread.
thread_local FileTrail* Current = nullptr;

// Both separators count, and so does a drive letter followed by one; "C:foo" is relative.
bool
IsAbsolute( const std::string& path )
{
  if ( !path.empty() && ( path[0] == '/' || path[0] == '\\' ) )
    return true;
  // A drive letter: "C:\..." or "C:/...".
  return path.size() > 2 && path[1] == ':' && ( path[2] == '/' || path[2] == '\\' );
}

// path from directory when it is relative.
std::string
FromDirectory( const std::string& path, const std::string& directory )
{
  if ( IsAbsolute( path ) || directory.empty() )
    return path;
  const char last = directory.back();
  // A directory "d/" or "d" with path "a" gives "d/a" either way.
  return ( last == '/' || last == '\\' ) ? directory + path : directory + "/" + path;
}

} // namespace

FileTrail::FileTrail()
  : m_Recording( true ),
    m_Previous( Current )
{
  Current = this;
}

FileTrail::FileTrail( std::string root, std::string directory )
  : m_Recording( false ),
    m_Root( std::move( root ) ),
    m_Directory( std::move( directory ) ),
    m_Previous( Current )
{
  Current = this;
}

FileTrail::~FileTrail()
{
  Current = this->m_Previous;
}

std::string
FileTrail::Locate( const std::string& path )
{
  // With no trail, or while recording, paths are used as given.
  if ( !Current || Current->m_Recording )
    return path;
  const std::string absolute = FromDirectory( path, Current->m_Directory );
  return Current->m_Root.empty() ? absolute : UnderRoot( Current->m_Root, absolute );
}

void
FileTrail::NoteOpened( const std::string& path )
{
  if ( !Current || !Current->m_Recording )
    return;
  const std::string absolute = IsAbsolute( path ) ? path : FileUtils::GetAbsolutePath( path );
  std::vector<std::string>& files = Current->m_Files;
  // The linear search keeps each path once, in the order of first opening.
  if ( std::find( files.begin(), files.end(), absolute ) == files.end() )
    files.push_back( absolute );
}

std::string
FileTrail::UnderRoot( const std::string& root, const std::string& absolute )
{
  std::string path = absolute;
  // Example: root "/r" and "C:\data\x" become "C\data\x", then "/C\data\x", giving "/r/C\data\x";
  // "/a/b" gives "/r/a/b".
  path.erase( std::remove( path.begin(), path.end(), ':' ), path.end() );
  if ( path.empty() || ( path[0] != '/' && path[0] != '\\' ) )
    path.insert( path.begin(), '/' );
  return root + path;
}

} // namespace vexa
