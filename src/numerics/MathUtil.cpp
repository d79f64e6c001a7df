#include "numerics/MathUtil.h"

#include "system/Exception.h"

#include "numerics/EigenDense.h"

#include <algorithm>
#include <limits>

namespace vexa
{

namespace
{

using DenseMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;

} // namespace

void
MathUtil::SVD( Matrix2D<double>& U, std::vector<double>& W, Matrix2D<double>& V )
{
  const size_t m = U.NumberOfRows();
  const size_t n = U.NumberOfColumns();
  const size_t rank = std::min( m, n );

  W.assign( n, 0.0 );
  V.Resize( n, n );
  if ( !rank )
  {
    // An empty matrix: no singular values other than zero; any orthogonal V
    // fits, the identity is the natural one.
    for ( size_t j = 0; j < n; ++j )
      for ( size_t l = 0; l < n; ++l )
        V[j][l] = ( j == l ) ? 1.0 : 0.0;
    return;
  }

  DenseMatrix a( m, n );
  for ( size_t i = 0; i < m; ++i )
    for ( size_t j = 0; j < n; ++j )
      a( i, j ) = U[i][j];

  // The first min(m,n) left vectors; all n right vectors, so V is square also
  // when the matrix is wide. Singular values come in descending order.
  const Eigen::JacobiSVD<DenseMatrix> svd( a, Eigen::ComputeThinU | Eigen::ComputeFullV );
  const DenseMatrix& u = svd.matrixU();
  const DenseMatrix& v = svd.matrixV();

  for ( size_t i = 0; i < m; ++i )
    for ( size_t k = 0; k < n; ++k )
      U[i][k] = ( k < rank ) ? u( i, k ) : 0.0;

  for ( size_t k = 0; k < rank; ++k )
    W[k] = svd.singularValues()( k );

  for ( size_t j = 0; j < n; ++j )
    for ( size_t l = 0; l < n; ++l )
      V[j][l] = v( j, l );
}

void
MathUtil::SVDLinearRegression( const Matrix2D<double>& U, const std::vector<double>& W, const Matrix2D<double>& V,
                               const std::vector<double>& b, std::vector<double>& lm_params )
{
  const size_t n = U.NumberOfColumns();
  const size_t m = U.NumberOfRows();

  if ( W.size() < n || V.NumberOfRows() < n || V.NumberOfColumns() < n || b.size() < m )
    throw Exception( "MathUtil::SVDLinearRegression: sizes of the decomposition and the right-hand side do not match" );

  lm_params.assign( n, 0.0 );
  if ( !n )
    return;

  // Singular values this close to zero relative to the largest carry only
  // rounding noise; dropping them gives the minimum-norm solution instead of
  // dividing by (almost) zero.
  const double threshold = W[0] * 1000 * MachineEpsilon;
  for ( size_t j = 0; j < n; ++j )
  {
    if ( !( W[j] > threshold ) )
      continue;

    double s = 0.0;
    for ( size_t k = 0; k < m; ++k )
      s += U[k][j] * b[k];
    s /= W[j];

    for ( size_t k = 0; k < n; ++k )
      lm_params[k] += s * V[k][j];
  }
}

template<class T>
T
MathUtil::CholeskyDeterminant( const Matrix2D<T>& matrix, const int n )
{
  if ( n < 0 || static_cast<size_t>( n ) > std::min( matrix.NumberOfRows(), matrix.NumberOfColumns() ) )
    throw Exception( "MathUtil::CholeskyDeterminant: block size outside the matrix" );
  if ( !n )
    return 1;

  DenseMatrix a( n, n );
  for ( int i = 0; i < n; ++i )
    for ( int j = 0; j < n; ++j )
      a( i, j ) = matrix[i][j];

  // The factor is taken from the lower triangle; the determinant is the
  // square of the product of its diagonal.
  const Eigen::LLT<DenseMatrix, Eigen::Lower> cholesky( a );
  if ( cholesky.info() != Eigen::Success )
    return std::numeric_limits<T>::quiet_NaN();
  double product = 1;
  for ( int i = 0; i < n; ++i )
    product *= cholesky.matrixLLT()( i, i );
  return static_cast<T>( product * product );
}

template double MathUtil::CholeskyDeterminant<double>( const Matrix2D<double>&, const int );
template float MathUtil::CholeskyDeterminant<float>( const Matrix2D<float>&, const int );

} // namespace vexa
