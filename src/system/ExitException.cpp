/*
 * Stores the status and reason; what() stays the same fixed text whatever either holds.
 */
#include "system/ExitException.h"

namespace vexa
{

ExitException::ExitException( const int exitStatus, std::string reason )
  : m_ExitStatus( exitStatus ),
    m_Reason( std::move( reason ) )
{
}

const char*
ExitException::what() const noexcept
{
  return "vexa::ExitException";
}

} // namespace vexa
