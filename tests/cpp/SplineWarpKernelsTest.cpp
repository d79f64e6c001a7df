#include "base/SplineWarpKernels.h"

#include "base/CubicBSpline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using vexa::CubicBSpline;
using vexa::FixedVector;
using vexa::Matrix3x3;
using vexa::SplineWarpKernels;

namespace
{

// A 4 x 4 x 4 cell of control points (x fastest) with uneven coordinates, so that every weight counts.
std::vector<double>
MakeCell()
{
  std::vector<double> cp( 3 * 64 );
  for ( size_t n = 0; n < cp.size(); ++n )
    cp[n] = std::sin( 0.7 * n + 0.3 ) * 10 + 0.01 * n;
  return cp;
}

} // namespace

// The weights computed inside the kernel from the fractions are those CubicBSpline gives for the clamped
// fractions: the same bits as DifferentiateCell with them. The fractions are multiples of 1/8 (inside the cell,
// at its ends and past them), whose weights are exact before the final scaling whichever way a compiler groups
// or fuses them, so the expected bits do not depend on the flags of this test. JacobianAt gives the same
// derivatives transposed and scaled.
TEST( SplineWarpKernelsTest, DifferentiateCellAtComputesTheWeightsOfTheClampedFractions )
{
  const std::vector<double> cell = MakeCell();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    double t[3];
    bool clamped;
  };
  const Case cases[] = { { { 0.375, 0.5, 0.875 }, false }, { { 0, 1, 0.125 }, false },    { { -0.0, 0.25, 1 }, false },
                         { { -0.25, 0.5, 0.5 }, true },    { { 0.5, 1.125, 0.5 }, true }, { { 0.5, 0.5, 3 }, true },
                         { { 0.5, nan, 0.25 }, true } };
  for ( const Case& c : cases )
  {
    double w[3][4], dw[3][4];
    for ( int axis = 0; axis < 3; ++axis )
    {
      const double fraction = std::min( std::max( c.t[axis], 0.0 ), 1.0 );
      CubicBSpline::Weights( fraction, w[axis] );
      CubicBSpline::DerivWeights( fraction, dw[axis] );
    }
    FixedVector<3, double> expectedBlend;
    const Matrix3x3<double> expected =
      SplineWarpKernels::DifferentiateCell( cell.data(), 12, 48, w[0], dw[0], w[1], dw[1], w[2], dw[2], &expectedBlend );

    const FixedVector<3, double> untouched = FixedVector<3, double>::Filled( -7.0 );
    FixedVector<3, double> blend = untouched;
    Matrix3x3<double> d;
    EXPECT_EQ( SplineWarpKernels::DifferentiateCellAt( cell.data(), 12, 48, c.t, d, &blend ), c.clamped ) << c.t[0];
    for ( int r = 0; r < 3; ++r )
      for ( int a = 0; a < 3; ++a )
      {
        if ( std::isnan( expected[r][a] ) )
          EXPECT_TRUE( std::isnan( d[r][a] ) );
        else
          EXPECT_EQ( expected[r][a], d[r][a] ) << c.t[0] << " " << r << "," << a;
      }
    // Past the cell's ends the value is not the blend of these weights: it is left alone.
    EXPECT_EQ( blend, c.clamped ? untouched : expectedBlend ) << c.t[0];

    // The Jacobian at the point of these fractions in a grid of this one cell with spacings 2, 4 and 1/2
    // (exact quotients): D transposed, each row times its axis's cells per unit length (one rounded product
    // each).
    const double inverseSpacing[3] = { 0.5, 0.25, 2.0 };
    const int dims[3] = { 4, 4, 4 };
    const double v[3] = { c.t[0] / inverseSpacing[0], c.t[1] / inverseSpacing[1], c.t[2] / inverseSpacing[2] };
    FixedVector<3, double> jacobianBlend = untouched;
    Matrix3x3<double> j;
    EXPECT_EQ( SplineWarpKernels::JacobianAt( cell.data(), 12, 48, dims, inverseSpacing, v, j, &jacobianBlend ), c.clamped );
    EXPECT_EQ( jacobianBlend, blend ) << c.t[0];
    for ( int a = 0; a < 3; ++a )
      for ( int r = 0; r < 3; ++r )
      {
        const double product = d[r][a] * inverseSpacing[a];
        if ( std::isnan( product ) )
          EXPECT_TRUE( std::isnan( j[a][r] ) );
        else
          EXPECT_EQ( product, j[a][r] ) << c.t[0] << " " << a << "," << r;
      }
  }
}
