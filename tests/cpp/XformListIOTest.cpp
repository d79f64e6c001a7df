/*
 * Tests how a transformation chain is built from a command-line style list of file names and
 * inverse markers, and from explicit links. SetUp writes small typedstream affine archives into a
 * scratch directory, and the tests then build chains through XformListIO and check entry count,
 * direction flags and where the origin lands. Every failure must end in an ExitException with
 * status 1. A file failure arrives as a ReadError carrying the path, the 1-based link number and a
 * reason.
 */
#include "io/XformListIO.h"

#include "base/OrientedBSplineXform.h"
#include "io/files/ReadError.h"
#include "system/ExitException.h"

#include "support/ITKFixtures.h"
#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <string>
#include <vector>

using vexa::XformList;
using vexa::XformListIO;
using vexa::test::MakePoint;

namespace
{

// A typedstream affine archive that translates by (tx, 0, 0).
std::string
TranslationArchive( const double tx )
{
  // The archive has zero rotation, unit scale, no shear and a zero centre, so it moves x alone by
  // tx.
  return "! TYPEDSTREAM 2.4\n\naffine_xform {\n\txlate " + std::to_string( tx ) +
         " 0 0 \n\trotate 0 0 0 \n\tscale 1 1 1 \n\tshear 0 0 0 \n\tcenter 0 0 0 \n}\n";
}

// Translations of 1, 10 and 100 make each combination of forward and inverse entries give a
// distinct x for the origin.
class XformListIOTest : public vexa_test::ScratchDirectoryTest
{
protected:
  void SetUp() override
  {
    // The base fixture is set up before any file is written into it.
    ScratchDirectoryTest::SetUp();
    this->m_A = this->WritePlain( "a.xform", TranslationArchive( 1 ) );
    this->m_B = this->WritePlain( "b.xform", TranslationArchive( 10 ) );
    this->m_D = this->WritePlain( "d.xform", TranslationArchive( 100 ) );
  }

  // x after mapping (0, 0, 0) through the chain built from args.
  static double MapOrigin( const std::vector<std::string>& args )
  {
    // Each call reads its files anew and builds a fresh chain.
    const XformList chain = XformListIO::MakeFromStringList( args );
    vexa::FixedVector<3, double> v = MakePoint( 0, 0, 0 );
    // A failed mapping is recorded, but the x value is still returned.
    EXPECT_TRUE( chain.ApplyInPlace( v ) );
    return v[0];
  }

  std::string m_A, m_B, m_D;
};

} // namespace

TEST_F( XformListIOTest, MarkersInvertExactlyTheFollowingName )
{
  // An empty list gives an empty chain and no exception.
  EXPECT_EQ( 0u, XformListIO::MakeFromStringList( {} ).Size() );

  const XformList one = XformListIO::MakeFromStringList( { "--inverse", this->m_A } );
  ASSERT_EQ( 1u, one.Size() );
  EXPECT_TRUE( one[0].IsInverse() );

  // Only m_B, the name right after "-i", is inverted; the marker adds no entry of its own.
  const XformList three = XformListIO::MakeFromStringList( { this->m_A, "-i", this->m_B, this->m_D } );
  ASSERT_EQ( 3u, three.Size() );
  EXPECT_FALSE( three[0].IsInverse() );
  EXPECT_TRUE( three[1].IsInverse() );
  EXPECT_FALSE( three[2].IsInverse() );
  // Forward by 1, inverted by 10, forward by 100: 1 - 10 + 100 = 91.
  EXPECT_DOUBLE_EQ( 1 - 10 + 100, MapOrigin( { this->m_A, "-i", this->m_B, this->m_D } ) );
}

TEST_F( XformListIOTest, SameFileTwiceMakesTwoEntries )
{
  const XformList chain = XformListIO::MakeFromStringList( { this->m_A, this->m_A } );
  ASSERT_EQ( 2u, chain.Size() );
  // Reading the same file twice yields two distinct objects, and their shifts add up: 1 + 1 = 2.
  EXPECT_NE( chain[0].GetXform().GetConstPtr(), chain[1].GetXform().GetConstPtr() );
  EXPECT_DOUBLE_EQ( 2, MapOrigin( { this->m_A, this->m_A } ) );
}

TEST_F( XformListIOTest, EveryFailureEndsInExitException )
{
  // Each list below must raise an ExitException whose exit status is 1.
  const std::vector<std::vector<std::string>> failing = {
    { "--inverse" },                                // marker without a name
    { this->m_A, "-i" },                            // marker as last element
    { "-i", "--inverse" },                          // "--inverse" taken as a file name
    { "--Inverse", this->m_A },                     // not a marker: a missing file
    { "-inverse", this->m_A },                      // single-dash long form is no marker
    { "--inv", this->m_A },                         // no abbreviations
    { this->m_A, this->PathOf( "missing.xform" ) }, // missing file
    { this->WritePlain( "junk.txt", "no transformation here\n" ) },
  };
  for ( const auto& args : failing )
  {
    try
    {
      XformListIO::MakeFromStringList( args );
      // This is reached only if the list was accepted.
      ADD_FAILURE() << "no exception for " << args.front() << " ...";
    }
    catch ( const vexa::ExitException& e )
    {
      EXPECT_EQ( 1, e.ExitStatus() );
    }
  }
}

