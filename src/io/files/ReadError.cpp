/*
 * The With and At methods each build a new ReadError rather than changing this one, since the
 * composed text is fixed in the ExitException base when it is constructed. The copies carry m_Link
 * over by hand because the constructor leaves it at its default of 0.
 */
#include "io/files/ReadError.h"

#include <utility>

namespace vexa
{

ReadError::ReadError( std::string path, std::string why, std::string position, std::string reachedFrom )
  : ExitException( 1, Compose( path, why, position, reachedFrom ) ),
    m_Path( std::move( path ) ),
    m_Why( std::move( why ) ),
    m_Position( std::move( position ) ),
    m_ReachedFrom( std::move( reachedFrom ) )
{
}

ReadError
ReadError::WithReachedFrom( const std::string& outer ) const
{
  if ( !this->m_ReachedFrom.empty() )
    return *this;
  ReadError error( this->m_Path, this->m_Why, this->m_Position, outer );
  error.m_Link = this->m_Link;
  return error;
}

ReadError
ReadError::WithNote( const std::string& note ) const
{
  // The note is joined with one space: the reason "bad size" and the note "(ignored)" give "bad
  // size (ignored)".
  ReadError error( this->m_Path, this->m_Why + " " + note, this->m_Position, this->m_ReachedFrom );
  error.m_Link = this->m_Link;
  return error;
}

ReadError
ReadError::AtLink( const size_t link ) const
{
  // A plain copy keeps the composed text as it is, since the link never appears in it.
  ReadError error( *this );
  error.m_Link = link;
  return error;
}

std::string
ReadError::Compose( const std::string& path, const std::string& why, const std::string& position, const std::string& reachedFrom )
{
  std::string text = path + ": ";
  if ( !position.empty() )
    text += position + ": ";
  text += why;
  if ( !reachedFrom.empty() )
    text += " (reached from " + reachedFrom + ")";
  return text;
}

} // namespace vexa
