// vexa::CubicBSpline: the four basis functions of the uniform cubic B-spline
// and their first and second derivatives, for a fraction t of a cell.
//
// Weight i belongs to the control point i - 1 positions past the cell start
// (control points b, b + 1, b + 2, b + 3 for cell b). At t = 0 the weights are
// 1/6, 2/3, 1/6, 0 and at t = 1 they are 0, 1/6, 2/3, 1/6, so neighbouring
// cells join with continuous value, slope and curvature. The weights always
// sum to 1 (an undeformed grid reproduces its affine map exactly), the first
// derivatives to 0 and the second derivatives to 0.
//
// The values are formed in nested (Horner) form and scaled by 1/6 with a
// multiplication: they sit on the per-point path, where divisions cost more
// than everything else in the weights.

#pragma once

namespace vexa
{

class CubicBSpline
{
public:
  // B0(t) ... B3(t).
  static void Weights( const double t, double w[4] )
  {
    const double sixth = 1.0 / 6;
    const double s = 1.0 - t;
    w[0] = s * s * s * sixth;
    w[1] = ( ( 3 * t - 6 ) * t * t + 4 ) * sixth;
    w[2] = ( ( ( 3 - 3 * t ) * t + 3 ) * t + 1 ) * sixth;
    w[3] = t * t * t * sixth;
  }

  // dB0/dt ... dB3/dt.
  static void DerivWeights( const double t, double w[4] )
  {
    const double s = 1.0 - t;
    w[0] = -0.5 * s * s;
    w[1] = 1.5 * t * t - 2 * t;
    w[2] = 0.5 * ( 2 * t + 1 - 3 * t * t );
    w[3] = 0.5 * t * t;
  }

  // d²B0/dt² ... d²B3/dt².
  static void SecondDerivWeights( const double t, double w[4] )
  {
    w[0] = 1 - t;
    w[1] = 3 * t - 2;
    w[2] = 1 - 3 * t;
    w[3] = t;
  }

  // The non-zero weights at a control point itself (t = 0 of the cell one
  // control point lower), over control points i - 1, i, i + 1.
  static constexpr double AtControlPoint[3] = { 1.0 / 6, 2.0 / 3, 1.0 / 6 };
  static constexpr double DerivAtControlPoint[3] = { -0.5, 0.0, 0.5 };
  static constexpr double SecondDerivAtControlPoint[3] = { 1.0, -2.0, 1.0 };
};

} // namespace vexa
