/*
 * Checks the static weight functions of CubicBSpline, which give four control-point weights for a
 * fraction t within a cell. For every t the weights sum to 1 and the first and second derivatives
 * sum to 0. Each derivative agrees with a central difference of the function one order lower. The
 * weights at t = 1 equal those at t = 0 shifted by one control point, and both equal the
 * AtControlPoint tables.
 */
#include "base/CubicBSpline.h"

#include <gtest/gtest.h>

using vexa::CubicBSpline;

namespace
{

// Both cell ends, 0 and 1, are included along with values between them.
const double kFractions[] = { 0.0, 0.125, 0.3, 0.5, 0.77, 1.0 };

} // namespace

TEST( CubicBSplineTest, WeightsSumToOneAndDerivativesToZero )
{
  for ( const double t : kFractions )
  {
    double w[4], dw[4], ddw[4];
    CubicBSpline::Weights( t, w );
    CubicBSpline::DerivWeights( t, dw );
    CubicBSpline::SecondDerivWeights( t, ddw );
    EXPECT_NEAR( w[0] + w[1] + w[2] + w[3], 1.0, 1e-15 ) << t;
    EXPECT_NEAR( dw[0] + dw[1] + dw[2] + dw[3], 0.0, 1e-15 ) << t;
    EXPECT_NEAR( ddw[0] + ddw[1] + ddw[2] + ddw[3], 0.0, 1e-15 ) << t;
  }
}

TEST( CubicBSplineTest, DerivativesMatchFiniteDifferences )
{
  // With h = 1e-6, a central difference is off by about h² from truncation plus about 1e-16 / 1e-6
  // = 1e-10 from rounding, both well under the 1e-8 tolerance.
  const double h = 1e-6;
  for ( const double t : { 0.1, 0.4, 0.9 } )
  {
    double lo[4], hi[4], dw[4], dlo[4], dhi[4], ddw[4];
    CubicBSpline::Weights( t - h, lo );
    CubicBSpline::Weights( t + h, hi );
    CubicBSpline::DerivWeights( t, dw );
    CubicBSpline::DerivWeights( t - h, dlo );
    CubicBSpline::DerivWeights( t + h, dhi );
    CubicBSpline::SecondDerivWeights( t, ddw );
    for ( int i = 0; i < 4; ++i )
    {
      EXPECT_NEAR( dw[i], ( hi[i] - lo[i] ) / ( 2 * h ), 1e-8 ) << t << " " << i;
      EXPECT_NEAR( ddw[i], ( dhi[i] - dlo[i] ) / ( 2 * h ), 1e-8 ) << t << " " << i;
    }
  }
}

TEST( CubicBSplineTest, CellsJoinAtControlPoints )
{
  // The end of one cell (t = 1) equals the start of the next (t = 0) shifted by one control point,
  // and both equal the at-control-point weights.
  double end[4], start[4], dEnd[4], dStart[4], ddEnd[4], ddStart[4];
  CubicBSpline::Weights( 1.0, end );
  CubicBSpline::Weights( 0.0, start );
  CubicBSpline::DerivWeights( 1.0, dEnd );
  CubicBSpline::DerivWeights( 0.0, dStart );
  CubicBSpline::SecondDerivWeights( 1.0, ddEnd );
  CubicBSpline::SecondDerivWeights( 0.0, ddStart );
  // At the joint the outermost weights are exactly zero: end[0] at t = 1 and start[3] at t = 0.
  EXPECT_EQ( end[0], 0.0 );
  EXPECT_EQ( start[3], 0.0 );
  for ( int i = 0; i < 3; ++i )
  {
    EXPECT_NEAR( end[i + 1], start[i], 1e-15 );
    EXPECT_NEAR( start[i], CubicBSpline::AtControlPoint[i], 1e-15 );
    EXPECT_NEAR( dEnd[i + 1], dStart[i], 1e-15 );
    EXPECT_NEAR( dStart[i], CubicBSpline::DerivAtControlPoint[i], 1e-15 );
    EXPECT_NEAR( ddEnd[i + 1], ddStart[i], 1e-15 );
    EXPECT_NEAR( ddStart[i], CubicBSpline::SecondDerivAtControlPoint[i], 1e-15 );
  }
}
