#include "io/ITKTransformFactory.h"

#include "base/AffineXform.h"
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
    { "VersorRigid3DTransform_float_3_3", { 0, 0, 0, 0, 0, 0 }, {} },
    { "ScaleVersor3DTransform_double_3_3", { 0, 0, 0, 0, 0, 0, 1, 1, 1 }, centre },
    { "TranslationTransform_double_3_3", { 0, 0, 0 }, {} },
    { "ScaleTransform_double_3_3", { 1, 1, 1 }, centre },
    { "BSplineTransform_double_3_3",
      std::vector<double>( 3 * 64, 0.0 ),
      { 4, 4, 4, -10, -10, -10, 10, 10, 10, 1, 0, 0, 0, 1, 0, 0, 0, 1 } },
  };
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
  EXPECT_TRUE( dynamic_cast<AffineXform*>( ITKTransformFactory::Make( "ScaleTransform_double_3_3", { 2, 2, 2 }, {} ).GetPtr() ) );
  EXPECT_TRUE( dynamic_cast<OrientedBSplineXform*>(
    ITKTransformFactory::Make( "BSplineTransform_float_3_3", std::vector<double>( 3 * 64, 0.5 ),
                               { 4, 4, 4, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1 } )
      .GetPtr() ) );
}

TEST( ITKTransformFactory, VersorOfLengthOneOrMoreIsScaledBelowOneAsITKDoes )
{
  // A vector part of length 2 along z becomes (almost) the unit quaternion
  // (0, 0, 1, 0): a half turn about z.
  const Xform::SmartPtr xform = ITKTransformFactory::Make( "VersorRigid3DTransform_double_3_3", { 0, 0, 2, 0, 0, 0 }, {} );
  ExpectPointNear( MakePoint( -1, -2, 3 ), xform->Apply( MakePoint( 1, 2, 3 ) ), 1e-4 );
}

TEST( ITKTransformFactory, FloatParametersAreRoundedToFloat )
{
  const Xform::SmartPtr xform = ITKTransformFactory::Make( "TranslationTransform_float_3_3", { 0.1, 0.2, 0.3 }, {} );
  const auto moved = xform->Apply( MakePoint( 0, 0, 0 ) );
  EXPECT_EQ( static_cast<double>( 0.1f ), moved[0] );
  EXPECT_NE( 0.1, moved[0] );
}

TEST( ITKTransformFactory, RefusesWithAMessageNamingTheType )
{
  const std::vector<double> grid = { 4, 4, 4.5, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  const struct
  {
    const char* type;
    std::vector<double> parameters;
    std::vector<double> fixed;
    std::string message;
  } cases[] = {
    { "Rigid3DTransform_double_3_3",
      { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 },
      {},
      "unsupported transform type 'Rigid3DTransform_double_3_3'" },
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
    { "ScaleTransform_double_3_3", { 1, 0, 1 }, {}, "ScaleTransform_double_3_3 has a singular matrix" },
    { "BSplineTransform_double_3_3", std::vector<double>( 3 * 64, 0.0 ), grid,
      "BSplineTransform_double_3_3 has a grid size that is not a whole number of control points" },
    { "BSplineTransform_double_3_3",
      std::vector<double>( 3 * 64 - 1, 0.0 ),
      { 4, 4, 4, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 },
      "BSplineTransform_double_3_3: the grid of 64 control points needs 192 coefficients, but there are 191" },
    { "BSplineTransform_double_3_3",
      std::vector<double>( 3 * 48, 0.0 ),
      { 4, 4, 3, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1 },
      "BSplineTransform_double_3_3: the grid needs at least 4 control points per axis, but has 3" },
  };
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

TEST( ITKTransformFactory, CompositeNamesAreRecognised )
{
  for ( const char* type : { "CompositeTransform_double_3", "CompositeTransform_float_3", "CompositeTransform_double_3_3",
                             "CompositeTransform_float_3_3" } )
    EXPECT_TRUE( ITKTransformFactory::IsComposite( type ) ) << type;
  for ( const char* type : { "CompositeTransform_double_2", "AffineTransform_double_3_3", "" } )
    EXPECT_FALSE( ITKTransformFactory::IsComposite( type ) ) << type;
}

} // namespace
