// vexa::SplineWarpKernels: the arithmetic of the cubic B-spline deformation on
// its control points, apart from the grid model that decides which control
// points and weights to use.
//
// Contract and conventions:
// - Control points are addressed from a pointer to the x coordinate of the
//   first one; consecutive control points along x are 3 doubles apart, along
//   y `nextJ` and along z `nextK` doubles apart.
// - A cell blend sums the 4 x 4 x 4 control points with the product of the
//   per-axis weights: first along y and z (per z layer, then across layers),
//   then along x. The result differs from nesting the sums x innermost only
//   by rounding (relative 1e-15).
// - Derivatives are returned as D[c][a]: the derivative of output coordinate
//   c by the cell fraction along axis a.
// - The results do not depend on compiler flags: products and sums that are
//   fused into one rounding are fused explicitly, the others are kept apart,
//   so the package, the tests and the benchmarks compute the same bits.
//   Processors with AVX2 and FMA take a 4-wide path that fuses every
//   product-sum of the blends; the others a 2-wide path that rounds products
//   and sums separately. The two agree to rounding. Weights computed from cell
//   fractions (DifferentiateCellAt) are never fused: both paths give them the
//   bits of CubicBSpline's unfused formulas.
// - All functions only read and may run on many threads at once.

#pragma once

#include "numerics/FixedVector.h"
#include "numerics/Matrix3x3.h"

#include <cstddef>

namespace vexa
{

class SplineWarpKernels
{
public:
  // Cell of grid coordinate r (a position in units of the spacing) on an axis with cells 0 ... lastCell: the
  // truncated coordinate, held to the last cell so that the upper domain bound (and points past it) use it.
  // Coordinates below the first cell, NaN and infinities also map to a valid cell: the kernel then
  // extrapolates (or yields NaN) instead of reading outside the control points.
  static int CellIndex( const double r, const int lastCell )
  {
    if ( !( r < lastCell ) )
      return lastCell;
    if ( !( r > 0 ) )
      return 0;
    return static_cast<int>( r );
  }

  // The blend of the 4 x 4 x 4 control points of a cell with the four weights of each axis.
  static FixedVector<3, double> BlendCell( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx,
                                           const double* wy, const double* wz );

  // D[c][a] of a cell: the blend with the weights of axis a replaced by their derivatives `dw`. With `blend`
  // not null, the cell's blend with the weights w goes there too (the same bits as BlendCell's), at little
  // extra cost: the derivatives sum the same rows.
  static Matrix3x3<double> DifferentiateCell( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* wx,
                                              const double* dwx, const double* wy, const double* dwy, const double* wz,
                                              const double* dwz, FixedVector<3, double>* blend = nullptr );

  // DifferentiateCell with the weights of the cell fractions t, each clamped to [0, 1] (the polynomials of the
  // cell itself, also at and past its ends): the same bits as CubicBSpline's Weights and DerivWeights of the
  // clamped fractions passed to DifferentiateCell. Returns whether a fraction was clamped (or NaN); the blend
  // goes to `blend` only when none was, since past the cell's ends the value extrapolates with other weights.
  static bool DifferentiateCellAt( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const double* t,
                                   Matrix3x3<double>& d, FixedVector<3, double>* blend );

  // Cell and fraction along each axis of a point at v (in units of length, the grid's first cell starting at
  // 0), with inverseSpacing[a] the cells per unit length along a and dims[a] the control points along a (so
  // the last cell is dims[a] - 4): the point's grid coordinate r = v[a] * inverseSpacing[a], its cell
  // CellIndex(r, dims[a] - 4) and fraction r - cell.
  static void FindCell( const double* v, const double* inverseSpacing, const int* dims, int ( &cell )[3],
                        double ( &fraction )[3] )
  {
    for ( int axis = 0; axis < 3; ++axis )
    {
      const double r = v[axis] * inverseSpacing[axis];
      cell[axis] = CellIndex( r, dims[axis] - 4 );
      fraction[axis] = r - cell[axis];
    }
  }

  // The Jacobian J[a][c] = D[c][a] * inverseSpacing[a] at a point v of a grid whose first control point's x
  // coordinate is at `parameters`: FindCell, then DifferentiateCellAt of that cell transposed and scaled,
  // the same bits, without forming D (and with the cell found 4-wide where the processor can). Returns
  // whether a fraction was clamped, and gives the blend under the same condition.
  static bool JacobianAt( const double* parameters, const ptrdiff_t nextJ, const ptrdiff_t nextK, const int* dims,
                          const double* inverseSpacing, const double* v, Matrix3x3<double>& j, FixedVector<3, double>* blend );

  // The blend of the 3 x 3 x 3 control points around a control point (`cp` is the first of them) with the
  // weights at a control point, 1/6, 2/3, 1/6 per axis.
  static FixedVector<3, double> BlendNeighbourhood( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK );

  // D[c][a] at a control point, over the same 3 x 3 x 3 control points.
  static Matrix3x3<double> DifferentiateNeighbourhood( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK );
};

} // namespace vexa
