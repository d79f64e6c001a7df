// vexa::FixedVector<N,T>: N values of T held by value, nothing else.
//
// FixedVector<3,double> is every point, displacement, spacing and physical
// size of the system, in millimetres; FixedVector<3,int> and
// FixedVector<3,long long> are grid dimensions and indices. The storage is
// exactly the N elements, contiguous, so an array of FixedVector<3,double>
// may be read as packed doubles. Default construction leaves the elements
// uninitialised (these sit in the innermost loops).
//
// A point is a row vector: v *= M (M a homogeneous (N+1)x(N+1) matrix) gives
// v'[i] = v[0]*M[0][i] + ... + v[N-1]*M[N-1][i] + M[N][i], summed in that
// order; the translation is the last row and the last column is not read.

#pragma once

#include <cmath>
#include <cstddef>

namespace vexa
{

template<size_t N, typename T>
class FixedSquareMatrix;

template<size_t N, typename T>
class FixedVector
{
public:
  using ValueType = T;

  static constexpr size_t Dimension = N;

  // Elements uninitialised.
  FixedVector() = default;

  // Copies N values.
  explicit FixedVector( const T* const values )
  {
    for ( size_t i = 0; i < N; ++i )
      this->m_Data[i] = values[i];
  }

  // Converts element-wise from another element type.
  template<typename T2>
  explicit FixedVector( const FixedVector<N, T2>& other )
  {
    for ( size_t i = 0; i < N; ++i )
      this->m_Data[i] = static_cast<T>( other[i] );
  }

  // All elements set to value.
  static FixedVector Filled( const T value )
  {
    FixedVector result;
    result.Fill( value );
    return result;
  }

  FixedVector& Fill( const T value )
  {
    for ( size_t i = 0; i < N; ++i )
      this->m_Data[i] = value;
    return *this;
  }

  T& operator[]( const size_t i ) { return this->m_Data[i]; }
  const T& operator[]( const size_t i ) const { return this->m_Data[i]; }

  T* begin() { return this->m_Data; }
  T* end() { return this->m_Data + N; }
  const T* begin() const { return this->m_Data; }
  const T* end() const { return this->m_Data + N; }

  static constexpr size_t Size() { return N; }

  FixedVector& operator+=( const FixedVector& other )
  {
    for ( size_t i = 0; i < N; ++i )
      this->m_Data[i] += other.m_Data[i];
    return *this;
  }

  FixedVector& operator-=( const FixedVector& other )
  {
    for ( size_t i = 0; i < N; ++i )
      this->m_Data[i] -= other.m_Data[i];
    return *this;
  }

  FixedVector& operator*=( const T scalar )
  {
    for ( size_t i = 0; i < N; ++i )
      this->m_Data[i] *= scalar;
    return *this;
  }

  FixedVector& operator/=( const T scalar )
  {
    for ( size_t i = 0; i < N; ++i )
      this->m_Data[i] /= scalar;
    return *this;
  }

  FixedVector operator-() const
  {
    FixedVector result;
    for ( size_t i = 0; i < N; ++i )
      result.m_Data[i] = -this->m_Data[i];
    return result;
  }

  // Element-wise product (for scaling by per-axis spacings).
  FixedVector ComponentProduct( const FixedVector& other ) const
  {
    FixedVector result;
    for ( size_t i = 0; i < N; ++i )
      result.m_Data[i] = this->m_Data[i] * other.m_Data[i];
    return result;
  }

  bool operator==( const FixedVector& other ) const
  {
    for ( size_t i = 0; i < N; ++i )
      if ( !( this->m_Data[i] == other.m_Data[i] ) )
        return false;
    return true;
  }

  bool operator!=( const FixedVector& other ) const { return !( *this == other ); }

  T Sum() const
  {
    T sum = this->m_Data[0];
    for ( size_t i = 1; i < N; ++i )
      sum += this->m_Data[i];
    return sum;
  }

  T Product() const
  {
    T product = this->m_Data[0];
    for ( size_t i = 1; i < N; ++i )
      product *= this->m_Data[i];
    return product;
  }

  T SumOfSquares() const
  {
    T sum = 0;
    for ( size_t i = 0; i < N; ++i )
      sum += this->m_Data[i] * this->m_Data[i];
    return sum;
  }

  // Euclidean length; squares added in index order from 0.
  T RootSumOfSquares() const { return static_cast<T>( std::sqrt( this->SumOfSquares() ) ); }

  T MaxAbsValue() const
  {
    T result = std::abs( this->m_Data[0] );
    for ( size_t i = 1; i < N; ++i )
      if ( std::abs( this->m_Data[i] ) > result )
        result = std::abs( this->m_Data[i] );
    return result;
  }

  T MinValue() const
  {
    T result = this->m_Data[0];
    for ( size_t i = 1; i < N; ++i )
      if ( this->m_Data[i] < result )
        result = this->m_Data[i];
    return result;
  }

  T MaxValue() const
  {
    T result = this->m_Data[0];
    for ( size_t i = 1; i < N; ++i )
      if ( this->m_Data[i] > result )
        result = this->m_Data[i];
    return result;
  }

private:
  T m_Data[N];
};

template<size_t N, typename T>
inline FixedVector<N, T>
operator+( FixedVector<N, T> lhs, const FixedVector<N, T>& rhs )
{
  return lhs += rhs;
}

template<size_t N, typename T>
inline FixedVector<N, T>
operator-( FixedVector<N, T> lhs, const FixedVector<N, T>& rhs )
{
  return lhs -= rhs;
}

template<size_t N, typename T>
inline FixedVector<N, T>
operator*( FixedVector<N, T> lhs, const T scalar )
{
  return lhs *= scalar;
}

template<size_t N, typename T>
inline FixedVector<N, T>
operator*( const T scalar, FixedVector<N, T> rhs )
{
  return rhs *= scalar;
}

template<size_t N, typename T>
inline FixedVector<N, T>
operator/( FixedVector<N, T> lhs, const T scalar )
{
  return lhs /= scalar;
}

// Inner product.
template<size_t N, typename T>
inline T
operator*( const FixedVector<N, T>& lhs, const FixedVector<N, T>& rhs )
{
  T sum = lhs[0] * rhs[0];
  for ( size_t i = 1; i < N; ++i )
    sum += lhs[i] * rhs[i];
  return sum;
}

// Homogeneous mapping of a row vector; the result is formed in a temporary
// first, so v may alias any storage.
template<size_t N, typename T>
inline FixedVector<N, T>&
operator*=( FixedVector<N, T>& v, const FixedSquareMatrix<N + 1, T>& m )
{
  FixedVector<N, T> result;
  for ( size_t i = 0; i < N; ++i )
  {
    T sum = v[0] * m[0][i];
    for ( size_t j = 1; j < N; ++j )
      sum += v[j] * m[j][i];
    result[i] = sum + m[N][i];
  }
  return v = result;
}

} // namespace vexa
