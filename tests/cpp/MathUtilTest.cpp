/*
 * Tests MathUtil's numerical routines. SVD replaces U in place by its left singular vectors and
 * fills W and V, and SVDLinearRegression solves least squares from that decomposition.
 * CholeskyDeterminant gives the determinant of a matrix's leading n by n block, or NaN when the
 * block has no Cholesky factor.
 */
#include "numerics/MathUtil.h"

#include "system/Exception.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexa
{
namespace
{

// Values fill the matrix row by row; the list must hold at least rows·columns values.
template<class T>
Matrix2D<T>
MakeMatrix( const size_t rows, const size_t columns, std::initializer_list<T> values )
{
  Matrix2D<T> matrix( rows, columns );
  const T* value = values.begin();
  for ( size_t i = 0; i < rows; ++i )
    for ( size_t j = 0; j < columns; ++j )
      matrix[i][j] = *value++;
  return matrix;
}

// The dot product of two columns, used to check that singular vectors are orthonormal.
double
Dot( const Matrix2D<double>& m, const size_t column1, const size_t column2 )
{
  double sum = 0;
  for ( size_t i = 0; i < m.NumberOfRows(); ++i )
    sum += m[i][column1] * m[i][column2];
  return sum;
}

TEST( MathUtilTest, SVDReproducesTheMatrix )
{
  struct Case
  {
    const char* name;
    size_t rows, columns;
    size_t rank;
  };
  // Each case takes its first rows·columns values row by row; the 2 by 3 wide case has rank 2.
  const double values[] = { 4, -2, 1, 3, 0.5, 2, -1, 7, 2, 0, 1, 1, 5, -3, 2 };
  for ( const Case& c : { Case{ "tall", 5, 3, 3 }, Case{ "square", 3, 3, 3 }, Case{ "wide", 2, 3, 2 } } )
  {
    Matrix2D<double> U( c.rows, c.columns );
    for ( size_t i = 0; i < c.rows; ++i )
      for ( size_t j = 0; j < c.columns; ++j )
        U[i][j] = values[i * c.columns + j];
    // A copy is kept because SVD overwrites U.
    const Matrix2D<double> A( U );

    std::vector<double> W;
    Matrix2D<double> V;
    MathUtil::SVD( U, W, V );
    // W and V are sized by the columns even for the wide case, which leaves one zero singular
    // value.
    ASSERT_EQ( c.columns, W.size() ) << c.name;
    ASSERT_EQ( c.columns, V.NumberOfRows() ) << c.name;
    ASSERT_EQ( c.columns, V.NumberOfColumns() ) << c.name;

    for ( size_t i = 0; i < c.rows; ++i )
      for ( size_t j = 0; j < c.columns; ++j )
      {
        double sum = 0;
        for ( size_t k = 0; k < c.columns; ++k )
          sum += U[i][k] * W[k] * V[j][k];
        EXPECT_NEAR( A[i][j], sum, 1e-12 ) << c.name << ": element " << i << ", " << j;
      }

    for ( size_t k = 0; k < c.columns; ++k )
    {
      // Singular values must come in descending order and be exactly zero beyond the rank. Only
      // U's first rank columns are checked for orthonormality, since columns paired with zero
      // singular values are not constrained.
      if ( k > 0 )
        EXPECT_GE( W[k - 1], W[k] ) << c.name;
      if ( k >= c.rank )
        EXPECT_EQ( 0, W[k] ) << c.name;
      for ( size_t l = 0; l < c.columns; ++l )
      {
        EXPECT_NEAR( ( k == l ) ? 1.0 : 0.0, Dot( V, k, l ), 1e-12 ) << c.name << ": V columns " << k << ", " << l;
        if ( k < c.rank && l < c.rank )
          EXPECT_NEAR( ( k == l ) ? 1.0 : 0.0, Dot( U, k, l ), 1e-12 ) << c.name << ": U columns " << k << ", " << l;
      }
    }
  }
}

TEST( MathUtilTest, SVDLinearRegression )
{
  // Points on y = 2 + 3x: columns 1 and x.
  Matrix2D<double> U = MakeMatrix<double>( 4, 2, { 1, 0, 1, 1, 1, 2, 1, 5 } );
  const std::vector<double> b = { 2, 5, 8, 17 };
  std::vector<double> W, params;
  Matrix2D<double> V;
  MathUtil::SVD( U, W, V );
  MathUtil::SVDLinearRegression( U, W, V, b, params );
  ASSERT_EQ( 2u, params.size() );
  EXPECT_NEAR( 2, params[0], 1e-12 );
  EXPECT_NEAR( 3, params[1], 1e-12 );

  // Two equal columns: one singular value is zero and dropped, which gives
  // the minimum-norm solution, both coefficients equal.
  U = MakeMatrix<double>( 3, 2, { 1, 1, 2, 2, 3, 3 } );
  MathUtil::SVD( U, W, V );
  MathUtil::SVDLinearRegression( U, W, V, { 2, 4, 6 }, params );
  EXPECT_NEAR( 1, params[0], 1e-12 );
  EXPECT_NEAR( 1, params[1], 1e-12 );

  // No unknowns.
  MathUtil::SVDLinearRegression( Matrix2D<double>( 3, 0 ), {}, Matrix2D<double>(), { 1, 2, 3 }, params );
  EXPECT_TRUE( params.empty() );
}

TEST( MathUtilTest, SVDLinearRegressionRejectsMismatchedSizes )
{
  // Three rows against a right-hand side of two values.
  Matrix2D<double> U = MakeMatrix<double>( 3, 2, { 1, 0, 0, 1, 1, 1 } );
  std::vector<double> W, params;
  Matrix2D<double> V;
  MathUtil::SVD( U, W, V );
  try
  {
    MathUtil::SVDLinearRegression( U, W, V, { 1, 2 }, params );
    FAIL() << "no exception";
  }
  catch ( const Exception& ex )
  {
    EXPECT_STREQ( "MathUtil::SVDLinearRegression: sizes of the decomposition and the right-hand side do not match", ex.what() );
  }
}

TEST( MathUtilTest, CholeskyDeterminant )
{
  for ( int n = 1; n <= 5; ++n )
  {
    Matrix2D<double> identity( n, n );
    for ( int i = 0; i < n; ++i )
      for ( int j = 0; j < n; ++j )
        identity[i][j] = ( i == j );
    EXPECT_DOUBLE_EQ( 1, MathUtil::CholeskyDeterminant( identity, n ) ) << n;
  }

  // Only the leading block counts; the rest may be anything.
  const Matrix2D<double> a = MakeMatrix<double>( 3, 3, { 4, 2, 99, 2, 3, -5, 99, -5, 0 } );
  EXPECT_NEAR( 8, MathUtil::CholeskyDeterminant( a, 2 ), 1e-12 );
  EXPECT_NEAR( 4, MathUtil::CholeskyDeterminant( a, 1 ), 1e-12 );
  EXPECT_EQ( 1, MathUtil::CholeskyDeterminant( a, 0 ) );

  // Indefinite (the whole of a) and singular blocks have no Cholesky factor.
  EXPECT_TRUE( std::isnan( MathUtil::CholeskyDeterminant( a, 3 ) ) );
  // [[1,1],[1,1]] is singular, so it has no Cholesky factor either.
  EXPECT_TRUE( std::isnan( MathUtil::CholeskyDeterminant( MakeMatrix<double>( 2, 2, { 1, 1, 1, 1 } ), 2 ) ) );

  // A float tridiagonal matrix: 2·(4 - 1) - 1·(2 - 0) = 4.
  const Matrix2D<float> f = MakeMatrix<float>( 3, 3, { 2, 1, 0, 1, 2, 1, 0, 1, 2 } );
  EXPECT_NEAR( 4.0f, MathUtil::CholeskyDeterminant( f, 3 ), 1e-5f );

  // Both a negative size and one larger than the 3 by 3 matrix are refused.
  for ( const int n : { -1, 4 } )
  {
    try
    {
      MathUtil::CholeskyDeterminant( a, n );
      ADD_FAILURE() << "no exception for n = " << n;
    }
    catch ( const Exception& ex )
    {
      EXPECT_STREQ( "MathUtil::CholeskyDeterminant: block size outside the matrix", ex.what() );
    }
  }
}

} // namespace
} // namespace vexa
