/*
 * Tests PolynomialXform, which maps v to v plus a polynomial in v minus the centre, with three
 * parameters per monomial. SetCoefficients builds each transformation from its parameters, and two
 * fixtures recur: a full quartic and a rotated quadratic. The tests check forward mapping,
 * Jacobians against closed forms and finite differences, and the inverse against the forward map.
 * They also cover the global affine matrix and scaling, the exceptions for unsupported degrees and
 * singular linear parts, and copies that change independently.
 */
#include "base/PolynomialXform.h"

#include "base/PolynomialHelper.h"

#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>

using vexa::FixedSquareMatrix;
using vexa::Matrix3x3;
using vexa::Matrix4x4;
using vexa::PolynomialHelper;
using vexa::PolynomialXform;

using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;
using vexa::test::NumericJacobian;

using Point = vexa::test::Point3;
using SingularMatrixException = FixedSquareMatrix<4, double>::SingularMatrixException;

namespace
{

// Parameters 3m to 3m + 2 hold the x, y and z outputs of monomial m. Monomial 1, the x term in the
// tests below, uses parameters 3 to 5.
void
SetCoefficients( PolynomialXform& xform, const size_t monomial, const Point& coefficients )
{
  for ( int k = 0; k < 3; ++k )
    xform.SetParameter( 3 * monomial + k, coefficients[k] );
}

// Element-wise comparison that reports the failing row and column.
void
ExpectNearMatrix( const Matrix3x3<double>& actual, const Matrix3x3<double>& expected, const double tolerance )
{
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      EXPECT_NEAR( actual[r][c], expected[r][c], tolerance ) << r << "," << c;
}

// Degree 4 with every coefficient set, invertible on [-40, 40]³.
PolynomialXform
MakeQuartic()
{
  return vexa::test::MakeQuartic( MakePoint( 5, -3, 2 ), 40 );
}

// Degree 2 whose linear part is a 35-degree rotation about z (plus a tilt about x), with mild
// quadratic terms. Its Jacobian is far from symmetric.
PolynomialXform
MakeRotatedQuadratic()
{
  PolynomialXform xform( 2 );
  const double a = 35.0 * M_PI / 180.0, b = 10.0 * M_PI / 180.0;
  // Rows are the images of x, y, z (row-vector convention), minus the identity.
  const double rotation[3][3] = { { std::cos( a ), std::sin( a ) * std::cos( b ), std::sin( a ) * std::sin( b ) },
                                  { -std::sin( a ), std::cos( a ) * std::cos( b ), std::cos( a ) * std::sin( b ) },
                                  { 0, -std::sin( b ), std::cos( b ) } };
  SetCoefficients( xform, 0, MakePoint( 4, -2, 1 ) );
  // Each linear coefficient is the rotation minus the identity, because the polynomial is added to
  // v. Entry (0, 0), for example, is cos 35° - 1 ≈ -0.181, so the linear part becomes the rotation
  // itself.
  for ( int r = 0; r < 3; ++r )
    SetCoefficients( xform, 1 + r,
                     MakePoint( rotation[r][0] - ( r == 0 ), rotation[r][1] - ( r == 1 ), rotation[r][2] - ( r == 2 ) ) );
  SetCoefficients( xform, 4, MakePoint( 0.002, -0.001, 0.0015 ) ); // x²
  SetCoefficients( xform, 8, MakePoint( -0.001, 0.002, 0.001 ) );  // yz
  SetCoefficients( xform, 9, MakePoint( 0.0005, 0.001, -0.002 ) ); // z²
  // A centre away from the origin, so the polynomial is evaluated at v - (10, 20, -5) and not at
  // v.
  xform.SetCenter( MakePoint( 10, 20, -5 ) );
  return xform;
}

} // namespace

