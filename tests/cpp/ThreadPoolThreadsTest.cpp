#include "system/ThreadPoolThreads.h"

#include "system/Threads.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using vexa::ThreadPoolThreads;

namespace
{

// What one task saw; each task writes only its own record.
struct TaskRecord
{
  int m_Calls = 0;
  size_t m_TaskIndex = 0;
  size_t m_NumberOfTasks = 0;
  size_t m_ThreadIndex = 0;
  size_t m_NumberOfThreads = 0;
};

void
RecordTask( void* const arg, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t threadCnt )
{
  TaskRecord* const record = static_cast<TaskRecord*>( arg );
  ++record->m_Calls;
  record->m_TaskIndex = taskIdx;
  record->m_NumberOfTasks = taskCnt;
  record->m_ThreadIndex = threadIdx;
  record->m_NumberOfThreads = threadCnt;
}

void
AddOne( void* const arg, const size_t, const size_t, const size_t, const size_t )
{
  ++*static_cast<int*>( arg );
}

void
ThrowOnTaskThree( void* const arg, const size_t taskIdx, const size_t, const size_t, const size_t )
{
  if ( taskIdx == 3 )
    throw std::runtime_error( "task 3 failed" );
  ++*static_cast<int*>( arg );
}

struct NestedRun
{
  ThreadPoolThreads* m_Pool;
};

void
RunAnotherBatch( void* const arg, const size_t, const size_t, const size_t, const size_t )
{
  std::vector<int> inner( 2, 0 );
  static_cast<NestedRun*>( arg )->m_Pool->Run( AddOne, inner );
}

// Runs n tasks of RecordTask and checks that each ran once, in range.
void
ExpectEachTaskOnce( ThreadPoolThreads& pool, const size_t n )
{
  std::vector<TaskRecord> records( n );
  pool.Run( RecordTask, records );
  for ( size_t k = 0; k < n; ++k )
  {
    SCOPED_TRACE( "task " + std::to_string( k ) );
    EXPECT_EQ( 1, records[k].m_Calls );
    EXPECT_EQ( k, records[k].m_TaskIndex );
    EXPECT_EQ( n, records[k].m_NumberOfTasks );
    EXPECT_LT( records[k].m_ThreadIndex, pool.GetNumberOfThreads() );
    EXPECT_EQ( pool.GetNumberOfThreads(), records[k].m_NumberOfThreads );
  }
}

template<class TException>
std::string
MessageOf( const std::function<void()>& call )
{
  try
  {
    call();
  }
  catch ( const TException& e )
  {
    return e.what();
  }
  return "(no exception)";
}

const char* const ZeroTasks = "ERROR: trying to run zero tasks on thread pool. Did you forget to resize the parameter vector?";

} // namespace

TEST( ThreadPoolThreads, SizeComesFromTheArgumentOrTheThreadCount )
{
  EXPECT_EQ( 3u, ThreadPoolThreads( 3 ).GetNumberOfThreads() );
  EXPECT_EQ( static_cast<size_t>( vexa::Threads::GetNumberOfThreads() ), ThreadPoolThreads( 0 ).GetNumberOfThreads() );
  EXPECT_EQ( 256u, ThreadPoolThreads( 100000 ).GetNumberOfThreads() ); // built idle, so this starts nothing
}

TEST( ThreadPoolThreads, OneTaskOnEightWorkers )
{
  ThreadPoolThreads pool( 8 );
  ExpectEachTaskOnce( pool, 1 );
}

TEST( ThreadPoolThreads, HundredTasksOnFourWorkersRunOnceEach )
{
  ThreadPoolThreads pool( 4 );
  ExpectEachTaskOnce( pool, 100 );
}

