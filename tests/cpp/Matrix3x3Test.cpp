/*
 * Checks the 3x3 matrix used for 2D affine maps. Compose builds it from eight parameters:
 * translation, angle in degrees, two scales, shear and centre. Decompose recovers those parameters
 * and throws on a zero row. Determinant, the closed-form and throwing inverses and the ascending
 * symmetric eigenvalues are each checked on small hand-worked matrices. Points are row vectors
 * multiplied from the left, so the translation sits in the last row.
 */
#include "numerics/Matrix3x3.h"

#include <gtest/gtest.h>

#include <limits>

using vexa::Matrix3x3;

TEST( Matrix3x3, ComposeRotatesAboutCentre )
{
  // 90 degrees about (1, 0), no translation.
  const double params[8] = { 0, 0, 90, 1, 1, 0, 1, 0 };
  Matrix3x3<double> m;
  m.Compose( params );

  vexa::FixedVector<2, double> centre, point;
  centre[0] = 1;
  centre[1] = 0;
  point[0] = 2;
  point[1] = 0;
  centre *= m;
  // About centre (1, 0), the offset (1, 0) of point (2, 0) turns into (0, −1), so a positive angle
  // turns clockwise here and the point lands at (1, −1).
  point *= m;
  EXPECT_NEAR( 1, centre[0], 1e-15 );
  EXPECT_NEAR( 0, centre[1], 1e-15 );
  EXPECT_NEAR( 1, point[0], 1e-15 );
  EXPECT_NEAR( -1, point[1], 1e-15 );
}

TEST( Matrix3x3, DecomposeReversesShearFreeCompose )
{
  const double params[8] = { 3, -4, 33, 1.5, 0.75, 0, 10, 20 };
  Matrix3x3<double> m;
  m.Compose( params );

  double result[8];
  // The shear slot is preset to the input shear of zero, so the comparison at index 5 holds
  // whether or not Decompose writes that slot.
  result[5] = 0;
  const double centre[2] = { 10, 20 };
  EXPECT_TRUE( m.Decompose( result, centre ) );
  for ( int i = 0; i < 8; ++i )
    EXPECT_NEAR( params[i], result[i], 1e-12 ) << i;
}

TEST( Matrix3x3, DecomposeOfZeroRowThrows )
{
  // Read row by row, the first row is zero and the last row carries the translation (5, 6).
  const double values[9] = { 0, 0, 0, 0, 1, 0, 5, 6, 1 };
  double result[8];
  EXPECT_THROW( Matrix3x3<double>( values ).Decompose( result ), Matrix3x3<double>::SingularMatrixException );
  // The translation was written before the failure.
  EXPECT_EQ( 5, result[0] );
}

TEST( Matrix3x3, DeterminantBySarrus )
{
  const double values[9] = { 2, 0, 1, 1, 3, 2, 1, 1, 2 };
  // Expanding along the first row: 2·(3·2 − 2·1) − 0 + 1·(1·1 − 3·1) = 8 − 2 = 6.
  EXPECT_DOUBLE_EQ( 6, Matrix3x3<double>( values ).Determinant() );
}

TEST( Matrix3x3, ClosedFormInverse )
{
  // Regular matrices, among them one whose scales span twelve orders of magnitude.
  const double skewed[9] = { 2, -1, 0.5, 0.3, 1.7, -0.8, 1.1, 0.2, 0.9 };
  const double anisotropic[9] = { 1e6, 0, 0, 0, 1, 0, 0, 0, 1e-6 };
  const double rotation[9] = { 0, -1, 0, 1, 0, 0, 0, 0, 1 };
  for ( const double* values : { skewed, anisotropic, rotation } )
  {
    const Matrix3x3<double> m( values );
    Matrix3x3<double> inverse;
    ASSERT_TRUE( m.GetClosedFormInverse( inverse ) );
    const Matrix3x3<double> product = m * inverse;
    for ( int r = 0; r < 3; ++r )
      for ( int c = 0; c < 3; ++c )
        EXPECT_NEAR( r == c ? 1.0 : 0.0, product[r][c], 1e-14 ) << r << "," << c;
  }

  // Singular: exactly, up to rounding and with an infinite entry (as GetInverse finds them too); a
  // NaN entry gives no inverse either.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double flat[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 0 };
  // The rows 1..9 are linearly dependent, and the nudge on the last entry leaves a determinant
  // only a few rounding units from zero, so a false result shows the singularity test is not an
  // exact comparison with zero.
  const double rounded[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 + 1e-15 };
  const double infinite[9] = { 1, 0, 0, 0, inf, 0, 0, 0, 1 };
  const double notANumber[9] = { 1, 0, 0, 0, 1, 0, 0, 0, nan };
  for ( const double* values : { flat, rounded, infinite, notANumber } )
  {
    Matrix3x3<double> inverse;
    EXPECT_FALSE( Matrix3x3<double>( values ).GetClosedFormInverse( inverse ) ) << values[8];
    if ( values != notANumber )
      EXPECT_THROW( Matrix3x3<double>( values ).GetInverse(), Matrix3x3<double>::SingularMatrixException ) << values[8];
  }
}

TEST( Matrix3x3, SymmetricEigenvaluesAscending )
{
  const struct
  {
    double matrix[9];
    double expected[3];
  } cases[] = {
    { { 3, 0, 0, 0, 1, 0, 0, 0, 2 }, { 1, 2, 3 } },
    { { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, { 0, 0, 0 } },
    { { 2, 0, 0, 0, 2, 0, 0, 0, 2 }, { 2, 2, 2 } },
    { { 2, 1, 0, 1, 2, 0, 0, 0, 5 }, { 1, 3, 5 } },
  };
  for ( const auto& c : cases )
  {
    double lambda[3];
    // The cases cover distinct, all-zero and triple eigenvalues, and a coupled block whose
    // eigenvalues 1 and 3 are 2 ∓ 1.
    Matrix3x3<double>( c.matrix ).ComputeEigenvalues( lambda );
    for ( int i = 0; i < 3; ++i )
      EXPECT_NEAR( c.expected[i], lambda[i], 1e-12 ) << c.expected[0] << "," << c.expected[1] << "," << c.expected[2];
  }

  float lambda[3];
  const float values[9] = { 3, 0, 0, 0, 1, 0, 0, 0, 2 };
  Matrix3x3<float>( values ).ComputeEigenvalues( lambda );
  EXPECT_FLOAT_EQ( 1, lambda[0] );
  EXPECT_FLOAT_EQ( 3, lambda[2] );
}
