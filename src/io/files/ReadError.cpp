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
  return ReadError( this->m_Path, this->m_Why, this->m_Position, outer );
}

std::string
ReadError::Compose( const std::string& path, const std::string& why, const std::string& position, const std::string& reachedFrom )
{
  std::string text = "could not read \"" + path + "\"";
  if ( !position.empty() )
    text += " (" + position + ")";
  if ( !reachedFrom.empty() )
    text += ", named by \"" + reachedFrom + "\"";
  return text + ": " + why;
}

} // namespace vexa
