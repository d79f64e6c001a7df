/*
 * Tests ElastixXformIO::Read, which turns an elastix transform parameter file, and the chain of
 * initial-transform files it names, into a vector of transformations applied first to last.
 * Fixture files shared with the R tests check mapped points against transformix output. Files
 * written to a scratch directory check how initial-transform names are resolved and that
 * compressed files read. A long table checks each rejected file: its ReadError reason must begin
 * with the expected text, and its position must be the "line N" that the reason names.
 */
#include "io/ElastixXformIO.h"

#include "base/AffineXform.h"
#include "io/files/ReadError.h"

#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vexa;
using vexa::test::MakePoint;
using Point = vexa::test::Point3;

namespace
{

// The parameter files and transformix's outputs shared with the R tests.
std::string
ElastixFixture( const std::string& name )
{
  // The fixtures are reached from VEXA_TEST_DATA_DIR, two directories up, in the R package's
  // testthat tree.
  return std::string( VEXA_TEST_DATA_DIR ) + "/../../testthat/fixtures/elastix/" + name;
}

// Rows of three numbers; the first skip lines are left out.
std::vector<Point>
ReadPoints( const std::string& path, const int skip )
{
  // Header lines are dropped with getline, then whitespace-separated triples are read until
  // extraction fails. A file that cannot be opened gives an empty vector.
  std::ifstream file( path );
  std::string line;
  for ( int i = 0; i < skip; ++i )
    std::getline( file, line );
  std::vector<Point> points;
  double x, y, z;
  while ( file >> x >> y >> z )
    points.push_back( MakePoint( x, y, z ) );
  return points;
}

// transformix prints six decimals: its points are exact to half of 1e-6 mm.
const double TransformixAccuracy = 1e-6;

// v mapped through the transformations in order; false when one rejects it.
bool
MapThrough( const std::vector<Xform::SmartConstPtr>& chain, Point& v )
{
  // The first element is applied first. On a rejection, v is left holding the point as mapped up
  // to that element.
  for ( const Xform::SmartConstPtr& xform : chain )
  {
    if ( !xform->InDomain( v ) )
      return false;
    v = xform->Apply( v );
  }
  return true;
}

// A parameter file of one kind; extra lines follow the parameters.
std::string
ParameterFile( const std::string& kind, const std::string& parameters, const std::string& extra = "",
               const std::string& initial = "NoInitialTransform" )
{
  return "(Transform \"" + kind + "\")\n(TransformParameters " + parameters + ")\n(InitialTransformParametersFileName \"" +
         initial + "\")\n(FixedImageDimension 3)\n(MovingImageDimension 3)\n" + extra;
}

std::string
Translation( const std::string& t, const std::string& initial = "NoInitialTransform" )
{
  return ParameterFile( "TranslationTransform", t, "", initial );
}

class ElastixXformIOTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // The reason the reader gives for rejecting path, or "" when it reads it;
  // its position goes to *position when asked.
  static std::string FailureOf( const std::string& path, std::string* position = nullptr )
  {
    // Only ReadError is caught. *position is written only when one is thrown.
    try
    {
      ElastixXformIO::Read( path );
    }
    catch ( const ReadError& ex )
    {
      if ( position )
        *position = ex.Position();
      return ex.Reason();
    }
    return "";
  }
};

} // namespace

TEST_F( ElastixXformIOTest, EveryKindMapsPointsAsTransformixDoes )
{
  // The first two lines of points.txt are a header.
  const std::vector<Point> points = ReadPoints( ElastixFixture( "points.txt" ), 2 );
  ASSERT_EQ( 9u, points.size() );
  const struct
  {
    const char* name;
    size_t entries;
    // The last point lies outside the B-spline grids' support.
    bool lastMapped;
  } cases[] = {
    { "translation", 1, true }, { "euler", 1, true },    { "euler_zyx", 1, true },      { "similarity", 1, true },
    { "affine", 1, true },      { "bspline", 1, false }, { "chain_bspline", 3, false },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    // Each case reads "<name>.txt" and compares the result with "expected_<name>.txt".
    const std::vector<Xform::SmartConstPtr> chain = ElastixXformIO::Read( ElastixFixture( std::string( c.name ) + ".txt" ) );
    ASSERT_EQ( c.entries, chain.size() );
    for ( const Xform::SmartConstPtr& xform : chain )
    {
      // Every affine entry must carry SPACE "LPS"; entries of other types are not checked here.
      if ( const AffineXform* affine = dynamic_cast<const AffineXform*>( xform.GetConstPtr() ) )
        EXPECT_EQ( "LPS", affine->GetMetaInfo( "SPACE" ) );
    }

    const std::vector<Point> expected = ReadPoints( ElastixFixture( std::string( "expected_" ) + c.name + ".txt" ), 0 );
    ASSERT_EQ( points.size(), expected.size() );
    for ( size_t i = 0; i < points.size(); ++i )
    {
      Point v = points[i];
      const bool mapped = MapThrough( chain, v );
      // Every point but the last must map; the last maps only where lastMapped is set.
      ASSERT_EQ( c.lastMapped || ( i + 1 < points.size() ), mapped ) << "point " << i;
      if ( mapped )
        vexa::test::ExpectPointNear( expected[i], v, TransformixAccuracy );
    }
  }
}

