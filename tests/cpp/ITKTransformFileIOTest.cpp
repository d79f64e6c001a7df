/*
 * Tests ITKTransformFileIO, which reads ITK's text transform files (a version header, then
 * Transform, Parameters and FixedParameters entries) into a sequence of transforms. Content is
 * written to a scratch file and read through ReadOrReason. That helper turns a ReadError into its
 * reason after checking that the error's path, position and Why agree with the reason text. The
 * tests compare the fixtures with ITK's mapping and check composite order, accepted layouts, exact
 * refusal messages, and numbers split at the reader's megabyte chunks. They also cover picking the
 * k-th of a list of transforms, reading numbers under a decimal-comma locale, and a missing file.
 */
#include "io/ITKTransformFileIO.h"

#include "base/AffineXform.h"
#include "base/OrientedBSplineXform.h"
#include "io/files/ReadError.h"

#include "support/ITKFixtures.h"
#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;

const std::string Header = "#Insight Transform File V1.0\n";
const std::string Affine = "Transform: AffineTransform_double_3_3\n";
// The same twelve values as a scaling by 2, 3, 4 and a shift by 1, 2, 3. With the zero centre, (1,
// 1, 1) maps to (3, 5, 7).
const std::string AffineParameters = "Parameters: 2 0 0 0 3 0 0 0 4 1 2 3\n";
const std::string Centre = "FixedParameters: 0 0 0\n";

class ITKTransformFileIOTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // The sequence read from a file of this content (empty when it fails),
  // and the reason of the ReadError for the file, if one was thrown.
  std::vector<Xform::SmartConstPtr> Read( const std::string& content, std::string& errors ) const
  {
    const std::string path = this->WritePlain( "file.tfm", content );
    return ReadOrReason( path, 0, errors );
  }

  // The reason names the line of the item, if any, as its position: a
  // reason "<path>: line N: ..." has the position "line N".
  static std::vector<Xform::SmartConstPtr> ReadOrReason( const std::string& path, const size_t pick, std::string& errors )
  {
    errors.clear();
    try
    {
      return ITKTransformFileIO::Read( path, pick );
    }
    catch ( const ReadError& ex )
    {
      EXPECT_EQ( path, ex.Path() );
      // Every read in these tests must leave ReachedFrom empty.
      EXPECT_TRUE( ex.ReachedFrom().empty() );
      errors = ex.Reason();
      const std::string afterPath = errors.substr( path.size() + 2 );
      const bool lined = !afterPath.compare( 0, 5, "line " );
      EXPECT_EQ( lined ? afterPath.substr( 0, afterPath.find( ':' ) ) : std::string(), ex.Position() ) << errors;
      EXPECT_EQ( 0u, ex.Why().find( lined ? afterPath.substr( afterPath.find( ':' ) + 2, 20 ) : afterPath.substr( 0, 20 ) ) );
    }
    return std::vector<Xform::SmartConstPtr>();
  }
};

// Adds the transforms to the chain in the order Read returns them.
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
  // rotated grid; a composite of three; CR LF and CR line ends; eleven older
  // linear kinds and the older B-spline in double and float.
  EXPECT_EQ( 8u * ( 2 * 9 + 2 + 1 + 2 + 2 * 11 + 2 ), vexa::test::ExpectITKFixturesMapped( ".tfm", ChainOf ) );
}

