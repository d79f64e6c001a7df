#pragma once

// vexa::ExitException: a request to abandon the current operation.
//
// Thrown wherever a command-line tool of the toolkit would have terminated
// (the detailed reason has already gone to StdErr). It deliberately does not
// derive from vexa::Exception, so handlers of numeric failures never swallow
// it; what() is the fixed text "vexa::ExitException" whatever the status,
// which is the message the R user sees.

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
