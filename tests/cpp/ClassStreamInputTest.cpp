/*
 * Tests how ClassStreamInput reads typed-stream archives into affine, spline-warp and polynomial
 * transformations. Each test writes an archive through the scratch fixture, opens a
 * ClassStreamInput on it and reads with operator>> or Get. The checks cover neutral values for
 * missing keys, the registration wrapper that supplies image paths, the older composition rule for
 * version-1 archives, relative and absolute coefficients, initial affines and active flags, and
 * inputs that must give null or throw. A last test damages archives at random to show that reading
 * always returns.
 */
#include "io/ClassStreamInput.h"

#include "base/AffineXform.h"
#include "base/PolynomialHelper.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "image/BitVector.h"
#include "numerics/CompatibilityMatrix4x4.h"
#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;

namespace
{

class ClassStreamInputTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // Prepends the "! TYPEDSTREAM <version>" header and a blank line, so test bodies start at the
  // first section. The default is 2.4, and passing 1.1 reaches the older rule.
  std::string WriteArchive( const std::string& body, const std::string& version = "2.4" )
  {
    return this->WritePlain( "archive", "! TYPEDSTREAM " + version + "\n\n" + body );
  }

  AffineXform ReadAffine( const std::string& body, const std::string& version = "2.4" )
  {
    ClassStreamInput stream( this->WriteArchive( body, version ) );
    AffineXform xform;
    stream >> xform;
    return xform;
  }

  // Get fills a raw pointer, or leaves it null when no deformation is built. Wrapping it in
  // unique_ptr gives the test ownership, and an empty result lets tests write EXPECT_FALSE on the
  // read.
  std::unique_ptr<WarpXform> ReadWarp( const std::string& body, const AffineXform* initial = nullptr )
  {
    ClassStreamInput stream( this->WriteArchive( body ) );
    WarpXform* warp = nullptr;
    // initial may be null; then an affine_xform subsection of the archive, if present, becomes the
    // warp's initial affine.
    stream.Get( warp, initial );
    return std::unique_ptr<WarpXform>( warp );
  }

  // The message of the exception that reading a polynomial throws.
  std::string PolynomialFailure( const std::string& body )
  {
    ClassStreamInput stream( this->WriteArchive( body ) );
    PolynomialXform xform;
    try
    {
      stream >> xform;
    }
    catch ( const Exception& e )
    {
      return e.what();
    }
    // Returned when reading succeeds, so a case that expects a throw fails with a readable value.
    return "no exception";
  }
};

// A 4x4x4 grid over a domain of 30 mm: spacing 30, control points at -30, 0,
// 30, 60 on each axis, written as the regular grid plus (1, 2, 3).
std::string
GridCoefficients( const double shift[3] )
{
  std::string text;
  // k is outermost and i innermost, so x varies fastest. The first line is (-30, -30, -30) plus
  // the shift and the 64th is (60, 60, 60) plus it; std::to_string writes six decimals, such as
  // -29.000000.
  for ( int k = 0; k < 4; ++k )
    for ( int j = 0; j < 4; ++j )
      for ( int i = 0; i < 4; ++i )
        text += "\t" + std::to_string( 30 * ( i - 1 ) + shift[0] ) + " " + std::to_string( 30 * ( j - 1 ) + shift[1] ) + " " +
                std::to_string( 30 * ( k - 1 ) + shift[2] ) + "\n";
  return text;
}

// Added to an absolute grid, Shift moves (10, 10, 10) to (11, 12, 13), as two tests check.
const double Shift[3] = { 1, 2, 3 };
const double NoShift[3] = { 0, 0, 0 };

} // namespace

