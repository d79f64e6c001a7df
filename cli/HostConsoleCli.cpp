// The host console of the command-line mapper. Standard output carries the
// mapped points, so everything the core prints goes to standard error.
// Ctrl-C (SIGINT) only raises a flag; the mapper sees it between batches
// through CheckInterrupt, which throws, so the run unwinds and an unfinished
// output file is removed.
#include "system/HostConsole.h"

#include "HostConsoleCli.h"

#include <csignal>
#include <cstdio>

namespace
{

volatile std::sig_atomic_t InterruptRequested = 0;

extern "C" void
RequestInterrupt( int )
{
  InterruptRequested = 1;
}

} // namespace

namespace vexa
{

void
HostConsole::VPrint( const char* format, va_list args )
{
  vfprintf( stderr, format, args );
}

void
HostConsole::VPrintError( const char* format, va_list args )
{
  vfprintf( stderr, format, args );
}

void
HostConsole::CheckInterrupt()
{
  if ( InterruptRequested )
    throw vexar::CliInterrupt();
}

} // namespace vexa

namespace vexar
{

void
CliInterrupt::Catch()
{
  std::signal( SIGINT, RequestInterrupt );
}

} // namespace vexar
