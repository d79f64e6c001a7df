/*
 * Factors a square Matrix2D once with partial-pivoting LU and keeps it behind the private Factors
 * struct, so the header names no Eigen type; ReciprocalCondition and Solve only read the stored
 * factors.
 */
#include "numerics/LUDecomposition.h"

#include "numerics/EigenDense.h"
#include "system/Exception.h"

#include <algorithm>

namespace vexa
{

struct LUDecomposition::Factors
{
  Eigen::PartialPivLU<Eigen::MatrixXd> lu;
};

LUDecomposition::LUDecomposition( const Matrix2D<double>& matrix )
{
  const size_t n = matrix.NumberOfRows();
  if ( matrix.NumberOfColumns() != n )
    throw Exception( "LUDecomposition: the matrix is not square" );
  Eigen::MatrixXd a( n, n );
  for ( size_t i = 0; i < n; ++i )
    for ( size_t j = 0; j < n; ++j )
      a( i, j ) = matrix[i][j];
  this->m_Factors.reset( new Factors{ Eigen::PartialPivLU<Eigen::MatrixXd>( a ) } );
}

LUDecomposition::~LUDecomposition() = default;

double
LUDecomposition::ReciprocalCondition() const
{
  const Eigen::MatrixXd& lu = this->m_Factors->lu.matrixLU();
  // A 0 x 0 matrix has no pivots to compare and counts as perfectly conditioned.
  if ( !lu.rows() )
    return 1.0;
  // The estimate overlooks a zero pivot (the elimination then leaves its
  // column be), and the pivots of U bound the condition of U: the smaller
  // of the two counts.
  const Eigen::ArrayXd pivots = lu.diagonal().array().abs();
  const double pivotRatio = pivots.minCoeff() / pivots.maxCoeff();
  const double estimate = this->m_Factors->lu.rcond();
  // A NaN fails both tests and gives 0: pivots {0, 0} make 0/0. Pivots {4, 0.002} give a ratio of
  // 0.0005, returned if the estimate is larger.
  if ( !( estimate >= 0 ) || !( pivotRatio >= 0 ) )
    return 0.0;
  return std::min( estimate, pivotRatio );
}

std::vector<double>
LUDecomposition::Solve( const std::vector<double>& b ) const
{
  const Eigen::Index n = this->m_Factors->lu.rows();
  if ( static_cast<Eigen::Index>( b.size() ) != n )
    throw Exception( "LUDecomposition::Solve: the right-hand side does not have a value per row" );
  // The map reads b in place; its size was checked to be n just above.
  const Eigen::VectorXd x = this->m_Factors->lu.solve( Eigen::Map<const Eigen::VectorXd>( b.data(), n ) );
  return std::vector<double>( x.data(), x.data() + n );
}

} // namespace vexa
