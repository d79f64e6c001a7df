/*
 * Exercises the counting semaphore. Counts from the constructor and from Post are each consumed by
 * exactly one Wait, TryWait takes a count only when one is there, and a Post makes earlier plain
 * writes visible to the thread it wakes. Failures are reported as the toolkit's own exception
 * type.
 */
#include "system/ThreadSemaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using vexa::ThreadSemaphore;

TEST( ThreadSemaphore, InitialCountAndPostsAreTakenOneWaitEach )
{
  ThreadSemaphore semaphore( 2 );
  semaphore.Wait();
  semaphore.Wait();
  semaphore.Post( 3 );
  semaphore.Wait();
  semaphore.Wait();
  semaphore.Wait();
  SUCCEED(); // a lost or missing count would block here
}

TEST( ThreadSemaphore, TryWaitTakesACountOnlyWhenThereIsOne )
{
  ThreadSemaphore semaphore( 1 );
  EXPECT_TRUE( semaphore.TryWait() );
  EXPECT_FALSE( semaphore.TryWait() );
  // Post(0) adds no count, so the following TryWait still fails.
  semaphore.Post( 0 );
  EXPECT_FALSE( semaphore.TryWait() );
  semaphore.Post( 2 );
  EXPECT_TRUE( semaphore.TryWait() );
  EXPECT_TRUE( semaphore.TryWait() );
  EXPECT_FALSE( semaphore.TryWait() );
}

TEST( ThreadSemaphore, WaitBlocksUntilAPostAndSeesTheWritesBeforeIt )
{
  ThreadSemaphore semaphore( 0 );
  int value = 0;
  std::atomic<bool> woke( false );
  std::thread waiter(
    [&]
    {
      semaphore.Wait();
      woke = true;
      EXPECT_EQ( 42, value ); // plain write before Post, read after Wait
    } );
  // The pause gives the waiter time to reach Wait. woke still being false means Wait blocked while
  // the count was zero, though the delay does not force that ordering.
  std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
  EXPECT_FALSE( woke );
  value = 42;
  semaphore.Post();
  waiter.join();
  EXPECT_TRUE( woke );
}

TEST( ThreadSemaphore, OnePostOfManyWakesAsManyWaiters )
{
  ThreadSemaphore semaphore( 0 );
  // done counts the waiters that got through. The main thread therefore waits for exactly three
  // wake-ups before checking that two threads are still blocked.
  ThreadSemaphore done( 0 );
  std::atomic<int> passed( 0 );
  std::vector<std::thread> waiters;
  for ( int i = 0; i < 5; ++i )
    waiters.emplace_back(
      [&]
      {
        semaphore.Wait();
        ++passed;
        done.Post();
      } );
  semaphore.Post( 3 );
  for ( int i = 0; i < 3; ++i )
    done.Wait();
  std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
  EXPECT_EQ( 3, passed ); // the other two still wait
  // The last two counts release the remaining waiters so that every join can return.
  semaphore.Post( 2 );
  for ( std::thread& waiter : waiters )
    waiter.join();
  EXPECT_EQ( 5, passed );
}

TEST( ThreadSemaphore, FailuresAreToolkitExceptions )
{
  // Built directly, because a failing sem_wait cannot be provoked here; only the message and the
  // base type are checked.
  const ThreadSemaphore::SemaphoreException failure( "ERROR: sem_wait failed with errno=22" );
  const vexa::Exception& asToolkitException = failure;
  EXPECT_STREQ( "ERROR: sem_wait failed with errno=22", asToolkitException.what() );
}
