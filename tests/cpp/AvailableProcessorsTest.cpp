/*
 * Tests the processor count against the scheduler environment variables and the text parsers
 * behind it. The fixture saves and removes those variables before each test and restores them
 * afterwards, so every test starts without them. Counts are capped at 256, and unparsable text
 * yields 0.
 */
#include "system/AvailableProcessors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using vexa::AvailableProcessors;

namespace
{

// The scheduler variables, unset around each test and restored after it.
class AvailableProcessorsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    for ( const char* name : Variables )
    {
      const char* value = getenv( name );
      // A string holding a single NUL marks an unset variable, since no environment value can
      // contain that character.
      this->m_Saved.push_back( value ? std::string( value ) : std::string( 1, '\0' ) );
      unsetenv( name );
    }
  }

  void TearDown() override
  {
    for ( size_t i = 0; i < this->m_Saved.size(); ++i )
    {
      if ( this->m_Saved[i] == std::string( 1, '\0' ) )
        unsetenv( Variables[i] );
      else
        setenv( Variables[i], this->m_Saved[i].c_str(), 1 );
    }
  }

  // The four variables checked in turn by the tests below.
  static constexpr const char* Variables[] = { "SLURM_CPUS_PER_TASK", "NSLOTS", "PBS_NUM_PPN", "OMP_THREAD_LIMIT" };

  std::vector<std::string> m_Saved;
};

} // namespace

// The count is at least 1, at most 256, and never above the hardware concurrency when the standard
// library reports one.
TEST_F( AvailableProcessorsTest, CountIsWithinTheProcessorsTheSystemReports )
{
  const int count = AvailableProcessors::Count();
  EXPECT_GE( count, 1 );
  EXPECT_LE( count, 256 );
  if ( std::thread::hardware_concurrency() > 0 )
    EXPECT_LE( count, static_cast<int>( std::thread::hardware_concurrency() ) );
}

TEST_F( AvailableProcessorsTest, EachSchedulerVariableLowersTheCountToOne )
{
  const int unlimited = AvailableProcessors::Count();
  for ( const char* name : Variables )
  {
    SCOPED_TRACE( name );
    setenv( name, "1", 1 );
    EXPECT_EQ( 1, AvailableProcessors::Count() );
    // Text that is not a positive whole number is ignored.
    setenv( name, "none", 1 );
    EXPECT_EQ( unlimited, AvailableProcessors::Count() );
    unsetenv( name );
  }
}

// Only a positive whole number counts; anything else gives 0, and large values, even beyond the
// integer range, are capped at 256.
TEST_F( AvailableProcessorsTest, VariableText )
{
  const struct
  {
    const char* text;
    int expected;
  } cases[] = { { nullptr, 0 }, { "", 0 },         { "4", 4 },
                { "0", 0 },     { "-2", 0 },       { "2x", 0 },
                { "x", 0 },     { "100000", 256 }, { "99999999999999999999", 256 } };
  for ( const auto& c : cases )
    EXPECT_EQ( c.expected, AvailableProcessors::FromText( c.text ) ) << ( c.text ? c.text : "(null)" );
}

// The text is a quota and a period. The expected values fit rounding quota / period to the nearest
// whole number with halves rounded up, so 1.5 gives 2, 1.2 gives 1 and 0.5 gives 1. "max", a
// negative quota, a missing or zero period, or empty text give 0.
TEST_F( AvailableProcessorsTest, QuotaText )
{
  const struct
  {
    const char* text;
    int expected;
  } cases[] = { { "max 100000", 0 },    { "-1 100000", 0 },    { "200000 100000", 2 }, { "150000 100000", 2 },
                { "120000 100000", 1 }, { "50000 100000", 1 }, { "100000 0", 0 },      { "", 0 },
                { "100000", 0 },        { "1e12 1", 256 } };
  for ( const auto& c : cases )
    EXPECT_EQ( c.expected, AvailableProcessors::FromQuota( c.text ) ) << c.text;
}
