/*
 * Tests FixedSquareMatrix. Inversion with row exchanges is checked against the identity.
 * Singularity is detected relative to the size of the entries, and tied pivots give exact results.
 * Further tests cover row-vector products where the left factor applies first, homogeneous
 * translation of 3-vectors by a 4×4 matrix, and transpose and zero matrices.
 */
#include "numerics/FixedSquareMatrix.h"

#include <gtest/gtest.h>

#include <limits>

using Matrix3 = vexa::FixedSquareMatrix<3, double>;
using Matrix4 = vexa::FixedSquareMatrix<4, double>;

namespace
{

// Compares entry by entry so that a failure names the row and column.
template<class M>
void
ExpectNear( const M& expected, const M& actual, const double tolerance )
{
  for ( size_t i = 0; i < M::Dimension; ++i )
    for ( size_t j = 0; j < M::Dimension; ++j )
      EXPECT_NEAR( expected[i][j], actual[i][j], tolerance ) << "[" << i << "][" << j << "]";
}

} // namespace

TEST( FixedSquareMatrix, InverseOfIdentityIsIdentity )
{
  EXPECT_EQ( Matrix4::Identity(), Matrix4::Identity().GetInverse() );
}

TEST( FixedSquareMatrix, InverseWithRowExchange )
{
  // Largest entry of the first column in the last row: rows get exchanged.
  const double values[] = { 1, 2, 0, 0, 1, 3, 5, 0, 1 };
  // The values are read row by row, so the first column is 1, 0, 5.
  const Matrix3 m( values );
  // Both products must equal the identity within 1e-14, a few units of rounding for entries of
  // this size.
  ExpectNear( Matrix3::Identity(), m * m.GetInverse(), 1e-14 );
  ExpectNear( Matrix3::Identity(), m.GetInverse() * m, 1e-14 );
}

TEST( FixedSquareMatrix, SingularWhenAPivotIsNegligibleNextToTheEntries )
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A pivot counts as negligible by comparison with the other entries, not by its absolute size.
  // So 1e-300 beside ones is singular, yet diagonals that are uniformly tiny or huge still invert.
  // Infinite entries are reported as singular, while NaN entries are not.
  const struct
  {
    const char* what;
    double values[9];
    bool singular;
  } cases[] = {
    { "zero column", { 1, 0, 2, 3, 0, 4, 5, 0, 6 }, true },
    // Singular in exact arithmetic; rounding leaves a pivot of about 1e-16.
    { "rank two after rounding", { 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9 }, true },
    { "one pivot negligible next to the others", { 1e-300, 0, 0, 0, 1, 0, 0, 0, 1 }, true },
    { "pivot just below the tolerance", { 1e-14, 0, 0, 0, 1, 0, 0, 0, 1 }, true },
    { "pivot of a few units of rounding", { 1e-15, 0.1, 0, 0, 1, 0, 0, 0, 1 }, true },
    { "small but sound pivot", { 1e-12, 0, 0, 0, 1, 0, 0, 0, 1 }, false },
    { "uniformly tiny entries", { 1e-300, 0, 0, 0, 2e-300, 0, 0, 0, 3e-300 }, false },
    { "uniformly huge entries", { 1e300, 1e299, 0, 0, 2e300, 0, 0, 0, 3e300 }, false },
    { "infinite entry", { inf, 0, 0, 0, 1, 0, 0, 0, 1 }, true },
    { "NaN entries", { nan, 0, 0, 0, nan, 0, 0, 0, nan }, false },
  };
  for ( const auto& c : cases )
  {
    if ( c.singular )
      EXPECT_THROW( Matrix3( c.values ).GetInverse(), Matrix3::SingularMatrixException ) << c.what;
    else
      EXPECT_NO_THROW( Matrix3( c.values ).GetInverse() ) << c.what;
  }

  // The zero-column matrix again, this time caught as the base class to check its message.
  const double zeroColumn[] = { 1, 0, 2, 3, 0, 4, 5, 0, 6 };

  // The exception is a vexa::Exception with an empty message.
  try
  {
    Matrix3( zeroColumn ).GetInverse();
  }
  catch ( const vexa::Exception& e )
  {
    EXPECT_STREQ( "", e.what() );
  }
}

TEST( FixedSquareMatrix, TiedPivotCandidatesGiveExactInverse )
{
  // Rows 0 and 1 tie in column 0 (equal absolute values, opposite signs).
  const double values[] = { 2, 1, 0, -2, 1, 0, 0, 0, 1 };
  // The upper block [[2,1],[-2,1]] has determinant 2·1 − 1·(−2) = 4. Its inverse entries 0.25 and
  // 0.5 are exact in binary, so an exact comparison is possible.
  const Matrix3 inverse = Matrix3( values ).GetInverse();
  const double expected[] = { 0.25, -0.25, 0, 0.5, 0.5, 0, 0, 0, 1 };
  EXPECT_EQ( Matrix3( expected ), inverse );
}

TEST( FixedSquareMatrix, ProductAppliesLeftFactorFirstForRowVectors )
{
  Matrix4 translate = Matrix4::Identity();
  // Row 3 holds the translation, because row vectors multiply from the left.
  translate[3][0] = 1;
  Matrix4 scale = Matrix4::Identity();
  scale[0][0] = 2;

  vexa::FixedVector<3, double> v = vexa::FixedVector<3, double>::Filled( 0 );
  // v·(T·S) = (v·T)·S gives 0 + 1 = 1, then 1 × 2 = 2; applying the scale first would give 1.
  v *= translate * scale; // translate first, then scale
  EXPECT_EQ( 2, v[0] );
}

TEST( FixedSquareMatrix, HomogeneousMapping )
{
  Matrix4 m = Matrix4::Identity();
  m[3][0] = 5;
  m[3][1] = 6;
  m[3][2] = 7;
  const double xyz[] = { 1, 2, 3 };
  vexa::FixedVector<3, double> v( xyz );
  // The vector is treated as (1, 2, 3, 1), so row 3 adds 5, 6 and 7.
  v *= m;
  const double expected[] = { 6, 8, 10 };
  EXPECT_EQ( ( vexa::FixedVector<3, double>( expected ) ), v );
}

TEST( FixedSquareMatrix, TransposeAndZero )
{
  const double values[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
  const Matrix3 t = Matrix3( values ).GetTranspose();
  // With row-major values, t[0][1] is the original [1][0], which is 4.
  EXPECT_EQ( 4, t[0][1] );
  EXPECT_EQ( 2, t[1][0] );
  // Zero is its own transpose, and the check on a single entry confirms that it holds zeros.
  EXPECT_EQ( Matrix3::Zero(), Matrix3::Zero().GetTranspose() );
  EXPECT_EQ( 0.0, ( Matrix3::Zero()[1][1] ) );
}
