// vexa::ThreadPoolThreads: a pool of persistent worker threads that runs
// batches of indexed tasks.
//
// Run(taskFunction, parameters) calls taskFunction once for every index k of
// the batch, with (&parameters[k], k, number of tasks, thread index, number of
// threads), and returns when every call has returned; the tasks' writes are
// visible to the caller then. Tasks are handed out dynamically in index order
// to whichever worker is free, none twice and none skipped; a batch wakes
// each worker at most once and the caller once. The thread index
// (0 to GetNumberOfThreads() - 1) names the worker, so a task may use scratch
// storage kept per thread. Workers start at the first Run; between batches
// they look for the next one for some 50 microseconds, then sleep. So a batch
// costs a few semaphore operations, not thread creation.
//
// Tasks run on worker threads: they must not call into R (no R API, no
// allocation of R objects, no interrupt checks) and must not start another
// batch on the same pool. An exception thrown by a task is recorded, the
// tasks not yet begun are skipped, and Run rethrows it on the calling thread
// once the batch has ended. Failures of the pool itself throw PoolException
// with the message of the failure; the pool stays usable.
//
// One batch at a time: Run is meant for one controlling thread (the host's).
// A second Run while a batch is running, from another thread or from inside
// a task, throws PoolException instead of corrupting or deadlocking the batch.
//
// A process forked from one whose pool was running (R's parallel package
// does this) starts fresh workers of its own at its first Run.
//
// GetGlobalThreadPool() is the pool that the toolkit's parallel loops share;
// it is built on first use with Threads::GetNumberOfThreads() workers and
// ended when the module is unloaded.

#pragma once

#include "system/Exception.h"
#include "system/ThreadSemaphore.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa
{

class ThreadPoolThreads;

// The argument of a worker's start routine: its pool and its index.
struct ThreadPoolThreadsArg
{
  ThreadPoolThreads* m_Pool;
  size_t m_Index;
};

class ThreadPoolThreads
{
public:
  // A failure of the pool: no workers, a batch without tasks, a second batch.
  class PoolException : public Exception
  {
  public:
    explicit PoolException( const std::string& message )
      : Exception( message )
    {
    }
  };

  // A task: (its parameter, task index, number of tasks, thread index, number of threads).
  using TaskFunction = void ( * )( void* const, const size_t, const size_t, const size_t, const size_t );

  // A pool of numberOfThreads workers (0: Threads::GetNumberOfThreads(); at
  // most Threads::GetMaxThreads()). Starts no thread.
  explicit ThreadPoolThreads( const size_t numberOfThreads = 0 );

  ThreadPoolThreads( const ThreadPoolThreads& ) = delete;
  ThreadPoolThreads& operator=( const ThreadPoolThreads& ) = delete;

  // Ends and joins the workers.
  ~ThreadPoolThreads();

  // The pool shared by the toolkit's parallel loops.
  static ThreadPoolThreads& GetGlobalThreadPool();

  size_t GetNumberOfThreads() const { return this->m_NumberOfThreads; }

  // The number of threads a caller's request stands for: 0 (or less) means
  // all of the pool's, and no request exceeds them.
  int ThreadsFor( const int requested ) const
  {
    const int available = static_cast<int>( this->m_NumberOfThreads );
    return ( requested <= 0 || requested > available ) ? available : requested;
  }

  // Runs numberOfTasksOverride tasks (0: one per element of taskParameters)
  // and returns when all have finished. Throws PoolException for a batch of
  // no tasks or of more tasks than parameters; rethrows a task's exception.
  template<class TParam>
  void Run( const TaskFunction taskFunction, std::vector<TParam>& taskParameters, const size_t numberOfTasksOverride = 0 )
  {
    const BatchGuard guard( *this );
    const size_t numberOfTasks = numberOfTasksOverride ? numberOfTasksOverride : taskParameters.size();
    this->CheckNumberOfTasks( numberOfTasks, taskParameters.size() );
    {
      // A worker still leaving the previous batch may look at the batch state.
      std::lock_guard<std::mutex> lock( this->m_TaskIndexMutex );
      this->m_TaskParameters.resize( numberOfTasks );
      for ( size_t i = 0; i < numberOfTasks; ++i )
        this->m_TaskParameters[i] = &taskParameters[i];
    }
    this->RunTasks( taskFunction, numberOfTasks );
  }

  // Starts the workers unless they are running.
  void StartThreads();

  // Ends the workers if they are running and joins them; a later Run starts
  // them again.
  void EndThreads();

  // The loop of worker threadIdx: takes tasks until the pool ends.
  void ThreadFunction( const size_t threadIdx );

private:
  // Marks the pool busy for one Run and starts the workers; the mark is
  // cleared however Run ends.
  class BatchGuard
  {
  public:
    explicit BatchGuard( ThreadPoolThreads& pool );
    ~BatchGuard();

  private:
    ThreadPoolThreads& m_Pool;
  };

  void CheckNumberOfTasks( const size_t numberOfTasks, const size_t numberOfParameters ) const;

  // Hands out the tasks whose parameters are in m_TaskParameters, waits for
  // them and rethrows the first failure.
  void RunTasks( const TaskFunction taskFunction, const size_t numberOfTasks );

  // Takes one count of semaphore if one comes within a few microseconds.
  static bool PollBriefly( ThreadSemaphore& semaphore );

  // Runs tasks of the current batch until none is left to take.
  void RunAvailableTasks( const size_t threadIdx );

  // Ends and joins every started worker.
  void JoinWorkers();

  // In a child process made by fork the workers do not exist: forgets them
  // and the locks they might have held, so the pool starts afresh.
  void ForgetWorkersOfParentProcess();

  // Wakes idle workers: posted once per worker a batch needs (at most one
  // per task); a woken worker takes tasks until none is left.
  ThreadSemaphore m_TaskSemaphore;

  // Posted once per batch, by the worker that finishes its last task.
  ThreadSemaphore m_CompletionSemaphore;

  // The batch state below, up to m_TaskFailure, is guarded by m_TaskIndexMutex.
  size_t m_NumberOfTasks;

  size_t m_NextTaskIndex;

  std::mutex m_TaskIndexMutex;

  TaskFunction m_TaskFunction;

  std::vector<void*> m_TaskParameters;

  // Tasks of the batch neither finished nor skipped.
  size_t m_TasksRemaining;

  // The first exception thrown by a task of the current batch.
  std::exception_ptr m_TaskFailure;

  std::vector<ThreadPoolThreadsArg> m_ThreadArgs;

  size_t m_NumberOfThreads;

  // A default-constructed (not joinable) handle means no thread.
  std::vector<std::thread> m_ThreadHandles;

  bool m_ThreadsRunning;

  // Read by workers woken at any time, so atomic.
  std::atomic<bool> m_ContinueThreads;

  std::atomic<bool> m_BatchRunning;

  // The process that started the workers (0 where processes do not fork).
  long m_WorkersProcess;
};

} // namespace vexa

// The start routine of pool workers; arg is a ThreadPoolThreadsArg.
extern "C" void* vexaThreadPoolThreadFunction( void* arg );
