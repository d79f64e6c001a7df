// vexa::FixedSquareMatrix<N,T>: an N x N matrix of T, row-major, by value.
//
// Element [i][j] is row i, column j, stored at position i*N + j; nothing else
// is stored. Products are the ordinary ones, (A*B)[i][j] = sum_k A[i][k]*B[k][j];
// with row vectors, v*(A*B) applies A first and B second. A homogeneous
// (N+1)x(N+1) matrix maps N-vectors through operator*= of FixedVector.
//
// GetInverse uses Gauss-Jordan elimination with partial pivoting (ties go to
// the upper row) and throws SingularMatrixException for a pivot that is
// negligible next to the matrix's entries (at most SingularTolerance times
// the largest of them): a matrix that is singular in exact arithmetic is
// rarely exactly singular once rounded, and its "inverse" would map points
// to around 1e16 times their distance. Matrices of real transformations are
// nowhere near that limit; a matrix scaled as a whole, however small or
// large, inverts as before. A NaN pivot does not throw; a matrix with an
// infinite entry is singular.

#pragma once

#include "numerics/FixedVector.h"
#include "system/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vexa
{

template<size_t N, typename T>
class FixedSquareMatrix
{
public:
  using Self = FixedSquareMatrix<N, T>;

  // Failure of GetInverse; carries an empty message.
  class SingularMatrixException : public Exception
  {
  };

  static constexpr size_t Dimension = N;

  // Elements uninitialised.
  FixedSquareMatrix() = default;

  // Copies N*N values, row-major.
  explicit FixedSquareMatrix( const T* const values )
  {
    for ( size_t i = 0; i < N * N; ++i )
      this->m_Data[i / N][i % N] = values[i];
  }

  T* operator[]( const size_t row ) { return this->m_Data[row]; }
  const T* operator[]( const size_t row ) const { return this->m_Data[row]; }

  // The shared identity and zero matrices, built once (thread-safe).
  static const Self& Identity()
  {
    static const Self identity = MakeDiagonal( 1 );
    return identity;
  }

  static const Self& Zero()
  {
    static const Self zero = MakeDiagonal( 0 );
    return zero;
  }

  Self operator*( const Self& other ) const
  {
    Self result;
    for ( size_t i = 0; i < N; ++i )
      for ( size_t j = 0; j < N; ++j )
      {
        T sum = this->m_Data[i][0] * other.m_Data[0][j];
        for ( size_t k = 1; k < N; ++k )
          sum += this->m_Data[i][k] * other.m_Data[k][j];
        result.m_Data[i][j] = sum;
      }
    return result;
  }

  Self& operator*=( const Self& other ) { return *this = *this * other; }

  Self GetTranspose() const
  {
    Self result;
    for ( size_t i = 0; i < N; ++i )
      for ( size_t j = 0; j < N; ++j )
        result.m_Data[i][j] = this->m_Data[j][i];
    return result;
  }

  bool operator==( const Self& other ) const
  {
    for ( size_t i = 0; i < N; ++i )
      for ( size_t j = 0; j < N; ++j )
        if ( !( this->m_Data[i][j] == other.m_Data[i][j] ) )
          return false;
    return true;
  }

  bool operator!=( const Self& other ) const { return !( *this == other ); }

  // Relative size at or below which a pivot counts as zero: a few units of
  // rounding, with room for what composing a matrix from angles, shears and
  // scales leaves of a zero.
  static constexpr T SingularTolerance = 64 * std::numeric_limits<T>::epsilon();

  // The inverse; throws SingularMatrixException at the first negligible
  // pivot. A NaN pivot does not throw (the result is NaN).
  Self GetInverse() const
  {
    Self result = Identity();
    Self work = *this;

    T scale = 0;
    for ( size_t i = 0; i < N; ++i )
      for ( size_t j = 0; j < N; ++j )
        scale = std::max( scale, std::abs( this->m_Data[i][j] ) );
    const T negligible = SingularTolerance * scale;

    for ( size_t i = 0; i < N; ++i )
    {
      size_t pivotRow = i;
      if ( i + 1 < N )
      {
        T pivotAbs = std::abs( work.m_Data[i][i] );
        for ( size_t k = i + 1; k < N; ++k )
          if ( std::abs( work.m_Data[k][i] ) > pivotAbs )
          {
            pivotRow = k;
            pivotAbs = std::abs( work.m_Data[k][i] );
          }
      }

      if ( std::abs( work.m_Data[pivotRow][i] ) <= negligible )
        throw SingularMatrixException();

      if ( pivotRow != i )
        for ( size_t j = 0; j < N; ++j )
        {
          std::swap( work.m_Data[i][j], work.m_Data[pivotRow][j] );
          std::swap( result.m_Data[i][j], result.m_Data[pivotRow][j] );
        }

      const T pivot = work.m_Data[i][i];
      for ( size_t j = 0; j < N; ++j )
        result.m_Data[i][j] /= pivot;
      for ( size_t j = i + 1; j < N; ++j )
        work.m_Data[i][j] /= pivot;
      work.m_Data[i][i] = 1;

      for ( size_t k = 0; k < N; ++k )
      {
        if ( k == i )
          continue;
        const T factor = work.m_Data[k][i];
        for ( size_t j = 0; j < N; ++j )
          result.m_Data[k][j] -= factor * result.m_Data[i][j];
        for ( size_t j = i + 1; j < N; ++j )
          work.m_Data[k][j] -= factor * work.m_Data[i][j];
        work.m_Data[k][i] = 0;
      }
    }

    return result;
  }

private:
  static Self MakeDiagonal( const T value )
  {
    Self result;
    for ( size_t i = 0; i < N; ++i )
      for ( size_t j = 0; j < N; ++j )
        result.m_Data[i][j] = ( i == j ) ? value : 0;
    return result;
  }

  T m_Data[N][N];
};

} // namespace vexa