TEST_F( ElastixXformIOTest, InitialTransformsApplyFirstAndResolveBesideTheirFile )
{
  // Each file scales nothing, so the order shows in a rotation after a shift.
  const std::string rotation = "(CenterOfRotationPoint 0 0 0)\n";
  this->WritePlain( "deep/inner/shift.txt", Translation( "10 0 0" ) );
  // Six parameters: three angles, the third pi/2 about z, then a zero translation. With the centre
  // at the origin this sends (x, y) to (-y, x). "shift.txt" is found beside this file in
  // deep/inner.
  this->WritePlain( "deep/inner/turn.txt",
                    ParameterFile( "EulerTransform", "0 0 1.5707963267948966 0 0 0", rotation, "shift.txt" ) );
  // "inner/turn.txt" resolves against deep/, where up.txt lies, giving up, turn and shift: 3
  // entries.
  this->WritePlain( "deep/up.txt", Translation( "0 0 5", "inner/turn.txt" ) );
  // deep/moved.txt leads to deep/up.txt and then on to turn and shift: 4 entries, with z raised
  // twice to 13.
  this->WritePlain( "deep/moved.txt", Translation( "0 0 5", "/no/such/directory/inner/../up.txt" ) );
  this->WritePlain( "deep/dotted.txt", Translation( "0 0 5", "./inner/../inner/turn.txt" ) );
  // Current elastix spells the name without the "s"; that spelling wins.
  const std::string raise = "(Transform \"TranslationTransform\")\n(TransformParameters 0 0 5)\n";
  this->WritePlain( "deep/singular.txt", raise + "(InitialTransformParameterFileName \"inner/turn.txt\")\n" );
  // With both spellings present the singular one wins, so the chain goes through turn and not
  // straight to shift.
  this->WritePlain( "deep/both.txt", raise + "(InitialTransformParameterFileName \"inner/turn.txt\")\n"
                                             "(InitialTransformParametersFileName \"inner/shift.txt\")\n" );
  // The backslash path cannot be opened. The chain still reaches deep/up.txt, giving 4 entries and
  // z of 13, as in the windows case below.
  this->WritePlain( "deep/windows.txt", raise + "(InitialTransformParameterFileName \"D:\\run\\up.txt\")\n" );
  // As elastix run in deep/ with "-t0 run1/TransformParameters.0.txt -out
  // run2" writes them: names relative to deep/, and the last component of
  // the name is the naming file's own.
  this->WritePlain( "deep/run1/TransformParameters.0.txt", Translation( "0 0 5", "inner/turn.txt" ) );
  // The run2 file must reach deep/run1/TransformParameters.0.txt (4 entries) and not itself,
  // although its own name matches the last component.
  this->WritePlain( "deep/run2/TransformParameters.0.txt", Translation( "0 0 5", "run1/TransformParameters.0.txt" ) );
  // As "elastix -t0 TransformParameters.0.txt -out run3" in deep/ writes it,
  // the name the naming file's own beside it.
  this->WritePlain( "deep/TransformParameters.0.txt", Translation( "0 0 5", "inner/turn.txt" ) );
  // Beside run3's file the bare name would be that file itself; the chain must reach
  // deep/TransformParameters.0.txt instead, giving 4 entries.
  this->WritePlain( "deep/run3/TransformParameters.0.txt", Translation( "0 0 5", "TransformParameters.0.txt" ) );

  const struct
  {
    const char* file;
    size_t entries;
    Point expected;
  } cases[] = {
    // (1, 2, 3) shifted to (11, 2, 3), turned to (-2, 11, 3), raised.
    { "deep/inner/turn.txt", 2, MakePoint( -2, 11, 3 ) },
    { "deep/up.txt", 3, MakePoint( -2, 11, 8 ) },
    { "deep/dotted.txt", 3, MakePoint( -2, 11, 8 ) },
    // The absolute name is missing; "up.txt" beside the file is taken.
    { "deep/moved.txt", 4, MakePoint( -2, 11, 13 ) },
    { "deep/singular.txt", 3, MakePoint( -2, 11, 8 ) },
    { "deep/both.txt", 3, MakePoint( -2, 11, 8 ) },
    { "deep/windows.txt", 4, MakePoint( -2, 11, 13 ) },
    { "deep/run2/TransformParameters.0.txt", 4, MakePoint( -2, 11, 13 ) },
    { "deep/run3/TransformParameters.0.txt", 4, MakePoint( -2, 11, 13 ) },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.file );
    const std::vector<Xform::SmartConstPtr> chain = ElastixXformIO::Read( this->PathOf( c.file ) );
    EXPECT_EQ( c.entries, chain.size() );
    Point v = MakePoint( 1, 2, 3 );
    ASSERT_TRUE( MapThrough( chain, v ) );
    // The pi/2 rotation is not exact in floating point, hence 1e-12 rather than 0.
    vexa::test::ExpectPointNear( c.expected, v, 1e-12 );
  }
}

