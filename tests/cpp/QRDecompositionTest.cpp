/*
 * Checks QRDecomposition by reconstruction. For an m x n input with k = min(m, n), Q must be m x k
 * with orthonormal columns and R must be k x n and upper triangular, and Q R must give back the
 * input to within 1e-12. Square, tall, wide, 1 x 1 and zero-row inputs are covered, as are inputs
 * built from a Matrix2D and from a Matrix3x3.
 */
#include "numerics/QRDecomposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vexa
{
namespace
{

// Fills row by row: element (i, j) takes values[i * columns + j], so values must hold rows *
// columns entries.
Matrix2D<double>
MakeMatrix( const size_t rows, const size_t columns, const double* values )
{
  Matrix2D<double> matrix( rows, columns );
  for ( size_t i = 0; i < rows; ++i )
    for ( size_t j = 0; j < columns; ++j )
      matrix[i][j] = values[i * columns + j];
  return matrix;
}

// Q has orthonormal columns, R is upper triangular, and Q R is the input.
void
ExpectValidFactorisation( const Matrix2D<double>& a, QRDecomposition<double>& qr, const char* name )
{
  const Matrix2D<double>& Q = qr.GetQ();
  const Matrix2D<double>& R = qr.GetR();
  const size_t m = a.NumberOfRows(), n = a.NumberOfColumns(), k = std::min( m, n );

  ASSERT_EQ( m, Q.NumberOfRows() ) << name;
  // The thin form is expected: a 5x3 input gives Q 5x3 and R 3x3, while a 3x5 input gives Q 3x3
  // and R 3x5.
  ASSERT_EQ( k, Q.NumberOfColumns() ) << name;
  ASSERT_EQ( k, R.NumberOfRows() ) << name;
  ASSERT_EQ( n, R.NumberOfColumns() ) << name;

  for ( size_t i = 0; i < m; ++i )
    for ( size_t j = 0; j < n; ++j )
    {
      double sum = 0;
      for ( size_t l = 0; l < k; ++l )
        sum += Q[i][l] * R[l][j];
      EXPECT_NEAR( a[i][j], sum, 1e-12 ) << name << ": element " << i << ", " << j;
    }

  for ( size_t c1 = 0; c1 < k; ++c1 )
    for ( size_t c2 = 0; c2 < k; ++c2 )
    {
      double dot = 0;
      for ( size_t i = 0; i < m; ++i )
        dot += Q[i][c1] * Q[i][c2];
      EXPECT_NEAR( ( c1 == c2 ) ? 1.0 : 0.0, dot, 1e-12 ) << name << ": columns " << c1 << ", " << c2;
    }

  for ( size_t i = 0; i < k; ++i )
    for ( size_t j = 0; j < i; ++j )
      EXPECT_EQ( 0, R[i][j] ) << name << ": below the diagonal at " << i << ", " << j;
}

TEST( QRDecompositionTest, FactorisesSquareAndRectangularMatrices )
{
  // Fifteen values: the 5x3 and 3x5 cases use all of them, the 3x3 case the first nine and the 1x1
  // case the first.
  const double values[] = { 2, -1, 3, 0.5, 4, 1, -2, 7, 0.25, 3, -1, 2, 5, 6, 1 };
  struct Case
  {
    const char* name;
    size_t rows, columns;
  };
  for ( const Case& c : { Case{ "3x3", 3, 3 }, Case{ "5x3", 5, 3 }, Case{ "3x5", 3, 5 }, Case{ "1x1", 1, 1 } } )
  {
    const Matrix2D<double> a = MakeMatrix( c.rows, c.columns, values );
    QRDecomposition<double> qr( a );
    ExpectValidFactorisation( a, qr, c.name );
  }
}

TEST( QRDecompositionTest, FromMatrix3x3KeepsItsResults )
{
  const double values[9] = { 1, 2, 0, -1, 3, 4, 2, 2, 5 };
  // The extra parentheses make this an object definition; without them it would parse as a
  // function declaration.
  QRDecomposition<double> qr( ( Matrix3x3<double>( values ) ) );
  ExpectValidFactorisation( MakeMatrix( 3, 3, values ), qr, "3x3" );

  // Later requests return the kept matrices.
  EXPECT_EQ( &qr.GetQ(), &qr.GetQ() );
  EXPECT_EQ( &qr.GetR(), &qr.GetR() );
}

TEST( QRDecompositionTest, EmptyMatrixGivesEmptyFactors )
{
  // With zero rows k is 0: Q has no elements and R is 0 x 3.
  QRDecomposition<double> qr( ( Matrix2D<double>( 0, 3 ) ) );
  EXPECT_EQ( 0u, qr.GetQ().NumberOfElements() );
  EXPECT_EQ( 0u, qr.GetR().NumberOfRows() );
  EXPECT_EQ( 3u, qr.GetR().NumberOfColumns() );
}

} // namespace
} // namespace vexa