TEST_F( XformListIOTest, SingularAffineAndUnsupportedDegreeEndInExitException )
{
  // Exactly singular, and singular in exact arithmetic but not once rounded
  // (a zero scale with rotations and shears), which would map points to
  // about 1e17 when inverted: forward and inverse alike are refused.
  const char* const singularBodies[] = {
    "\tscale 0 1 1 \n",
    "\trotate 3 -2 4.5 \n\tscale 1 0 1 \n\tshear 0.01 -0.005 0.008 \n",
    "\trotate 10 20 30 \n\tscale 1 1 0 \n\tshear 0.1 0.2 0.3 \n\tcenter 60 70 50 \n",
  };
  // The same file name is rewritten on each pass.
  for ( const char* body : singularBodies )
  {
    const std::string singular =
      this->WritePlain( "singular.xform", std::string( "! TYPEDSTREAM 2.4\n\naffine_xform {\n" ) + body + "}\n" );
    EXPECT_THROW( XformListIO::MakeFromStringList( { singular } ), vexa::ExitException ) << body;
    // Inverting the archive is refused as well, not just applying it forward.
    EXPECT_THROW( XformListIO::MakeFromStringList( { "--inverse", singular } ), vexa::ExitException ) << body;
  }

  // Degree 5 lies above the supported range of 0 through 4.
  const std::string degree5 =
    this->WritePlain( "degree5.xform", "! TYPEDSTREAM 2.4\n\npolynomial_xform {\n\tdegree 5 \n\tcenter 0 0 0 \n}\n" );
  EXPECT_THROW( XformListIO::MakeFromStringList( { degree5 } ), vexa::ExitException );
}

TEST_F( XformListIOTest, AFileOfSeveralTransformationsIsInvertedWholeLastFirst )
{
  const std::string composite = vexa::test::ITKFixturePath( "composite_double.tfm" );
  // The composite file holds three transformations. Read forward and then inverted, it gives six
  // entries, and the inverted half comes in reverse order.
  const XformList chain = XformListIO::MakeFromStringList( { composite, "-i", composite } );
  ASSERT_EQ( 6u, chain.Size() );

  // Forward: Euler (a rotation), B-spline, affine (which scales); inverted:
  // affine, B-spline, Euler.
  const bool isSpline[] = { false, true, false, false, true, false };
  // Among the non-spline entries, a Jacobian determinant of 1 at the origin marks the rotation;
  // the scaling affine differs from 1.
  const bool isRotation[] = { true, false, false, false, false, true };
  for ( size_t i = 0; i < 6; ++i )
  {
    EXPECT_EQ( i >= 3, chain[i].IsInverse() ) << i;
    const vexa::Xform& xform = *chain[i].GetXform();
    EXPECT_EQ( isSpline[i], dynamic_cast<const vexa::OrientedBSplineXform*>( &xform ) != nullptr ) << i;
    if ( !isSpline[i] )
      EXPECT_EQ( isRotation[i], std::abs( xform.GetJacobianDeterminant( MakePoint( 0, 0, 0 ) ) - 1 ) < 1e-9 ) << i;
  }

  XformList mapped = chain;
  // The composite forward and then inverted should return each point to itself. The tighter
  // inversion accuracy keeps the round trip within 1e-6.
  mapped.SetInversionAccuracy( 1e-8 );
  for ( const auto& row : vexa::test::ReadITKExpected() )
  {
    // Rows for other files and rows whose expected value is NaN are skipped.
    if ( ( row.file != "composite_double.tfm" ) || std::isnan( row.expected[0] ) )
      continue;
    vexa::FixedVector<3, double> v = row.point;
    ASSERT_TRUE( mapped.ApplyInPlace( v ) );
    vexa::test::ExpectPointNear( row.point, v, 1e-6 );
  }
}

TEST_F( XformListIOTest, LinksCarryTheirDirectionAndAnyFileName )
{
  // A file named like a marker is a file like any other as a link.
  const std::string marker = this->WritePlain( "--inverse", TranslationArchive( 1000 ) );
  // Links carry their direction explicitly, so a file named "--inverse" is read as a file here.
  const std::vector<XformListIO::Link> links = { { this->m_A, false }, { marker, true }, { this->m_B, true } };
  std::vector<size_t> seen;
  // The callback runs once per link with its 1-based number and the entries it produced. Encoded
  // as link * 10 + size, three single-entry links give 11, 21 and 31.
  const XformList chain = XformListIO::MakeFromLinks( links, [&seen]( const size_t link, const XformList& entries )
                                                      { seen.push_back( link * 10 + entries.Size() ); } );
  ASSERT_EQ( 3u, chain.Size() );
  EXPECT_EQ( std::vector<size_t>( { 11, 21, 31 } ), seen );
  vexa::FixedVector<3, double> v = MakePoint( 0, 0, 0 );
  EXPECT_TRUE( chain.ApplyInPlace( v ) );
  // Forward by 1, then inverses of 1000 and 10: 1 - 1000 - 10 = -1009.
  EXPECT_DOUBLE_EQ( 1 - 1000 - 10, v[0] );
}

