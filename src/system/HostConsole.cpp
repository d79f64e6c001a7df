/*
 * Turns each variadic call into a va_list: printing hands it to the embedding's VPrint or
 * VPrintError, while Fatal formats it here and throws.
 */
#include "system/HostConsole.h"

#include "system/Exception.h"
#include "system/FormattedText.h"

namespace vexa
{

void
HostConsole::Print( const char* format, ... )
{
  va_list args;
  va_start( args, format );
  VPrint( format, args );
  va_end( args );
}

void
HostConsole::PrintError( const char* format, ... )
{
  va_list args;
  va_start( args, format );
  VPrintError( format, args );
  va_end( args );
}

void
HostConsole::Fatal( const char* format, ... )
{
  va_list args;
  va_start( args, format );
  const FormattedText<8192> message( format, args );
  va_end( args );
  // The exception copies the text into its own string, so the local buffer may go out of scope.
  throw Exception( message.c_str() );
}

} // namespace vexa
