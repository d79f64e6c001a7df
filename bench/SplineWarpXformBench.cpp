// Time per point of the B-spline deformation on a 40x40x40 control point grid (spacing 10 mm) with
// a smooth deformation of a few millimetres: forward mapping of random points and of points in
// image order, the value with the Jacobian (of the deformation alone, and of chains with it as
// the Jacobian routine computes them), and the numeric inverse at accuracy 1e-6, unprepared and
// prepared.
//
// The figures that matter are those of the installed package: configure with -DVEXA_R_FLAGS=ON
// (R's own compiler flags) as well as with a build type.
#include "XformBenchLoops.h"

#include "base/AffineXform.h"
#include "base/SplineWarpXform.h"
#include "base/XformList.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{

using vexa::bench::Point;

// A 40x40x40 grid: 37 cells of 10 mm per axis.
vexa::SplineWarpXform::SmartPtr
MakeSmoothDeformation()
{
  const vexa::SplineWarpXform::SmartPtr warp( new vexa::SplineWarpXform( Point::Filled( 370.0 ), 10.0 ) );
  for ( size_t n = 0; n < warp->GetNumberOfControlPoints(); ++n )
  {
    const Point q = warp->GetOriginalControlPointPositionByOffset( n );
    Point shifted = warp->GetShiftedControlPointPositionByOffset( n );
    shifted[0] += 5 * std::sin( 0.02 * q[1] + 0.3 ) * std::cos( 0.015 * q[2] );
    shifted[1] += 5 * std::sin( 0.017 * q[2] + 0.5 * std::cos( 0.02 * q[0] ) );
    shifted[2] += 5 * std::cos( 0.018 * q[0] - 0.01 * q[1] );
    warp->SetShiftedControlPointPositionByOffset( shifted, n );
  }
  return warp;
}

std::vector<Point>
RandomDomainPoints( const vexa::SplineWarpXform& warp, const size_t count )
{
  std::mt19937 random( 1 );
  std::vector<Point> points( count );
  for ( Point& p : points )
    for ( int a = 0; a < 3; ++a )
      p[a] = std::uniform_real_distribution<double>( 0.0, warp.GetDomain()[a] )( random );
  return points;
}

void
SplineWarpXformApply( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation();
  vexa::bench::ApplyLoop( state, *warp, RandomDomainPoints( *warp, 4096 ) );
}

// Points in image order (x fastest), as when the voxel centres of a volume are mapped: consecutive
// points share their control points, whereas random points miss the caches.
void
SplineWarpXformApplyImageOrder( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation();
  std::vector<Point> input;
  for ( int k = 0; k < 16; ++k )
    for ( int j = 0; j < 16; ++j )
      for ( int i = 0; i < 256; ++i )
      {
        Point p;
        p[0] = ( i + 0.5 ) * warp->GetDomain()[0] / 256;
        p[1] = ( j + 0.5 ) * warp->GetDomain()[1] / 256 + 150;
        p[2] = ( k + 0.5 ) * warp->GetDomain()[2] / 256 + 150;
        input.push_back( p );
      }
  vexa::bench::ApplyLoop( state, *warp, input );
}

void
SplineWarpXformApplyWithJacobian( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation();
  vexa::bench::ApplyWithJacobianLoop( state, *warp, RandomDomainPoints( *warp, 4096 ) );
}

// The Jacobian of a chain at random points: argument 0 the deformation alone (as in
// xform_jacobian() of one deformation), 1 an affine transformation, the deformation and the
// inverse of the affine transformation, 2 the deformation applied inversely.
void
SplineWarpXformChainJacobian( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation();
  std::vector<Point> input = RandomDomainPoints( *warp, 4096 );
  vexa::XformList chain;
  if ( state.range( 0 ) == 1 )
  {
    // A small rotation, scaling and shift about the middle of the domain, and back after the deformation.
    const double parameters[15] = { 1, -2, 1.5, 2, -1, 3, 1.02, 0.99, 1.01, 0.01, 0, 0.02, 185, 185, 185 };
    const vexa::AffineXform::SmartPtr affine( new vexa::AffineXform );
    for ( size_t idx = 0; idx < 15; ++idx )
      affine->SetParameter( idx, parameters[idx] );
    chain.Add( affine );
    chain.Add( warp );
    chain.Add( affine, true );
    // Inside the domain after the affine transformation too.
    for ( Point& p : input )
      p = 0.8 * p + Point::Filled( 37.0 );
  }
  else
  {
    chain.Add( warp, state.range( 0 ) == 2 );
  }
  chain.SetInversionAccuracy( 1e-6 );
  if ( state.range( 0 ) == 2 )
    for ( Point& p : input )
      p = warp->Apply( p );
  vexa::bench::ChainJacobianLoop( state, chain, input );
}

// The numeric inverse, prepared as the chain prepares it (argument 1: the
// fast start on this deformation, which cannot fold) or not (argument 0: the
// start search for every point).
void
SplineWarpXformApplyInverse( benchmark::State& state )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeSmoothDeformation();
  if ( state.range( 0 ) )
    warp->PrepareInverse();
  state.counters["gradient_bound"] = warp->GetDisplacementGradientBound();
  std::vector<Point> targets = RandomDomainPoints( *warp, 1024 );
  for ( Point& t : targets )
    t = warp->Apply( t );
  vexa::bench::ApplyInverseLoop( state, *warp, targets, 1e-6 );
}

} // namespace

BENCHMARK( SplineWarpXformApply );
BENCHMARK( SplineWarpXformApplyImageOrder );
BENCHMARK( SplineWarpXformApplyWithJacobian );
BENCHMARK( SplineWarpXformChainJacobian )->ArgName( "chain" )->Arg( 0 )->Arg( 1 )->Arg( 2 );
BENCHMARK( SplineWarpXformApplyInverse )->ArgName( "prepared" )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond );
