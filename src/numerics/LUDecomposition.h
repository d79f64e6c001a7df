// vexa::LUDecomposition: P·A = L·U of a square matrix by Gaussian
// elimination with partial pivoting, to solve A·x = b for as many
// right-hand sides as wanted.
//
// The factorisation is computed when the object is built. The estimate of
// the reciprocal condition number tells whether the solutions mean anything:
// near 0 (of the order of the double epsilon) the matrix is singular to
// working precision, and Solve then gives rounding noise or non-finite
// numbers. Const operations may run concurrently.

#pragma once

#include "numerics/Matrix2D.h"

#include <memory>
#include <vector>

namespace vexa
{

class LUDecomposition
{
public:
  // Throws Exception when the matrix is not square.
  explicit LUDecomposition( const Matrix2D<double>& matrix );

  ~LUDecomposition();

  LUDecomposition( const LUDecomposition& ) = delete;
  LUDecomposition& operator=( const LUDecomposition& ) = delete;

  // An estimate of 1 / (‖A‖₁·‖A⁻¹‖₁), in [0, 1], or the ratio of the
  // smallest to the largest pivot if that is less; 0 for an exactly
  // singular A.
  double ReciprocalCondition() const;

  // x with A·x = b. Throws Exception when b does not have a value per row.
  std::vector<double> Solve( const std::vector<double>& b ) const;

private:
  struct Factors;
  std::unique_ptr<Factors> m_Factors;
};

} // namespace vexa
