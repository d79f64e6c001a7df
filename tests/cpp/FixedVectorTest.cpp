/*
 * Checks FixedVector<3, double> as a packed point type. Its layout matches three doubles, and its
 * operators and reductions give the values traced in each expectation. An int vector converts to
 * double, and in-place mapping by a 4 x 4 matrix uses the input components as they were before the
 * mapping.
 */
#include "numerics/FixedSquareMatrix.h"
#include "numerics/FixedVector.h"

#include "support/TestPoints.h"

#include <gtest/gtest.h>

using Vector3 = vexa::FixedVector<3, double>;
using vexa::test::MakePoint;

TEST( FixedVector, StorageIsExactlyTheElements )
{
  static_assert( sizeof( Vector3 ) == 3 * sizeof( double ), "points must pack as doubles" );
  double packed[6] = { 1, 2, 3, 4, 5, 6 };
  // Viewing six packed doubles as an array of points relies on the size check above: with no
  // padding, points[1] starts at the fourth double, giving (4, 5, 6).
  const Vector3* points = reinterpret_cast<const Vector3*>( packed );
  EXPECT_EQ( MakePoint( 4, 5, 6 ), points[1] );
}

TEST( FixedVector, Arithmetic )
{
  EXPECT_EQ( MakePoint( 5, 7, 9 ), MakePoint( 1, 2, 3 ) + MakePoint( 4, 5, 6 ) );
  EXPECT_EQ( MakePoint( -3, -3, -3 ), MakePoint( 1, 2, 3 ) - MakePoint( 4, 5, 6 ) );
  EXPECT_EQ( MakePoint( -1, -2, -3 ), -MakePoint( 1, 2, 3 ) );
  EXPECT_EQ( MakePoint( 2, 4, 6 ), MakePoint( 1, 2, 3 ) * 2.0 );
  EXPECT_EQ( MakePoint( 2, 4, 6 ), 2.0 * MakePoint( 1, 2, 3 ) );
  EXPECT_EQ( MakePoint( 0.5, 1, 1.5 ), MakePoint( 1, 2, 3 ) / 2.0 );
  // Multiplying two vectors gives the dot product: 1*4 + 2*5 + 3*6 = 32.
  EXPECT_EQ( 32, MakePoint( 1, 2, 3 ) * MakePoint( 4, 5, 6 ) );
  EXPECT_EQ( MakePoint( 4, 10, 18 ), MakePoint( 1, 2, 3 ).ComponentProduct( MakePoint( 4, 5, 6 ) ) );
  EXPECT_NE( MakePoint( 1, 2, 3 ), MakePoint( 1, 2, 4 ) );
}

TEST( FixedVector, NormsAndExtremes )
{
  // A 3-4-5 triangle: sqrt(9 + 16) = 5, while SumOfSquares skips the root: 1 + 4 + 9 = 14.
  EXPECT_EQ( 5, MakePoint( 3, 4, 0 ).RootSumOfSquares() );
  EXPECT_EQ( 14, MakePoint( 1, 2, 3 ).SumOfSquares() );
  // MaxAbsValue compares magnitudes, so -7 wins with 7, while MaxValue is 3.
  EXPECT_EQ( 7, MakePoint( 1, -7, 3 ).MaxAbsValue() );
  EXPECT_EQ( -7, MakePoint( 1, -7, 3 ).MinValue() );
  EXPECT_EQ( 3, MakePoint( 1, -7, 3 ).MaxValue() );
  EXPECT_EQ( 6, MakePoint( 1, 2, 3 ).Product() );
  EXPECT_EQ( 6, MakePoint( 1, 2, 3 ).Sum() );
}

TEST( FixedVector, FilledAndConverted )
{
  EXPECT_EQ( MakePoint( 2, 2, 2 ), Vector3::Filled( 2 ) );
  const int dims[] = { 4, 5, 6 };
  // The int vector is built from a three-element array and then converted element by element.
  EXPECT_EQ( MakePoint( 4, 5, 6 ), Vector3( vexa::FixedVector<3, int>( dims ) ) );
}

TEST( FixedVector, HomogeneousMappingMayAliasItsInput )
{
  // A rotation by 90 degrees about z reads x while writing y: the result must
  // be formed from the original components.
  double values[16] = { 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  const vexa::FixedSquareMatrix<4, double> rotation( values );
  Vector3 v = MakePoint( 1, 2, 3 );
  // The new x, -2, comes from the old y and the new y, 1, from the old x; a y computed from an
  // already overwritten x would differ.
  v *= rotation;
  EXPECT_EQ( MakePoint( -2, 1, 3 ), v );
}