TEST( PolynomialXformTest, DegreesAndParameterCounts )
{
  const size_t monomials[] = { 1, 4, 10, 20, 35 };
  for ( unsigned char degree = 0; degree <= 4; ++degree )
  {
    const PolynomialXform xform( degree );
    EXPECT_EQ( xform.Degree(), degree );
    EXPECT_EQ( xform.NumberOfMonomials(), monomials[degree] );
    EXPECT_EQ( xform.ParamVectorDim(), 3 * monomials[degree] );
    // A new transformation reports SPACE as RAS.
    EXPECT_EQ( xform.GetMetaInfo( "SPACE" ), "RAS" );
    // All-zero coefficients are the identity.
    ExpectPointNear( MakePoint( 3, -4, 5 ), xform.Apply( MakePoint( 3, -4, 5 ) ), 0.0 );
  }

  // Stored in an unsigned char, as the constructor's degree is here: 5 is the first degree
  // refused, and 255 the largest such a value holds.
  for ( const unsigned char degree : { 5, 255 } )
  {
    try
    {
      PolynomialXform xform( degree );
      FAIL() << "degree " << int( degree ) << " accepted";
    }
    catch ( const PolynomialHelper::DegreeUnsupported& ex )
    {
      EXPECT_STREQ( ex.what(), "Supported degrees are 0 through 4" );
    }
  }
}

TEST( PolynomialXformTest, TranslationOfDegreeZero )
{
  PolynomialXform xform( 0 );
  SetCoefficients( xform, 0, MakePoint( 1, 2, 3 ) );
  // Degree 0 has only the constant term, so every point moves by (1, 2, 3).
  ExpectPointNear( MakePoint( 11, 22, 33 ), xform.Apply( MakePoint( 10, 20, 30 ) ), 0.0 );
  ExpectNearMatrix( xform.GetJacobian( MakePoint( 7, 8, 9 ) ), Matrix3x3<double>::Identity(), 0.0 );
  ExpectNearMatrix( xform.GetLinearMatrix(), Matrix3x3<double>::Identity(), 0.0 );

  const Matrix4x4<double> affine = xform.GetGlobalAffineMatrix();
  for ( int r = 0; r < 4; ++r )
    for ( int c = 0; c < 4; ++c )
      EXPECT_EQ( affine[r][c], r == 3 && c < 3 ? c + 1.0 : r == c ? 1.0 : 0.0 ) << r << "," << c;
  EXPECT_EQ( xform.GetGlobalScaling(), 1.0 );
}

TEST( PolynomialXformTest, LinearPartActsAboutTheCentre )
{
  PolynomialXform xform( 1 );
  SetCoefficients( xform, 1, MakePoint( 1, 0, 0 ) );
  // Coefficient 1 on x about centre 10 gives x' = x + (x - 10) = 2x - 10. So 10 stays fixed and 11
  // goes to 12, while y and z keep their values.
  xform.SetCenter( MakePoint( 10, 0, 0 ) );
  ExpectPointNear( MakePoint( 10, 5, 5 ), xform.Apply( MakePoint( 10, 5, 5 ) ), 0.0 );
  ExpectPointNear( MakePoint( 12, 0, 0 ), xform.Apply( MakePoint( 11, 0, 0 ) ), 0.0 );
  // Here 2 equals the determinant of the linear part diag(2, 1, 1).
  EXPECT_EQ( xform.GetGlobalScaling(), 2.0 );

  // The global affine matrix maps like the transformation itself.
  for ( const Point& v : { MakePoint( 10, 5, 5 ), MakePoint( 11, 0, 0 ), MakePoint( -3, 7, 2 ) } )
  {
    Point mapped = v;
    // A row point times the 4x4 matrix, as in the row-vector layout above.
    mapped *= xform.GetGlobalAffineMatrix();
    ExpectPointNear( xform.Apply( v ), mapped, 1e-12 );
  }
}

TEST( PolynomialXformTest, JacobianOfQuarticMonomials )
{
  struct Case
  {
    size_t monomial;
    Point coefficients;
    Point d;
    int row, column;
    double expected;
  };
  const Case cases[] = {
    { 30, MakePoint( 0, 1, 0 ), MakePoint( 0, 1, 0 ), 1, 1, 5.0 },  // y⁴ in output y: 1 + 4y³
    { 30, MakePoint( 0, 1, 0 ), MakePoint( 0, 1, 0 ), 2, 1, 0.0 },  // ... no z derivative
    { 34, MakePoint( 0, 0, 1 ), MakePoint( 0, 0, 2 ), 2, 2, 33.0 }, // z⁴ in output z: 1 + 4·8
  };
  for ( const Case& c : cases )
  {
    PolynomialXform xform( 4 );
    SetCoefficients( xform, c.monomial, c.coefficients );
    xform.SetCenter( MakePoint( 1, 2, 3 ) );
    // The monomial's derivative is taken at the offset d from the centre and added to the
    // identity. So y⁴ at offset y = 1 gives 1 + 4·1³, and z⁴ at z = 2 gives 1 + 4·2³.
    EXPECT_EQ( xform.GetJacobian( xform.Center() + c.d )[c.row][c.column], c.expected ) << c.monomial;
  }
}

