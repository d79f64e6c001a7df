// The regularisation terms of the B-spline deformation as a registration
// optimiser evaluates them: the Jacobian constraint over a registered volume
// of 128x128x128 points with a 20x20x20 control point grid, on pools of 1 and
// 2 threads (wall-clock time), and the bending energy of a 40x40x40 grid.
// Both deformations are smooth, of a few millimetres.
//
// The figures that matter are those of the installed package: configure with
// -DVEXA_R_FLAGS=ON (R's own compiler flags) as well as with a build type.
#include "base/SplineWarpXform.h"
#include "system/ThreadPoolThreads.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

using Point = vexa::SplineWarpXform::SpaceVectorType;

// `cells` cells of 10 mm per axis: cells + 3 control points.
vexa::SplineWarpXform::SmartPtr
MakeSmoothDeformation( const int cells )
{
  const vexa::SplineWarpXform::SmartPtr warp( new vexa::SplineWarpXform( Point::Filled( 10.0 * cells ), 10.0 ) );
  for ( size_t n = 0; n < warp->GetNumberOfControlPoints(); ++n )
  {
    const Point q = warp->GetOriginalControlPointPositionByOffset( n );
    Point shifted = warp->GetShiftedControlPointPositionByOffset( n );
    shifted[0] += 3 * std::sin( 0.02 * q[1] + 0.3 ) * std::cos( 0.015 * q[2] );
    shifted[1] += 3 * std::sin( 0.017 * q[2] + 0.5 * std::cos( 0.02 * q[0] ) );
    shifted[2] += 3 * std::cos( 0.018 * q[0] - 0.01 * q[1] );
    warp->SetShiftedControlPointPositionByOffset( shifted, n );
  }
  return warp;
}

void
SplineWarpXformJacobianConstraint( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation( 17 );
  const long long n = 128;
  warp->RegisterVolumePoints( vexa::FixedVector<3, long long>::Filled( n ), Point::Filled( 170.0 / ( n - 1 ) ),
                              Point::Filled( 0.0 ) );
  vexa::ThreadPoolThreads pool( static_cast<size_t>( state.range( 0 ) ) );

  for ( auto _ : state )
    benchmark::DoNotOptimize( warp->GetJacobianConstraint( pool ) );
  state.counters["threads"] = static_cast<double>( pool.GetNumberOfThreads() );
}

void
SplineWarpXformGridEnergy( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation( 37 );
  for ( auto _ : state )
    benchmark::DoNotOptimize( warp->GetGridEnergy() );
}

// One parameter's differences, as an optimiser's gradient takes them for
// every parameter in turn.
void
SplineWarpXformGridEnergyDerivative( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation( 37 );
  const size_t idx = 3 * ( 20 + 40 * ( 20 + 40 * 20 ) );
  double lower, upper;
  for ( auto _ : state )
  {
    warp->GetGridEnergyDerivative( lower, upper, idx, 0.1 );
    benchmark::DoNotOptimize( upper );
  }
}

} // namespace

BENCHMARK( SplineWarpXformJacobianConstraint )
  ->ArgName( "threads" )
  ->Arg( 1 )
  ->Arg( 2 )
  ->UseRealTime()
  ->Unit( benchmark::kMillisecond );
BENCHMARK( SplineWarpXformGridEnergy )->Unit( benchmark::kMillisecond );
BENCHMARK( SplineWarpXformGridEnergyDerivative );
