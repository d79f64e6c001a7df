#include "io/ITKTransformFileIO.h"

#include "base/AffineXform.h"
#include "base/OrientedBSplineXform.h"
#include "system/Console.h"

#include "support/ITKFixtures.h"
#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;

const std::string Header = "#Insight Transform File V1.0\n";
const std::string Affine = "Transform: AffineTransform_double_3_3\n";
const std::string AffineParameters = "Parameters: 2 0 0 0 3 0 0 0 4 1 2 3\n";

class ITKTransformFileIOTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // The sequence read from a file of this content, and what was written to
  // StdErr meanwhile.
  std::vector<Xform::SmartConstPtr> Read( const std::string& content, std::string& errors ) const
  {
    const std::string path = this->WritePlain( "file.tfm", content );
    Console::Capture capture( StdErr );
    const std::vector<Xform::SmartConstPtr> sequence = ITKTransformFileIO::Read( path );
    errors = capture.Text();
    return sequence;
  }
};

XformList
ChainOf( const std::string& path )
{
  XformList chain;
  for ( const Xform::SmartConstPtr& xform : ITKTransformFileIO::Read( path ) )
    chain.Add( xform );
  return chain;
}

TEST_F( ITKTransformFileIOTest, EveryKindMapsAsITKMapsIt )
{
  // Linear kinds in double and float, with centres; a B-spline with a
  // rotated grid; a composite of three; CR LF and CR line ends.
  EXPECT_EQ( 8u * ( 2 * 9 + 2 + 1 + 2 ), vexa::test::ExpectITKFixturesMapped( ".tfm", ChainOf ) );
}

TEST_F( ITKTransformFileIOTest, CompositeComponentsApplyLastListedFirst )
{
  const std::vector<Xform::SmartConstPtr> sequence =
    ITKTransformFileIO::Read( vexa::test::ITKFixturePath( "composite_double.tfm" ) );
  ASSERT_EQ( 3u, sequence.size() );
  // Listed: affine, B-spline, Euler.
  EXPECT_TRUE( dynamic_cast<const AffineXform*>( sequence[0].GetConstPtr() ) );
  EXPECT_TRUE( dynamic_cast<const OrientedBSplineXform*>( sequence[1].GetConstPtr() ) );
  EXPECT_TRUE( dynamic_cast<const AffineXform*>( sequence[2].GetConstPtr() ) );
  // The Euler rotation is nearly the identity, the affine one scales.
  EXPECT_NEAR( 1.0, sequence[0]->GetJacobianDeterminant( MakePoint( 0, 0, 0 ) ), 1e-9 );
  EXPECT_LT( 1.1, sequence[2]->GetJacobianDeterminant( MakePoint( 0, 0, 0 ) ) );
  for ( const auto& xform : sequence )
    EXPECT_EQ( "LPS", xform->GetMetaInfo( "SPACE" ) );
}

TEST_F( ITKTransformFileIOTest, ReadsTheShapesThatWritersProduce )
{
  const struct
  {
    const char* what;
    std::string content;
  } cases[] = {
    { "ITK's own", Header + "#Transform 0\n" + Affine + AffineParameters + "FixedParameters: 0 0 0\n" },
    { "no fixed parameters", Header + "#Transform 0\n" + Affine + AffineParameters },
    { "blank lines and indentation", Header + "\n# Transform 0\n  " + Affine + "\n\t" + AffineParameters + "\n" },
    { "wrapped numbers", Header + Affine + "Parameters: 2 0 0\n0 3 0\n 0 0 4\n1 2 3\nFixedParameters:\n0 0 0\n" },
    { "fixed parameters first", Header + Affine + "FixedParameters: 0 0 0\n" + AffineParameters },
    { "no final line end", Header + Affine + "Parameters: 2 0 0 0 3 0 0 0 4 1 2 3" },
    { "CR LF", "#Insight Transform File V1.0\r\nTransform: AffineTransform_double_3_3\r\n"
               "Parameters: 2 0 0 0 3 0 0 0 4 1 2 3\r\n" },
    { "CR", "#Insight Transform File V1.0\rTransform: AffineTransform_double_3_3\rParameters: 2 0 0 0 3 0 0 0 4 1 2 3\r" },
  };
  for ( const auto& c : cases )
  {
    std::string errors;
    const std::vector<Xform::SmartConstPtr> sequence = this->Read( c.content, errors );
    ASSERT_EQ( 1u, sequence.size() ) << c.what << ": " << errors;
    ExpectPointNear( MakePoint( 3, 5, 7 ), sequence[0]->Apply( MakePoint( 1, 1, 1 ) ), 1e-12 );
  }
}

