#include "system/ThreadSemaphore.h"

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
try : m_Count( initial )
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
    {
      std::lock_guard<std::mutex> lock( this->m_Mutex );
      this->m_Count += increment;
    }
    // Notifying after unlocking spares the woken thread a round trip to the mutex.
    if ( increment == 1 )
      this->m_Condition.notify_one();
    else
      this->m_Condition.notify_all();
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
    this->m_Condition.wait( lock, [this] { return this->m_Count > 0; } );
    --this->m_Count;
  }
  catch ( const std::system_error& error )
  {
    throw Failure( "sem_wait", error );
  }
}

} // namespace vexa
