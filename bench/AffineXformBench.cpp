// Time per point of mapping a large array of points through an affine transformation, the way the
// point loop does it: through the Xform interface, reading one array and writing another.
#include "XformBenchLoops.h"

#include "base/AffineXform.h"

namespace
{

void
AffineXformApply( benchmark::State& state )
{
  vexa::Vector<double> parameters( 15 );
  const double values[15] = { 5, -3, 12, 20, -35, 70, 1.2, 0.8, 1.5, 0.1, -0.2, 0.05, 10, 20, 30 };
  for ( size_t i = 0; i < 15; ++i )
    parameters[i] = values[i];
  vexa::AffineXform affine;
  affine.SetParamVector( parameters );

  vexa::bench::ApplyLoop( state, affine, vexa::bench::RandomPoints( static_cast<size_t>( state.range( 0 ) ) ) );
}

} // namespace

// 4096 points stay in cache; 4M points (96 MB in, 96 MB out) stream from memory.
BENCHMARK( AffineXformApply )->Arg( 1 << 12 )->Arg( 1 << 22 )->Unit( benchmark::kMillisecond );