TEST_F( ClassStreamInputTest, AffineKeysMissingFromTheSectionTakeNeutralValues )
{
  const AffineXform xform = this->ReadAffine( "affine_xform {\n\txlate 1 2 3\n\trotate 0 0 90\n}\n" );
  EXPECT_FALSE( xform.GetUseLogScaleFactors() );
  // Parameter order: translation 0 to 2, rotation 3 to 5, scale 6 to 8, shear 9 to 11, centre 12
  // to 14. The absent scale, shear and centre take 1, 0 and 0.
  const double expected[15] = { 1, 2, 3, 0, 0, 90, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  for ( int i = 0; i < 15; ++i )
    EXPECT_DOUBLE_EQ( expected[i], xform.GetParameter( i ) ) << i;
  // SPACE is RAS even though the archive never names it; without a registration wrapper the
  // fixed-image path is empty.
  EXPECT_EQ( "RAS", xform.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "", xform.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  // gamma = 90 turns x into -y; then the translation.
  ExpectPointNear( MakePoint( 1, 1, 3 ), xform.Apply( MakePoint( 1, 0, 0 ) ), 1e-12 );
}

TEST_F( ClassStreamInputTest, LogScalesSwitchLogScaleOn )
{
  // All-zero log scales mean factors of e^0 = 1: parameter 6 stays 0 as stored while the global
  // scaling is 1.
  const AffineXform xform = this->ReadAffine( "affine_xform {\n\tlog_scale 0 0 0\n}\n" );
  EXPECT_TRUE( xform.GetUseLogScaleFactors() );
  EXPECT_EQ( 0.0, xform.GetParameter( 6 ) );
  EXPECT_DOUBLE_EQ( 1.0, xform.GetGlobalScaling() );

  // "scale" wins over "log_scale".
  const AffineXform both = this->ReadAffine( "affine_xform {\n\tlog_scale 0 0 0\n\tscale 2 2 2\n}\n" );
  EXPECT_FALSE( both.GetUseLogScaleFactors() );
  // Plain scales of 2, 2, 2 give a global scaling of 2 * 2 * 2 = 8.
  EXPECT_DOUBLE_EQ( 8.0, both.GetGlobalScaling() );
}

TEST_F( ClassStreamInputTest, RegistrationWrapperGivesImagePaths )
{
  // The quoted study paths of the registration section go to the XFORM_FIXED_IMAGE_PATH and
  // XFORM_MOVING_IMAGE_PATH meta keys of the affine read from the nested section.
  const AffineXform xform = this->ReadAffine( "registration {\n"
                                              "\treference_study \"/data/fixed.nii\"\n"
                                              "\tfloating_study \"/data/moving.nii\"\n"
                                              "\taffine_xform {\n\t\txlate 5 0 0\n\t}\n"
                                              "}\n" );
  EXPECT_EQ( 5.0, xform.GetParameter( 0 ) );
  EXPECT_EQ( "/data/fixed.nii", xform.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "/data/moving.nii", xform.GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
  EXPECT_EQ( "RAS", xform.GetMetaInfo( "SPACE" ) );

  // Only the paths that are present are set.
  const AffineXform fixedOnly = this->ReadAffine( "REGISTRATION {\n"
                                                  "\tREFERENCE_STUDY \"fixed\"\n"
                                                  "\tAFFINE_XFORM {\n\t\tXLATE 5 0 0\n\t}\n"
                                                  "}\n" );
  EXPECT_EQ( 5.0, fixedOnly.GetParameter( 0 ) );
  EXPECT_EQ( "fixed", fixedOnly.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  // The second argument of GetMetaInfo is returned for an unset key, so "none" shows that the
  // moving path was never set.
  EXPECT_EQ( "none", fixedOnly.GetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "none" ) );
}

TEST_F( ClassStreamInputTest, DeformationsInARegistrationWrapperGiveImagePaths )
{
  // Read through Get, a deformation takes its image paths from the enclosing registration section,
  // just as the affine reader does.
  std::unique_ptr<WarpXform> warp =
    this->ReadWarp( "registration {\n\treference_study \"template.nii\"\n\tfloating_study \"subject.nii\"\n"
                    "\tspline_warp {\n\t\tabsolute yes\n\t\tdims 4 4 4\n\t\tdomain 30 30 30\n\t\tcoefficients\n" +
                    GridCoefficients( NoShift ) + "\t}\n}\n" );
  ASSERT_TRUE( warp );
  EXPECT_EQ( "template.nii", warp->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "subject.nii", warp->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );

  // Without the wrapper there are no paths.
  warp = this->ReadWarp( "spline_warp {\n\tabsolute yes\n\tdims 4 4 4\n\tdomain 30 30 30\n\tcoefficients\n" +
                         GridCoefficients( NoShift ) + "}\n" );
  ASSERT_TRUE( warp );
  // With no wrapper the fixed path is unset, so the default "none" comes back.
  EXPECT_EQ( "none", warp->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "none" ) );
}

TEST_F( ClassStreamInputTest, VersionOneArchivesUseTheOlderCompositionRule )
{
  const std::string body = "affine_xform {\n"
                           "\txlate 1 2 3\n\trotate 10 20 30\n\tscale 1.1 0.9 1.2\n\tshear 0.1 0.05 -0.2\n"
                           "\tcenter 10 20 30\n}\n";
  // The same body is read under two headers. Under 2.4 the stored shear is kept; under 1.1 the
  // result must equal the CompatibilityMatrix4x4 of the written values, so other parameter values
  // come back.
  const AffineXform current = this->ReadAffine( body, "2.4" );
  const AffineXform older = this->ReadAffine( body, "1.1" );

  EXPECT_DOUBLE_EQ( 0.1, current.GetParameter( 9 ) );
  // Under 1.1, shear 9 must move away from its written 0.1 by more than rounding.
  EXPECT_GT( std::abs( older.GetParameter( 9 ) - 0.1 ), 1e-6 );

  Vector<double> stored( 15 );
  const double values[15] = { 1, 2, 3, 10, 20, 30, 1.1, 0.9, 1.2, 0.1, 0.05, -0.2, 10, 20, 30 };
  std::copy( values, values + 15, stored.Elements );
  // The expected matrix is built from the 15 written values with the compatibility rule.
  const CompatibilityMatrix4x4<double> expected( stored );
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( expected[i][j], older.GetMatrix()[i][j], 1e-12 ) << i << "," << j;
  // Only the centre is expected to come back exactly as written.
  for ( int i = 12; i < 15; ++i )
    EXPECT_EQ( values[i], older.GetParameter( i ) );
}

TEST_F( ClassStreamInputTest, AffineFailuresThrowOrGiveNull )
{
  struct Case
  {
    const char* body;
    const char* message;
  };
  // One archive has no registration or affine_xform section; another has a registration section
  // without affine_xform. Each must throw its own message when read into an AffineXform value.
  const Case cases[] = {
    { "polynomial_xform {\n}\n", "Did not find 'registration' section in affine xform archive" },
    { "registration {\n\treference_study \"x\"\n}\n", "Did not find 'affine_xform' section in affine xform archive" },
  };
  for ( const Case& c : cases )
  {
    ClassStreamInput stream( this->WriteArchive( c.body ) );
    AffineXform xform;
    try
    {
      stream >> xform;
      ADD_FAILURE() << "no exception for " << c.body;
    }
    catch ( const Exception& e )
    {
      EXPECT_STREQ( c.message, e.what() );
    }

    // Reading the same file into a SmartPointer does not throw; it resets the pointer, so a
    // pointer that held an object ends up empty.
    ClassStreamInput again( this->PathOf( "archive" ) );
    SmartPointer<AffineXform> pointer( new AffineXform );
    again >> pointer;
    EXPECT_FALSE( pointer );
  }

  // A top-level affine_xform section with no registration wrapper reads into a new object.
  ClassStreamInput stream( this->WriteArchive( "affine_xform {\n\txlate 7 0 0\n}\n" ) );
  SmartPointer<AffineXform> pointer;
  stream >> pointer;
  ASSERT_TRUE( pointer );
  EXPECT_EQ( 7.0, pointer->GetParameter( 0 ) );
}

TEST_F( ClassStreamInputTest, RelativeCoefficientsAreOffsetsFromTheGrid )
{
  const std::string keys = "\tdims 4 4 4\n\tdomain 30 30 30\n\torigin -30 -30 -30\n\tcoefficients\n";
  const std::string relative = "spline_warp {\n" + keys + GridCoefficients( Shift ) + "}\n";
  const std::string absolute = "spline_warp {\n\tabsolute yes\n" + keys + GridCoefficients( Shift ) + "}\n";

  // Relative: the written numbers are offsets, so the grid (from the
  // origin) is added once more.
  std::unique_ptr<WarpXform> warp = this->ReadWarp( relative );
  ASSERT_TRUE( warp );
  // Control point (0, 0, 0) lies at the grid's origin, -30, and its written x is -30 + 1. The
  // relative reading gives -30 + (-29) = -59.
  EXPECT_DOUBLE_EQ( -30 + -30 + 1, warp->GetShiftedControlPointPosition( 0, 0, 0 )[0] );
  // At (3, 3, 3) the grid position is 60 and the written z is 63, giving 123.
  EXPECT_DOUBLE_EQ( 60 + 60 + 3, warp->GetShiftedControlPointPosition( 3, 3, 3 )[2] );

  warp = this->ReadWarp( absolute );
  ASSERT_TRUE( warp );
  // An archive without an affine_xform subsection leaves the warp with no initial transformation.
  EXPECT_EQ( nullptr, warp->GetInitialAffineXform().GetConstPtr() );
  EXPECT_EQ( "RAS", warp->GetMetaInfo( "SPACE" ) );
  // In absolute mode the written positions are used as they stand, so the (1, 2, 3) shift is
  // exactly the displacement at (10, 10, 10).
  ExpectPointNear( MakePoint( 11, 12, 13 ), warp->Apply( MakePoint( 10, 10, 10 ) ), 1e-12 );
}

TEST_F( ClassStreamInputTest, DeformationsKeepTheirInitialAffineAndFlags )
{
  // 192 flags on three lines; only parameters 128 to 190 are inactive.
  const std::string active =
    "\tactive " + std::string( 64, '1' ) + "\n\t\t" + std::string( 64, '1' ) + "\n\t\t" + std::string( 63, '0' ) + "1\n";
  // Mixed-case names are accepted, and an affine_xform nested inside spline_warp becomes the
  // warp's initial affine.
  std::unique_ptr<WarpXform> warp = this->ReadWarp( "Spline_Warp {\n"
                                                    "\tAffine_Xform {\n\t\txlate 5 0 0\n\t}\n"
                                                    "\tABSOLUTE YES\n\tDIMS 4 4 4\n\tDOMAIN 30 30 30\n"
                                                    "\tCOEFFICIENTS\n" +
                                                    GridCoefficients( NoShift ) + active + "}\n" );
  ASSERT_TRUE( warp );
  ASSERT_TRUE( warp->GetInitialAffineXform() );
  EXPECT_EQ( 5.0, warp->GetInitialAffineXform()->GetParameter( 0 ) );
  ASSERT_TRUE( warp->GetActiveFlags() );
  EXPECT_TRUE( warp->GetParameterActive( 0 ) );
  EXPECT_FALSE( warp->GetParameterActive( 128 ) );
  EXPECT_TRUE( warp->GetParameterActive( 191 ) );

  // A given initial transformation replaces the archive's by its inverse.
  AffineXform given;
  given.SetParameter( 1, 4 );
  warp = this->ReadWarp( "spline_warp {\n\taffine_xform {\n\t\txlate 5 0 0\n\t}\n"
                         "\tabsolute yes\n\tdims 4 4 4\n\tdomain 30 30 30\n\tcoefficients\n" +
                           GridCoefficients( NoShift ) + "}\n",
                         &given );
  ASSERT_TRUE( warp );
  // The given transformation translates y by 4, so its inverse has y translation -4 and the
  // archive's x translation of 5 is unused.
  EXPECT_EQ( 0.0, warp->GetInitialAffineXform()->GetParameter( 0 ) );
  EXPECT_EQ( -4.0, warp->GetInitialAffineXform()->GetParameter( 1 ) );

  // One without an inverse leaves no deformation to build; nothing is thrown.
  AffineXform singular;
  // A zero x scale makes the given matrix singular, so ReadWarp returns an empty pointer.
  singular.SetParameter( 6, 0.0 );
  EXPECT_FALSE( this->ReadWarp( "spline_warp {\n\tabsolute yes\n\tdims 4 4 4\n\tdomain 30 30 30\n\tcoefficients\n" +
                                  GridCoefficients( NoShift ) + "}\n",
                                &singular ) );
}

TEST_F( ClassStreamInputTest, KeysMayComeInAnyOrder )
{
  // Coefficients come before dims, and "active 0" has one flag where 192 are needed. The dims of a
  // nested section are ignored, extent stands in for domain, and of the two top-level dims keys
  // the first is kept (4, not 9).
  std::unique_ptr<WarpXform> warp =
    this->ReadWarp( "registration {\n\tspline_warp {\n\t\tcoefficients\n" + GridCoefficients( Shift ) +
                    "\t\tactive 0\n\t\tnested {\n\t\t\tdims 5 5 5\n\t\t}\n"
                    "\t\tdims 4 4 4\n\t\tabsolute yes\n\t\textent 30 30 30\n"
                    "\t\tdims 9 9 9\n\t}\n}\n" );
  ASSERT_TRUE( warp );
  EXPECT_EQ( 4, warp->GetDims()[0] );
  EXPECT_EQ( 30.0, warp->GetDomain()[2] );
  EXPECT_FALSE( warp->GetActiveFlags() ); // "active" had too few bits
  ExpectPointNear( MakePoint( 11, 12, 13 ), warp->Apply( MakePoint( 10, 10, 10 ) ), 1e-12 );
}

TEST_F( ClassStreamInputTest, OneLineCoefficientArraysReadExactly )
{
  // A 10x10x10 grid with all 3000 coefficients on one line of about 60000
  // characters, as other programs write them.
  std::string line = "\tcoefficients";
  std::vector<double> expected;
  for ( int n = 0; n < 3000; ++n )
  {
    // A step of 0.1234567891 spreads the 3000 values from about -123 to 247, with enough digits
    // that parsing has to be exact.
    expected.push_back( -123.456789 + n * 0.1234567891 );
    char buffer[32];
    // %.10g writes ten significant digits. The check below parses the same text with strtod, so
    // each coordinate read must equal that parse bit for bit.
    snprintf( buffer, sizeof( buffer ), " %.10g", expected.back() );
    line += buffer;
  }
  std::unique_ptr<WarpXform> warp =
    this->ReadWarp( "spline_warp {\n\tabsolute yes\n\tdims 10 10 10\n\tdomain 70 70 70\n" + line + "\n}\n" );
  ASSERT_TRUE( warp );
  for ( size_t n = 0; n < expected.size(); n += 3 )
  {
    char buffer[3][32];
    for ( int c = 0; c < 3; ++c )
      snprintf( buffer[c], sizeof( buffer[c] ), "%.10g", expected[n + c] );
    // Offset n / 3 is the control point whose coefficients are n, n + 1 and n + 2 on the line, x
    // first.
    const auto position = warp->GetShiftedControlPointPositionByOffset( n / 3 );
    for ( int c = 0; c < 3; ++c )
      ASSERT_EQ( strtod( buffer[c], nullptr ), position[c] ) << n + c;
  }
}

TEST_F( ClassStreamInputTest, DeformationsThatCannotBeEvaluatedAreNotRead )
{
  const std::string coefficients = "\tcoefficients\n" + GridCoefficients( NoShift );
  struct Case
  {
    const char* what;
    std::string body;
  };
  // Each body gives either a grid the spline cannot use (fewer than 4 points on an axis, too many
  // points, a missing, zero, negative, infinite or NaN size) or a coefficient list of the wrong
  // length.
  const Case cases[] = {
    { "dims below 4", "\tdims 2 2 2\n\tdomain 30 30 30\n\tcoefficients 0 0 0 0 0 0 0 0 0 0 0 0\n" },
    { "one axis below 4", "\tdims 4 4 3\n\tdomain 30 30 30\n" + coefficients },
    { "overflowing dims", "\tdims 2000000000 2000000000 2000000000\n\tdomain 30 30 30\n" + coefficients },
    { "oversized dims", "\tdims 1000 1000 1000\n\tdomain 30 30 30\n" + coefficients },
    { "no dims", "\tdomain 30 30 30\n" + coefficients },
    { "short dims", "\tdims 4 4\n\tdomain 30 30 30\n" + coefficients },
    { "no domain", "\tdims 4 4 4\n\torigin 0 0 0\n" + coefficients },
    { "zero domain", "\tdims 4 4 4\n\tdomain 30 0 30\n" + coefficients },
    { "negative extent", "\tdims 4 4 4\n\textent 30 -30 30\n" + coefficients },
    { "infinite domain", "\tdims 4 4 4\n\tdomain 30 1e9999 30\n" + coefficients },
    { "not-a-number domain", "\tdims 4 4 4\n\tdomain 30 -nan 30\n" + coefficients },
    { "no coefficients", "\tdims 4 4 4\n\tdomain 30 30 30\n" },
    { "short coefficients", "\tdims 4 4 4\n\tdomain 30 30 30\n\tcoefficients 0 0 0\n\t\t1 1 1\n\tnext 1\n" },
    { "truncated coefficients", "\tdims 4 4 4\n\tdomain 30 30 30\n\tcoefficients 0 0 0\n\t\t1 1" },
  };
  // ReadWarp catches nothing, so each case must give a null warp without throwing.
  for ( const Case& c : cases )
    EXPECT_FALSE( this->ReadWarp( "spline_warp {\n\tabsolute yes\n" + c.body + "}\n" ) ) << c.what;

  // The same grid with a valid extent in place of a bad domain reads.
  EXPECT_TRUE(
    this->ReadWarp( "spline_warp {\n\tabsolute yes\n\tdims 4 4 4\n\tdomain 0 0 0\n\textent 30 30 30\n" + coefficients + "}\n" ) );
}

TEST_F( ClassStreamInputTest, LinearAndMissingDeformationsGiveNull )
{
  // A linear_warp section is not read as a deformation, and an archive holding only an affine
  // gives no warp.
  EXPECT_FALSE( this->ReadWarp( "linear_warp {\n\tabsolute yes\n\tdims 4 4 4\n\tdomain 30 30 30\n"
                                "\tcoefficients\n" +
                                GridCoefficients( NoShift ) + "\tactive 1\n}\n" ) );
  EXPECT_FALSE( this->ReadWarp( "affine_xform {\n\txlate 1 2 3\n}\n" ) );

  ClassStreamInput stream( this->WriteArchive( "registration {\n\taffine_xform {\n\t}\n}\n" ) );
  // A pointer that holds a warp is reset when the registration has no deformation, and again when
  // the file does not exist.
  SmartPointer<WarpXform> warp( new SplineWarpXform );
  stream >> warp;
  EXPECT_FALSE( warp );

  ClassStreamInput missing( this->PathOf( "missing" ) );
  missing >> warp;
  EXPECT_FALSE( warp );
}

TEST_F( ClassStreamInputTest, PolynomialsReadDegreeCenterAndCoefficients )
{
  ClassStreamInput stream( this->WriteArchive( "registration {\n"
                                               "\treference_study \"fixed\"\n\tfloating_study \"moving\"\n"
                                               "\tPOLYNOMIAL_XFORM {\n\t\tdegree 1\n\t\tcenter 10 0 0\n"
                                               "\t\tcoefficients 0 0 0 1 0 0 0 0 0 0 0 0\n\t}\n}\n" ) );
  // Built with degree 3, but the archive's degree 1 replaces it. The result has 12 parameters, and
  // centre x 10 with the fourth coefficient 1 maps (11, 0, 0) to (12, 0, 0).
  PolynomialXform xform( 3 );
  stream >> xform;
  EXPECT_EQ( 1, xform.Degree() );
  EXPECT_EQ( 12u, xform.ParamVectorDim() );
  EXPECT_EQ( 10.0, xform.Center()[0] );
  // Polynomials get the same SPACE and image-path meta keys as affines.
  ExpectPointNear( MakePoint( 12, 0, 0 ), xform.Apply( MakePoint( 11, 0, 0 ) ), 1e-12 );
  EXPECT_EQ( "RAS", xform.GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "fixed", xform.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "moving", xform.GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
}

TEST_F( ClassStreamInputTest, PolynomialFailuresCarryTheirMessages )
{
  struct Case
  {
    const char* body;
    const char* message;
  };
  // Each case lacks or breaks one item and expects that item's message. Degree 1 needs 12
  // coefficients, so 11 fails; degrees 5 and -3 are both out of range.
  const Case cases[] = {
    { "affine_xform {\n}\n", "Did not find 'registration' section in archive" },
    { "registration {\n}\n", "Did not find 'polynomial_xform' section in archive" },
    { "polynomial_xform {\n\tcenter 0 0 0\n}\n", "Did not find 'degree' value in polynomial xform archive" },
    { "polynomial_xform {\n\tdegree 5\n}\n", "Supported degrees are 0 through 4" },
    { "polynomial_xform {\n\tdegree -3\n}\n", "Supported degrees are 0 through 4" },
    { "polynomial_xform {\n\tdegree 0\n\tcoefficients 1 2 3\n}\n",
      "Could not read 'center' array from polynomial xform archive" },
    { "polynomial_xform {\n\tdegree 1\n\tcenter 0 0 0\n\tcoefficients 1 2 3 4 5 6 7 8 9 10 11\n}\n",
      "Could not read 'coeffients' array from polynomial xform archive" },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( c.message, this->PolynomialFailure( c.body ) ) << c.body;

  // Degree 7 throws a different type, PolynomialHelper::DegreeUnsupported, instead of the range
  // message that 5 and -3 give.
  ClassStreamInput stream( this->WriteArchive( "polynomial_xform {\n\tdegree 7\n}\n" ) );
  PolynomialXform xform;
  EXPECT_THROW( stream >> xform, PolynomialHelper::DegreeUnsupported );
}

TEST_F( ClassStreamInputTest, DamagedArchivesNeverCrash )
{
  // Truncations and byte changes of an archive holding every kind of section;
  // whatever comes out, reading ends normally (the sanitizer builds check
  // memory).
  const std::string original = "! TYPEDSTREAM 2.4\n\nregistration {\n"
                               "\treference_study \"a\\\"b\"\n\tfloating_study \"c\"\n"
                               "\taffine_xform {\n\t\txlate 1 2 3 \n\t\tscale 1 1 1 \n\t}\n"
                               "\tspline_warp {\n\t\taffine_xform {\n\t\t\trotate 1 2 3\n\t\t}\n"
                               "\t\tabsolute yes\n\t\tdims 4 4 4\n\t\tdomain 30 30 30\n\t\tcoefficients\n" +
                               GridCoefficients( Shift ) + "\t\tactive " + std::string( 192, '1' ) +
                               "\n\t}\n\tpolynomial_xform {\n\t\tdegree 1\n\t\tcenter 0 0 0\n"
                               "\t\tcoefficients 1 2 3 4 5 6 7 8 9 10 11 12\n\t}\n}\n";
  // Characters that matter to the archive syntax, plus a digit, a minus sign, a letter and a NUL
  // byte.
  const char replacements[] = { '{', '}', '\n', '"', '\\', ' ', '\t', '9', '-', 'x', '\0' };
  // A fixed seed and a linear congruential step make every run damage the text the same way.
  uint32_t state = 12345;
  const auto next = [&state]() { return state = state * 1664525u + 1013904223u; };

  for ( int variant = 0; variant < 300; ++variant )
  {
    // Each variant cuts (variant % 50) * (size / 60) characters off the end, up to 49 sixtieths,
    // then replaces variant % 4 bytes at random positions.
    std::string text = original.substr( 0, original.size() - ( variant % 50 ) * ( original.size() / 60 ) );
    for ( int change = 0; change < variant % 4; ++change )
      text[next() % text.size()] = replacements[next() % sizeof( replacements )];
    this->WritePlain( "archive", text );

    ClassStreamInput stream( this->PathOf( "archive" ) );
    SmartPointer<WarpXform> warp;
    stream >> warp;
    // Open reopens the same stream on the file, so each reader starts from the top.
    stream.Open( this->PathOf( "archive" ) );
    SmartPointer<AffineXform> affine;
    stream >> affine;
    stream.Open( this->PathOf( "archive" ) );
    PolynomialXform polynomial;
    // The two pointer reads are outside any try, so they must not throw; only the polynomial read
    // may throw a vexa Exception.
    try
    {
      stream >> polynomial;
    }
    catch ( const Exception& )
    {
    }
  }
}
