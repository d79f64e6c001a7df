#include "system/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined( __linux__ )
#include <sys/mman.h>
#endif

using vexa::Memory;

TEST( Memory, NextPowerOfTwo )
{
  const uint64_t cases[][2] = {
    { 0, 1 },
    { 1, 1 },
    { 2, 2 },
    { 3, 4 },
    { 4, 4 },
    { 5, 8 },
    { 1000, 1024 },
    { ( uint64_t( 1 ) << 31 ) + 1, uint64_t( 1 ) << 32 },
    { uint64_t( 1 ) << 32, uint64_t( 1 ) << 32 },
    { ( uint64_t( 1 ) << 40 ) + 1, uint64_t( 1 ) << 41 },
    { uint64_t( 1 ) << 63, uint64_t( 1 ) << 63 },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c[1], Memory::GetNextPowerOfTwo( c[0] ) ) << c[0];
}

TEST( Memory, ReportsGoToTheHostsOutputConsole )
{
  struct Case
  {
    std::function<void()> report;
    std::string expected;
  };
  const Case cases[] = {
    { [] { Memory::Info( "after loading" ); }, "0 bytes in use after loading\n" },
    { [] { Memory::Info( nullptr ); }, "0 bytes in use.\n" },
    { [] { Memory::Diff( 0, "volume" ); }, "volume allocated 0 bytes.\n" },
    { [] { Memory::Diff( 100, "volume" ); }, "volume freed 100 bytes.\n" },
    // Differences above 2 GiB print in full.
    { [] { Memory::Diff( size_t( 3 ) << 30, "volume" ); }, "volume freed 3221225472 bytes.\n" },
    { [] { Memory::Diff( 1, nullptr ); }, " freed 1 bytes.\n" },
  };
  for ( const Case& c : cases )
  {
    testing::internal::CaptureStdout();
    c.report();
    EXPECT_EQ( c.expected, testing::internal::GetCapturedStdout() );
  }
}

TEST( Memory, ArrayCReleasesMallocBlocks )
{
  // Nothing to observe but that the sanitizers see no leak or mismatch.
  Memory::ArrayC::Delete( static_cast<double*>( malloc( 10 * sizeof( double ) ) ) );
  Memory::ArrayC::DeleteWrapper( malloc( 16 ) );
  Memory::ArrayC::Delete<int>( nullptr );
  SUCCEED();
}

TEST( Memory, ReadyingPagesKeepsWhatTheyHoldAndMapsTheEnds )
{
  // A block large enough to come fresh from the system, with a few bytes
  // written and the rest untouched (zero).
  const size_t bytes = ( size_t( 9 ) << 20 ) + 123;
  char* const block = static_cast<char*>( calloc( bytes, 1 ) );
  ASSERT_NE( nullptr, block );
  std::vector<char> expected( bytes, 0 );
  for ( const size_t at : { size_t( 0 ), size_t( 4095 ), size_t( 3 ) << 20, bytes - 1 } )
    block[at] = expected[at] = static_cast<char>( 1 + at % 100 );

  struct Case
  {
    size_t offset, length;
  };
  // Whole large pages with ends on both sides; no whole large page; a few
  // bytes; nothing.
  const Case cases[] = { { 8, bytes - 8 }, { 3, size_t( 1 ) << 20 }, { ( size_t( 1 ) << 20 ) + 5, 100 }, { 17, 0 } };
#if defined( __linux__ ) && defined( MADV_POPULATE_WRITE )
  // Where the kernel maps pages on request, the first case maps the pages
  // outside whole large pages (here the last before the first large page and
  // the first after the last one) before anything reads them.
  const uintptr_t page = 4096, largePage = uintptr_t( 1 ) << 21;
  const uintptr_t start = reinterpret_cast<uintptr_t>( block + 8 ), stop = reinterpret_cast<uintptr_t>( block + bytes );
  const uintptr_t ends[] = { ( ( start + largePage - 1 ) & ~( largePage - 1 ) ) - page, stop & ~( largePage - 1 ) };
  const bool mapsOnRequest = madvise( reinterpret_cast<void*>( start & ~( page - 1 ) ), page, MADV_POPULATE_WRITE ) == 0;
#endif
  for ( const Case& c : cases )
  {
    Memory::AdviseLargePages( block + c.offset, c.length );
#if defined( __linux__ ) && defined( MADV_POPULATE_WRITE )
    if ( &c == cases && mapsOnRequest )
      for ( const uintptr_t at : ends )
      {
        unsigned char resident = 0;
        ASSERT_EQ( 0, mincore( reinterpret_cast<void*>( at ), page, &resident ) );
        EXPECT_EQ( 1, resident & 1 ) << at - start;
      }
#endif
    EXPECT_EQ( 0, std::memcmp( expected.data(), block, bytes ) ) << c.offset << " + " << c.length;
  }
  free( block );
}
