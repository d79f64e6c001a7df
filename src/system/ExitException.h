#pragma once

// vexa::ExitException: a request to abandon the current operation.
//
// Thrown where a failure ends the whole call, such as a transformation file
// that does not exist or is not a transformation (the detailed reason has
// already gone to StdErr). It deliberately does not derive from
// vexa::Exception, so handlers of numeric failures never swallow it; what()
// is the fixed text "vexa::ExitException" whatever the status, which is the
// message of the R error the wrapper raises.

#include <exception>

namespace vexa
{

class ExitException : public std::exception
{
public:
  explicit ExitException( const int exitStatus );

  const char* what() const noexcept override;

  int ExitStatus() const { return this->m_ExitStatus; }

private:
  int m_ExitStatus;
};

} // namespace vexa
