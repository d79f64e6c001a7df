// vexa::MathUtil: dense linear algebra on Matrix2D.
//
// Each function copies its input into a dense matrix of the linear algebra
// library, computes there and copies the results back. None of them reports
// numeric failure: a matrix that is not positive definite has no Cholesky
// determinant (NaN). Arguments whose sizes do not fit together throw
// Exception rather than reading outside the arrays.

#pragma once

#include "numerics/Matrix2D.h"

#include <vector>

namespace vexa
{

class MathUtil
{
public:
  MathUtil() = delete;

  // The relative rounding error bound that the cut-off of SVDLinearRegression
  // is measured in; a little above the double epsilon, as that of the
  // decompositions it works with.
  static constexpr double MachineEpsilon = 5e-16;

  // Singular value decomposition A = U diag(W) V^T. On entry U is A (m x n);
  // on exit U holds the m x n left singular vectors, W the n singular values
  // in descending order and V (resized to n x n) the right singular vectors
  // as columns. With fewer rows than columns, the singular values and left
  // vectors beyond the m-th are zero.
  static void SVD( Matrix2D<double>& U, std::vector<double>& W, Matrix2D<double>& V );

  // Least-squares solution x = V diag(1/W) U^T b of A x = b from the SVD of A.
  // Singular values up to 1000 machine epsilons of the largest one count as
  // zero, so a rank-deficient A gives the minimum-norm solution.
  static void SVDLinearRegression( const Matrix2D<double>& U, const std::vector<double>& W, const Matrix2D<double>& V,
                                   const std::vector<double>& b, std::vector<double>& lm_params );

  // Determinant of the leading n x n block of a symmetric positive definite
  // matrix, from its Cholesky factor (lower triangle). The empty block has
  // determinant 1; a block that is not positive definite gives NaN.
  template<class T>
  static T CholeskyDeterminant( const Matrix2D<T>& matrix, const int n );
};

} // namespace vexa
