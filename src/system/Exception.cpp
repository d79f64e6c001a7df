/*
 * Stores the message and origin; what() returns the stored string's buffer, valid while the
 * exception lives.
 */
#include "system/Exception.h"

namespace vexa
{

Exception::Exception( const std::string& message, const void* fromObject )
  : m_Message( message ),
    m_FromObject( fromObject )
{
}

const char*
Exception::what() const noexcept
{
  return this->m_Message.c_str();
}

} // namespace vexa
