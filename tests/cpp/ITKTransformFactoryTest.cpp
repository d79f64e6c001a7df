/*
 * Tests ITKTransformFactory::Make, which builds a transform from an ITK type name, its parameters
 * and its fixed parameters, with no file involved. Identity cases show that each listed kind maps
 * a point to itself and is tagged LPS. Further tests check which class a kind becomes, how a
 * versor of length one or more and float-typed parameters are treated, and the exact message of
 * each refusal. Refusals arrive as Exception, and what() is compared whole. Separate tests cover
 * the size check that DisplacementFieldValues makes before allocation and which names IsComposite
 * recognises.
 */
#include "io/ITKTransformFactory.h"

#include "base/AffineXform.h"
#include "base/DisplacementFieldXform.h"
#include "base/OrientedBSplineXform.h"
#include "system/Exception.h"

#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;

TEST( ITKTransformFactory, IdentityParametersOfEveryKindMapPointsToThemselves )
{
  // Fixed parameters differ by kind. Three values give a centre; Euler3D and CenteredEuler3D take
  // a fourth value; Translation and CenteredAffine get none, CenteredAffine holding its centre in
  // its parameters. Grids take eighteen: size, origin, spacing and a 3 x 3 direction.
  const std::vector<double> centre = { 5, -6, 7 };
  const struct
  {
    const char* type;
    std::vector<double> parameters;
    std::vector<double> fixed;
  } cases[] = {
    { "AffineTransform_double_3_3", { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, centre },
    { "MatrixOffsetTransformBase_float_3_3", { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, centre },
    { "Euler3DTransform_double_3_3", { 0, 0, 0, 0, 0, 0 }, { 5, -6, 7, 1 } },
    { "Similarity3DTransform_double_3_3", { 0, 0, 0, 0, 0, 0, 1 }, centre },
    { "VersorRigid3DTransform_float_3_3", { 0, 0, 0, 0, 0, 0 }, centre },
    { "ScaleVersor3DTransform_double_3_3", { 0, 0, 0, 0, 0, 0, 1, 1, 1 }, centre },
    { "TranslationTransform_double_3_3", { 0, 0, 0 }, {} },
    { "ScaleTransform_double_3_3", { 1, 1, 1 }, centre },
    { "Rigid3DTransform_double_3_3", { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, centre },
    { "FixedCenterOfRotationAffineTransform_double_3_3", { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7, 8, 9 }, centre },
    { "CenteredAffineTransform_float_3_3", { 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, -6, 7, 0, 0, 0 }, {} },
    { "CenteredEuler3DTransform_double_3_3", { 0, 0, 0, 5, -6, 7, 0, 0, 0 }, { 5, -6, 7, 0 } },
    { "QuaternionRigidTransform_double_3_3", { 0, 0, 0, 1, 0, 0, 0 }, centre },
    { "VersorTransform_double_3_3", { 0, 0, 0 }, centre },
    { "ScaleSkewVersor3DTransform_double_3_3", { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 }, centre },
    { "ComposeScaleSkewVersor3DTransform_float_3_3", { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0 }, centre },
    { "ScaleLogarithmicTransform_double_3_3", { 0, 0, 0 }, centre },
    { "BSplineDeformableTransform_double_3_3",
      std::vector<double>( 3 * 64, 0.0 ),
      { 4, 4, 4, -10, -10, -10, 10, 10, 10, 1, 0, 0, 0, 1, 0, 0, 0, 1 } },
    { "BSplineTransform_double_3_3",
      std::vector<double>( 3 * 64, 0.0 ),
      { 4, 4, 4, -10, -10, -10, 10, 10, 10, 1, 0, 0, 0, 1, 0, 0, 0, 1 } },
    { "DisplacementFieldTransform_float_3_3",
      std::vector<double>( 3 * 8, 0.0 ),
      { 2, 2, 2, 0, 0, 0, 4, 4, 4, 1, 0, 0, 0, 1, 0, 0, 0, 1 } },
  };
  // Each kind with identity parameters must map (3, 4, 5) to itself within 1e-12 and carry the LPS
  // tag. The same point is used for every kind.
  for ( const auto& c : cases )
  {
    const Xform::SmartPtr xform = ITKTransformFactory::Make( c.type, c.parameters, c.fixed );
    ASSERT_TRUE( xform ) << c.type;
    EXPECT_EQ( "LPS", xform->GetMetaInfo( "SPACE" ) ) << c.type;
    ExpectPointNear( MakePoint( 3, 4, 5 ), xform->Apply( MakePoint( 3, 4, 5 ) ), 1e-12 );
  }
}

TEST( ITKTransformFactory, LinearKindsBecomeAffineAndBSplinesOrientedSplines )
{
  // A field of 2 x 1 x 1 voxels along y (the direction's columns are the
  // grid axes), 5 mm apart, displacing by 1 and 3 mm along z.
  const Xform::SmartPtr field = ITKTransformFactory::Make( "DisplacementFieldTransform_double_3_3", { 0, 0, 1, 0, 0, 3 },
                                                           { 2, 1, 1, 0, 0, 0, 5, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1 } );
  ASSERT_TRUE( dynamic_cast<DisplacementFieldXform*>( field.GetPtr() ) );
  // The grid's first axis runs along y with spacing 5, so y = 2.5 lies halfway between voxel 0,
  // displaced (0, 0, 1), and voxel 1, displaced (0, 0, 3). The interpolated shift is (1 + 3) / 2 =
  // 2 along z, giving (0, 2.5, 2).
  ExpectPointNear( MakePoint( 0, 2.5, 2 ), field->Apply( MakePoint( 0, 2.5, 0 ) ), 1e-12 );
  // A linear kind such as ScaleTransform becomes an AffineXform, while a B-spline, even of float
  // type with a rotated direction, becomes an OrientedBSplineXform.
  EXPECT_TRUE(
    dynamic_cast<AffineXform*>( ITKTransformFactory::Make( "ScaleTransform_double_3_3", { 2, 2, 2 }, { 0, 0, 0 } ).GetPtr() ) );
  EXPECT_TRUE( dynamic_cast<OrientedBSplineXform*>(
    ITKTransformFactory::Make( "BSplineTransform_float_3_3", std::vector<double>( 3 * 64, 0.5 ),
                               { 4, 4, 4, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1 } )
      .GetPtr() ) );
}

TEST( ITKTransformFactory, VersorOfLengthOneOrMoreIsScaledBelowOneAsITKDoes )
{
  // A vector part of length 2 along z becomes (almost) the unit quaternion
  // (0, 0, 1, 0): a half turn about z.
  const Xform::SmartPtr xform =
    ITKTransformFactory::Make( "VersorRigid3DTransform_double_3_3", { 0, 0, 2, 0, 0, 0 }, { 0, 0, 0 } );
  // A half turn about z negates x and y, so (1, 2, 3) goes to (-1, -2, 3). The loose tolerance
  // allows for the versor being only almost unit after scaling.
  ExpectPointNear( MakePoint( -1, -2, 3 ), xform->Apply( MakePoint( 1, 2, 3 ) ), 1e-4 );
}

TEST( ITKTransformFactory, FloatParametersAreUsedAsPrintedAsITKsDoubleReaderDoes )
{
  const Xform::SmartPtr xform = ITKTransformFactory::Make( "TranslationTransform_float_3_3", { 0.1, 0.2, 0.3 }, {} );
  const auto moved = xform->Apply( MakePoint( 0, 0, 0 ) );
  // The float type's parameter is used as the double 0.1 it was given, not rounded to the float
  // 0.1f, whose value as a double differs.
  EXPECT_EQ( 0.1, moved[0] );
  EXPECT_NE( static_cast<double>( 0.1f ), moved[0] );
}

TEST( ITKTransformFactory, RefusesWithAMessageNamingTheType )
{
  // A grid whose third size is 4.5, refused for not being a whole number of control points.
  const std::vector<double> grid = { 4, 4, 4.5, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  // Rigid3D's orthogonality tolerance depends on precision: an off-diagonal 1e-9 exceeds the
  // double limit 1e-10, and 1e-4 exceeds the float limit 1e-5. The versor (0.8, 0.8, 0) has length
  // sqrt(1.28), about 1.13, and VersorTransform refuses it.
  const struct
  {
    const char* type;
    std::vector<double> parameters;
    // With a diagonal of three 1e300 entries, the determinant would be 1e900 and overflow, so the
    // matrix is refused as too large. A single 1e300 entry gives the determinant 1e300, which is
    // refused as not invertible in double.
    std::vector<double> fixed;
    std::string message;
  } cases[] = {
    { "ThinPlateR2LogRSplineKernelTransform_double_3_3",
      { 0 },
      {},
      "unsupported transform type 'ThinPlateR2LogRSplineKernelTransform_double_3_3'" },
    // A missing centre would move every point: refused for every kind that
    // has one.
    { "AffineTransform_double_3_3",
      { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 },
      {},
      "AffineTransform_double_3_3 has no centre: its FixedParameters (the centre, which ITK always writes) are missing or "
      "empty" },
    { "Euler3DTransform_float_3_3",
      { 0, 0, 0.2, 0, 0, 0 },
      {},
      "Euler3DTransform_float_3_3 has no centre: its FixedParameters (the centre, which ITK always writes) are missing or "
      "empty" },
    { "ScaleLogarithmicTransform_double_3_3",
      { 0, 0, 0 },
      {},
      "ScaleLogarithmicTransform_double_3_3 has no centre: its FixedParameters (the centre, which ITK always writes) are "
      "missing or empty" },
    { "Rigid3DTransform_double_3_3",
      { 1, 1e-9, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 },
      { 0, 0, 0 },
      "Rigid3DTransform_double_3_3 has a matrix that is not a rotation (not orthogonal within 1e-10)" },
    { "Rigid3DTransform_float_3_3",
      { 1, 1e-4, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 },
      { 0, 0, 0 },
      "Rigid3DTransform_float_3_3 has a matrix that is not a rotation (not orthogonal within 1e-5)" },
    { "VersorTransform_double_3_3",
      { 0.8, 0.8, 0 },
      { 0, 0, 0 },
      "VersorTransform_double_3_3 has a versor longer than 1, which is no rotation" },
    { "CenteredAffineTransform_double_3_3",
      std::vector<double>( 12, 1.0 ),
      {},
      "CenteredAffineTransform_double_3_3 needs 15 parameters, but has 12" },
    { "AffineTransform_double_3_3",
      { 1e300, 0, 0, 0, 1e300, 0, 0, 0, 1e300, 0, 0, 0 },
      { 0, 0, 0 },
      "AffineTransform_double_3_3 has a matrix too large to use (entries up to 1e+300)" },
    { "AffineTransform_double_3_3",
      { 1e300, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 },
      { 0, 0, 0 },
      "AffineTransform_double_3_3 has a matrix that cannot be inverted in double precision (entries up to 1e+300, "
      "determinant 1e+300)" },
    { "AffineTransform_double_3",
      {},
      {},
      "unsupported transform type 'AffineTransform_double_3' (only 3D transforms of double or float are read)" },
    { "CompositeTransform_double_3",
      {},
      {},
      "unsupported transform type 'CompositeTransform_double_3' (only 3D transforms of double or float are read)" },
    { "TranslationTransform_double_3_3",
      { 1, 2, 3 },
      { 0, 0, 0 },
      "TranslationTransform_double_3_3 cannot have 3 fixed parameters" },
    { "Euler3DTransform_double_3_3",
      { 0, 0, 0, 1, 2, 3 },
      { 0, 0, 0, 0, 0 },
      "Euler3DTransform_double_3_3 cannot have 5 fixed parameters" },
    { "ScaleTransform_double_3_3",
      { 1, 1, 1 },
      { 0, HUGE_VAL, 0 },
      "ScaleTransform_double_3_3 has a fixed parameter that is not a finite number" },
    { "ScaleTransform_double_3_3",
      { 1, 0, 1 },
      { 0, 0, 0 },
      "ScaleTransform_double_3_3 has a singular matrix (determinant 0): it maps space onto a plane, and no inverse exists" },
    { "BSplineTransform_double_3_3", std::vector<double>( 3 * 64, 0.0 ), grid,
      "BSplineTransform_double_3_3 has a grid size that is not a whole number of control points" },
    { "BSplineTransform_double_3_3",
      std::vector<double>( 3 * 64 - 1, 0.0 ),
      { 4, 4, 4, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 },
      "BSplineTransform_double_3_3: the grid of 64 control points needs 192 coefficients, but there are 191" },
    { "BSplineTransform_double_3_3",
      std::vector<double>( 3 * 64, 0.0 ),
      { 4, 4, 4, 0, 0, 0, 1e-300, 1e-300, 1e-300, 1e-300, 0, 0, 0, 1e-300, 0, 0, 0, 1e-300 },
      "BSplineTransform_double_3_3: its grid spacing and direction give no invertible map from space to the grid" },
    { "BSplineTransform_double_3_3",
      std::vector<double>( 3 * 48, 0.0 ),
      { 4, 4, 3, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 },
      "BSplineTransform_double_3_3: the grid needs at least 4 control points per axis, but has 3" },
  };
  // A case fails if Make returns instead of throwing. Otherwise what() must equal the message
  // exactly, and an exception of another type escapes the loop and fails the test.
  for ( const auto& c : cases )
  {
    try
    {
      ITKTransformFactory::Make( c.type, c.parameters, c.fixed );
      ADD_FAILURE() << "no exception: " << c.message;
    }
    catch ( const Exception& ex )
    {
      EXPECT_EQ( c.message, ex.what() );
    }
  }
}

TEST( ITKTransformFactory, DisplacementFieldValuesComeFromTheCheckedGrid )
{
  const std::vector<double> grid = { 2, 3, 4, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  // A 2 x 3 x 4 grid has 24 voxels with three components each, giving 72 values in either
  // precision. A B-spline name gives 0 because it is no displacement field.
  EXPECT_EQ( 72u, ITKTransformFactory::DisplacementFieldValues( "DisplacementFieldTransform_double_3_3", grid ) );
  EXPECT_EQ( 72u, ITKTransformFactory::DisplacementFieldValues( "DisplacementFieldTransform_float_3_3", grid ) );
  EXPECT_EQ( 0u, ITKTransformFactory::DisplacementFieldValues( "BSplineTransform_double_3_3", grid ) );
  // A grid too large to address is refused before anything is allocated.
  const std::vector<double> huge = { 1e6, 1e6, 1e6, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  // 1e6 voxels on each axis is 1e18 in all. The call must throw instead of returning a count.
  try
  {
    ITKTransformFactory::DisplacementFieldValues( "DisplacementFieldTransform_float_3_3", huge );
    ADD_FAILURE() << "no exception";
  }
  catch ( const Exception& ex )
  {
    EXPECT_EQ( std::string( "DisplacementFieldTransform_float_3_3: the field of 1000000 x 1000000 x 1000000 voxels is too "
                            "large to address" ),
               ex.what() );
  }
}

TEST( ITKTransformFactory, CompositeNamesAreRecognised )
{
  // Composite names ending in one or two 3s are recognised in both precisions. A 2D composite, a
  // non-composite type and the empty name are not.
  for ( const char* type : { "CompositeTransform_double_3", "CompositeTransform_float_3", "CompositeTransform_double_3_3",
                             "CompositeTransform_float_3_3" } )
    EXPECT_TRUE( ITKTransformFactory::IsComposite( type ) ) << type;
  for ( const char* type : { "CompositeTransform_double_2", "AffineTransform_double_3_3", "" } )
    EXPECT_FALSE( ITKTransformFactory::IsComposite( type ) ) << type;
}

} // namespace
