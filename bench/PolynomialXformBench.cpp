// Time per point of a degree-4 polynomial transformation with every coefficient set, called through
// the Xform interface as the point loop does: forward mapping, and the numeric inverse (started at
// the inverse of the affine part) at accuracy 1e-6.
#include "XformBenchLoops.h"

#include "base/PolynomialXform.h"
#include "support/TestXforms.h"

#include <vector>

namespace
{

using vexa::bench::Point;
using vexa::bench::RandomPoints;

// Invertible on [-100, 100]³, where the points are.
vexa::PolynomialXform
MakeQuartic()
{
  return vexa::test::MakeQuartic( Point::Filled( 5.0 ), 100 );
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
