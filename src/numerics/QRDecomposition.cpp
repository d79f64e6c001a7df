/*
 * Runs a Householder QR through Eigen, in double, on a row-major copy of the input. Both
 * constructors copy the input into m_CompactQR and call Factorize, which overwrites it with
 * Eigen's packed result and stores the k = min(m, n) reflection coefficients in m_Tau. GetQ and
 * GetR unpack that state on their first call, convert it to T and cache it, so later calls return
 * the same matrix.
 */
#include "numerics/QRDecomposition.h"

#include "numerics/EigenDense.h"

#include <algorithm>

namespace vexa
{

namespace
{

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixView = Eigen::Map<RowMajorMatrix>;
using ConstMatrixView = Eigen::Map<const RowMajorMatrix>;
using ConstVectorView = Eigen::Map<const Eigen::VectorXd>;

// Wraps a Matrix2D<double> as one row-major Eigen block without copying, so its rows must lie
// contiguously from matrix[0].
ConstMatrixView
View( const Matrix2D<double>& matrix )
{
  return ConstMatrixView( matrix[0], matrix.NumberOfRows(), matrix.NumberOfColumns() );
}

} // namespace

template<class T>
QRDecomposition<T>::QRDecomposition( const Matrix2D<T>& matrix )
  : m_NumberOfRows( matrix.NumberOfRows() ),
    m_NumberOfColumns( matrix.NumberOfColumns() ),
    m_CompactQR( matrix.NumberOfRows(), matrix.NumberOfColumns() )
{
  for ( uint64_t i = 0; i < this->m_NumberOfRows; ++i )
    for ( uint64_t j = 0; j < this->m_NumberOfColumns; ++j )
      this->m_CompactQR[i][j] = matrix[i][j];
  this->Factorize();
}

template<class T>
QRDecomposition<T>::QRDecomposition( const Matrix3x3<T>& matrix )
  : m_NumberOfRows( 3 ),
    m_NumberOfColumns( 3 ),
    m_CompactQR( 3, 3 )
{
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      this->m_CompactQR[i][j] = matrix[i][j];
  this->Factorize();
}

template<class T>
void
QRDecomposition<T>::Factorize()
{
  // An empty matrix has nothing to factorise, and m_Tau stays empty; GetQ then builds an m x 0
  // matrix and GetR a 0 x n one.
  if ( !this->m_NumberOfRows || !this->m_NumberOfColumns )
    return;

  MatrixView compact( this->m_CompactQR[0], this->m_NumberOfRows, this->m_NumberOfColumns );
  const Eigen::HouseholderQR<RowMajorMatrix> qr( compact );
  // HouseholderQR factorises its own copy, so the packed R and reflection vectors are written back
  // into m_CompactQR here.
  compact = qr.matrixQR();
  this->m_Tau.assign( qr.hCoeffs().data(), qr.hCoeffs().data() + qr.hCoeffs().size() );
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
      // The first k columns of the product of the reflections.
      const ConstMatrixView compact = View( this->m_CompactQR );
      const ConstVectorView tau( this->m_Tau.data(), this->m_Tau.size() );
      const Eigen::HouseholderSequence<ConstMatrixView, ConstVectorView> reflections( compact, tau );
      // Applying the k reflections to the first k columns of the m x m identity gives the thin Q;
      // for a 3x3 input that is the full orthogonal 3x3 matrix.
      RowMajorMatrix unpacked = RowMajorMatrix::Identity( this->m_NumberOfRows, rank );
      unpacked.applyOnTheLeft( reflections );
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
    for ( uint64_t i = 0; i < rank; ++i )
      for ( uint64_t j = 0; j < this->m_NumberOfColumns; ++j )
        ( *r )[i][j] = ( j < i ) ? T( 0 ) : static_cast<T>( this->m_CompactQR[i][j] );
    this->m_R = r;
  }
  return *this->m_R;
}

template class QRDecomposition<double>;

} // namespace vexa
