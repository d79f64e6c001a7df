// vexa::ExitException: a request to abandon the current operation.
//
// Thrown where a failure ends the whole call, such as a transformation file
// that does not exist or is not a transformation (the detailed reason has
// already gone to StdErr). It deliberately does not derive from
// vexa::Exception, so handlers of numeric failures never swallow it; what()
// is the fixed text "vexa::ExitException" whatever the status, which is the
// message of the R error the wrapper raises.
//
// Reason() is the diagnostic text written before the throw, when a caller
// collected it (CarryingReason); empty otherwise. CarryingReason runs an
// operation and rethrows an ExitException leaving it with everything the
// calling thread wrote to the given console meanwhile, so the text that
// names the file and the fault travels with the exception.

#pragma once

#include "system/Console.h"

#include <exception>
#include <string>
#include <utility>

namespace vexa
{

class ExitException : public std::exception
{
public:
  explicit ExitException( const int exitStatus, std::string reason = std::string() );

  const char* what() const noexcept override;

  int ExitStatus() const { return this->m_ExitStatus; }

  const std::string& Reason() const { return this->m_Reason; }

  template<class TOperation>
  static auto CarryingReason( Console& console, TOperation&& operation ) -> decltype( operation() )
  {
    Console::Capture capture( console );
    try
    {
      return operation();
    }
    catch ( const ExitException& ex )
    {
      // The capture holds at least what an inner capture collected.
      const std::string text = capture.Text();
      throw ExitException( ex.ExitStatus(), text.empty() ? ex.Reason() : text );
    }
  }

private:
  int m_ExitStatus;

  std::string m_Reason;
};

} // namespace vexa