TEST_F( ITKTransformFileIOTest, RefusesWhatItCannotReadNamingTheItem )
{
  const std::string twoAffines =
    Header + "#Transform 0\n" + Affine + AffineParameters + "#Transform 1\n" + Affine + AffineParameters;
  const struct
  {
    std::string content;
    std::string message;
  } cases[] = {
    { "", "the first line is not '#Insight Transform File V1.0'" },
    { Header, "the file holds no transform" },
    { twoAffines, "the file holds 2 transforms that are not the components of a CompositeTransform" },
    { Header + "Transform: CompositeTransform_double_3\n", "CompositeTransform_double_3 has no components" },
    { Header + "Transform: CompositeTransform_double_3\nTransform: CompositeTransform_double_3\n" + Affine + AffineParameters,
      "line 3: a CompositeTransform_double_3 inside a composite is not read" },
    { Header + "Transform: BSplineTransform_double_3_3_2\nParameters: 0\n",
      "line 2: unsupported transform type 'BSplineTransform_double_3_3_2' (only 3D transforms of double or float are "
      "read)" },
    { Header + "Transform: CenteredRigid2DTransform_double_2_2\nParameters: 0\n",
      "line 2: unsupported transform type 'CenteredRigid2DTransform_double_2_2' (only 3D transforms of double or float "
      "are read)" },
    { Header + "Transform: QuaternionRigidTransform_double_3_3\nParameters: 0 0 0 1 0 0 0\n",
      "line 2: unsupported transform type 'QuaternionRigidTransform_double_3_3'" },
    { Header + Affine, "line 2: AffineTransform_double_3_3 needs 12 parameters, but has 0" },
    { Header + Affine + "Parameters: 1 0 0 0 1 0 0 0 1 1 2\n",
      "line 2: AffineTransform_double_3_3 needs 12 parameters, but has 11" },
    { Header + Affine + "Parameters: 1 0 0 0 one 0 0 0 1 1 2 3\n", "line 3: 'one' is not a number" },
    { Header + Affine + "Parameters: 1 0 0 0 nan 0 0 0 1 1 2 3\n",
      "line 2: AffineTransform_double_3_3 has a parameter that is not a finite number" },
    { Header + Affine + AffineParameters + "Parameters: 1\n", "line 4: a second 'Parameters' for AffineTransform_double_3_3" },
    { Header + "Parameters: 1\n", "line 2: 'Parameters' before any 'Transform'" },
    { Header + Affine + AffineParameters + "Offset: 1 2 3\n", "line 4: unknown key 'Offset'" },
    { Header + Affine + AffineParameters + "FixedParameters: 10 20\n",
      "line 2: AffineTransform_double_3_3 cannot have 2 fixed parameters" },
    { Header + "1 2 3\n", "line 2: unexpected text '1 2 3'" },
    { Header + Affine + "Parameters: 0 0 0 0 0 0 0 0 0 1 2 3\n", "line 2: AffineTransform_double_3_3 has a singular matrix" },
    { Header + "Transform: BSplineTransform_double_3_3\nParameters: 0\nFixedParameters: 4 4 4\n",
      "line 2: BSplineTransform_double_3_3 needs 18 fixed parameters (grid size, origin, spacing, direction), but has 3" },
  };
  for ( const auto& c : cases )
  {
    std::string errors;
    EXPECT_TRUE( this->Read( c.content, errors ).empty() ) << c.message;
    EXPECT_EQ( "ERROR: " + this->PathOf( "file.tfm" ) + ": " + c.message + "\n", errors );
  }
}

TEST_F( ITKTransformFileIOTest, MissingFileIsReported )
{
  Console::Capture capture( StdErr );
  EXPECT_TRUE( ITKTransformFileIO::Read( this->PathOf( "missing.tfm" ) ).empty() );
  EXPECT_EQ( "ERROR: " + this->PathOf( "missing.tfm" ) + ": cannot be opened\n", capture.Text() );
}

} // namespace
