// The host console for programs that run outside R (C++ tests, benchmarks):
// what the module sends to R's console goes to standard output and error.
#include "system/HostConsole.h"

#include <cstdio>

namespace vexa
{

void
HostConsole::VPrint( const char* format, va_list args )
{
  vfprintf( stdout, format, args );
}

void
HostConsole::VPrintError( const char* format, va_list args )
{
  vfprintf( stderr, format, args );
}

void
HostConsole::CheckInterrupt()
{
}

} // namespace vexa
