/*
 * Tests the process-wide thread count and the RunThreads helper. The fixture resets the cached
 * count and both environment variables around each test, so the first GetNumberOfThreads call
 * reads the environment afresh. Cases cover which variable wins, clamping to the processor count
 * or to the 256 limit, when a warning is printed, and how setters interact with the environment.
 * The RunThreads tests pass an array of Record with its stride and check several things: each
 * element is called once, element zero runs on the calling thread, and an exception surfaces only
 * after every call has ended.
 */
#include "system/Threads.h"

#include "system/AvailableProcessors.h"
#include "system/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

using vexa::Threads;

namespace
{

// Compared exactly with captured stderr, including the trailing newline.
const char* const Warning =
  "WARNING: environment variable VEXA_NUM_THREADS is set but does not seem to contain a number larger than 0.\n";

// Each test starts with no thread count determined and neither variable set,
// and leaves the process as it found it.
class ThreadsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // NumberOfThreads is static and shared by the whole process, so it is saved here and restored
    // in TearDown to leave other tests unaffected.
    this->m_SavedCount = Threads::NumberOfThreads;
    Threads::NumberOfThreads = 0;
    unsetenv( "VEXA_NUM_THREADS" );
    unsetenv( "QOR_NUM_THREADS" );
  }

  void TearDown() override
  {
    Threads::NumberOfThreads = this->m_SavedCount;
    unsetenv( "VEXA_NUM_THREADS" );
    unsetenv( "QOR_NUM_THREADS" );
  }

  // The ceiling for counts that are not forced. For example, VEXA_NUM_THREADS=100000 yields
  // exactly this number.
  static int Processors() { return Threads::GetNumberOfProcessors(); }

  // The default: the processors this process may use.
  static int Available() { return vexa::AvailableProcessors::Count(); }

  int m_SavedCount = 0;
};

// One element per call. RunThreads receives the array base and sizeof(Record), and m_Thread
// records which thread ran the call.
struct Record
{
  int m_Index;
  int m_Calls;
  std::thread::id m_Thread;
};

void*
CountCall( void* arg )
{
  Record* const record = static_cast<Record*>( arg );
  ++record->m_Calls;
  record->m_Thread = std::this_thread::get_id();
  return nullptr;
}

// The call is counted before the throw, so the test can see that all four calls still happened.
void*
ThrowOnRecordTwo( void* arg )
{
  Record* const record = static_cast<Record*>( arg );
  ++record->m_Calls;
  if ( record->m_Index == 2 )
    throw std::runtime_error( "record 2 failed" );
  return nullptr;
}

} // namespace

TEST_F( ThreadsTest, ProcessorCountIsBetweenOneAndTheLimit )
{
  EXPECT_EQ( 256, Threads::GetMaxThreads() );
  EXPECT_GE( Processors(), 1 );
  EXPECT_LE( Processors(), 256 );
}

TEST_F( ThreadsTest, EnvironmentRules )
{
  struct Case
  {
    const char* vexa; // null: unset
    const char* qor;
    int expected;
    bool warns;
  };
  // A value that parses above zero is lowered to Processors() if needed. Zero, a negative number,
  // an empty string or non-numeric text keeps the default Available() and prints the warning. When
  // VEXA_NUM_THREADS is set, it alone decides.
  const Case cases[] = {
    { nullptr, nullptr, Available(), false },
    { "2", nullptr, std::min( 2, Processors() ), false },
    { "64", nullptr, std::min( 64, Processors() ), false }, // lowers, never raises above the processors
    { "100000", nullptr, Processors(), false },
    { "99999999999999999999", nullptr, Processors(), false }, // beyond any integer: as large as it gets
    { " 2x", nullptr, std::min( 2, Processors() ), false },   // read like atoi: leading number
    { "-99999999999999999999", nullptr, Available(), true },
    { nullptr, "3", std::min( 3, Processors() ), false },
    { "1", "3", 1, false }, // VEXA_ first
    { "0", nullptr, Available(), true },
    { "-4", nullptr, Available(), true },
    { "many", nullptr, Available(), true },
    { "", nullptr, Available(), true },
    { nullptr, "0", Available(), true }, // the text names VEXA_NUM_THREADS either way
    { "0", "1", Available(), true },     // a set but unusable VEXA_ value does not fall through to QOR_
  };
  for ( const Case& c : cases )
  {
    SCOPED_TRACE( std::string( "VEXA_NUM_THREADS=" ) + ( c.vexa ? c.vexa : "(unset)" ) +
                  " QOR_NUM_THREADS=" + ( c.qor ? c.qor : "(unset)" ) );
    // Every case clears the cached count. Without this, later queries would return the first
    // case's result, as the once-read test shows.
    Threads::NumberOfThreads = 0;
    unsetenv( "VEXA_NUM_THREADS" );
    unsetenv( "QOR_NUM_THREADS" );
    if ( c.vexa )
      setenv( "VEXA_NUM_THREADS", c.vexa, 1 );
    if ( c.qor )
      setenv( "QOR_NUM_THREADS", c.qor, 1 );

    // Capture must start before the query, because the warning is printed during the first
    // GetNumberOfThreads.
    testing::internal::CaptureStderr();
    const int count = Threads::GetNumberOfThreads();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ( c.expected, count );
    EXPECT_EQ( c.warns ? Warning : "", printed );
  }
}

