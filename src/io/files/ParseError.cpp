/*
 * The composed message is built once at construction, while position and reason are kept apart.
 * ForFile can then hand them unchanged to a ReadError, which composes its own text around the
 * path.
 */
#include "io/files/ParseError.h"

#include "io/files/ReadError.h"

#include <utility>

namespace vexa
{

ParseError::ParseError( std::string position, std::string why )
  : Exception( position.empty() ? why : position + ": " + why ),
    m_Position( std::move( position ) ),
    m_Why( std::move( why ) )
{
}

std::string
ParseError::Line( const size_t line )
{
  return "line " + std::to_string( line );
}

ReadError
ParseError::ForFile( const std::string& path ) const
{
  return ReadError( path, this->m_Why, this->m_Position );
}

} // namespace vexa
