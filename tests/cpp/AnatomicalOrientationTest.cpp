/*
 * Checks the three-letter anatomical orientation helpers: whether two letters share an axis, the
 * signed axis permutation between two codes, the closest code from a null-terminated list, and the
 * code read off a direction matrix. PermutationMatrix is built from image dimensions and two codes
 * and maps voxel indices between them, flipping axes with an offset of the dimension minus one.
 * Dims and Diagonal only build inputs.
 */
#include "image/AnatomicalOrientation.h"
#include "system/ExitException.h"

#include <gtest/gtest.h>

#include <string>

using vexa::AnatomicalOrientation;
using vexa::FixedVector;
using vexa::Matrix4x4;

namespace
{

FixedVector<3, long long>
Dims( const long long x, const long long y, const long long z )
{
  FixedVector<3, long long> dims;
  dims[0] = x;
  dims[1] = y;
  dims[2] = z;
  return dims;
}

// Identity with the given diagonal, so each index axis runs along one space axis, with the sign
// choosing the direction.
Matrix4x4<double>
Diagonal( const double x, const double y, const double z )
{
  Matrix4x4<double> m = Matrix4x4<double>::Identity();
  m[0][0] = x;
  m[1][1] = y;
  m[2][2] = z;
  return m;
}

} // namespace

// Only opposite letters of one axis share an axis; a repeated letter or an unknown letter does
// not.
TEST( AnatomicalOrientation, OppositeLetters )
{
  EXPECT_TRUE( AnatomicalOrientation::OnSameAxis( 'R', 'L' ) );
  EXPECT_TRUE( AnatomicalOrientation::OnSameAxis( 'I', 'S' ) );
  EXPECT_FALSE( AnatomicalOrientation::OnSameAxis( 'A', 'A' ) );
  EXPECT_FALSE( AnatomicalOrientation::OnSameAxis( 'A', 'R' ) );
  EXPECT_FALSE( AnatomicalOrientation::OnSameAxis( 'X', 'X' ) );
}

// From RAS to LPS the first two axes flip sign and the third is kept.
TEST( AnatomicalOrientation, ImageToSpaceAxesPermutation )
{
  long long P[3][3];
  AnatomicalOrientation::GetImageToSpaceAxesPermutation( P, "RAS", "LPS" );
  const long long expected[3][3] = { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } };
  for ( int j = 0; j < 3; ++j )
    for ( int i = 0; i < 3; ++i )
      EXPECT_EQ( expected[j][i], P[j][i] ) << j << "," << i;

  AnatomicalOrientation::GetImageToSpaceAxesPermutation( P, "ASR", "RAS" );
  EXPECT_EQ( 1, P[0][1] );
  EXPECT_EQ( 1, P[1][2] );
  EXPECT_EQ( 1, P[2][0] );
  EXPECT_EQ( 0, P[0][0] );
}

// Flipped axes get offset dim - 1, here 9 and 19, and the dimensions stay the same.
TEST( AnatomicalOrientation, PermutationRasToLps )
{
  const AnatomicalOrientation::PermutationMatrix pm( Dims( 10, 20, 30 ), "RAS", "LPS" );
  const int axes[3] = { 0, 1, 2 }, multipliers[3] = { -1, -1, 1 };
  const long long offsets[3] = { 9, 19, 0 };
  for ( int i = 0; i < 3; ++i )
  {
    EXPECT_EQ( axes[i], pm.GetPermutedAxis( i ) );
    EXPECT_EQ( multipliers[i], pm.GetMultiplier( i ) );
    EXPECT_EQ( offsets[i], pm.GetOffset( i ) );
  }
  EXPECT_EQ( Dims( 10, 20, 30 ), pm.GetNewDims() );

  // New index (0, 0, 0) is old index (9, 19, 0), and back.
  FixedVector<3, double> v = FixedVector<3, double>::Filled( 0 );
  // The matrix maps new indices to old: new (0, 0, 0) is old (9, 19, 0).
  v *= pm.GetMatrix();
  EXPECT_DOUBLE_EQ( 9, v[0] );
  EXPECT_DOUBLE_EQ( 19, v[1] );
  EXPECT_DOUBLE_EQ( 0, v[2] );
  EXPECT_EQ( Dims( 0, 0, 0 ), pm.NewIndex( Dims( 9, 19, 0 ) ) );
  // NewIndex goes from old to new: (0, 1, 5) becomes (9 - 0, 19 - 1, 5).
  EXPECT_EQ( Dims( 9, 18, 5 ), pm.NewIndex( Dims( 0, 1, 5 ) ) );
}

