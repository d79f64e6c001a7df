// Time per point of a degree-4 polynomial transformation with every coefficient set, called through
// the Xform interface as the point loop does: forward mapping, and the numeric inverse (started at
// the inverse of the affine part) at accuracy 1e-6.
#include "XformBenchLoops.h"

#include "base/PolynomialXform.h"

#include <cmath>
#include <vector>

namespace
{

using vexa::bench::Point;
using vexa::bench::RandomPoints;

// Coefficients shrink with the degree so that the transformation stays invertible on [-100, 100]³.
vexa::PolynomialXform
MakeQuartic()
{
  vexa::PolynomialXform xform( 4 );
  xform.SetCenter( Point::Filled( 5.0 ) );
  for ( size_t i = 0; i < xform.ParamVectorDim(); ++i )
    {
    const size_t monomial = i / 3;
    const int degree = monomial == 0 ? 0 : monomial < 4 ? 1 : monomial < 10 ? 2 : monomial < 20 ? 3 : 4;
    xform.SetParameter( i, 0.3 * std::sin( 1.7 * i + 0.4 ) / std::pow( 100.0, degree ) );
    }
  return xform;
}

void
PolynomialXformApply( benchmark::State& state )
{
  vexa::bench::ApplyLoop( state, MakeQuartic(), RandomPoints( 4096 ) );
}

void
PolynomialXformApplyInverse( benchmark::State& state )
{
  const vexa::PolynomialXform polynomial = MakeQuartic();
  std::vector<Point> targets = RandomPoints( 1024 );
  for ( Point& t : targets )
    t = polynomial.Apply( t );
  vexa::bench::ApplyInverseLoop( state, polynomial, targets, 1e-6 );
}

} // namespace

BENCHMARK( PolynomialXformApply );
BENCHMARK( PolynomialXformApplyInverse );
