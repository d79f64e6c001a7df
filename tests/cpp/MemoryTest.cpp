#include "system/Memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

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