TEST( AnatomicalOrientation, PermutationToAsr )
{
  const AnatomicalOrientation::PermutationMatrix pm( Dims( 10, 20, 30 ), "RAS", "ASR" );
  // Reordering to ASR permutes the dimensions, so old (3, 5, 7) becomes new (5, 7, 3).
  EXPECT_EQ( Dims( 20, 30, 10 ), pm.GetNewDims() );
  EXPECT_EQ( Dims( 5, 7, 3 ), pm.NewIndex( Dims( 3, 5, 7 ) ) );

  // The matrix maps every new index back to the old one.
  FixedVector<3, double> v;
  v[0] = 5;
  v[1] = 7;
  v[2] = 3;
  v *= pm.GetMatrix();
  EXPECT_DOUBLE_EQ( 3, v[0] );
  EXPECT_DOUBLE_EQ( 5, v[1] );
  EXPECT_DOUBLE_EQ( 7, v[2] );
}

// RAI differs from RAS in one letter and LPS in two. When RAI and RPS tie at one difference, the
// earlier entry wins, and an empty list gives nullptr.
TEST( AnatomicalOrientation, ClosestOrientation )
{
  const char* const candidates[] = { "LPS", "RAI", nullptr };
  EXPECT_STREQ( "RAI", AnatomicalOrientation::GetClosestOrientation( "RAS", candidates ) );
  const char* const ties[] = { "RAI", "RPS", nullptr };
  EXPECT_STREQ( "RAI", AnatomicalOrientation::GetClosestOrientation( "RAS", ties ) );
  const char* const none[] = { nullptr };
  EXPECT_EQ( nullptr, AnatomicalOrientation::GetClosestOrientation( "RAS", none ) );
}

TEST( AnatomicalOrientation, OrientationFromDirections )
{
  const struct
  {
    Matrix4x4<double> directions;
    const char* space;
    const char* expected;
  } cases[] = {
    { Diagonal( 2, 3, 4 ), "RAS", "RAS" },
    { Diagonal( -1, 1, 1 ), "RAS", "LAS" },
    { Diagonal( 1, -1, -1 ), "LPS", "LAI" },
  };
  for ( const auto& c : cases )
  {
    // Prefilled so the comparison fails unless all three letters and the terminator are written.
    char orientation[4] = "xxx";
    AnatomicalOrientation::GetOrientationFromDirections( orientation, c.directions, c.space );
    EXPECT_STREQ( c.expected, orientation );
  }

  // Axes permuted: index x runs along space y (anterior), y along -z, z along x.
  Matrix4x4<double> permuted = Matrix4x4<double>::Identity();
  // Each row is an index axis and its largest component picks the letter: row 0 is 0.9 along y,
  // giving A; row 1 is -2 along z, giving I; row 2 is along x, giving R.
  permuted[0][0] = 0;
  permuted[0][1] = 0.9;
  permuted[0][2] = 0.1;
  permuted[1][1] = 0;
  permuted[1][2] = -2;
  permuted[2][0] = 1;
  permuted[2][2] = 0;
  char orientation[4];
  AnatomicalOrientation::GetOrientationFromDirections( orientation, permuted, "RAS" );
  EXPECT_STREQ( "AIR", orientation );
}

TEST( AnatomicalOrientation, InconsistentCodesEndTheOperation )
{
  // Both new axes match old axis 0: the permutation is singular.
  const AnatomicalOrientation::PermutationMatrix pm( Dims( 2, 2, 2 ), "RAS", "RLS" );
  // Construction succeeds; the failure appears only when the matrix is requested.
  EXPECT_THROW( pm.GetMatrix(), vexa::ExitException );
}
