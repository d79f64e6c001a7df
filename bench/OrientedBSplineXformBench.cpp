// Time per point of the oriented B-spline field (the form ITK-based tools
// save) on a 40x40x40 control point grid of spacing 10 mm, rotated about an
// oblique axis, with smooth displacements of a few millimetres: forward
// mapping of random points in the grid's support, and the numeric inverse at
// accuracy 1e-6, prepared as the chain prepares it. Compare with
// SplineWarpXformBench: the difference is the change to grid coordinates.
//
// The figures that matter are those of the installed package: configure with
// -DVEXA_R_FLAGS=ON (R's own compiler flags) as well as with a build type.
#include "XformBenchLoops.h"

#include "base/OrientedBSplineXform.h"

#include <cmath>
#include <random>
#include <vector>

namespace
{

using vexa::bench::Point;

const int Size = 40;

using vexa::bench::ObliqueDirection;

vexa::OrientedBSplineXform
MakeField()
{
  const size_t n = static_cast<size_t>( Size ) * Size * Size;
  std::vector<double> coefficients( 3 * n );
  for ( size_t i = 0; i < n; ++i )
  {
    const double x = static_cast<double>( i % Size ), y = static_cast<double>( ( i / Size ) % Size ),
                 z = static_cast<double>( i / ( Size * Size ) );
    coefficients[i] = 5 * std::sin( 0.2 * y + 0.3 ) * std::cos( 0.15 * z );
    coefficients[n + i] = 5 * std::sin( 0.17 * z + 0.5 * std::cos( 0.2 * x ) );
    coefficients[2 * n + i] = 5 * std::cos( 0.18 * x - 0.1 * y );
  }
  const double origin[3] = { -200.3, -180.7, -190.1 };
  return vexa::OrientedBSplineXform( vexa::FixedVector<3, int>::Filled( Size ), Point( origin ), Point::Filled( 10.0 ),
                                     ObliqueDirection(), coefficients );
}

// Physical points spread uniformly over the support (grid indices 1 to 38).
std::vector<Point>
RandomSupportPoints( const size_t count )
{
  const vexa::Matrix3x3<double> direction = ObliqueDirection();
  const double origin[3] = { -200.3, -180.7, -190.1 };
  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> index( 1.0, Size - 2.0 );
  std::vector<Point> points( count );
  for ( Point& p : points )
  {
    const double g[3] = { index( random ), index( random ), index( random ) };
    for ( int r = 0; r < 3; ++r )
      p[r] = origin[r] + 10.0 * ( direction[r][0] * g[0] + direction[r][1] * g[1] + direction[r][2] * g[2] );
  }
  return points;
}

void
OrientedBSplineXformApply( benchmark::State& state )
{
  const vexa::OrientedBSplineXform field = MakeField();
  vexa::bench::ApplyLoop( state, field, RandomSupportPoints( 4096 ) );
}

void
OrientedBSplineXformApplyInverse( benchmark::State& state )
{
  const vexa::OrientedBSplineXform field = MakeField();
  field.PrepareInverse();
  std::vector<Point> targets = RandomSupportPoints( 1024 );
  for ( Point& t : targets )
    t = field.Apply( t );
  vexa::bench::ApplyInverseLoop( state, field, targets, 1e-6 );
}

} // namespace

BENCHMARK( OrientedBSplineXformApply );
BENCHMARK( OrientedBSplineXformApplyInverse )->Unit( benchmark::kMillisecond );
