/*
 * Exercises the affine transformation through its fifteen-entry parameter vector and the 4x4
 * matrix composed from it. The tests cover defaults, construction from matrices, Apply and the
 * Jacobian, log-scale switching, angle normalisation, degree-of-freedom codes, copies, centre
 * changes, cached and fresh inverses, products, rotation, parameter steps and singular-matrix
 * failures. As the tests use them, entries 0-2 act as translation, 3-5 as angles in degrees, 6-8
 * as scale factors whose product is the global scaling, and 12-14 as the centre. Most checks
 * compare mappings by applying two transformations to the same fixed sample points, not raw
 * parameters.
 */
#include "base/AffineXform.h"

#include "system/ExitException.h"

#include "support/AllocationCounter.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

using vexa::AffineXform;
using vexa::Vector;
using vexa::test::MakeAffine;
using vexa::test::MakeAffineParameters;
using vexa::test::MakePoint;
using Point = AffineXform::SpaceVectorType;
using Matrix = AffineXform::MatrixType;
using SingularMatrix = vexa::FixedSquareMatrix<4, double>::SingularMatrixException;

namespace
{

// Euclidean distance between two points, the single error measure behind every mapping comparison
// below.
double
Distance( const Point& a, const Point& b )
{
  return ( a - b ).RootSumOfSquares();
}

// A parameter vector in layout order with positive scales, nonzero entries in 9-11 and centre (10,
// 20, 30), so every part of the composition is exercised.
const std::vector<double> General = { 5, -3, 12, 20, -35, 70, 1.2, 0.8, 1.5, 0.1, -0.2, 0.05, 10, 20, 30 };
// Its first scale is negative, so this transformation reverses orientation and its Jacobian
// determinant is negative.
const std::vector<double> Reflecting = { 1, 2, 3, 10, 5, -15, -1.1, 0.9, 1.3, 0.0, 0.3, -0.1, -4, 0, 8 };

// The points include the origin and points far from any centre used here, so errors in the
// translation row and in the linear block both show up.
const std::vector<Point> SamplePoints = { MakePoint( 0, 0, 0 ), MakePoint( 1, 2, 3 ), MakePoint( -50, 17.5, 8 ),
                                          MakePoint( 100, -100, 42 ) };

// Compares by images of points rather than matrices or parameters, so two transformations with
// different parameters but the same mapping pass.
void
ExpectSameMapping( const vexa::Xform& expected, const vexa::Xform& actual, const double tolerance )
{
  for ( const Point& p : SamplePoints )
    EXPECT_NEAR( 0.0, Distance( expected.Apply( p ), actual.Apply( p ) ), tolerance );
}

// Each sample point sent forward and then back must land on itself within the tolerance.
void
ExpectInverseMapping( const vexa::Xform& xform, const vexa::Xform& inverse, const double tolerance )
{
  for ( const Point& p : SamplePoints )
    EXPECT_NEAR( 0.0, Distance( p, inverse.Apply( xform.Apply( p ) ) ), tolerance );
}

// The parameters alone, composed afresh, give the transformation's mapping.
void
ExpectParametersReproduceTheMapping( const AffineXform& xform, const double tolerance )
{
  AffineXform recomposed;
  Vector<double> parameters;
  // GetParamVector fills the local vector and its result goes straight into SetParamVector, so the
  // recomposed transformation starts from nothing but those numbers.
  recomposed.SetParamVector( xform.GetParamVector( parameters ) );
  ExpectSameMapping( xform, recomposed, tolerance );
}

} // namespace

