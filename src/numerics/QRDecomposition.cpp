#include "numerics/QRDecomposition.h"

#include <linalg.h>

#include <algorithm>

namespace vexa
{

template<class T>
QRDecomposition<T>::QRDecomposition( const Matrix2D<T>& matrix )
  : m_NumberOfRows( matrix.NumberOfRows() ),
    m_NumberOfColumns( matrix.NumberOfColumns() )
{
  this->m_CompactQR.setlength( this->m_NumberOfRows, this->m_NumberOfColumns );
  for ( uint64_t i = 0; i < this->m_NumberOfRows; ++i )
    for ( uint64_t j = 0; j < this->m_NumberOfColumns; ++j )
      this->m_CompactQR( i, j ) = matrix[i][j];
  this->Factorize();
}

template<class T>
QRDecomposition<T>::QRDecomposition( const Matrix3x3<T>& matrix )
  : m_NumberOfRows( 3 ),
    m_NumberOfColumns( 3 )
{
  this->m_CompactQR.setlength( 3, 3 );
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      this->m_CompactQR( i, j ) = matrix[i][j];
  this->Factorize();
}

template<class T>
void
QRDecomposition<T>::Factorize()
{
  if ( this->m_NumberOfRows && this->m_NumberOfColumns )
    alglib::rmatrixqr( this->m_CompactQR, this->m_NumberOfRows, this->m_NumberOfColumns, this->m_Tau );
}

template<class T>
const Matrix2D<T>&
QRDecomposition<T>::GetQ()
{
  if ( !this->m_Q )
    {
    const uint64_t rank = std::min( this->m_NumberOfRows, this->m_NumberOfColumns );
    SmartPointer<Matrix2D<T>> q( new Matrix2D<T>( this->m_NumberOfRows, rank ) );
    if ( rank )
      {
      alglib::real_2d_array unpacked;
      alglib::rmatrixqrunpackq( this->m_CompactQR, this->m_NumberOfRows, this->m_NumberOfColumns, this->m_Tau, rank, unpacked );
      for ( uint64_t i = 0; i < this->m_NumberOfRows; ++i )
        for ( uint64_t j = 0; j < rank; ++j )
          ( *q )[i][j] = static_cast<T>( unpacked( i, j ) );
      }
    this->m_Q = q;
    }
  return *this->m_Q;
}

template<class T>
const Matrix2D<T>&
QRDecomposition<T>::GetR()
{
  if ( !this->m_R )
    {
    const uint64_t rank = std::min( this->m_NumberOfRows, this->m_NumberOfColumns );
    SmartPointer<Matrix2D<T>> r( new Matrix2D<T>( rank, this->m_NumberOfColumns ) );
    if ( rank )
      {
      // ALGLIB unpacks m x n; the rows below the k-th are zero.
      alglib::real_2d_array unpacked;
      alglib::rmatrixqrunpackr( this->m_CompactQR, this->m_NumberOfRows, this->m_NumberOfColumns, unpacked );
      for ( uint64_t i = 0; i < rank; ++i )
        for ( uint64_t j = 0; j < this->m_NumberOfColumns; ++j )
          ( *r )[i][j] = static_cast<T>( unpacked( i, j ) );
      }
    this->m_R = r;
    }
  return *this->m_R;
}

template class QRDecomposition<double>;

} // namespace vexa
