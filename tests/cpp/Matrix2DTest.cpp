#include "numerics/Matrix2D.h"

#include <gtest/gtest.h>

#include <new>

namespace vexa
{
namespace
{

void
FillSequence( Matrix2D<double>& matrix )
{
  for ( size_t i = 0; i < matrix.NumberOfRows(); ++i )
    for ( size_t j = 0; j < matrix.NumberOfColumns(); ++j )
      matrix[i][j] = 10.0 * i + j;
}

TEST( Matrix2DTest, RowsAreConsecutiveInOneBlock )
{
  Matrix2D<float> matrix( 3, 4 );
  EXPECT_EQ( 3u, matrix.NumberOfRows() );
  EXPECT_EQ( 4u, matrix.NumberOfColumns() );
  EXPECT_EQ( 12u, matrix.NumberOfElements() );
  for ( size_t i = 1; i < 3; ++i )
    EXPECT_EQ( matrix[0] + 4 * i, matrix[i] );
}

TEST( Matrix2DTest, ResizeAndCopy )
{
  Matrix2D<double> matrix( 2, 3 );
  FillSequence( matrix );

  // Same dimensions keep the contents.
  matrix.Resize( 2, 3 );
  EXPECT_EQ( 12, matrix[1][2] );

  // Copies are deep.
  Matrix2D<double> copy( matrix );
  copy[1][2] = -1;
  EXPECT_EQ( 12, matrix[1][2] );
  matrix = copy;
  EXPECT_EQ( -1, matrix[1][2] );
  EXPECT_NE( copy[0], matrix[0] );

  // New dimensions.
  matrix.Resize( 5, 2 );
  EXPECT_EQ( 10u, matrix.NumberOfElements() );
  EXPECT_EQ( matrix[0] + 8, matrix[4] );
  FillSequence( matrix );
  EXPECT_EQ( 41, matrix[4][1] );

  // Moving hands the block over.
  const double* const block = matrix[0];
  Matrix2D<double> moved( std::move( matrix ) );
  EXPECT_EQ( block, moved[0] );
  EXPECT_EQ( 0u, matrix.NumberOfElements() );
}

TEST( Matrix2DTest, EmptyAndAbsurdSizes )
{
  Matrix2D<double> empty;
  EXPECT_EQ( 0u, empty.NumberOfElements() );
  empty.Resize( 3, 0 );
  EXPECT_EQ( 3u, empty.NumberOfRows() );
  EXPECT_EQ( 0u, empty.NumberOfElements() );
  Matrix2D<double> copy( empty );
  EXPECT_EQ( 3u, copy.NumberOfRows() );

  // A size whose byte count overflows fails like any other allocation and
  // leaves the matrix as it was.
  Matrix2D<double> matrix( 2, 2 );
  EXPECT_THROW( matrix.Resize( size_t( 1 ) << 62, 16 ), std::bad_alloc );
  EXPECT_EQ( 4u, matrix.NumberOfElements() );
}

} // namespace
} // namespace vexa
