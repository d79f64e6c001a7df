/*
 * Replaces global operator new and delete so every allocation raises an atomic counter, which
 * AllocationCount reads.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long> Count( 0 );
}

long
vexa::test::AllocationCount()
{
  return Count.load();
}

void*
operator new( std::size_t size )
{
  ++Count;
  // Zero-byte requests take one byte, so success never yields null.
  if ( void* const p = std::malloc( size ? size : 1 ) )
    return p;
  throw std::bad_alloc();
}

void
operator delete( void* p ) noexcept
{
  std::free( p );
}

void
operator delete( void* p, std::size_t ) noexcept
{
  std::free( p );
}
