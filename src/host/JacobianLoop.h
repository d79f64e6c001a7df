// vexar::JacobianLoop: the Jacobian matrices of a transformation chain at n
// points, for the routine behind xform_jacobian().
//
// Compute takes the points as a double matrix with three columns and returns
// a new n x 3 x 3 double array J with J[i, r, c] the derivative of output
// coordinate r with respect to input coordinate c at point i: the layout R
// users read as "row r of the matrix of point i". The core stores its
// Jacobians the other way round (J[input][output], vexa::Xform), so each
// matrix is transposed on its way out. A point that the chain cannot map
// (vexa::PointMapper::MapWithJacobians) gets NA in all nine elements; with
// fallbackAffine the Jacobian of the chain's affine parts stands in, and the
// result carries the number of such points as the integer attribute
// "fallback". The number of points with finite coordinates left NA is the
// double attribute "unmapped" (so that R need not look at the rows again).
// With determinants, the result is instead a double vector of the n
// determinants of those matrices (NA where the matrix is), with the same
// attributes: the call that wants only them neither writes nor returns the
// nine columns (72 bytes a point), nor leaves R to combine them. Each
// determinant is the rule of Sarrus along the array's first row,
// J[1,1] (J[2,2] J[3,3] - J[2,3] J[3,2]) - J[1,2] (J[2,1] J[3,3] - J[2,3]
// J[3,1]) + J[1,3] (J[2,1] J[3,2] - J[2,2] J[3,1]), each product and sum
// rounded apart, in that order: the bits R computes from the array.
//
// The rows go through PointLoop's batches, threads, interrupt checks and
// progress bar; only a block's work differs: each block's points are mapped
// with their Jacobians into a small local buffer, which is then written to
// the nine columns of the array one column at a time (or, as determinants,
// to the one column).

#pragma once

#include "host/PointLoop.h"

#include <Rcpp.h>

#include <atomic>

namespace vexar
{

class JacobianLoop : public PointLoop
{
public:
  static SEXP Compute( const vexa::XformList& chain, SEXP points, double accuracy, bool affineOnly, bool fallbackAffine,
                       int threads, bool progress, bool determinants );

private:
  // result: the n x 3 x 3 array's elements, or with determinants the n
  // determinants.
  JacobianLoop( const vexa::PointMapper& mapper, double* result, R_xlen_t nRows, bool determinants );

  size_t MapPoints( vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, R_xlen_t first, int count ) const override;

  double* const m_Result;

  const bool m_Determinants;

  // Points with finite coordinates that could not be mapped, summed over the blocks of all threads.
  mutable std::atomic<size_t> m_Unmapped{ 0 };

  const R_xlen_t m_NRows;
};

} // namespace vexar
