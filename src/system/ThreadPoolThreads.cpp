#include "system/ThreadPoolThreads.h"

#include "system/Console.h"
#include "system/Threads.h"

#include <algorithm>
#include <climits>
#include <system_error>

namespace vexa
{

ThreadPoolThreads::ThreadPoolThreads( const size_t numberOfThreads )
  : m_TaskSemaphore( 0 ),
    m_CompletionSemaphore( 0 ),
    m_NumberOfTasks( 0 ),
    m_NextTaskIndex( 0 ),
    m_TaskFunction( nullptr ),
    m_NumberOfThreads(
      std::min<size_t>( numberOfThreads ? numberOfThreads : Threads::GetNumberOfThreads(), Threads::GetMaxThreads() ) ),
    m_ThreadsRunning( false ),
    m_ContinueThreads( true ),
    m_BatchRunning( false )
{
  this->m_ThreadArgs.resize( this->m_NumberOfThreads );
  this->m_ThreadHandles.resize( this->m_NumberOfThreads );
}

ThreadPoolThreads::~ThreadPoolThreads()
{
  this->EndThreads();
}

ThreadPoolThreads&
ThreadPoolThreads::GetGlobalThreadPool()
{
  static ThreadPoolThreads globalPool( 0 );
  return globalPool;
}

void
ThreadPoolThreads::StartThreads()
{
  if ( this->m_ThreadsRunning )
    return;

  // Set again here so that a pool can be restarted after EndThreads.
  this->m_ContinueThreads = true;
  for ( size_t i = 0; i < this->m_NumberOfThreads; ++i )
  {
    this->m_ThreadArgs[i].m_Pool = this;
    this->m_ThreadArgs[i].m_Index = i;
    try
    {
      this->m_ThreadHandles[i] = std::thread( vexaThreadPoolThreadFunction, &this->m_ThreadArgs[i] );
    }
    catch ( const std::system_error& error )
    {
      StdErr.printf( "Creation of pooled thread #%u failed with status %d.\n", static_cast<unsigned>( i ), error.code().value() );
      // A partly started pool would be started again over its running workers; end them.
      this->JoinWorkers();
      throw PoolException( "Creation of pooled thread failed." );
    }
  }
  this->m_ThreadsRunning = true;
}

void
ThreadPoolThreads::EndThreads()
{
  if ( this->m_ThreadsRunning )
    this->JoinWorkers();
}

void
ThreadPoolThreads::JoinWorkers()
{
  this->m_ContinueThreads = false;
  // One wake-up per live worker, each taken by a worker that then leaves, so
  // none is left over for a restarted pool.
  const size_t live = std::count_if( this->m_ThreadHandles.begin(), this->m_ThreadHandles.end(),
                                     []( const std::thread& thread ) { return thread.joinable(); } );
  this->m_TaskSemaphore.Post( static_cast<unsigned>( live ) );
  for ( std::thread& thread : this->m_ThreadHandles )
    if ( thread.joinable() )
      thread.join();
  this->m_ThreadsRunning = false;
}

ThreadPoolThreads::BatchGuard::BatchGuard( ThreadPoolThreads& pool )
  : m_Pool( pool )
{
  if ( this->m_Pool.m_BatchRunning.exchange( true ) )
    throw PoolException( "ERROR: thread pool is already running a batch; tasks must not start another one." );
  try
  {
    this->m_Pool.StartThreads();
  }
  catch ( ... )
  {
    this->m_Pool.m_BatchRunning = false;
    throw;
  }
}

ThreadPoolThreads::BatchGuard::~BatchGuard()
{
  this->m_Pool.m_BatchRunning = false;
}

void
ThreadPoolThreads::CheckNumberOfTasks( const size_t numberOfTasks, const size_t numberOfParameters ) const
{
  if ( !numberOfTasks )
    throw PoolException( "ERROR: trying to run zero tasks on thread pool. Did you forget to resize the parameter vector?" );
  if ( numberOfTasks > numberOfParameters )
    throw PoolException( "ERROR: trying to run more tasks on thread pool than there are task parameters." );
}

void
ThreadPoolThreads::RunTasks( const TaskFunction taskFunction, const size_t numberOfTasks )
{
  this->m_TaskFunction = taskFunction;
  this->m_NumberOfTasks = numberOfTasks;
  this->m_NextTaskIndex = 0;
  this->m_TaskFailure = nullptr;

  for ( size_t remaining = numberOfTasks; remaining; )
  {
    const unsigned posts = static_cast<unsigned>( std::min<size_t>( remaining, UINT_MAX ) );
    this->m_TaskSemaphore.Post( posts );
    remaining -= posts;
  }
  for ( size_t i = 0; i < numberOfTasks; ++i )
    this->m_CompletionSemaphore.Wait();

  if ( this->m_TaskFailure )
  {
    std::exception_ptr failure = nullptr;
    std::swap( failure, this->m_TaskFailure );
    std::rethrow_exception( failure );
  }
}

void
ThreadPoolThreads::ThreadFunction( const size_t threadIdx )
{
  while ( true )
  {
    this->m_TaskSemaphore.Wait();
    if ( !this->m_ContinueThreads )
      return;

    size_t taskIdx;
    bool failed;
    {
      std::lock_guard<std::mutex> lock( this->m_TaskIndexMutex );
      taskIdx = this->m_NextTaskIndex++;
      failed = static_cast<bool>( this->m_TaskFailure );
    }

    // After a failure the batch's result is lost anyway; skip what is left.
    if ( !failed )
    {
      try
      {
        this->m_TaskFunction( this->m_TaskParameters[taskIdx], taskIdx, this->m_NumberOfTasks, threadIdx,
                              this->m_NumberOfThreads );
      }
      catch ( ... )
      {
        std::lock_guard<std::mutex> lock( this->m_TaskIndexMutex );
        if ( !this->m_TaskFailure )
          this->m_TaskFailure = std::current_exception();
      }
    }

    this->m_CompletionSemaphore.Post();
  }
}

} // namespace vexa

void*
vexaThreadPoolThreadFunction( void* arg )
{
  const vexa::ThreadPoolThreadsArg* const threadArg = static_cast<const vexa::ThreadPoolThreadsArg*>( arg );
  try
  {
    threadArg->m_Pool->ThreadFunction( threadArg->m_Index );
  }
  catch ( ... )
  {
    // Only the pool's own semaphores can throw here, and with them gone this
    // worker cannot serve; it ends rather than take the process down.
  }
  return nullptr;
}
