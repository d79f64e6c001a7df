// vexa::EigenSystemSymmetricMatrix3x3<T>: eigenvalues and unit eigenvectors
// of a real symmetric 3x3 matrix.
//
// Householder reduction to tridiagonal form (tred2) followed by the QL
// algorithm with implicit shifts (tql2), both written out for n = 3 and run
// in double precision on stack arrays, also for T = float. Eigenvalue k
// belongs to eigenvector k; they are sorted ascending, or ascending by
// absolute value when sortAbsolute is set (ties keep the order of the QL
// stage). The eigenvectors form an orthogonal matrix. Only symmetric input is
// meaningful: tred2 reads the lower triangle. Entries may have any finite
// magnitude; a matrix with a NaN or infinite entry gives NaN eigenvalues and
// eigenvectors. Instantiated for double and float.

#pragma once

#include "numerics/FixedVector.h"
#include "numerics/Matrix3x3.h"

namespace vexa
{

template<class T>
class EigenSystemSymmetricMatrix3x3
{
public:
  explicit EigenSystemSymmetricMatrix3x3( const Matrix3x3<T>& matrix, const bool sortAbsolute = false );

  T GetEigenvalue( const int k ) const { return this->m_Eigenvalues[k]; }

  const FixedVector<3, T>& GetEigenvector( const int k ) const { return this->m_Eigenvectors[k]; }

  // On entry V holds the symmetric matrix; on exit V holds the orthogonal Q,
  // d the diagonal and e the subdiagonal (e[0] = 0, e[i] couples rows i-1
  // and i) of the tridiagonal matrix Q^T A Q.
  static void tred2( double V[3][3], double d[3], double e[3] );

  // Takes the output of tred2; leaves the eigenvalues in d, the eigenvectors
  // as the columns of V, sorted as described above, and e zero.
  static void tql2( double V[3][3], double d[3], double e[3], const bool sortAbsolute );

private:
  FixedVector<3, T> m_Eigenvalues;
  FixedVector<3, T> m_Eigenvectors[3];
};

} // namespace vexa
