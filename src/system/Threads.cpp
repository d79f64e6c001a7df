/*
 * Decides the process-wide thread count and runs one call per record on threads of its own. The
 * count stays 0 until GetNumberOfThreads finds it so and calls CheckEnvironment, which reads the
 * environment or falls back to AvailableProcessors. A setter that runs first leaves a nonzero
 * count, which the query keeps.
 */
#include "system/Threads.h"

#include "system/AvailableProcessors.h"
#include "system/Exception.h"
#include "system/HostConsole.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

namespace vexa
{

int Threads::NumberOfThreads = 0;

int
Threads::GetNumberOfProcessors()
{
  // hardware_concurrency() may report 0 when the count is unknown.
  const unsigned processors = std::thread::hardware_concurrency();
  // A report of 0 becomes 1, and one of 512 becomes 256.
  return static_cast<int>( std::clamp( processors, 1u, static_cast<unsigned>( GetMaxThreads() ) ) );
}

int
Threads::GetNumberOfThreads()
{
  // Zero is the only mark of a count not yet determined, so the environment is consulted on each
  // query until a nonzero count has been stored.
  if ( !NumberOfThreads )
    CheckEnvironment();
  return NumberOfThreads;
}

void
Threads::CheckEnvironment()
{
  const char* env = getenv( "VEXA_NUM_THREADS" );
  if ( !env )
    env = getenv( "QOR_NUM_THREADS" );

  if ( env )
  {
    // As atoi reads it, but a number beyond the int range saturates rather
    // than being undefined.
    const long value = std::clamp<long>( strtol( env, nullptr, 10 ), INT_MIN, INT_MAX );
    // Text that is no number reads as 0 and, like a negative value, falls through to the warning;
    // "8" on 4 processors gives 4.
    if ( value > 0 )
    {
      NumberOfThreads = static_cast<int>( std::min<long>( value, GetNumberOfProcessors() ) );
      return;
    }
    HostConsole::PrintError(
      "WARNING: environment variable VEXA_NUM_THREADS is set but does not seem to contain a number larger than 0.\n" );
  }

  // A nonzero count stored earlier, by a setter, survives an unusable variable.
  if ( !NumberOfThreads )
    NumberOfThreads = AvailableProcessors::Count();
}

void
Threads::SetNumberOfThreads( const int numberOfThreads, const bool force )
{
  // With force the only limit is 256, so 64 on 8 processors stays 64; without force it becomes 8.
  if ( numberOfThreads <= 0 )
    NumberOfThreads = AvailableProcessors::Count();
  else if ( force )
    NumberOfThreads = std::min( numberOfThreads, GetMaxThreads() );
  else
    NumberOfThreads = std::min( numberOfThreads, GetNumberOfProcessors() );
}

void
Threads::SetNumberOfThreads( const long numberOfThreads )
{
  NumberOfThreads = ( numberOfThreads > 0 ) ? static_cast<int>( std::min<long>( numberOfThreads, GetMaxThreads() ) )
                                            : AvailableProcessors::Count();
}

namespace
{

// Runs one call and keeps what it throws in failure.
void
RunOne( void* ( *threadCall )(void*), void* parameter, std::exception_ptr& failure )
{
  try
  {
    threadCall( parameter );
  }
  catch ( ... )
  {
    // Catching here keeps an exception from leaving a thread's function, which would end the
    // process.
    failure = std::current_exception();
  }
}

} // namespace

void
Threads::RunThreads( void* ( *threadCall )(void*), const unsigned numberOfThreads, void* parameters, const size_t parameterSize )
{
  if ( numberOfThreads < 1 || numberOfThreads > static_cast<unsigned>( GetMaxThreads() ) )
    throw Exception( "ERROR: RunThreads needs between 1 and 256 threads." );

  char* const records = static_cast<char*>( parameters );
  // One failure slot per record, so no two threads write the same one.
  std::exception_ptr failures[256];
  // Both arrays hold 256 slots, matching the bound checked above.
  std::thread threads[256];

  for ( unsigned i = 1; i < numberOfThreads; ++i )
  {
    try
    {
      // Records lie parameterSize bytes apart, so record i starts i·parameterSize bytes after
      // parameters.
      threads[i] = std::thread( RunOne, threadCall, records + i * parameterSize, std::ref( failures[i] ) );
    }
    catch ( const std::system_error& error )
    {
      HostConsole::PrintError( "Creation of thread #%u failed with status %d.\n", i, error.code().value() );
      // This runs before record 0 and one record at a time, so a failed creation serialises that
      // record.
      RunOne( threadCall, records + i * parameterSize, failures[i] );
    }
  }

  RunOne( threadCall, records, failures[0] );

  // With a single thread i starts at 0 and the loop does not run.
  for ( unsigned i = numberOfThreads - 1; i >= 1; --i )
    if ( threads[i].joinable() )
      threads[i].join();

  // Only the lowest-index failure is rethrown; the later ones are dropped.
  for ( unsigned i = 0; i < numberOfThreads; ++i )
    if ( failures[i] )
      std::rethrow_exception( failures[i] );
}

} // namespace vexa