TEST( PolynomialXformTest, JacobianMatchesFiniteDifferences )
{
  for ( const PolynomialXform& xform : { MakeQuartic(), MakeRotatedQuadratic() } )
    for ( const Point& v : { MakePoint( 0, 0, 0 ), MakePoint( 23, -31, 12 ), MakePoint( -38, 17, 35 ) } )
    {
      const Matrix3x3<double> jacobian = xform.GetJacobian( v );
      // Central differences with step 1e-5 agree within 1e-7. The determinant must also match the
      // determinant of the returned matrix.
      ExpectNearMatrix( jacobian, NumericJacobian( xform, v, 1e-5 ), 1e-7 );
      EXPECT_NEAR( xform.GetJacobianDeterminant( v ), jacobian.Determinant(), 1e-15 );
    }
}

TEST( PolynomialXformTest, InverseOfARotatedQuadratic )
{
  // The Newton step must use the transposed Jacobian: with J itself it points the wrong way here.
  const PolynomialXform xform = MakeRotatedQuadratic();
  // 5·3·3 = 45 points spread over the cube [-40, 40]³ where the fixtures are meant to be
  // invertible.
  for ( const double x : { -40.0, -15.0, 0.0, 22.0, 40.0 } )
    for ( const double y : { -40.0, 5.0, 40.0 } )
      for ( const double z : { -40.0, -3.0, 40.0 } )
      {
        const Point p = MakePoint( x, y, z );
        const Point target = xform.Apply( p );
        Point u;
        ASSERT_TRUE( xform.ApplyInverse( target, u, 1e-7 ) ) << x << " " << y << " " << z;
        // The residual is held to the requested 1e-7, and the recovered point to the looser 1e-6.
        EXPECT_LE( ( xform.Apply( u ) - target ).RootSumOfSquares(), 1e-7 );
        ExpectPointNear( p, u, 1e-6 );
      }
}

TEST( PolynomialXformTest, InverseOfAQuartic )
{
  const PolynomialXform xform = MakeQuartic();
  for ( const Point& p : { MakePoint( 0, 0, 0 ), MakePoint( 23, -31, 12 ), MakePoint( -38, 17, 35 ), MakePoint( 40, 40, -40 ) } )
  {
    Point u;
    ASSERT_TRUE( xform.ApplyInverse( xform.Apply( p ), u, 1e-6 ) );
    ExpectPointNear( p, u, 1e-5 );
  }
}

TEST( PolynomialXformTest, SingularLinearPartThrowsFromTheInverse )
{
  PolynomialXform xform( 1 );
  // Monomial 3 is z, so with centre 0, z' = z - z = 0 for every z.
  SetCoefficients( xform, 3, MakePoint( 0, 0, -1 ) ); // z no longer contributes: L has a zero row
  Point u;
  // ApplyInverse lets the SingularMatrixException through, while PrepareInverse below reports
  // NoInverse with a message.
  EXPECT_THROW( xform.ApplyInverse( MakePoint( 1, 2, 3 ), u, 1e-6 ), SingularMatrixException );
  // Zero, matching the singular linear part.
  EXPECT_EQ( xform.GetGlobalScaling(), 0.0 );
  try
  {
    xform.PrepareInverse();
    ADD_FAILURE() << "no exception";
  }
  catch ( const vexa::Xform::NoInverse& e )
  {
    EXPECT_STREQ( "its polynomial's global affine part is singular, so it cannot be applied inversely", e.what() );
  }

  // Forward it still maps: u = v + P(v) with P(v) = (0, 0, -z).
  EXPECT_EQ( MakePoint( 1, 2, 0 ), xform.Apply( MakePoint( 1, 2, 3 ) ) );
}

