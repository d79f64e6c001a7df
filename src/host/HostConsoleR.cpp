// The host console of the R module: the core's host texts go to R's console.
#include "system/HostConsole.h"

#include <R_ext/Print.h>

namespace vexa
{

void
HostConsole::VPrint( const char* format, va_list args )
{
  Rvprintf( format, args );
}

void
HostConsole::VPrintError( const char* format, va_list args )
{
  REvprintf( format, args );
}

} // namespace vexa
