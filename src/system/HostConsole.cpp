#include "system/HostConsole.h"

#include "system/Exception.h"

#include <cstdio>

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
  char message[8192];
  va_list args;
  va_start( args, format );
  vsnprintf( message, sizeof( message ), format, args );
  va_end( args );
  throw Exception( message );
}

} // namespace vexa