TEST_F( ThreadsTest, TheEnvironmentIsReadOnceAtTheFirstQuery )
{
  setenv( "VEXA_NUM_THREADS", "1", 1 );
  EXPECT_EQ( 1, Threads::GetNumberOfThreads() );
  // The change after the first query is ignored, because the count is already cached.
  setenv( "VEXA_NUM_THREADS", "2", 1 );
  EXPECT_EQ( 1, Threads::GetNumberOfThreads() );
}

TEST_F( ThreadsTest, ASetterBeforeTheFirstQueryReplacesTheEnvironment )
{
  setenv( "VEXA_NUM_THREADS", "2", 1 );
  // The setter leaves a nonzero count, so the later query never reads the VEXA_NUM_THREADS value
  // of 2.
  Threads::SetNumberOfThreads( 1, false );
  EXPECT_EQ( 1, Threads::GetNumberOfThreads() );
}

TEST_F( ThreadsTest, UnusableEnvironmentKeepsACountAlreadySet )
{
  Threads::SetNumberOfThreads( 1, false );
  setenv( "VEXA_NUM_THREADS", "0", 1 );
  testing::internal::CaptureStderr();
  // Called explicitly, the check still warns about the unusable value but does not overwrite the
  // count of 1 already set.
  Threads::CheckEnvironment();
  EXPECT_EQ( Warning, testing::internal::GetCapturedStderr() );
  EXPECT_EQ( 1, Threads::NumberOfThreads );
}

TEST_F( ThreadsTest, Setters )
{
  struct Case
  {
    int count;
    bool force;
    int expected;
  };
  // Forced counts are capped only at 256, so 100 passes even on a smaller machine. Unforced counts
  // are capped at Processors(). Zero or a negative count falls back to Available() either way.
  const Case cases[] = {
    { 500, true, 256 },        { 500, false, Processors() }, { 0, true, Available() }, { 0, false, Available() },
    { 1, false, 1 },           { 100, true, 100 }, // forcing may exceed the processors
    { -3, true, Available() },
  };
  for ( const Case& c : cases )
  {
    Threads::SetNumberOfThreads( c.count, c.force );
    EXPECT_EQ( c.expected, Threads::GetNumberOfThreads() ) << c.count << ( c.force ? " forced" : "" );
  }

  // The single-argument overload is not capped at Processors(): 7 stays 7 on any machine, while
  // 500 is still cut to 256.
  const long longCases[][2] = { { 500, 256 }, { 7, 7 }, { 0, Available() }, { -1, Available() } };
  for ( const auto& c : longCases )
  {
    Threads::SetNumberOfThreads( c[0] );
    EXPECT_EQ( c[1], Threads::GetNumberOfThreads() ) << c[0];
  }
}

TEST_F( ThreadsTest, RunThreadsWithOneThreadCallsOnceInTheCallingThread )
{
  // With one thread only records[0] is called. records[1] is untouched, so the count argument, not
  // the array length, decides how many calls are made.
  Record records[2] = { { 0, 0, {} }, { 1, 0, {} } };
  Threads::RunThreads( CountCall, 1, records, sizeof( Record ) );
  EXPECT_EQ( 1, records[0].m_Calls );
  EXPECT_EQ( std::this_thread::get_id(), records[0].m_Thread );
  EXPECT_EQ( 0, records[1].m_Calls );
}

TEST_F( ThreadsTest, RunThreadsCallsEachRecordOnceRecordZeroInTheCallingThread )
{
  Record records[8];
  for ( int i = 0; i < 8; ++i )
    records[i] = Record{ i, 0, {} };
  Threads::RunThreads( CountCall, 8, records, sizeof( Record ) );
  for ( const Record& record : records )
    EXPECT_EQ( 1, record.m_Calls ) << "record " << record.m_Index;
  EXPECT_EQ( std::this_thread::get_id(), records[0].m_Thread );
  // Only record 5 is checked for running off the calling thread, as one sample of the elements
  // after zero.
  EXPECT_NE( std::this_thread::get_id(), records[5].m_Thread );
}

TEST_F( ThreadsTest, RunThreadsRethrowsAfterEveryCallHasEnded )
{
  Record records[4];
  for ( int i = 0; i < 4; ++i )
    records[i] = Record{ i, 0, {} };
  try
  {
    Threads::RunThreads( ThrowOnRecordTwo, 4, records, sizeof( Record ) );
    FAIL() << "no exception";
  }
  catch ( const std::runtime_error& e )
  {
    EXPECT_STREQ( "record 2 failed", e.what() );
  }
  // The exception is rethrown only after all four calls, including the one that threw, were made.
  for ( const Record& record : records )
    EXPECT_EQ( 1, record.m_Calls );
}

TEST_F( ThreadsTest, RunThreadsRefusesThreadCountsOutsideItsTable )
{
  Record record{ 0, 0, {} };
  // 0 and 257 lie outside 1..256. They are rejected before any call, so record stays at zero
  // calls.
  for ( const unsigned count : { 0u, 257u } )
  {
    try
    {
      Threads::RunThreads( CountCall, count, &record, sizeof( Record ) );
      FAIL() << count << " threads accepted";
    }
    catch ( const vexa::Exception& e )
    {
      EXPECT_STREQ( "ERROR: RunThreads needs between 1 and 256 threads.", e.what() );
    }
  }
  EXPECT_EQ( 0, record.m_Calls );
}
