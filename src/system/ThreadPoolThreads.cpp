#include "system/ThreadPoolThreads.h"

#include "system/Console.h"
#include "system/Threads.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vexa
{

ThreadPoolThreads::ThreadPoolThreads( const size_t numberOfThreads )
  : m_TaskSemaphore( 0 ),
    m_CompletionSemaphore( 0 ),
    m_NumberOfTasks( 0 ),
    m_NextTaskIndex( 0 ),
    m_TaskFunction( nullptr ),
    m_TasksRemaining( 0 ),
    m_NumberOfThreads(
      std::min<size_t>( numberOfThreads ? numberOfThreads : Threads::GetNumberOfThreads(), Threads::GetMaxThreads() ) ),
    m_ThreadsRunning( false ),
    m_ContinueThreads( true ),
    m_BatchRunning( false ),
    m_WorkersProcess( 0 )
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

namespace
{

long
CurrentProcess()
{
#ifndef _WIN32
  return static_cast<long>( getpid() );
#else
  return 0;
#endif
}

} // namespace

void
ThreadPoolThreads::ForgetWorkersOfParentProcess()
{
  if ( !this->m_ThreadsRunning || this->m_WorkersProcess == CurrentProcess() )
    return;
  // fork copied only the calling thread. The old handles name threads that do
  // not exist here, and a worker may have held a lock at the moment of the
  // fork: build fresh objects over the old ones without destroying them
  // (destruction would join or unlock for threads that are gone).
  new ( &this->m_TaskSemaphore ) ThreadSemaphore( 0 );
  new ( &this->m_CompletionSemaphore ) ThreadSemaphore( 0 );
  new ( &this->m_TaskIndexMutex ) std::mutex;
  new ( &this->m_ThreadHandles ) std::vector<std::thread>( this->m_NumberOfThreads );
  this->m_ThreadsRunning = false;
}

void
ThreadPoolThreads::StartThreads()
{
  this->ForgetWorkersOfParentProcess();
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
  this->m_WorkersProcess = CurrentProcess();
}

void
ThreadPoolThreads::EndThreads()
{
  this->ForgetWorkersOfParentProcess();
  if ( this->m_ThreadsRunning )
    this->JoinWorkers();
}

void
ThreadPoolThreads::JoinWorkers()
{
  this->m_ContinueThreads = false;
  // One wake-up per live worker; one left over for a restarted pool is
  // harmless, as a worker woken without a task goes back to sleep.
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
  {
    std::lock_guard<std::mutex> lock( this->m_TaskIndexMutex );
    this->m_TaskFunction = taskFunction;
    this->m_NumberOfTasks = numberOfTasks;
    this->m_NextTaskIndex = 0;
    this->m_TasksRemaining = numberOfTasks;
    this->m_TaskFailure = nullptr;
  }

  this->m_TaskSemaphore.Post( static_cast<unsigned>( std::min( numberOfTasks, this->m_NumberOfThreads ) ) );
  if ( !PollBriefly( this->m_CompletionSemaphore ) )
    this->m_CompletionSemaphore.Wait();

  std::exception_ptr failure = nullptr;
  {
    std::lock_guard<std::mutex> lock( this->m_TaskIndexMutex );
    std::swap( failure, this->m_TaskFailure );
  }
  if ( failure )
    std::rethrow_exception( failure );
}

bool
ThreadPoolThreads::PollBriefly( ThreadSemaphore& semaphore )
{
  // Batches that follow each other, and short ones, come within
  // microseconds: polling that long spares a sleep and a wake-up, which on a
  // busy machine cost far more; longer pauses are waited for asleep.
  const auto pollUntil = std::chrono::steady_clock::now() + std::chrono::microseconds( 50 );
  do
  {
    if ( semaphore.TryWait() )
      return true;
    std::this_thread::yield();
  } while ( std::chrono::steady_clock::now() < pollUntil );
  return false;
}

void
ThreadPoolThreads::ThreadFunction( const size_t threadIdx )
{
  bool justServed = false;
  while ( true )
  {
    if ( !( justServed && PollBriefly( this->m_TaskSemaphore ) ) )
      this->m_TaskSemaphore.Wait();
    if ( !this->m_ContinueThreads )
      return;
    this->RunAvailableTasks( threadIdx );
    justServed = true;
  }
}

void
ThreadPoolThreads::RunAvailableTasks( const size_t threadIdx )
{
  // A wake-up may be left over from a batch whose tasks others took; then
  // there is nothing to take and the worker goes back to sleep.
  std::unique_lock<std::mutex> lock( this->m_TaskIndexMutex );
  while ( this->m_NextTaskIndex < this->m_NumberOfTasks )
  {
    const size_t taskIdx = this->m_NextTaskIndex++;
    const TaskFunction taskFunction = this->m_TaskFunction;
    void* const taskParameter = this->m_TaskParameters[taskIdx];
    const size_t numberOfTasks = this->m_NumberOfTasks;
    lock.unlock();

    bool failed = false;
    try
    {
      taskFunction( taskParameter, taskIdx, numberOfTasks, threadIdx, this->m_NumberOfThreads );
    }
    catch ( ... )
    {
      lock.lock();
      failed = true;
      if ( !this->m_TaskFailure )
        this->m_TaskFailure = std::current_exception();
      // The batch's result is lost anyway: skip the tasks not yet taken.
      this->m_TasksRemaining -= this->m_NumberOfTasks - this->m_NextTaskIndex;
      this->m_NextTaskIndex = this->m_NumberOfTasks;
    }
    if ( !failed )
      lock.lock();

    if ( !--this->m_TasksRemaining )
    {
      lock.unlock();
      this->m_CompletionSemaphore.Post();
      lock.lock();
    }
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
