// vexa::Memory: helpers for raw arrays, power-of-two rounding and memory
// reports.
//
// Installed() is the machine's physical memory, so that a caller can refuse
// an allocation that could never fit before making it. Memory in use is not
// measured on this platform: Used() is always 0, so
// Info and Diff report 0 and differences against 0. Their texts go to the
// host's output console, sizes printed in full 64 bits. ArrayC releases
// element blocks obtained from malloc; DeleteWrapper is the release function
// that arrays keep for storage they own. AdviseLargePages readies a large
// buffer's pages before its first touch; ReserveForWrite and ResizeForWrite
// grow vectors into storage so readied. PrefetchForRead and
// PrefetchForWrite ask the processor to bring a cache line near before it is
// needed (a no-op with compilers that have no such hint); they never fault,
// but callers still name only addresses inside their arrays.

#pragma once

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace vexa
{

class Memory
{
public:
  // Releases blocks from malloc, the way arrays that own them need.
  class ArrayC
  {
  public:
    template<class T>
    static void Delete( T* array )
    {
      free( array );
    }

    static void DeleteWrapper( void* array );
  };

  // The smallest power of two not below n (1 for 0); n at most 2^63.
  static size_t GetNextPowerOfTwo( size_t n );

  // Readies a buffer that is about to be written for the first time: asks
  // the system to back the whole 2 MB pages inside [begin, begin + bytes)
  // with large pages (Linux: madvise MADV_HUGEPAGE), so that their first
  // touch faults once per 2 MB rather than once per 4 kB, and maps the 4 kB
  // pages of the rest (the ends, under 2 MB each, or the whole of a buffer
  // without a whole large page) in one call (MADV_POPULATE_WRITE) rather
  // than a fault each. The contents stay as they are (memory not yet
  // touched reads as zero), and where the system has no such calls, or
  // refuses them, nothing happens.
  static void AdviseLargePages( void* begin, size_t bytes );

  // Makes room for n elements in v, keeping what it holds: where it must
  // grow, new storage is readied (AdviseLargePages) before the elements are
  // moved there, for buffers that are filled in order.
  template<class T>
  static void ReserveForWrite( std::vector<T>& v, const size_t n )
  {
    if ( n <= v.capacity() )
      return;
    std::vector<T> grown;
    grown.reserve( n );
    AdviseLargePages( grown.data(), n * sizeof( T ) );
    grown.insert( grown.end(), std::make_move_iterator( v.begin() ), std::make_move_iterator( v.end() ) );
    v.swap( grown );
  }

  // Makes v a buffer of n value-initialised elements about to be written,
  // for scratch space and results: what it held is not kept where it must
  // grow, and new storage is readied (AdviseLargePages) before it is filled.
  template<class T>
  static void ResizeForWrite( std::vector<T>& v, const size_t n )
  {
    if ( n > v.capacity() )
    {
      // Nothing to move into the new storage.
      v = std::vector<T>();
      ReserveForWrite( v, n );
    }
    v.resize( n );
  }

  // Hints that the cache line holding address will soon be read.
  static void PrefetchForRead( const void* address )
  {
#if defined( __GNUC__ ) || defined( __clang__ )
    __builtin_prefetch( address, 0, 3 );
#else
    static_cast<void>( address );
#endif
  }

  // Hints that the cache line holding address will soon be written.
  static void PrefetchForWrite( void* address )
  {
#if defined( __GNUC__ ) || defined( __clang__ )
    __builtin_prefetch( address, 1, 3 );
#else
    static_cast<void>( address );
#endif
  }

  // Bytes of physical memory of the machine; 0 where it cannot be told.
  static unsigned long long Installed();

  // Bytes of memory in use: 0, as it is not measured here.
  static size_t Used();

  // Prints "<bytes> bytes in use <msg>", or "<bytes> bytes in use." without msg.
  static void Info( const char* msg = nullptr );

  // Prints how much Used() has grown ("allocated") or shrunk ("freed")
  // since before, after msg.
  static void Diff( const size_t before, const char* msg );
};

} // namespace vexa
