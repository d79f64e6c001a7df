#include "system/ThreadSemaphore.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace vexa
{

namespace
{

// The exception of a failed operation, with the system's error code.
ThreadSemaphore::SemaphoreException
Failure( const char* operation, const std::system_error& error )
{
  char message[128];
  snprintf( message, sizeof( message ), "ERROR: %s failed with errno=%d", operation, error.code().value() );
  return ThreadSemaphore::SemaphoreException( message );
}

} // namespace

ThreadSemaphore::ThreadSemaphore( const unsigned initial )
try : m_Count( initial ), m_Waiting( 0 )
{
}
catch ( const std::system_error& error )
{
  throw Failure( "sem_init", error );
}

void
ThreadSemaphore::Post( const unsigned increment )
{
  if ( !increment )
    return;
  try
  {
    unsigned long long wake;
    {
      std::lock_guard<std::mutex> lock( this->m_Mutex );
      this->m_Count += increment;
      wake = std::min<unsigned long long>( increment, this->m_Waiting );
    }
    // Waking only as many threads as can pass keeps the others asleep;
    // notifying after unlocking spares each woken thread a wait for the mutex.
    for ( ; wake; --wake )
      this->m_Condition.notify_one();
  }
  catch ( const std::system_error& error )
  {
    throw Failure( "sem_post", error );
  }
}

void
ThreadSemaphore::Wait()
{
  try
  {
    std::unique_lock<std::mutex> lock( this->m_Mutex );
    ++this->m_Waiting;
    this->m_Condition.wait( lock, [this] { return this->m_Count > 0; } );
    --this->m_Waiting;
    --this->m_Count;
  }
  catch ( const std::system_error& error )
  {
    throw Failure( "sem_wait", error );
  }
}

bool
ThreadSemaphore::TryWait()
{
  try
  {
    std::lock_guard<std::mutex> lock( this->m_Mutex );
    if ( !this->m_Count )
      return false;
    --this->m_Count;
    return true;
  }
  catch ( const std::system_error& error )
  {
    throw Failure( "sem_wait", error );
  }
}

} // namespace vexa
