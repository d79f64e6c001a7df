// vexa::QRDecomposition<T>: A = Q R of an m x n matrix by Householder
// reflections.
//
// The factorisation is computed when the object is built; Q and R are
// unpacked on first request and kept. With k = min(m, n), Q is m x k with
// orthonormal columns and R is k x n upper triangular (for a square matrix
// both are n x n). The signs of R's diagonal are those the reflections give;
// callers that need a positive diagonal flip rows of R together with columns
// of Q. The cached results make an object unsafe to share between threads;
// make one per use. Instantiated for double.

#pragma once

#include "numerics/Matrix2D.h"
#include "numerics/Matrix3x3.h"
#include "system/SmartPointer.h"

#include <cstdint>
#include <vector>

namespace vexa
{

template<class T>
class QRDecomposition
{
public:
  explicit QRDecomposition( const Matrix2D<T>& matrix );

  explicit QRDecomposition( const Matrix3x3<T>& matrix );

  const Matrix2D<T>& GetQ();

  const Matrix2D<T>& GetR();

private:
  // Factorises m_CompactQR in place once it holds the input.
  void Factorize();

  uint64_t m_NumberOfRows;
  uint64_t m_NumberOfColumns;

  // The compact form, row-major: R on and above the diagonal, the essential
  // parts of the Householder vectors below it, their coefficients in m_Tau.
  Matrix2D<double> m_CompactQR;
  std::vector<double> m_Tau;

  SmartPointer<Matrix2D<T>> m_Q;
  SmartPointer<Matrix2D<T>> m_R;
};

} // namespace vexa
