/*
 * Checks Compose and Decompose of the 4x4 affine matrix against a 15-entry parameter array:
 * translation [0–2], angles in degrees [3–5], scales [6–8], shears [9–11] and centre [12–14].
 * MapByParameters writes the intended map out step by step. The tests compare against it, against
 * hand cases and against round trips of random parameters and random matrices, with and without
 * logarithmic scales. Points are row vectors multiplied from the left, so the translation lives in
 * the last row. Singular linear parts must throw, while NaN entries pass through as NaN
 * parameters.
 */
#include "numerics/Matrix4x4.h"

#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vexa
{
namespace
{

using Matrix = Matrix4x4<double>;
using Point = test::Point3;
using test::ExpectPointNear;
using test::MakePoint;

Point
Map( Point v, const Matrix& m )
{
  // v is taken by value, so multiplying it in place leaves the caller's point unchanged.
  return v *= m;
}

void
ExpectMatrixNear( const Matrix& expected, const Matrix& actual, const double tolerance )
{
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( expected[i][j], actual[i][j], tolerance ) << "element [" << i << "][" << j << "]";
}

// The affine map of the parameters written out directly: scale and shear
// about the centre, then the three axis rotations, then the translation.
Point
MapByParameters( const double p[15], const Point& v )
{
  const Point centred = v - MakePoint( p[12], p[13], p[14] );
  // Scale and shear form an upper-triangular map: p[9] and p[10] feed y and z into x, and p[11]
  // feeds z into y.
  const Point scaled = MakePoint( p[6] * centred[0] + p[9] * centred[1] + p[10] * centred[2],
                                  p[7] * centred[1] + p[11] * centred[2], p[8] * centred[2] );
  const double k = M_PI / 180;
  // With row vectors the leftmost factor acts first, so the x rotation, with its angle negated,
  // comes before the y and z rotations.
  const Matrix rotation = Matrix::RotateX( Units::Radians( -p[3] * k ) ) * Matrix::RotateY( Units::Radians( p[4] * k ) ) *
                          Matrix::RotateZ( Units::Radians( p[5] * k ) );
  // Adding back the centre before the translation makes the centre a fixed point whenever the
  // translation is zero.
  return Map( scaled, rotation ) + MakePoint( p[12] + p[0], p[13] + p[1], p[14] + p[2] );
}

TEST( Matrix4x4Test, ComposeMatchesTheParameterMeaning )
{
  const double p[15] = { 1.5, -2, 3, 20, -35, 60, 1.2, 0.8, 1.7, 0.3, -0.2, 0.15, 10, -20, 30 };
  Matrix m;
  m.Compose( p );

  for ( const Point& v : { MakePoint( 0, 0, 0 ), MakePoint( 1, 2, 3 ), MakePoint( -40, 17, 5.5 ) } )
    ExpectPointNear( MapByParameters( p, v ), Map( v, m ), 1e-12 );

  for ( int i = 0; i < 3; ++i )
    EXPECT_EQ( 0, m[i][3] );
  EXPECT_EQ( 1, m[3][3] );
}

TEST( Matrix4x4Test, ComposeSimpleCases )
{
  struct Case
  {
    const char* name;
    double params[15];
    Point from, to;
  };
  // In the scale case the point (2, 2, 2) is (1, 1, 1) from the centre; scaling by (2, 3, 4) and
  // adding the centre back gives (3, 4, 5).
  const Case cases[] = {
    { "translation only, centre irrelevant",
      { 1, 2, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 7, 8, 9 },
      MakePoint( 4, 5, 6 ),
      MakePoint( 5, 7, 9 ) },
    { "alpha 90 turns y into z", { 0, 0, 0, 90, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 }, MakePoint( 0, 1, 0 ), MakePoint( 0, 0, 1 ) },
    { "beta 90 turns x into -z", { 0, 0, 0, 0, 90, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 }, MakePoint( 1, 0, 0 ), MakePoint( 0, 0, -1 ) },
    { "gamma 90 turns x into -y", { 0, 0, 0, 0, 0, 90, 1, 1, 1, 0, 0, 0, 0, 0, 0 }, MakePoint( 1, 0, 0 ), MakePoint( 0, -1, 0 ) },
    { "rotation about the centre keeps it",
      { 0, 0, 0, 30, 40, 50, 1, 1, 1, 0, 0, 0, 3, 4, 5 },
      MakePoint( 3, 4, 5 ),
      MakePoint( 3, 4, 5 ) },
    { "scale about the centre", { 0, 0, 0, 0, 0, 0, 2, 3, 4, 0, 0, 0, 1, 1, 1 }, MakePoint( 2, 2, 2 ), MakePoint( 3, 4, 5 ) },
    { "shear 9 adds y to x", { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0.5, 0, 0, 0, 0, 0 }, MakePoint( 0, 2, 0 ), MakePoint( 1, 2, 0 ) },
    { "shear 10 adds z to x", { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0.5, 0, 0, 0, 0 }, MakePoint( 0, 0, 2 ), MakePoint( 1, 0, 2 ) },
    { "shear 11 adds z to y", { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0.5, 0, 0, 0 }, MakePoint( 0, 0, 2 ), MakePoint( 0, 1, 2 ) },
  };

  for ( const Case& c : cases )
  {
    const Point actual = Map( c.from, Matrix().Compose( c.params ) );
    for ( int i = 0; i < 3; ++i )
      EXPECT_NEAR( c.to[i], actual[i], 1e-12 ) << c.name << ", coordinate " << i;
  }

  const double translation[15] = { 1, 2, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 7, 8, 9 };
  const double expected[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1 };
  // Exact equality: with unit scales and no angles, only the translation row differs from the
  // identity, and the centre (7, 8, 9) leaves no trace.
  EXPECT_EQ( Matrix( expected ), Matrix().Compose( translation ) );
}

TEST( Matrix4x4Test, LogScaleZeroMeansUnitScale )
{
  const double logParams[15] = { 1, 2, 3, 10, 20, 30, 0, 0, 0, 0, 0, 0, 4, 5, 6 };
  double linearParams[15];
  std::copy( logParams, logParams + 15, linearParams );
  linearParams[6] = linearParams[7] = linearParams[8] = 1;

  const Matrix m = Matrix().Compose( logParams, true );
  // A log scale of 0 must give exactly the matrix of a linear scale of 1, hence the zero
  // tolerance.
  ExpectMatrixNear( Matrix().Compose( linearParams ), m, 0 );

  double decomposed[15];
  m.Decompose( decomposed, logParams + 12, true );
  for ( int i = 6; i < 9; ++i )
    EXPECT_NEAR( 0, decomposed[i], 1e-14 );
}

void
RandomParameters( std::mt19937& random, double p[15] )
{
  std::uniform_real_distribution<double> translation( -100, 100 );
  std::uniform_real_distribution<double> angle( -80, 80 );
  std::uniform_real_distribution<double> scale( 0.5, 2 );
  std::uniform_real_distribution<double> shearMagnitude( 0.05, 0.5 );
  // Scales stay positive, in [0.5, 2]; shears get a random sign but a magnitude of at least 0.05,
  // so no trial has an all-zero shear.
  std::bernoulli_distribution negative( 0.5 );
  for ( int i = 0; i < 3; ++i )
  {
    p[i] = translation( random );
    p[3 + i] = angle( random );
    p[6 + i] = scale( random );
    p[9 + i] = negative( random ) ? -shearMagnitude( random ) : shearMagnitude( random );
    p[12 + i] = translation( random );
  }
}

TEST( Matrix4x4Test, DecomposeReversesCompose )
{
  enum Variant
  {
    Plain,
    NegativeXScale,
    LogScale
  };
  std::mt19937 random( 20240917 );
  for ( const Variant variant : { Plain, NegativeXScale, LogScale } )
    for ( int trial = 0; trial < 200; ++trial )
    {
      double p[15];
      RandomParameters( random, p );
      if ( variant == NegativeXScale )
        p[6] = -p[6];
      const bool logScale = ( variant == LogScale );
      if ( logScale )
        for ( int i = 6; i < 9; ++i )
          p[i] = log( p[i] );

      double q[15];
      ASSERT_TRUE( Matrix().Compose( p, logScale ).Decompose( q, p + 12, logScale ) );
      for ( int i = 0; i < 15; ++i )
        EXPECT_NEAR( p[i], q[i], 1e-9 * ( 1 + fabs( p[i] ) ) ) << "variant " << variant << ", parameter " << i;
    }
}

TEST( Matrix4x4Test, ComposeOfDecompositionReproducesAnyNonSingularMatrix )
{
  std::mt19937 random( 4711 );
  std::uniform_real_distribution<double> entry( -3, 3 );
  int reflections = 0;
  for ( int trial = 0; trial < 500; ++trial )
  {
    // Only the first three columns are random, so the last column keeps the identity's (0, 0, 0,
    // 1) and every trial is affine.
    Matrix m( Matrix::Identity() );
    for ( int i = 0; i < 4; ++i )
      for ( int j = 0; j < 3; ++j )
        m[i][j] = entry( random );
    const double determinant = m.GetTopLeft3x3().Determinant();
    if ( fabs( determinant ) < 1e-3 )
      continue;
    reflections += ( determinant < 0 );

    const double center[3] = { entry( random ), entry( random ), entry( random ) };
    // Decompose runs both without a centre (null) and with a random one; either way, Compose of
    // the result must give back m.
    for ( const double* c : { static_cast<const double*>( nullptr ), center } )
    {
      double p[15];
      m.Decompose( p, c );
      ExpectMatrixNear( m, Matrix().Compose( p ), 1e-10 );
    }

    // A reflection needs a negative scale, which a logarithm cannot encode, so the log-scale round
    // trip runs only for positive determinants.
    if ( determinant > 0 )
    {
      double p[15];
      m.Decompose( p, center, true );
      ExpectMatrixNear( m, Matrix().Compose( p, true ), 1e-10 );
    }
  }
  // With entries symmetric about zero, about half the kept trials reflect; requiring more than 100
  // ensures the negative-scale path is really exercised.
  EXPECT_GT( reflections, 100 );
}

TEST( Matrix4x4Test, DecomposeOfIdentityWithCentre )
{
  const double center[3] = { 10, 20, 30 };
  double p[15];
  EXPECT_TRUE( Matrix( Matrix::Identity() ).Decompose( p, center ) );
  const double expected[15] = { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 10, 20, 30 };
  for ( int i = 0; i < 15; ++i )
    EXPECT_NEAR( expected[i], p[i], 1e-15 ) << "parameter " << i;

  // Without a centre the centre parameters are zero.
  Matrix( Matrix::Identity() ).Decompose( p );
  for ( int i = 12; i < 15; ++i )
    EXPECT_EQ( 0, p[i] );
}

TEST( Matrix4x4Test, DecomposeUsesTheCentreInsideTheParameters )
{
  double p[15] = { 1, 2, 3, 10, -20, 30, 1.1, 0.9, 1.3, 0.1, 0.2, -0.1, 5, 6, 7 };
  const Matrix m = Matrix().Compose( p );

  double q[15];
  std::fill( q, q + 15, 0 );
  // The centre slots of the output array double as the centre input, so Decompose must read them
  // before overwriting those entries, or write back the same values.
  q[12] = 5;
  q[13] = 6;
  q[14] = 7;
  m.Decompose( q, q + 12 );
  for ( int i = 0; i < 15; ++i )
    EXPECT_NEAR( p[i], q[i], 1e-12 ) << "parameter " << i;

  // A different centre gives the translation that refers to it.
  const double otherCenter[3] = { -1, 0, 4 };
  // With centre (−1, 0, 4) the translation changes so that Compose still rebuilds m, and the
  // centre slots receive the given centre exactly.
  m.Decompose( q, otherCenter );
  ExpectMatrixNear( m, Matrix().Compose( q ), 1e-12 );
  for ( int i = 12; i < 15; ++i )
    EXPECT_EQ( otherCenter[i - 12], q[i] );
}

TEST( Matrix4x4Test, SingularLinearBlockThrows )
{
  for ( int column = 0; column < 3; ++column )
  {
    const double p[15] = { 1, 2, 3, 15, 25, -35, 1.5, 0.7, 1.2, 0.1, 0.3, -0.2, 0, 0, 0 };
    Matrix m = Matrix().Compose( p );
    // One column of the 3x3 block is zeroed for each column in turn; each case must throw, and the
    // exception's what() must be an empty string.
    for ( int row = 0; row < 3; ++row )
      m[row][column] = 0;

    double q[15];
    try
    {
      m.Decompose( q );
      ADD_FAILURE() << "no exception for zero column " << column;
    }
    catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& ex )
    {
      EXPECT_STREQ( "", ex.what() );
    }
  }

  double q[15];
  EXPECT_THROW( Matrix( Matrix::Zero() ).Decompose( q ), Matrix::SingularMatrixException );

  // A zero row (a direction mapped to nothing) and scales at the tolerance.
  const double zeroRow[16] = { 1, 2, 3, 0, 0, 0, 0, 0, 4, 5, 7, 0, 1, 1, 1, 1 };
  // Row 1 of the linear block is zero, so the y direction maps to nothing; the translation row is
  // (1, 1, 1).
  EXPECT_THROW( Matrix( zeroRow ).Decompose( q ), Matrix::SingularMatrixException );
  const double tinyScales[15] = { 0, 0, 0, 0, 0, 0, 1e-17, 1e-17, 1e-17, 0, 0, 0, 0, 0, 0 };
  // Scales of 1e-17 must count as singular even though their determinant, 1e-51, is not zero.
  EXPECT_THROW( Matrix().Compose( tinyScales ).Decompose( q ), Matrix::SingularMatrixException );
}

TEST( Matrix4x4Test, DecomposeHandlesScalesFarFromOne )
{
  for ( const double scale : { 1e-6, 1e3, 1e9, -1e9 } )
  {
    const double p[15] = { 1, 2, 3, 25, -40, 70, scale, 2 * fabs( scale ), 0.5 * fabs( scale ), 0, 0, 0, 0, 0, 0 };
    double q[15];
    Matrix().Compose( p ).Decompose( q );
    // Scales and shears carry the rounding of the scale's magnitude.
    for ( int i = 0; i < 15; ++i )
      EXPECT_NEAR( p[i], q[i], 1e-9 * ( 1 + ( ( i >= 6 && i < 12 ) ? fabs( scale ) : fabs( p[i] ) ) ) )
        << "scale " << scale << ", parameter " << i;
  }
}

TEST( Matrix4x4Test, DecomposeOfNonFiniteMatrixGivesNaN )
{
  Matrix m( Matrix::Identity() );
  m[1][1] = std::nan( "" );
  double q[15];
  // A NaN entry does not throw: Decompose returns true, and the NaN reaches the y scale, q[7].
  EXPECT_TRUE( m.Decompose( q ) );
  EXPECT_TRUE( std::isnan( q[7] ) );
}

TEST( Matrix4x4Test, ConversionsTo3x3AndBack )
{
  const double values[9] = { 1, 2, 3, 4, 5, 6, 7, 8, 10 };
  const Matrix3x3<double> linear( values );
  const Matrix m( linear );
  // The 3x3 entries fill the top-left block row by row; the fourth row and column are those of the
  // identity.
  const double expected[16] = { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 10, 0, 0, 0, 0, 1 };
  EXPECT_EQ( Matrix( expected ), m );
  EXPECT_EQ( linear, m.GetTopLeft3x3() );
}

} // namespace
} // namespace vexa
