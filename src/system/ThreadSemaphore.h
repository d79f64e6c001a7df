// vexa::ThreadSemaphore: a counting semaphore for handing work between threads.
//
// Post(n) raises the count by n and wakes as many waiters; Wait() blocks until
// the count is positive and takes one from it. Built on the standard mutex and
// condition variable, so it behaves the same on every platform (unnamed POSIX
// semaphores do not exist everywhere). A failure of the underlying primitives
// throws SemaphoreException with the message of the failed operation
// ("ERROR: sem_post failed with errno=%d" and so on, the system error code in
// place of errno); it never long-jumps, so it is safe on any thread. Every
// Post happens-before the Wait that takes its count. As with any
// synchronisation object, destroy it only when no thread is inside Post or
// Wait.

#pragma once

#include "system/Exception.h"

#include <condition_variable>
#include <mutex>

namespace vexa
{

class ThreadSemaphore
{
public:
  // Failure of the semaphore's system primitives.
  class SemaphoreException : public Exception
  {
  public:
    explicit SemaphoreException( const std::string& message )
      : Exception( message )
    {
    }
  };

  explicit ThreadSemaphore( const unsigned initial = 0 );

  ThreadSemaphore( const ThreadSemaphore& ) = delete;
  ThreadSemaphore& operator=( const ThreadSemaphore& ) = delete;

  // Adds increment to the count and wakes up to that many waiters.
  void Post( const unsigned increment = 1 );

  // Blocks until the count is positive, then decrements it.
  void Wait();

  // Decrements the count if it is positive, without blocking; true if it did.
  bool TryWait();

private:
  std::mutex m_Mutex;

  std::condition_variable m_Condition;

  // Posts not yet taken; at most the posts of one batch plus one per worker.
  unsigned long long m_Count;

  // Threads blocked in Wait.
  unsigned long long m_Waiting;
};

} // namespace vexa