TEST( AffineXform, DefaultIsTheIdentity )
{
  const AffineXform xform;
  // Identity parameters: zero translation and angles, unit scales, zero entries 9-11 and a zero
  // centre.
  const double expected[15] = { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  for ( size_t i = 0; i < 15; ++i )
    EXPECT_EQ( expected[i], xform.GetParameter( i ) ) << i;
  for ( const Point& p : SamplePoints )
    EXPECT_EQ( p, xform.Apply( p ) );
  EXPECT_EQ( 1.0, xform.GetGlobalScaling() );
  EXPECT_EQ( 12, xform.GetNumberDOFs() );
  EXPECT_FALSE( xform.GetUseLogScaleFactors() );
  EXPECT_EQ( "RAS", xform.GetMetaInfo( "SPACE" ) );
  // The vector holds 15 entries while the default DOF count is 12; the centre entries are part of
  // the vector but not counted as degrees of freedom.
  EXPECT_EQ( 15u, xform.ParamVectorDim() );
}

// The matrix constructors decompose a matrix back into parameters, taking the centre as given
// rather than deriving it.
TEST( AffineXform, ConstructionFromAMatrixKeepsTheCentre )
{
  const AffineXform original = MakeAffine( General );
  const double center[3] = { 10, 20, 30 };

  double rows[4][4];
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      rows[i][j] = original.GetMatrix()[i][j];

  // The plain-array overload and the Matrix overload must give bit-identical parameters.
  const AffineXform fromArray( rows, center );
  const AffineXform fromMatrix( original.GetMatrix(), center );
  for ( size_t i = 0; i < 15; ++i )
  {
    // Because the centre passed in equals the one General was built with, decomposition recovers
    // General's own entries.
    EXPECT_NEAR( General[i], fromArray.GetParameter( i ), 1e-10 ) << i;
    EXPECT_EQ( fromArray.GetParameter( i ), fromMatrix.GetParameter( i ) ) << i;
  }

  // With no centre the centre entries are zero and the translation absorbs the difference, so the
  // mapping stays the same.
  const AffineXform noCenter( original.GetMatrix() );
  for ( size_t i = 12; i < 15; ++i )
    EXPECT_EQ( 0.0, noCenter.GetParameter( i ) );
  ExpectSameMapping( original, noCenter, 1e-10 );

  // Zeroing column 1 of the linear block makes it singular, and the constructor throws while
  // decomposing it.
  Matrix singular = original.GetMatrix();
  for ( int i = 0; i < 3; ++i )
    singular[i][1] = 0;
  EXPECT_THROW( AffineXform xform( singular ), SingularMatrix );
}

// Points are row vectors multiplied on the left of the matrix, with the translation in row 3.
TEST( AffineXform, ApplyIsTheRowVectorProductAndJacobianItsLinearBlock )
{
  const AffineXform xform = MakeAffine( General );
  const Point x = MakePoint( 3, -1, 2 );
  const Point y = xform.Apply( x );
  // Output c is x[0]*M[0][c] + x[1]*M[1][c] + x[2]*M[2][c] + M[3][c].
  for ( int c = 0; c < 3; ++c )
    EXPECT_DOUBLE_EQ( x[0] * xform.GetMatrix()[0][c] + x[1] * xform.GetMatrix()[1][c] + x[2] * xform.GetMatrix()[2][c] +
                        xform.GetMatrix()[3][c],
                      y[c] );

  // Element [r][c] is the derivative of output c with respect to input r.
  const vexa::Matrix3x3<double> jacobian = xform.GetJacobian( x );
  // Because the mapping is affine, a unit step in input r changes the output by exactly row r of
  // the Jacobian.
  for ( int r = 0; r < 3; ++r )
  {
    Point shifted = x;
    shifted[r] += 1;
    const Point difference = xform.Apply( shifted ) - y;
    for ( int c = 0; c < 3; ++c )
      EXPECT_NEAR( difference[c], jacobian[r][c], 1e-12 ) << r << c;
  }

  // Global scaling is the scale product, 1.2 * 0.8 * 1.5 = 1.44. For Reflecting the determinant is
  // -1.1 * 0.9 * 1.3 = -1.287 at any point.
  EXPECT_NEAR( 1.2 * 0.8 * 1.5, xform.GetGlobalScaling(), 1e-14 );
  EXPECT_NEAR( jacobian.Determinant(), xform.GetJacobianDeterminant( x ), 1e-12 );
  EXPECT_NEAR( -1.1 * 0.9 * 1.3, MakeAffine( Reflecting ).GetJacobianDeterminant( x ), 1e-14 );
}

// Apply through the base-class reference must not touch the heap; the counter is read before and
// after a thousand calls.
TEST( AffineXform, ApplyAllocatesNothing )
{
  const AffineXform xform = MakeAffine( General );
  std::vector<Point> points( 1000, MakePoint( 1, 2, 3 ) );
  const vexa::Xform& base = xform;

  const long before = vexa::test::AllocationCount();
  for ( Point& p : points )
    p = base.Apply( p );
  EXPECT_EQ( before, vexa::test::AllocationCount() );

  // The counter does see allocations.
  std::unique_ptr<AffineXform> clone( xform.CloneVirtual() );
  EXPECT_LT( before, vexa::test::AllocationCount() );
}

// Switching the scale representation rewrites entries 6-8 as logarithms or back but must leave the
// composed matrix unchanged.
TEST( AffineXform, LogScaleSwitchingKeepsTheMatrix )
{
  for ( const std::vector<double>& values : { std::vector<double>( 15, 0.0 ), General } )
  {
    // A zero first scale selects the default transformation, whose scales are 1, so the expected
    // entries become log 1 = 0 and then 1.
    AffineXform xform = values[6] ? MakeAffine( values ) : AffineXform();
    const Matrix before = xform.GetMatrix();
    const double scaling = xform.GetGlobalScaling();

    xform.SetUseLogScaleFactors( true );
    EXPECT_TRUE( xform.GetUseLogScaleFactors() );
    EXPECT_EQ( before, xform.GetMatrix() );
    for ( size_t i = 6; i < 9; ++i )
      EXPECT_NEAR( values[6] ? std::log( values[i] ) : 0.0, xform.GetParameter( i ), 1e-15 );
    EXPECT_NEAR( scaling, xform.GetGlobalScaling(), 1e-14 );

    xform.SetUseLogScaleFactors( true ); // no change the second time
    xform.SetUseLogScaleFactors( false );
    for ( size_t i = 6; i < 9; ++i )
      EXPECT_NEAR( values[6] ? values[i] : 1.0, xform.GetParameter( i ), 1e-15 );
  }

  // Composed with logarithms, the same matrix as with factors.
  AffineXform logXform;
  logXform.SetUseLogScaleFactors( true );
  std::vector<double> logValues = General;
  for ( size_t i = 6; i < 9; ++i )
    logValues[i] = std::log( General[i] );
  // The flag is set before SetParamVector, so entries 6-8 are read as logarithms; set afterwards
  // they would be read as factors.
  logXform.SetParamVector( MakeAffineParameters( logValues ) );
  const AffineXform xform = MakeAffine( General );
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( xform.GetMatrix()[i][j], logXform.GetMatrix()[i][j], 1e-12 );
}

// Angles are reduced to [-180, 180]; an exact odd half turn keeps the input's sign, so 540 gives
// 180 where std::remainder gives -180. The other finite cases match std::remainder, for example
// 725 gives 5, and infinity or NaN gives NaN.
TEST( AffineXform, RotationAnglesAreKeptInTheCanonicalRange )
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    double angle;
    double canonical;
  };
  for ( const Case c : { Case{ 190, -170 }, Case{ 180, 180 }, Case{ -180, -180 }, Case{ 540, 180 }, Case{ -540, -180 },
                         Case{ -190, 170 }, Case{ 725, 5 }, Case{ 1e300, std::remainder( 1e300, 360.0 ) },
                         Case{ 1234567891.25, std::remainder( 1234567891.25, 360.0 ) }, Case{ -3.6e9 - 90, -90 },
                         Case{ inf, nan }, Case{ nan, nan } } )
    for ( size_t idx = 3; idx < 6; ++idx )
    {
      // A fresh transformation for each angle entry, so the three indices are checked
      // independently.
      AffineXform xform;
      xform.SetParameter( idx, c.angle );
      if ( std::isnan( c.canonical ) )
        EXPECT_TRUE( std::isnan( xform.GetParameter( idx ) ) ) << c.angle;
      else
        EXPECT_NEAR( c.canonical, xform.GetParameter( idx ), 1e-9 ) << c.angle;
    }

  // The normalised angle gives the same matrix, and the non-const setter writes it back.
  std::vector<double> values = General;
  values[3] = 190;
  Vector<double> parameters = MakeAffineParameters( values );
  AffineXform xform;
  // SetParamVector takes the vector by non-const reference and stores the normalised angle back
  // into it, here 190 becoming -170.
  xform.SetParamVector( parameters );
  EXPECT_EQ( -170.0, parameters[3] );
  EXPECT_EQ( -170.0, xform.GetParameter( 3 ) );
  Matrix composed;
  // Composing the raw 190 degrees must give the same matrix, since 190 and -170 are the same
  // rotation.
  composed.Compose( MakeAffineParameters( values ).Elements );
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( composed[i][j], xform.GetMatrix()[i][j], 1e-12 );
}