TEST_F( ITKTransformFileIOTest, CompositeComponentsApplyLastListedFirst )
{
  const std::vector<Xform::SmartConstPtr> sequence =
    ITKTransformFileIO::Read( vexa::test::ITKFixturePath( "composite_double.tfm" ) );
  // The sequence reverses the listing: the Euler comes first and the affine last, as the two
  // Jacobian checks show. The Euler rotation too becomes an AffineXform.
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
  // The layouts cover a comment with a space after '#', indentation, numbers wrapped over lines or
  // starting on the line after their key, either key order, CR LF and bare CR line ends, and
  // numbers with signs, exponents, or a point before or after the digits.
  const struct
  {
    const char* what;
    std::string content;
  } cases[] = {
    { "ITK's own", Header + "#Transform 0\n" + Affine + AffineParameters + Centre },
    { "blank lines and indentation", Header + "\n# Transform 0\n  " + Affine + "\n\t" + AffineParameters + "\n" + Centre },
    { "wrapped numbers", Header + Affine + "Parameters: 2 0 0\n0 3 0\n 0 0 4\n1 2 3\nFixedParameters:\n0 0 0\n" },
    { "fixed parameters first", Header + Affine + Centre + AffineParameters },
    { "no final line end", Header + Affine + Centre + "Parameters: 2 0 0 0 3 0 0 0 4 1 2 3" },
    { "CR LF", "#Insight Transform File V1.0\r\nTransform: AffineTransform_double_3_3\r\n"
               "Parameters: 2 0 0 0 3 0 0 0 4 1 2 3\r\nFixedParameters: 0 0 0\r\n" },
    { "CR", "#Insight Transform File V1.0\rTransform: AffineTransform_double_3_3\rParameters: 2 0 0 0 3 0 0 0 4 1 2 3\r"
            "FixedParameters: 0 0 0" },
    { "other ways of writing numbers", Header + Affine + "Parameters: 2.0 0e0 -0 +0 3. .0 0 0 4 1 2E0 +3\n" + Centre },
  };
  // Each layout must yield exactly one transform mapping (1, 1, 1) to (3, 5, 7).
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
  // Only the second affine is followed by Centre, yet the list message is what is reported for the
  // first case using this.
  const std::string twoAffines =
    Header + "#Transform 0\n" + Affine + AffineParameters + "#Transform 1\n" + Affine + AffineParameters;
  const struct
  {
    std::string content;
    std::string message;
  } cases[] = {
    { "", "the first line is not '#Insight Transform File V1.0'" },
    { Header, "the file holds no transform" },
    { twoAffines + Centre, "the file holds a list of 2 independent transforms (such as per-volume motion correction writes), "
                           "not a composite: pick one with '" +
                             this->PathOf( "file.tfm" ) + "#k', k from 1 to 2" },
    { Header + "Transform: BSplineDeformableTransform_double_3_3\nParameters: 0\n" + Affine + AffineParameters + Centre,
      "line 4: AffineTransform_double_3_3 after a BSplineDeformableTransform_double_3_3 is its bulk transform (added to the "
      "deformation, as Slicer writes it), which is not read" },
    { Header + "Transform: CompositeTransform_double_3\n", "CompositeTransform_double_3 has no components" },
    { Header + "Transform: CompositeTransform_double_3\nTransform: CompositeTransform_double_3\n" + Affine + AffineParameters +
        Centre,
      "line 3: a CompositeTransform_double_3 inside a composite is not read" },
    { Header + "Transform: BSplineTransform_double_3_3_2\nParameters: 0\n",
      "line 2: unsupported transform type 'BSplineTransform_double_3_3_2' (only 3D transforms of double or float are "
      "read)" },
    { Header + "Transform: CenteredRigid2DTransform_double_2_2\nParameters: 0\n",
      "line 2: unsupported transform type 'CenteredRigid2DTransform_double_2_2' (only 3D transforms of double or float "
      "are read)" },
    { Header + "Transform: DisplacementFieldTransform_double_3_3\nParameters: 0 0 0\nFixedParameters: 1 1 1 0 0 0 1 1 1 1 0 0 0 "
               "1 0 0 0 0\n",
      "line 2: DisplacementFieldTransform_double_3_3: the grid direction matrix is singular" },
    { Header + Affine, "line 2: AffineTransform_double_3_3 needs 12 parameters, but has 0" },
    { Header + Affine + "Parameters: 1 0 0 0 1 0 0 0 1 1 2\n",
      "line 2: AffineTransform_double_3_3 needs 12 parameters, but has 11" },
    { Header + Affine + "Parameters: 1 0 0 0 one 0 0 0 1 1 2 3\n",
      "line 3: 'one' is not a decimal number (in the range of double)" },
    // ITK reads a hexadecimal number otherwise; a decimal comma is no number.
    { Header + Affine + "Parameters: 1 0 0 0 1 0 0 0 1 0x7 2 3\n",
      "line 3: '0x7' is not a decimal number (in the range of double)" },
    { Header + Affine + "Parameters: 1 0 0 0 1 0 0 0 1 1,5 2 3\n",
      "line 3: '1,5' is not a decimal number (in the range of double)" },
    { Header + Affine + "Parameters: 1 0 0 0 1 0 0 0 1 1e400 2 3\n",
      "line 3: '1e400' is not a decimal number (in the range of double)" },
    { Header + Affine + "Parameters: 1 0 0 0 1 0 0 0 1 " + std::string( 300, '1' ) + "\n",
      "line 3: '" + std::string( 40, '1' ) + "...' is not a number" },
    // A missing centre would move every point.
    { Header + Affine + AffineParameters,
      "line 2: AffineTransform_double_3_3 has no centre: its FixedParameters (the centre, which ITK always writes) are "
      "missing or empty" },
    { Header + Affine + AffineParameters + "FixedParameters:\n",
      "line 2: AffineTransform_double_3_3 has no centre: its FixedParameters (the centre, which ITK always writes) are "
      "missing or empty" },
    { Header + "Transform AffineTransform_double_3_3\n", "line 2: 'Transform' is not followed by ':'" },
    { Header + Affine + "Parameters: 1 0 0 0 nan 0 0 0 1 1 2 3\n",
      "line 2: AffineTransform_double_3_3 has a parameter that is not a finite number" },
    { Header + Affine + AffineParameters + "Parameters: 1\n", "line 4: a second 'Parameters' for AffineTransform_double_3_3" },
    { Header + "Parameters: 1\n", "line 2: 'Parameters' before any 'Transform'" },
    { Header + Affine + AffineParameters + "Offset: 1 2 3\n", "line 4: unknown key 'Offset'" },
    { Header + Affine + AffineParameters + "FixedParameters: 10 20\n",
      "line 2: AffineTransform_double_3_3 cannot have 2 fixed parameters" },
    { Header + "1 2 3\n", "line 2: unexpected text '1 2 3'" },
    { Header + Affine + "Parameters: 0 0 0 0 0 0 0 0 0 1 2 3\n" + Centre,
      "line 2: AffineTransform_double_3_3 has a singular matrix (determinant 0): it maps space onto a plane, and no "
      "inverse exists" },
    { Header + "Transform: BSplineTransform_double_3_3\nParameters: 0\nFixedParameters: 4 4 4\n",
      "line 2: BSplineTransform_double_3_3 needs 18 fixed parameters (grid size, origin, spacing, direction), but has 3" },
  };
  // Each case must read nothing, and the reason must be exactly the path, a colon and a space,
  // then the message.
  for ( const auto& c : cases )
  {
    std::string errors;
    EXPECT_TRUE( this->Read( c.content, errors ).empty() ) << c.message;
    EXPECT_EQ( this->PathOf( "file.tfm" ) + ": " + c.message, errors );
  }
}

