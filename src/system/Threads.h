// vexa::Threads: how many threads the toolkit uses, and a fork-join runner.
//
// The thread count is process-wide: at most GetMaxThreads() (256) and, unless
// forced, at most the number of logical processors. It is determined once, at
// the first query, from the environment ("VEXA_NUM_THREADS", or
// "QOR_NUM_THREADS" when that is unset), which can lower the count but not
// raise it above the processors; without such a variable it is the number of
// processors this process may use (AvailableProcessors: affinity mask, CPU
// quota, batch scheduler allocation). An unusable value draws a warning on
// the host's error console and that default is used. A setter that runs
// before the first query replaces the environment. Set the count from the host
// thread before any pool exists; it is not synchronised.
//
// RunThreads runs one call per record of a parameter array: record 0 in the
// calling thread, the others in threads of their own, and returns when all
// have returned. A thread that cannot be created is not an error: its record
// runs in the calling thread after a warning. An exception thrown by any call
// is rethrown on the calling thread after every thread has been joined.

#pragma once

#include <cstddef>

namespace vexa
{

class Threads
{
public:
  // The upper limit of every thread and processor count.
  static int GetMaxThreads() { return 256; }

  // Logical processors reported by the system, at least 1, at most 256.
  static int GetNumberOfProcessors();

  // The configured thread count; the first query consults the environment.
  static int GetNumberOfThreads();

  // Sets NumberOfThreads from the environment and the processors.
  static void CheckEnvironment();

  // 0 (or less): the processors this process may use. Otherwise the given
  // count, limited to 256 and, unless forced, to the processor count.
  static void SetNumberOfThreads( const int numberOfThreads, const bool force );

  // The given count limited to 256; 0 (or less) stands for the processors
  // this process may use.
  static void SetNumberOfThreads( const long numberOfThreads );

  // Calls threadCall on each of numberOfThreads (1 to 256) records of
  // parameterSize bytes at parameters, concurrently; throws
  // vexa::Exception for a thread count outside that range.
  static void RunThreads( void* ( *threadCall )(void*), const unsigned numberOfThreads, void* parameters,
                          const size_t parameterSize );

  // The configured number of threads; 0 until first determined.
  static int NumberOfThreads;
};

} // namespace vexa
