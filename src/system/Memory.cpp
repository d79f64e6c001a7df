#include "system/Memory.h"

#include "system/HostConsole.h"

#include <climits>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined( __linux__ )
#include <sys/mman.h>
#endif

namespace vexa
{

void
Memory::ArrayC::DeleteWrapper( void* array )
{
  free( array );
}

size_t
Memory::GetNextPowerOfTwo( size_t n )
{
  if ( !n )
    return 1;
  // Set every bit below the highest of n - 1, then carry into the next.
  --n;
  for ( size_t shift = 1; shift < sizeof( size_t ) * CHAR_BIT; shift <<= 1 )
    n |= n >> shift;
  return n + 1;
}

void
Memory::AdviseLargePages( void* const begin, const size_t bytes )
{
#if defined( __linux__ ) && defined( MADV_HUGEPAGE )
  constexpr uintptr_t largePage = uintptr_t( 1 ) << 21;
  const uintptr_t first = ( reinterpret_cast<uintptr_t>( begin ) + largePage - 1 ) & ~( largePage - 1 );
  const uintptr_t end = ( reinterpret_cast<uintptr_t>( begin ) + bytes ) & ~( largePage - 1 );
  if ( begin && end > first )
    // Refused advice (an old kernel, large pages switched off) changes nothing.
    (void)madvise( reinterpret_cast<void*>( first ), end - first, MADV_HUGEPAGE );
#else
  (void)begin;
  (void)bytes;
#endif
}

unsigned long long
Memory::Installed()
{
#ifdef _WIN32
  MEMORYSTATUSEX status;
  status.dwLength = sizeof( status );
  return GlobalMemoryStatusEx( &status ) ? static_cast<unsigned long long>( status.ullTotalPhys ) : 0;
#elif defined( _SC_PHYS_PAGES ) && defined( _SC_PAGESIZE )
  const long pages = sysconf( _SC_PHYS_PAGES );
  const long pageSize = sysconf( _SC_PAGESIZE );
  return ( ( pages > 0 ) && ( pageSize > 0 ) )
           ? static_cast<unsigned long long>( pages ) * static_cast<unsigned long long>( pageSize )
           : 0;
#else
  return 0;
#endif
}

size_t
Memory::Used()
{
  return 0;
}

void
Memory::Info( const char* msg )
{
  const unsigned long long used = Used();
  if ( msg )
    HostConsole::Print( "%llu bytes in use %s\n", used, msg );
  else
    HostConsole::Print( "%llu bytes in use.\n", used );
}

void
Memory::Diff( const size_t before, const char* msg )
{
  const size_t used = Used();
  // A null msg prints as an empty text rather than being handed to %s.
  if ( !msg )
    msg = "";
  if ( used < before )
    HostConsole::Print( "%s freed %llu bytes.\n", msg, static_cast<unsigned long long>( before - used ) );
  else
    HostConsole::Print( "%s allocated %llu bytes.\n", msg, static_cast<unsigned long long>( used - before ) );
}

} // namespace vexa