TEST( PolynomialXformTest, InverseFollowsParameterChanges )
{
  // The start of the inverse comes from the affine part as it is now, after
  // changes through the object itself; a copy keeps the parameters it was
  // made with, whatever happens to its source later.
  PolynomialXform xform( 1 );
  SetCoefficients( xform, 3, MakePoint( 0, 0, -1 ) );
  Point u;
  EXPECT_THROW( xform.ApplyInverse( MakePoint( 1, 2, 3 ), u, 1e-6 ), SingularMatrixException );

  // The clone is taken while z is still collapsed, so it must stay singular after the source
  // changes.
  const PolynomialXform::SmartPtr singular( xform.CloneVirtual() );
  // z' = 2z, so the target z = 6 maps back to 3.
  SetCoefficients( xform, 3, MakePoint( 0, 0, 1 ) ); // z doubled
  xform.PrepareInverse();
  ASSERT_TRUE( xform.ApplyInverse( MakePoint( 1, 2, 6 ), u, 1e-9 ) );
  ExpectPointNear( MakePoint( 1, 2, 3 ), u, 1e-9 );
  EXPECT_THROW( singular->PrepareInverse(), vexa::Xform::NoInverse );
  EXPECT_THROW( singular->ApplyInverse( MakePoint( 1, 2, 6 ), u, 1e-9 ), SingularMatrixException );

  const PolynomialXform::SmartPtr copy( xform.CloneVirtual() );
  // z' = z + (z - 1) = 2z - 1, so the target z = 5 maps back to 3 for the copy only.
  copy->SetCenter( MakePoint( 0, 0, 1 ) ); // z' = 2z - 1, seen by the copy only
  ASSERT_TRUE( copy->ApplyInverse( MakePoint( 1, 2, 5 ), u, 1e-9 ) );
  ExpectPointNear( MakePoint( 1, 2, 3 ), u, 1e-9 );
  ASSERT_TRUE( xform.ApplyInverse( MakePoint( 1, 2, 6 ), u, 1e-9 ) );
  ExpectPointNear( MakePoint( 1, 2, 3 ), u, 1e-9 );
}

TEST( PolynomialXformTest, CopiesOwnTheirParameters )
{
  PolynomialXform xform = MakeRotatedQuadratic();
  // The copies report SPACE as RAS although the source was set to LPS, while the image-path key
  // carries over as set.
  xform.SetMetaInfo( "SPACE", "LPS" );
  xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );
  const Point p = MakePoint( 3, 4, 5 );
  const Point mapped = xform.Apply( p );
  const double first = xform.GetParameter( 0 );

  const PolynomialXform::SmartPtr clone( xform.CloneVirtual() );
  // Starts as degree 4 and must report degree 2 and 10 monomials after assignment.
  PolynomialXform assigned( 4 );
  assigned = xform;
  PolynomialXform constructed( xform );
  for ( const PolynomialXform* copy : { clone.GetConstPtr(), static_cast<const PolynomialXform*>( &assigned ),
                                        static_cast<const PolynomialXform*>( &constructed ) } )
  {
    EXPECT_EQ( copy->Degree(), 2 );
    EXPECT_EQ( copy->NumberOfMonomials(), 10u );
    EXPECT_EQ( copy->Center(), xform.Center() );
    EXPECT_EQ( copy->GetMetaInfo( "SPACE" ), "RAS" );
    EXPECT_EQ( copy->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ), "fixed.nii" );
    EXPECT_EQ( copy->Apply( p ), mapped );
  }

  // A change through the source, and one through a copy, reach no other copy.
  xform.SetParameter( 0, first + 100.0 );
  clone->SetParameter( 1, 50.0 );
  EXPECT_EQ( xform.GetParameter( 0 ), first + 100.0 );
  // A freshly built quadratic gives the value parameter 1 must still have in the source after the
  // clone changed its own.
  EXPECT_EQ( xform.GetParameter( 1 ), MakeRotatedQuadratic().GetParameter( 1 ) );
  for ( const PolynomialXform* copy : { clone.GetConstPtr(), static_cast<const PolynomialXform*>( &assigned ),
                                        static_cast<const PolynomialXform*>( &constructed ) } )
    EXPECT_EQ( copy->GetParameter( 0 ), first );
  EXPECT_EQ( assigned.Apply( p ), mapped );
  EXPECT_EQ( constructed.Apply( p ), mapped );
}
