// Time per point of mapping a large array of points through an affine transformation, the way the
// point loop does it: through the Xform interface, reading one array and writing another.
#include "base/AffineXform.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

typedef vexa::AffineXform::SpaceVectorType Point;

void
AffineXformApply( benchmark::State& state )
{
  const size_t numberOfPoints = static_cast<size_t>( state.range( 0 ) );

  vexa::Vector<double> parameters( 15 );
  const double values[15] = { 5, -3, 12, 20, -35, 70, 1.2, 0.8, 1.5, 0.1, -0.2, 0.05, 10, 20, 30 };
  for ( size_t i = 0; i < 15; ++i )
    parameters[i] = values[i];
  vexa::AffineXform affine;
  affine.SetParamVector( parameters );
  const vexa::Xform& xform = affine;

  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> coordinate( -100, 100 );
  std::vector<Point> input( numberOfPoints ), output( numberOfPoints );
  for ( Point& p : input )
    for ( double& c : p )
      c = coordinate( random );

  for ( auto _ : state )
    {
    for ( size_t i = 0; i < numberOfPoints; ++i )
      output[i] = xform.Apply( input[i] );
    benchmark::DoNotOptimize( output.data() );
    benchmark::ClobberMemory();
    }

  const double points = static_cast<double>( state.iterations() ) * numberOfPoints;
  state.SetItemsProcessed( static_cast<int64_t>( points ) );
  state.counters["time_per_point"] = benchmark::Counter( points, benchmark::Counter::kIsRate | benchmark::Counter::kInvert );
}

} // namespace

// 4096 points stay in cache; 4M points (96 MB in, 96 MB out) stream from memory.
BENCHMARK( AffineXformApply )->Arg( 1 << 12 )->Arg( 1 << 22 )->Unit( benchmark::kMillisecond );
