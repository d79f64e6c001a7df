// Cost of one batch on the thread pool: 2 x threads tasks that do nothing, so
// what is measured is hand-out, wake-up and completion. Wall-clock time, as
// the calling thread mostly sleeps while the workers run.
#include "system/ThreadPoolThreads.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

void
NoTask( void* const, const size_t, const size_t, const size_t, const size_t )
{
}

void
EmptyBatch( benchmark::State& state )
{
  vexa::ThreadPoolThreads pool( static_cast<size_t>( state.range( 0 ) ) );
  std::vector<char> parameters( 2 * pool.GetNumberOfThreads() );
  pool.Run( NoTask, parameters ); // starts the workers outside the timed loop
  for ( auto _ : state )
    pool.Run( NoTask, parameters );
}

} // namespace

BENCHMARK( EmptyBatch )->Arg( 1 )->Arg( 2 )->Arg( 4 )->UseRealTime()->Unit( benchmark::kMicrosecond );