// With DOF code 7, scales 7 and 8 follow scale 6: setting entry 6 to 2 sets all three, giving
// global scaling 2 * 2 * 2 = 8.
TEST( AffineXform, OneScaleCodeTiesTheScales )
{
  AffineXform xform = MakeAffine( General );
  xform.SetNumberDOFs( 7 );
  EXPECT_EQ( 7, xform.GetNumberDOFs() );
  EXPECT_EQ( 1.2, xform.GetParameter( 7 ) );
  EXPECT_EQ( 1.2, xform.GetParameter( 8 ) );

  xform.SetParameter( 6, 2 );
  for ( size_t i = 6; i < 9; ++i )
    EXPECT_EQ( 2.0, xform.GetParameter( i ) );
  EXPECT_NEAR( 8.0, xform.GetGlobalScaling(), 1e-14 );
  EXPECT_EQ( 7u, xform.VariableParamVectorDim() );

  // Back at 9 DOFs the scales are independent again, and entry 7 keeps its own value.
  xform.SetNumberDOFs( 9 );
  xform.SetParameter( 7, 3 );
  EXPECT_EQ( 3.0, xform.GetParameter( 7 ) );
}

// Copies and clones must keep their own parameters after the source changes. SPACE is not carried
// over and stays at the default RAS, while other metadata keys are.
TEST( AffineXform, CopiesOwnTheirParameters )
{
  AffineXform xform = MakeAffine( General );
  xform.SetNumberDOFs( 9 );
  xform.SetMetaInfo( "SPACE", "LPS" );
  xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );

  const AffineXform copy( xform );
  const std::unique_ptr<AffineXform> clone( xform.CloneVirtual() );
  xform.SetParameter( 0, 100 );
  for ( const AffineXform* c : { &copy, static_cast<const AffineXform*>( clone.get() ) } )
  {
    EXPECT_EQ( General[0], c->GetParameter( 0 ) );
    EXPECT_EQ( 9, c->GetNumberDOFs() );
    EXPECT_EQ( "RAS", c->GetMetaInfo( "SPACE" ) );
    EXPECT_EQ( "fixed.nii", c->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
    ExpectSameMapping( MakeAffine( General ), *c, 1e-12 );
  }

  AffineXform assigned;
  assigned.SetMetaInfo( "SPACE", "LPS" );
  assigned.GetInverse(); // cached before the assignment, refreshed by it
  // Assignment takes the DOF count and mapping from the source, keeps the target's own SPACE, and
  // must bring the already cached inverse up to date.
  assigned = copy;
  EXPECT_EQ( "LPS", assigned.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( 9, assigned.GetNumberDOFs() );
  ExpectSameMapping( copy, assigned, 1e-12 );
  ExpectInverseMapping( assigned, *assigned.GetInverse(), 1e-10 );
}

// ChangeCenter moves the centre and recomputes the translation so that every point still maps to
// the same place.
TEST( AffineXform, ChangeCenterKeepsTheMapping )
{
  for ( const std::vector<double>& values : { General, Reflecting } )
  {
    AffineXform xform = MakeAffine( values );
    const AffineXform original = xform;
    xform.ChangeCenter( MakePoint( -7, 3, 100 ) );
    EXPECT_EQ( -7.0, xform.GetParameter( 12 ) );
    EXPECT_EQ( 100.0, xform.GetParameter( 14 ) );
    EXPECT_NE( original.GetParameter( 0 ), xform.GetParameter( 0 ) );
    ExpectSameMapping( original, xform, 1e-10 );
    ExpectParametersReproduceTheMapping( xform, 1e-10 );
  }
}

// The inverse is centred on the image of the original centre, so it sends that image back onto the
// original centre.
TEST( AffineXform, MakeInverseMapsTheImageOfTheCentreBackToTheCentre )
{
  // Centre p, translation t only: the inverse has centre p + t.
  const AffineXform shift = MakeAffine( { 1, 2, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 10, 20, 30 } );
  // Centre (10, 20, 30) plus translation (1, 2, 3) gives the inverse's centre (11, 22, 33).
  const std::unique_ptr<AffineXform> shiftInverse( shift.MakeInverse() );
  EXPECT_EQ( MakePoint( 11, 22, 33 ),
             MakePoint( shiftInverse->GetParameter( 12 ), shiftInverse->GetParameter( 13 ), shiftInverse->GetParameter( 14 ) ) );
  EXPECT_NEAR( 0.0, Distance( MakePoint( 10, 20, 30 ), shiftInverse->Apply( MakePoint( 11, 22, 33 ) ) ), 1e-12 );

  // Fixed seed, so the twenty random transformations are the same on every run.
  std::mt19937 random( 7 );
  std::uniform_real_distribution<double> uniform( -1, 1 );
  for ( int trial = 0; trial < 20; ++trial )
  {
    std::vector<double> values( 15 );
    for ( size_t i = 0; i < 3; ++i )
    {
      values[i] = 50 * uniform( random );
      values[3 + i] = 80 * uniform( random );
      // Scales stay within [0.5, 1.5], away from zero, so every transformation is invertible.
      values[6 + i] = 1 + 0.5 * uniform( random );
      values[9 + i] = 0.3 * uniform( random );
      values[12 + i] = 100 * uniform( random );
    }
    // Odd trials negate the first scale to cover reflections.
    if ( trial % 2 )
      values[6] = -values[6];
    AffineXform xform = MakeAffine( values );
    // Trials 0, 6, 12 and 18 switch to log scale factors; these are even trials, so their first
    // scale stays positive and its logarithm is defined.
    if ( trial % 3 == 0 && !( trial % 2 ) )
      xform.SetUseLogScaleFactors( true );

    // The inverse is expected to keep SPACE and the moving-image path and to leave the fixed-image
    // path empty.
    xform.SetMetaInfo( "SPACE", "LPS" );
    xform.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "moving.nii" );
    const std::unique_ptr<AffineXform> inverse( xform.MakeInverse() );

    const Point center = MakePoint( values[12], values[13], values[14] );
    const Point imageOfCenter = xform.Apply( center );
    for ( int i = 0; i < 3; ++i )
      EXPECT_NEAR( imageOfCenter[i], inverse->GetParameter( 12 + i ), 1e-10 ) << trial;
    EXPECT_NEAR( 0.0, Distance( center, inverse->Apply( imageOfCenter ) ), 1e-9 ) << trial;
    ExpectInverseMapping( xform, *inverse, 1e-9 );

    EXPECT_EQ( xform.GetUseLogScaleFactors(), inverse->GetUseLogScaleFactors() );
    EXPECT_EQ( "LPS", inverse->GetMetaInfo( "SPACE" ) );
    EXPECT_EQ( "moving.nii", inverse->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
    EXPECT_EQ( "", inverse->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  }
}

// GetInverse keeps one cached inverse object; later changes must update that same object rather
// than replace it.
TEST( AffineXform, CachedInverseFollowsTheTransformation )
{
  AffineXform xform = MakeAffine( General );
  // The pointer is captured once and compared after every change.
  const AffineXform::SmartPtr& inverse = xform.GetInverse();
  AffineXform* const cached = inverse.GetPtr();
  EXPECT_EQ( cached, xform.GetInverse().GetPtr() );

  struct Step
  {
    const char* name;
    void ( *change )( AffineXform& );
  };
  // The changes are applied in sequence, so each step starts from the result of the previous ones.
  for ( const Step s :
        { Step{ "SetParameter", []( AffineXform& x ) { x.SetParameter( 0, 40 ); } },
          Step{ "SetMatrix", []( AffineXform& x ) { x.SetMatrix( MakeAffine( Reflecting ).GetMatrix() ); } },
          Step{ "Concat", []( AffineXform& x ) { x.Concat( MakeAffine( General ) ); } },
          Step{ "RotateWXYZ", []( AffineXform& x ) { x.RotateWXYZ( vexa::Units::Radians( 0.3 ), MakePoint( 1, 1, 0 ) ); } } } )
  {
    s.change( xform );
    EXPECT_EQ( cached, xform.GetInverse().GetPtr() ) << s.name;
    ExpectInverseMapping( xform, *xform.GetInverse(), 1e-9 );
  }
}

// For an affine transformation the inverse is exact, so the accuracy argument is ignored:
// negative, zero, huge and NaN values all succeed with bit-identical results.
TEST( AffineXform, ApplyInverseIgnoresTheAccuracy )
{
  const AffineXform xform = MakeAffine( Reflecting );
  const Point target = xform.Apply( MakePoint( 3, -2, 7 ) );
  Point expected;
  xform.ApplyInverse( target, expected, 1e-6 );
  EXPECT_NEAR( 0.0, Distance( MakePoint( 3, -2, 7 ), expected ), 1e-10 );

  for ( const double accuracy : { 1e-6, 0.0, -1.0, 1e10, std::numeric_limits<double>::quiet_NaN() } )
  {
    Point u = MakePoint( 0, 0, 0 );
    EXPECT_TRUE( xform.ApplyInverse( target, u, accuracy ) ) << accuracy;
    EXPECT_EQ( expected, u ) << accuracy;
  }
}

// Concat(b) applies the current transformation first and then b; Insert(b) applies b first.
TEST( AffineXform, ConcatAndInsertOrder )
{
  const AffineXform b = MakeAffine( Reflecting );
  AffineXform concat = MakeAffine( General );
  AffineXform insert = MakeAffine( General );
  const AffineXform a = MakeAffine( General );
  concat.Concat( b );
  insert.Insert( b );
  for ( const Point& p : SamplePoints )
  {
    EXPECT_NEAR( 0.0, Distance( b.Apply( a.Apply( p ) ), concat.Apply( p ) ), 1e-9 );
    EXPECT_NEAR( 0.0, Distance( a.Apply( b.Apply( p ) ), insert.Apply( p ) ), 1e-9 );
  }
  // The parameters were decomposed from the product.
  ExpectParametersReproduceTheMapping( concat, 1e-9 );
  ExpectParametersReproduceTheMapping( insert, 1e-9 );
}

TEST( AffineXform, RotateWXYZ )
{
  // A quarter turn about z through (1, 0, 0): x goes to -y relative to the origin of rotation.
  AffineXform xform;
  // A quarter turn about an axis along z, whose length does not matter, through (1, 0, 0). Point
  // (2, 0, 0), offset (1, 0, 0), ends at (1, -1, 0), and points on the axis stay fixed.
  xform.RotateWXYZ( vexa::Units::Radians( M_PI / 2 ), MakePoint( 0, 0, 5 ), MakePoint( 1, 0, 0 ).begin() );
  EXPECT_NEAR( 0.0, Distance( MakePoint( 1, -1, 0 ), xform.Apply( MakePoint( 2, 0, 0 ) ) ), 1e-12 );
  EXPECT_NEAR( 0.0, Distance( MakePoint( 1, 0, 7 ), xform.Apply( MakePoint( 1, 0, 7 ) ) ), 1e-12 );
  // The rotation appears in entry 5, with magnitude 90 degrees.
  EXPECT_NEAR( 90.0, std::fabs( xform.GetParameter( 5 ) ), 1e-9 );

  // Without an origin the rotation is about the centre; the accumulated matrix receives it too.
  AffineXform centred = MakeAffine( { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0 } );
  // The accumulated matrix starts as the identity and must map points the same way as the rotated
  // transformation.
  Matrix accumulate = Matrix::Identity();
  centred.RotateWXYZ( vexa::Units::Radians( M_PI / 2 ), MakePoint( 0, 0, 1 ), nullptr, &accumulate );
  ExpectSameMapping( xform, centred, 1e-10 );
  for ( const Point& p : SamplePoints )
  {
    Point q = p;
    // Row-vector multiplication, the same convention Apply uses.
    q *= accumulate;
    EXPECT_NEAR( 0.0, Distance( xform.Apply( p ), q ), 1e-10 );
  }

  // A zero direction has no axis: nothing changes.
  AffineXform unchanged = MakeAffine( General );
  Matrix untouched = Matrix::Identity();
  // Even with an accumulator supplied, neither matrix is touched.
  unchanged.RotateWXYZ( vexa::Units::Radians( 1 ), MakePoint( 0, 0, 0 ), nullptr, &untouched );
  EXPECT_EQ( MakeAffine( General ).GetMatrix(), unchanged.GetMatrix() );
  EXPECT_EQ( Matrix( Matrix::Identity() ), untouched );
}

// Step sizes for each parameter given the volume extent and a step in millimetres. Rotation steps
// are mm * 180 / (pi * r), where r is the diagonal of the two other extents. Example: box (30, 40,
// 120) about entry 5 gives r = 50. Scale entries 6 and 8 step by mm / (2 * extent), as 3 / 240 =
// 1.5 / 120. Fixed parameters and centre entries step by 0, except the listed centre entry under
// code 3303.
TEST( AffineXform, ParameterSteps )
{
  const Point size = MakePoint( 100, 100, 100 );
  const Point box = MakePoint( 30, 40, 120 );
  // For a 100 mm cube the diagonal is sqrt(20000) = 141.42, so a 1 mm step is about 0.405 degrees.
  const double rotationStep = 180 / ( std::sqrt( 20000.0 ) * M_PI );
  struct Case
  {
    int dofs;
    size_t idx;
    Point volume;
    double mm;
    double step;
  };
  for ( const Case c : {
          Case{ 12, 0, size, 1, 1 },
          Case{ 12, 3, size, 1, rotationStep },
          Case{ 12, 3, box, 2, 360 / ( 40 * M_PI * std::sqrt( 1 + 9.0 ) ) },
          Case{ 12, 4, box, 1, 180 / ( std::sqrt( 30.0 * 30 + 120.0 * 120 ) * M_PI ) },
          Case{ 12, 5, box, 1, 180 / ( 50 * M_PI ) },
          Case{ 12, 6, size, 1, 0.005 },
          Case{ 12, 8, box, 3, 1.5 / 120 },
          Case{ 12, 10, size, 1, 0.005 },
          Case{ 12, 12, size, 1, 0 },
          Case{ 12, 14, size, 1, 0 },
          Case{ 6, 5, size, 1, rotationStep },
          Case{ 6, 7, size, 1, 0 },
          Case{ 0, 0, size, 1, 0 },
          Case{ 3003, 3, size, 1, 0 },
          Case{ 3003, 6, size, 1, 0 },
          Case{ 3003, 9, size, 1, 0.005 },
          Case{ 3033, 4, size, 1, 0 },
          Case{ 3033, 7, size, 1, 0.005 },
          Case{ 3303, 5, size, 1, rotationStep },
          Case{ 3303, 8, size, 1, 0 },
          Case{ 3303, 13, size, 1, 1 },
        } )
  {
    AffineXform xform;
    xform.SetNumberDOFs( c.dofs );
    EXPECT_NEAR( c.step, xform.GetParamStep( c.idx, c.volume, c.mm ), 1e-14 ) << c.dofs << " " << c.idx;
  }

  AffineXform logScale;
  logScale.SetUseLogScaleFactors( true );
  // In log mode the scale step is the logarithm of 1 + 0.005.
  EXPECT_NEAR( std::log( 1.005 ), logScale.GetParamStep( 7, size, 1 ), 1e-15 );
  EXPECT_NEAR( 0.405, AffineXform().GetParamStep( 3, size ), 5e-4 );
}

// The variable dimension is the DOF code capped at 12, so 3003, 3033 and 3303 all give 12.
TEST( AffineXform, DegreesOfFreedomCodes )
{
  const std::set<short> expected = { 0, 3, 6, 7, 9, 12, 3003, 3033, 3303 };
  EXPECT_EQ( expected, AffineXform::GetSupportedDOFs() );

  AffineXform xform;
  for ( const short dofs : expected )
  {
    xform.SetNumberDOFs( dofs );
    EXPECT_EQ( static_cast<size_t>( std::min<int>( dofs, 12 ) ), xform.VariableParamVectorDim() ) << dofs;
  }
}

TEST( AffineXform, SingularMatrices )
{
  // A zero scale composed without a cached inverse is accepted; inverses then fail.
  AffineXform flat;
  // A zero scale gives a singular matrix and global scaling 0; composing it succeeds, but any
  // later inversion throws.
  flat.SetParameter( 7, 0 );
  EXPECT_EQ( 0.0, flat.GetGlobalScaling() );
  EXPECT_THROW( flat.MakeInverse(), SingularMatrix );
  EXPECT_THROW( flat.GetInverse(), SingularMatrix );
  EXPECT_THROW( flat.SetMatrix( flat.GetMatrix() ), SingularMatrix );

  // With an inverse cached, composing a singular matrix ends the operation.
  AffineXform cached = MakeAffine( General );
  // Caching the inverse makes every later change recompute it, so a singular result then raises
  // ExitException with status 1 instead of the matrix exception.
  cached.GetInverse();
  try
  {
    cached.SetParameter( 8, 0 );
    FAIL() << "no exception";
  }
  catch ( const vexa::ExitException& e )
  {
    EXPECT_EQ( 1, e.ExitStatus() );
    EXPECT_STREQ( "vexa::ExitException", e.what() );
  }
  EXPECT_EQ( 0.0, cached.GetParameter( 8 ) ); // the value reached before the failure stays

  // Products with a singular factor.
  struct Case
  {
    const char* name;
    void ( *combine )( AffineXform&, const AffineXform& );
  };
  for ( const Case c : { Case{ "Concat", []( AffineXform&x, const AffineXform&y ) { x.Concat( y ); } },
                         Case{ "Insert", []( AffineXform&x, const AffineXform&y ) { x.Insert( y ); } } } )
  {
    AffineXform xform = MakeAffine( General );
    EXPECT_THROW( c.combine( xform, flat ), vexa::ExitException ) << c.name;
  }
}