TEST_F( ITKTransformFileIOTest, NumbersAndLinesAcrossTheChunksOfReadingAreReadWhole )
{
  // A comment that fills the first megabyte of text up to `shift` bytes
  // before the parameters, so that the chunk boundary falls at every place
  // of a number, a line end or a key.
  const std::string parameters = "Parameters: 2.000000000000000 0 0 0 3 0 0 0 4 1 2 3\r\nFixedParameters: 0 0 0\n";
  // Each pass moves the parameters one byte later: they begin at byte 2^20 - 1 + shift, so shift 0
  // puts them at byte 1048575. The parameter text holds a CR LF to be split as well.
  for ( size_t shift = 0; shift < parameters.size() + 4; ++shift )
  {
    const std::string head = Header + "#";
    std::string content =
      head + std::string( ( size_t( 1 ) << 20 ) - head.size() - 2 - Affine.size() + shift, ' ' ) + "\n" + Affine + parameters;
    std::string errors;
    const std::vector<Xform::SmartConstPtr> sequence = this->Read( content, errors );
    ASSERT_EQ( 1u, sequence.size() ) << shift << ": " << errors;
    ExpectPointNear( MakePoint( 3, 5, 7 ), sequence[0]->Apply( MakePoint( 1, 1, 1 ) ), 1e-12 );
  }
}

