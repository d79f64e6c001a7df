/*
 * Tests CompatibilityMatrix4x4, which builds a 4x4 matrix from 15 affine parameters with the
 * shears applied after the scaled rotation. Compared with Matrix4x4::Compose, the two agree when
 * there is no shear and differ when there is. Decompose turns a compatibility matrix into
 * parameters that Compose reproduces, keeping the centre. A vector shorter than 15 makes the
 * constructor throw.
 */
#include "numerics/CompatibilityMatrix4x4.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexa
{
namespace
{

using Matrix = Matrix4x4<double>;

Vector<double>
MakeParameters( std::initializer_list<double> values )
{
  Vector<double> params( values.size() );
  std::copy( values.begin(), values.end(), params.Elements );
  return params;
}

// The largest absolute difference over all 16 elements.
double
MaxDifference( const Matrix& a, const Matrix& b )
{
  double result = 0;
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      result = std::max( result, fabs( a[i][j] - b[i][j] ) );
  return result;
}

TEST( CompatibilityMatrix4x4Test, EqualsComposeWithoutShears )
{
  for ( const bool logScale : { false, true } )
  {
    const Vector<double> params = MakeParameters( { 3, -4, 5, 12, -33, 71, 1.3, 0.6, 0.9, 0, 0, 0, 10, 20, -30 } );
    // With zero shears the two composition rules must agree to rounding in both scale modes.
    EXPECT_LT( MaxDifference( Matrix().Compose( params.Elements, logScale ), CompatibilityMatrix4x4<double>( params, logScale ) ),
               1e-13 )
      << "logScale " << logScale;
  }
}

TEST( CompatibilityMatrix4x4Test, ShearsActAfterTheRotation )
{
  // Shears a = 0.5 (9), b = -0.25 (10), c = 0.75 (11) form the unit upper
  // triangle [[1, a, b], [0, 1, c], [0, 0, 1]] on the right of the scaled
  // rotation; applying them in another order would add a*c to element [0][2].
  struct Case
  {
    const char* name;
    double params[15];
    double linear[9];
  };
  // With scales 2, 3 and 4, rows are 2 * (1, a, b) = (2, 1, -0.5), 3 * (0, 1, c) = (0, 3, 2.25)
  // and (0, 0, 4). For gamma 90 the rotation rows (0, -1, 0) and (1, 0, 0) give minus the second
  // triangle row and the first.
  const Case cases[] = {
    { "scales only", { 0, 0, 0, 0, 0, 0, 2, 3, 4, 0.5, -0.25, 0.75, 0, 0, 0 }, { 2, 1, -0.5, 0, 3, 2.25, 0, 0, 4 } },
    { "gamma 90", { 0, 0, 0, 0, 0, 90, 1, 1, 1, 0.5, -0.25, 0.75, 0, 0, 0 }, { 0, -1, -0.75, 1, 0.5, -0.25, 0, 0, 1 } },
  };
  for ( const Case& c : cases )
  {
    Vector<double> params( 15 );
    std::copy( c.params, c.params + 15, params.Elements );
    const CompatibilityMatrix4x4<double> matrix( params );
    for ( int i = 0; i < 3; ++i )
      for ( int j = 0; j < 3; ++j )
        EXPECT_NEAR( c.linear[3 * i + j], matrix[i][j], 1e-15 ) << c.name << ": element " << i << ", " << j;
  }

  // Scale, rotation and shear act about the centre; the translation moves it.
  const Vector<double> params = MakeParameters( { 1, 2, 3, 10, 20, 30, 1.1, 0.9, 1.2, 0.2, -0.3, 0.4, 5, 6, 7 } );
  // Mapping the centre must give the centre plus the translation, here (5 + 1, 6 + 2, 7 + 3) = (6,
  // 8, 10).
  FixedVector<3, double> center( params.Elements + 12 );
  center *= CompatibilityMatrix4x4<double>( params );
  for ( int i = 0; i < 3; ++i )
    EXPECT_NEAR( params[12 + i] + params[i], center[i], 1e-12 );
}

TEST( CompatibilityMatrix4x4Test, DiffersFromComposeWithShearsAndDecomposesIntoCurrentParameters )
{
  for ( const bool logScale : { false, true } )
  {
    const Vector<double> params = MakeParameters( { 3, -4, 5, 12, -33, 71, 0.2, -0.1, 0.05, 0.1, -0.2, 0.15, 10, 20, -30 } );
    const CompatibilityMatrix4x4<double> old( params, logScale );
    // With nonzero shears the two rules give matrices that differ by more than 1e-3.
    EXPECT_GT( MaxDifference( Matrix().Compose( params.Elements, logScale ), old ), 1e-3 );

    double current[15];
    // Decompose about the same centre yields current parameters. Compose of them rebuilds the old
    // matrix, and the centre comes back exactly.
    old.Decompose( current, params.Elements + 12, logScale );
    EXPECT_LT( MaxDifference( old, Matrix().Compose( current, logScale ) ), 1e-12 );
    for ( int i = 12; i < 15; ++i )
      EXPECT_EQ( params[i], current[i] );
  }
}

TEST( CompatibilityMatrix4x4Test, ShortParameterVectorThrows )
{
  try
  {
    // A 12-element vector is three short of the 15 the constructor requires.
    CompatibilityMatrix4x4<double> matrix( Vector<double>( 12 ) );
    FAIL() << "no exception";
  }
  catch ( const Exception& ex )
  {
    EXPECT_STREQ( "CompatibilityMatrix4x4: fewer than 15 affine parameters", ex.what() );
  }
}

} // namespace
} // namespace vexa
