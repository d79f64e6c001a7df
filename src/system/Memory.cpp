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
  if ( !begin || !bytes )
    return;
  // The pages outside whole large pages get small pages, one fault each, and
  // a fault costs far more than mapping the same pages in one call (in
  // virtual machines tens of microseconds against under one). Mapping them
  // writable leaves what they hold as it is: pages already there stay, the
  // others read as zero either way. Kernels without the call refuse it, and
  // the first touch then faults as before.
  const auto mapSmallPages = []( const uintptr_t from, const uintptr_t to ) {
#ifdef MADV_POPULATE_WRITE
    if ( to > from )
      (void)madvise( reinterpret_cast<void*>( from ), to - from, MADV_POPULATE_WRITE );
#else
    (void)from;
    (void)to;
#endif
  };
  constexpr uintptr_t largePage = uintptr_t( 1 ) << 21;
  constexpr uintptr_t page = uintptr_t( 1 ) << 12;
  const uintptr_t start = reinterpret_cast<uintptr_t>( begin );
  const uintptr_t stop = start + bytes;
  const uintptr_t firstPage = start & ~( page - 1 );
  const uintptr_t lastPageEnd = ( stop + page - 1 ) & ~( page - 1 );
  const uintptr_t first = ( start + largePage - 1 ) & ~( largePage - 1 );
  const uintptr_t end = stop & ~( largePage - 1 );
  if ( end > first )
  {
    // Refused advice (an old kernel, large pages switched off) changes nothing.
    (void)madvise( reinterpret_cast<void*>( first ), end - first, MADV_HUGEPAGE );
    mapSmallPages( firstPage, first );
    mapSmallPages( end, lastPageEnd );
  }
  else
  {
    mapSmallPages( firstPage, lastPageEnd );
  }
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
