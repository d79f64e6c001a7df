// Wall-clock time of resampling a 256 x 256 x 256 volume of shorts (grey
// values) onto a grid of 1.5 times its spacing, on pools of 1 and 2 threads.
#include "image/UniformVolume.h"
#include "system/ThreadPoolThreads.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace
{

// Dimensions with the same count n on all three axes.
vexa::DataGrid::IndexType
Cube( const long long n )
{
  vexa::DataGrid::IndexType dims;
  dims[0] = dims[1] = dims[2] = n;
  return dims;
}

void
UniformVolumeResampleGrey( benchmark::State& state )
{
  const long long n = 256;
  vexa::UniformVolume source( Cube( n ), 1, 1, 1 );
  source.CreateDataArray( vexa::TYPE_SHORT );
  short* const data = static_cast<short*>( source.GetData()->GetDataPtr() );
  // A linear congruential sequence from a fixed seed gives the same grey values on every run; the
  // top 12 bits of each 32-bit state, 0 to 4095, fit a short.
  uint32_t seed = 12345;
  for ( size_t i = 0; i < source.GetNumberOfPixels(); ++i )
  {
    seed = seed * 1664525u + 1013904223u;
    data[i] = static_cast<short>( seed >> 20 );
  }

  const double delta = 1.5;
  // (256 - 1) / 1.5 truncates to 170, and adding one gives 171 samples per axis at spacing 1.5,
  // spanning 0 to 255 like the source.
  const vexa::UniformVolume target( Cube( static_cast<long long>( ( n - 1 ) / delta ) + 1 ), delta, delta, delta );
  // The pool size is the benchmark argument, 1 or 2 as registered below.
  vexa::ThreadPoolThreads pool( static_cast<size_t>( state.range( 0 ) ) );

  for ( auto _ : state )
  {
    const vexa::TypedArray::SmartPtr result = target.Resample( source, pool );
    benchmark::DoNotOptimize( result->GetDataPtr() );
  }
  state.counters["threads"] = static_cast<double>( pool.GetNumberOfThreads() );
}

} // namespace

BENCHMARK( UniformVolumeResampleGrey )->Arg( 1 )->Arg( 2 )->UseRealTime()->Unit( benchmark::kSecond );