TEST_F( XformListIOTest, AFailureNamesTheFileTheLinkAndTheReason )
{
  const std::string missing = this->PathOf( "missing.xform" );
  const std::string junk = this->WritePlain( "junk.txt", "no transformation here\n" );
  const std::string truncated =
    this->WritePlain( "truncated.xform", "! TYPEDSTREAM 2.4\n\nspline_warp {\n\tabsolute yes \n\tdims 5 5 5 \n\tdomain 10 10 10 "
                                         "\n\torigin 0 0 0 \n\tcoefficients 1 2 3 4" );
  // A zero x scale makes the affine matrix singular.
  const std::string singular = this->WritePlain( "singular.xform", "! TYPEDSTREAM 2.4\n\naffine_xform {\n\tscale 0 1 1 \n}\n" );
  const std::string degree5 =
    this->WritePlain( "degree5.xform", "! TYPEDSTREAM 2.4\n\npolynomial_xform {\n\tdegree 5 \n\tcenter 0 0 0 \n}\n" );
  // An x coefficient of -1 for x flattens x: the global affine part is singular.
  const std::string flat = this->WritePlain(
    "flat.xform",
    "! TYPEDSTREAM 2.4\n\npolynomial_xform {\n\tdegree 1 \n\tcenter 0 0 0 \n\tcoefficients 0 0 0 -1 0 0 0 0 0 0 0 0 \n}\n" );
  // Each case gives the list, the file expected to fail, its link number counted over file names
  // only (markers are not counted), and how the reason begins.
  const struct
  {
    std::vector<std::string> args;
    std::string path;
    size_t link;
    std::string why; // how the reason starts
  } cases[] = {
    { { this->m_A, missing }, missing, 2, "the file or directory does not exist or cannot be read" },
    { { junk, this->m_A }, junk, 1, "does not seem to be in a supported transformation format" },
    { { this->m_A, "-i", this->m_B, truncated }, truncated, 3, "could not read target-to-reference transformation (" },
    { { "--inverse", singular }, singular, 1, "singular matrix encountered reading transformation" },
    { { degree5 }, degree5, 1, "polynomial degree unsupported (Supported degrees are 0 through 4)" },
    { { this->m_A, "--inverse", flat },
      flat,
      2,
      "its polynomial's global affine part is singular, so it cannot be applied inversely" },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.path );
    try
    {
      XformListIO::MakeFromStringList( c.args );
      ADD_FAILURE() << "no exception";
    }
    catch ( const vexa::ReadError& e )
    {
      EXPECT_EQ( c.path, e.Path() );
      EXPECT_EQ( c.link, e.Link() );
      // Position 0 means the reason starts with the expected text.
      EXPECT_EQ( 0u, e.Why().find( c.why ) ) << e.Why();
      // The full reason is the path, a colon and a space, then the why.
      EXPECT_EQ( c.path + ": " + e.Why(), e.Reason() );
      EXPECT_TRUE( e.ReachedFrom().empty() );
      // what() yields the base class name rather than the reason.
      EXPECT_STREQ( "vexa::ExitException", e.what() );
    }
  }

  // Forward, the same polynomial maps: u = v + P(v) = (0, y, z).
  XformList::SpaceVectorType v = XformList::SpaceVectorType::Filled( 3 );
  // With the x coefficient -1, u_x = x - x = 0, so (3, 3, 3) maps to (0, 3, 3). Only the inverse
  // is refused.
  EXPECT_TRUE( XformListIO::MakeFromStringList( { flat } ).ApplyInPlace( v ) );
  EXPECT_EQ( 0.0, v[0] );
  EXPECT_EQ( 3.0, v[1] );

  // A marker without a name is no file's failure.
  try
  {
    // A trailing marker must fail without a ReadError.
    XformListIO::MakeFromStringList( { this->m_A, "-i" } );
    ADD_FAILURE() << "no exception";
  }
  catch ( const vexa::ReadError& )
  {
    // The earlier test catches a file's ReadError as an ExitException, so this clause must come
    // before the ExitException one to tell the two apart.
    ADD_FAILURE() << "a ReadError";
  }
  catch ( const vexa::ExitException& e )
  {
    EXPECT_EQ( "'--inverse' / '-i' must be followed by at least one more transformation", e.Reason() );
  }
}
