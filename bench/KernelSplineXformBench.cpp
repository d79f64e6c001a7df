// ITK's landmark splines: time per point of an elastic body spline of 20
// landmarks called through the Xform interface as the point loop does
// (forward, and the numeric inverse at accuracy 1e-6), and the time to make
// one from its landmarks (the solution of its system) for 20 to 1000
// landmarks, the most a file may hold.
#include "XformBenchLoops.h"

#include "base/KernelSplineXform.h"

#include <cmath>
#include <vector>

namespace
{

using vexa::KernelSplineXform;
using vexa::bench::Point;
using vexa::bench::RandomPoints;

// n landmarks from the random points, moved by a smooth displacement of a
// few millimetres.
void
MakeLandmarks( const size_t n, std::vector<double>& sources, std::vector<double>& targets )
{
  sources.clear();
  targets.clear();
  for ( const Point& p : RandomPoints( n ) )
    for ( int i = 0; i < 3; ++i )
    {
      sources.push_back( p[i] );
      targets.push_back( p[i] + 3.0 * std::sin( p[( i + 1 ) % 3] / 30.0 ) );
    }
}

KernelSplineXform
MakeSpline( const size_t n )
{
  std::vector<double> sources, targets;
  MakeLandmarks( n, sources, targets );
  return KernelSplineXform( KernelSplineXform::ElasticBody, sources, targets );
}

void
KernelSplineXformApply( benchmark::State& state )
{
  vexa::bench::ApplyLoop( state, MakeSpline( 20 ), RandomPoints( 4096 ) );
}

void
KernelSplineXformApplyInverse( benchmark::State& state )
{
  const KernelSplineXform spline = MakeSpline( 20 );
  std::vector<Point> targets = RandomPoints( 1024 );
  for ( Point& t : targets )
    t = spline.Apply( t );
  vexa::bench::ApplyInverseLoop( state, spline, targets, 1e-6 );
}

void
KernelSplineXformMake( benchmark::State& state )
{
  std::vector<double> sources, targets;
  MakeLandmarks( static_cast<size_t>( state.range( 0 ) ), sources, targets );
  for ( auto _ : state )
    benchmark::DoNotOptimize( KernelSplineXform( KernelSplineXform::ElasticBody, sources, targets ) );
}

} // namespace

BENCHMARK( KernelSplineXformApply );
BENCHMARK( KernelSplineXformApplyInverse );
BENCHMARK( KernelSplineXformMake )->Arg( 20 )->Arg( 200 )->Arg( 1000 )->Unit( benchmark::kMillisecond );
