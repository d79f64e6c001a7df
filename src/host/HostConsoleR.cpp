// The host console of the R module: the core's host texts go to R's console.
#include "system/HostConsole.h"

#include <R_ext/Print.h>
#include <Rcpp.h>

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

void
HostConsole::CheckInterrupt()
{
  // Throws Rcpp's interrupt exception, which RoutineGuard hands to R.
  Rcpp::checkUserInterrupt();
}

} // namespace vexa
