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
//
// The rows go through PointLoop's batches, threads, interrupt checks and
// progress bar; only a block's work differs: each block's points are mapped
// with their Jacobians into a small local buffer, which is then written to
// the nine columns of the array one column at a time.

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
                       int threads, bool progress );

private:
  // jacobians: the n x 3 x 3 array's elements.
  JacobianLoop( const vexa::PointMapper& mapper, double* jacobians, R_xlen_t nRows );

  size_t MapPoints( vexa::PointMapper::SpaceVectorType* points, const uint32_t* rows, R_xlen_t first,
                    int count ) const override;

  double* const m_Jacobians;

  // Points with finite coordinates that could not be mapped, summed over the blocks of all threads.
  mutable std::atomic<size_t> m_Unmapped{ 0 };

  const R_xlen_t m_NRows;
};

} // namespace vexar