TEST_F( ITKTransformFileIOTest, PicksTheKthOfAListOfIndependentTransforms )
{
  const std::string path = vexa::test::ITKFixturePath( "motion_list_double.tfm" );
  const std::vector<Xform::SmartConstPtr> second = ITKTransformFileIO::Read( path, 2 );
  ASSERT_EQ( 1u, second.size() );
  // The fixtures' rows of each pick, as ITK maps them.
  size_t compared = 0;
  for ( const auto& row : vexa::test::ReadITKExpected() )
  {
    // Only rows named "motion_list_double.tfm#" followed by a single digit (24 characters) are
    // used, and that digit is the pick.
    if ( row.file.compare( 0, 23, "motion_list_double.tfm#" ) || ( row.file.size() != 24 ) )
      continue;
    const size_t pick = static_cast<size_t>( row.file.back() - '0' );
    const std::vector<Xform::SmartConstPtr> picked = ITKTransformFileIO::Read( path, pick );
    ASSERT_EQ( 1u, picked.size() );
    ExpectPointNear( row.expected, picked[0]->Apply( row.point ), 1e-9 );
    ++compared;
  }
  // Three picks with eight points each.
  EXPECT_EQ( 3u * 8, compared );

  const struct
  {
    std::string content;
    size_t pick;
    std::string message;
  } cases[] = {
    { Header + Affine + AffineParameters + Centre + Affine + AffineParameters + Centre, 3,
      "the file holds 2 transforms, so there is no transform 3" },
    { Header + "Transform: CompositeTransform_double_3\n" + Affine + AffineParameters + Centre, 1,
      "the file holds a CompositeTransform_double_3, whose components apply together: no transform 1 of it is picked" },
  };
  for ( const auto& c : cases )
  {
    const std::string file = this->WritePlain( "list.tfm", c.content );
    std::string errors;
    EXPECT_TRUE( ReadOrReason( file, c.pick, errors ).empty() );
    EXPECT_EQ( file + ": " + c.message, errors );
  }
  // A file of one transform is its own first.
  std::string errors;
  // A single transform counts as the first of a list, so pick 1 returns it.
  const std::string single = this->WritePlain( "single.tfm", Header + Affine + AffineParameters + Centre );
  EXPECT_EQ( 1u, ITKTransformFileIO::Read( single, 1 ).size() );
}

TEST_F( ITKTransformFileIOTest, NumbersReadAlikeInEveryLocale )
{
  // A locale with a decimal comma, where the C library's number parsing
  // would stop at the point.
  const char* const previous = std::setlocale( LC_NUMERIC, nullptr );
  // The previous locale's name is copied, because the pointer setlocale returns may be overwritten
  // by the next call.
  const std::string saved = previous ? previous : "C";
  const char* decimalComma = nullptr;
  for ( const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "German_Germany.1252" } )
    if ( std::setlocale( LC_NUMERIC, name ) )
    {
      decimalComma = name;
      break;
    }
  if ( !decimalComma )
    GTEST_SKIP() << "no locale with a decimal comma on this machine";
  std::string errors;
  const std::vector<Xform::SmartConstPtr> sequence =
    this->Read( Header + Affine + "Parameters: 2.5 0 0 0 3 0 0 0 4 1 2 3\n" + Centre, errors );
  // Restored before any assertion, since a failed ASSERT returns from the test and would leave the
  // comma locale set for later tests.
  std::setlocale( LC_NUMERIC, saved.c_str() );
  ASSERT_EQ( 1u, sequence.size() ) << decimalComma << ": " << errors;
  // A parameter of 2.5 on x sends (1, 1, 1) to (2.5 + 1, 5, 7). Reading "2.5" as 2 would give 3
  // instead.
  ExpectPointNear( MakePoint( 3.5, 5, 7 ), sequence[0]->Apply( MakePoint( 1, 1, 1 ) ), 1e-12 );
}

TEST_F( ITKTransformFileIOTest, MissingFileIsReported )
{
  std::string errors;
  EXPECT_TRUE( ReadOrReason( this->PathOf( "missing.tfm" ), 0, errors ).empty() );
  // A missing file gives a reason with no line, so ReadOrReason also checks that its Position is
  // empty.
  EXPECT_EQ( this->PathOf( "missing.tfm" ) + ": cannot be opened", errors );
}

} // namespace