TEST_F( ElastixXformIOTest, CompressedParameterFilesReadAsPlainOnes )
{
  const std::string path = this->WriteGzip( "shift.txt", Translation( "1 2 3" ) );
  const std::vector<Xform::SmartConstPtr> chain = ElastixXformIO::Read( path );
  ASSERT_EQ( 1u, chain.size() );
  Point v = MakePoint( 0, 0, 0 );
  ASSERT_TRUE( MapThrough( chain, v ) );
  // A pure translation of the origin is exact, so the tolerance is 0.
  vexa::test::ExpectPointNear( MakePoint( 1, 2, 3 ), v, 0 );
}

TEST_F( ElastixXformIOTest, UnsupportedOrBrokenFilesAreErrorsNamingFileAndItem )
{
  const std::string centre = "(CenterOfRotationPoint 0 0 0)\n";
  // a.txt and b.txt name each other, so reading either one meets a cycle.
  const std::string a = this->WritePlain( "a.txt", Translation( "1 0 0", "b.txt" ) );
  const std::string b = this->WritePlain( "b.txt", Translation( "1 0 0", "a.txt" ) );
  const std::string self = this->WritePlain( "self.txt", Translation( "1 0 0", "self.txt" ) );
  // tail leads to c, c to d, and d back to "./c.txt": the cycle excludes tail, so the error names
  // c.txt by that path and says it was reached from tail.
  const std::string tail = this->WritePlain( "tail.txt", Translation( "1 0 0", "c.txt" ) );
  this->WritePlain( "c.txt", Translation( "1 0 0", "d.txt" ) );
  this->WritePlain( "d.txt", Translation( "1 0 0", "./c.txt" ) );
  // Files long0 to long(MaxChainLength-1) each name the next, and the last names none. long0's
  // chain is therefore exactly MaxChainLength files, and too-long.txt adds one more.
  for ( size_t i = 0; i < ElastixXformIO::MaxChainLength; ++i )
    this->WritePlain( "long" + std::to_string( i ) + ".txt",
                      Translation( "1 0 0", i + 1 < ElastixXformIO::MaxChainLength ? "long" + std::to_string( i + 1 ) + ".txt"
                                                                                   : "NoInitialTransform" ) );
  const std::string longest = this->PathOf( "long0.txt" );
  const std::string tooLong = this->WritePlain( "too-long.txt", Translation( "1 0 0", "long0.txt" ) );
  const std::string last = this->PathOf( "long" + std::to_string( ElastixXformIO::MaxChainLength - 1 ) + ".txt" );

  const std::string grid = "(GridSize 4 4 4)\n(GridOrigin 0 0 0)\n(GridSpacing 1 1 1)\n";
  std::string zeros;
  for ( int i = 0; i < 3 * 64; ++i )
    zeros += "0 ";
  const struct
  {
    std::string path;
    std::string reason;
  } cases[] = {
    { this->WritePlain( "order2.txt", ParameterFile( "BSplineTransform", zeros, grid + "(BSplineTransformSplineOrder 2)" ) ),
      ": line 9: spline order 2 (\"BSplineTransformSplineOrder\") is not supported (only 3)" },
    { this->WritePlain( "cyclic.txt", ParameterFile( "BSplineTransform", zeros, grid + "(UseCyclicTransform \"true\")" ) ),
      ": line 9: cyclic B-splines (\"UseCyclicTransform\") are not supported" },
    { this->WritePlain( "index.txt", ParameterFile( "BSplineTransform", zeros, grid + "(GridIndex 0 1 0)" ) ),
      ": line 9: a \"GridIndex\" other than 0 0 0 is not supported" },
    { this->WritePlain( "size.txt",
                        ParameterFile( "BSplineTransform", zeros, "(GridSize 4 4 5)\n(GridOrigin 0 0 0)\n(GridSpacing 1 1 1)" ) ),
      ": line 6: \"GridSize\" 4 4 5 needs 240 parameters but \"TransformParameters\" has 192 values" },
    { this->WritePlain(
        "huge.txt", ParameterFile( "BSplineTransform", zeros, "(GridSize 4e9 4 5)\n(GridOrigin 0 0 0)\n(GridSpacing 1 1 1)" ) ),
      ": line 6: \"GridSize\" must be three positive whole numbers" },
    { this->WritePlain( "small.txt", ParameterFile( "BSplineTransform", "0 0 0 0 0 0",
                                                    "(GridSize 2 1 1)\n(GridOrigin 0 0 0)\n(GridSpacing 1 1 1)" ) ),
      ": the grid needs at least 4 control points per axis, but has 2" },
    { this->WritePlain( "nogrid.txt", ParameterFile( "BSplineTransform", zeros, "(GridSize 4 4 4)" ) ),
      ": \"GridOrigin\" is missing" },
    { this->WritePlain( "kind.txt", ParameterFile( "SplineKernelTransform", "1 2 3" ) ),
      ": line 1: transform \"SplineKernelTransform\" is not supported (supported: TranslationTransform, EulerTransform, "
      "SimilarityTransform, AffineTransform" },
    { this->WritePlain( "add.txt", Translation( "1 0 0", "a.txt" ) + "(HowToCombineTransforms \"Add\")\n" ),
      ": line 6: \"HowToCombineTransforms\" \"Add\" is not supported (only \"Compose\")" },
    { self, ": its initial transform \"self.txt\" is found only as the file itself (a cycle)" },
    { a, ": its initial transforms lead back to it (a cycle)" },
    { tail, this->PathOf( "./c.txt" ) + ": its initial transforms lead back to it (a cycle) (reached from " + tail + ")" },
    { tooLong, last + ": more than 64 files in its chain of initial transforms (reached from " + tooLong + ")" },
    { this->WritePlain( "lost.txt", Translation( "1 0 0", "lost-initial.txt" ) ),
      ": its initial transform file \"lost-initial.txt\" does not exist or cannot be read" },
    // A device would be read without end.
    { this->WritePlain( "device.txt", Translation( "1 0 0", "/dev/zero" ) ),
      ": its initial transform file \"/dev/zero\" does not exist or cannot be read" },
    { this->PathOf( "missing.txt" ), ": the file does not exist or cannot be read" },
    { this->WritePlain( "syntax.txt", "(Transform \"TranslationTransform\")\nTransformParameters 1 2 3\n" ),
      ": line 2: text outside an entry \"(Name values)\"" },
    { this->WritePlain( "nokind.txt", "(TransformParameters 1 2 3)\n" ), ": \"Transform\" is missing" },
    { this->WritePlain( "count.txt", ParameterFile( "EulerTransform", "1 2 3 4 5", centre ) ),
      ": line 2: \"TransformParameters\" has 5 values, a EulerTransform has 6" },
    { this->WritePlain( "number.txt", Translation( "1 2 3" ) + "(NumberOfParameters 4)\n" ),
      ": line 6: \"NumberOfParameters\" is 4 but \"TransformParameters\" has 3 values" },
    { this->WritePlain( "nan.txt", Translation( "1 nan 3" ) ), ": line 2: \"TransformParameters\" value \"nan\" is not a finite number" },
    { this->WritePlain( "flat.txt", "(Transform \"TranslationTransform\") (TransformParameters 1 2)\n(FixedImageDimension 2)" ),
      ": line 2: a 2D elastix parameter file (\"FixedImageDimension\" 2): this format is not read, only 3D files are" },
    { this->WritePlain( "binary.txt", Translation( "1 2 3" ) + "(UseBinaryFormatForTransformationParameters \"true\")\n" ),
      ": an elastix binary-parameter file (its parameters stored in a separate binary file, "
      "\"UseBinaryFormatForTransformationParameters\"): this format is not read" },
    { this->WritePlain( "named-parameters.txt", ParameterFile( "TranslationTransform", "\"named-parameters.txt.dat\"" ) ),
      ": an elastix binary-parameter file (its parameters stored in a separate binary file, "
      "\"UseBinaryFormatForTransformationParameters\"): this format is not read" },
    // Each kind with a centre needs it: transformix refuses a file without.
    { this->WritePlain( "no-centre.txt", ParameterFile( "EulerTransform", "0 0 0 0 0 0" ) ),
      ": no centre of rotation: \"CenterOfRotationPoint\" is missing" },
    { this->WritePlain( "no-centre-similarity.txt", ParameterFile( "SimilarityTransform", "0 0 0 0 0 0 1" ) ),
      ": no centre of rotation: \"CenterOfRotationPoint\" is missing" },
    { this->WritePlain( "lower-centre.txt",
                        ParameterFile( "AffineTransform", "1 0 0 0 1 0 0 0 1 0 0 0", "(centerOfRotationPoint 1 2 3)\n" ) ),
      ": no centre of rotation: \"CenterOfRotationPoint\" is missing (\"centerOfRotationPoint\" is not it, names are "
      "case-sensitive)" },
    // A name for an initial transform that elastix does not read is not
    // left out of the chain.
    { this->WritePlain( "initial-case.txt", Translation( "1 0 0" ) + "(InitialTransformParameterFilename \"a.txt\")\n" ),
      ": line 6: \"InitialTransformParameterFilename\" is not read: an initial transform is named by "
      "\"InitialTransformParameterFileName\" (or the older \"InitialTransformParametersFileName\")" },
    { this->WritePlain( "singular.txt", ParameterFile( "AffineTransform", "1 0 0 0 1 0 0 0 0 1 2 3", centre ) ),
      ": the transform's matrix is singular" },
    { this->WritePlain( "versor.txt", ParameterFile( "SimilarityTransform", "0.8 0.8 0 0 0 0 1", centre ) ),
      ": line 2: the versor of \"TransformParameters\" is longer than 1" },
    { this->WritePlain( "index-centre.txt", ParameterFile( "EulerTransform", "0 0 0 0 0 0", "(CenterOfRotation 5 5 5)\n" ) ),
      ": line 6: \"CenterOfRotation\" (a centre given as an image index) is not supported: use \"CenterOfRotationPoint\"" },
    { this->WritePlain( "zyx.txt", ParameterFile( "EulerTransform", "0 0 0 0 0 0", centre + "(ComputeZYX \"yes\")\n" ) ),
      ": line 7: \"ComputeZYX\" must be \"true\" or \"false\", not \"yes\"" },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.path );
    // A reason from ":" on follows the file's own name.
    const std::string expected = ( c.reason[0] == ':' ) ? c.path + c.reason : c.reason;
    std::string position;
    const std::string reason = FailureOf( c.path, &position );
    // The reason must begin with the expected text. The expected text may be only its start, as
    // the list of supported kinds is.
    EXPECT_EQ( 0u, reason.find( expected ) ) << reason;
    // A reason "<file>: line N: ..." carries the line as its position.
    const std::string afterFile = reason.substr( reason.find( ".txt: " ) + 6 );
    EXPECT_EQ( afterFile.compare( 0, 5, "line " ) ? std::string() : afterFile.substr( 0, afterFile.find( ':' ) ), position );
  }

  // The longest chain allowed reads, and "Add" without an initial transform
  // has nothing to add to.
  EXPECT_EQ( ElastixXformIO::MaxChainLength, ElastixXformIO::Read( longest ).size() );
  // With no initial transform, "Add" is accepted and the chain holds only this file's entry.
  EXPECT_EQ(
    1u, ElastixXformIO::Read( this->WritePlain( "add-alone.txt", Translation( "1 0 0" ) + "(HowToCombineTransforms \"Add\")\n" ) )
          .size() );
}
