#include "system/ExitException.h"

namespace vexa
{

ExitException::ExitException( const int exitStatus )
  : m_ExitStatus( exitStatus )
{
}

const char*
ExitException::what() const noexcept
{
  return "vexa::ExitException";
}

} // namespace vexa