TEST( ThreadPoolThreads, AnOverrideRunsOnlyTheFirstParameters )
{
  ThreadPoolThreads pool( 2 );
  std::vector<int> counts( 10, 0 );
  pool.Run( AddOne, counts, 4 );
  EXPECT_EQ( std::vector<int>( { 1, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ), counts );
}

TEST( ThreadPoolThreads, TenThousandSmallBatchesLoseNoTask )
{
  ThreadPoolThreads pool( 4 );
  std::vector<int> counts( 7, 0 );
  for ( int batch = 0; batch < 10000; ++batch )
    pool.Run( AddOne, counts, 1 + batch % 7 );
  // Task k runs in every batch of more than k tasks.
  for ( int k = 0; k < 7; ++k )
  {
    int expected = 0;
    for ( int batch = 0; batch < 10000; ++batch )
      expected += ( 1 + batch % 7 > k );
    EXPECT_EQ( expected, counts[k] ) << "task " << k;
  }
}

TEST( ThreadPoolThreads, RefusedBatchesThrowAndLeaveThePoolUsable )
{
  ThreadPoolThreads pool( 2 );
  std::vector<int> none;
  EXPECT_EQ( ZeroTasks, MessageOf<ThreadPoolThreads::PoolException>( [&] { pool.Run( AddOne, none ); } ) );

  std::vector<int> three( 3, 0 );
  EXPECT_EQ( "ERROR: trying to run more tasks on thread pool than there are task parameters.",
             MessageOf<ThreadPoolThreads::PoolException>( [&] { pool.Run( AddOne, three, 4 ); } ) );
  EXPECT_EQ( std::vector<int>( 3, 0 ), three );

  ExpectEachTaskOnce( pool, 5 );
}

TEST( ThreadPoolThreads, ATaskExceptionReachesTheCallerAfterTheBatch )
{
  ThreadPoolThreads pool( 2 );
  std::vector<int> counts( 50, 0 );
  EXPECT_EQ( "task 3 failed", MessageOf<std::runtime_error>( [&] { pool.Run( ThrowOnTaskThree, counts ); } ) );
  EXPECT_EQ( 0, counts[3] );
  for ( const int count : counts )
    EXPECT_LE( count, 1 ); // skipped or run, never twice

  ExpectEachTaskOnce( pool, 20 ); // the failure does not carry over
}

TEST( ThreadPoolThreads, ATaskThatStartsABatchOnItsOwnPoolFails )
{
  ThreadPoolThreads pool( 2 );
  std::vector<NestedRun> outer( 3, NestedRun{ &pool } );
  EXPECT_EQ( "ERROR: thread pool is already running a batch; tasks must not start another one.",
             MessageOf<ThreadPoolThreads::PoolException>( [&] { pool.Run( RunAnotherBatch, outer ); } ) );
  ExpectEachTaskOnce( pool, 3 );
}

TEST( ThreadPoolThreads, EndedPoolsStartAgain )
{
  ThreadPoolThreads pool( 3 );
  pool.EndThreads(); // not running: nothing to do
  ExpectEachTaskOnce( pool, 10 );
  pool.EndThreads();
  ExpectEachTaskOnce( pool, 10 );
  pool.EndThreads();
  pool.StartThreads();
  pool.StartThreads(); // already running: nothing to do
  ExpectEachTaskOnce( pool, 10 );
}

TEST( ThreadPoolThreads, TheGlobalPoolIsOneSharedPool )
{
  ThreadPoolThreads& pool = ThreadPoolThreads::GetGlobalThreadPool();
  EXPECT_EQ( &pool, &ThreadPoolThreads::GetGlobalThreadPool() );
  EXPECT_EQ( static_cast<size_t>( vexa::Threads::GetNumberOfThreads() ), pool.GetNumberOfThreads() );
  ExpectEachTaskOnce( pool, 4 * pool.GetNumberOfThreads() - 3 );
}

TEST( ThreadPoolThreads, AForkedChildStartsWorkersOfItsOwn )
{
#if defined( _WIN32 ) || defined( __SANITIZE_THREAD__ ) || defined( __SANITIZE_ADDRESS__ )
  // The address sanitizer's allocator takes no lock around fork here: a
  // parent thread inside free() at the moment of the fork leaves its lock
  // held in the child, which then hangs in its first free() (seen under
  // load). The optimised test build runs this test.
  GTEST_SKIP() << "no fork, or the sanitizer forbids threads after a fork";
#else
  ThreadPoolThreads pool( 2 );
  ExpectEachTaskOnce( pool, 8 ); // the parent's workers are running

  const pid_t child = fork();
  ASSERT_NE( -1, child );
  if ( !child )
  {
    alarm( 60 ); // a hang ends the child by a signal
    std::vector<int> counts( 8, 0 );
    pool.Run( AddOne, counts );
    for ( const int count : counts )
      if ( count != 1 )
        _exit( 3 );
    pool.EndThreads();
    _exit( 0 );
  }
  int status = 0;
  ASSERT_EQ( child, waitpid( child, &status, 0 ) );
  EXPECT_TRUE( WIFEXITED( status ) );
  EXPECT_EQ( 0, WEXITSTATUS( status ) );

  ExpectEachTaskOnce( pool, 8 ); // the parent's pool is untouched
#endif
}
