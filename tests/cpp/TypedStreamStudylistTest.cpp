/*
 * Tests that TypedStreamStudylist reads a studylist directory and reports what it holds. The
 * directory has a "studylist" file naming source studies and a "registration" file holding an
 * affine and sometimes a warp transformation. Tests check study paths, the reference index, the
 * transforms and the fixed and moving image paths stored in their meta info. Archives come either
 * from ready fixtures, found through FixturePath, or are written into the scratch directory with
 * WritePlain and located with PathOf. The constructor that takes a path reads at once, while a
 * default-built object reports success or failure through Read.
 */
#include "io/TypedStreamStudylist.h"

#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;
using Point = vexa::test::Point3;

// Two sources named "ref" and "flt", in that order, so study index 1 is "flt" whenever this text
// is the studylist.
const std::string Studylist = "! TYPEDSTREAM 2.4\n\n"
                              "source {\n\tstudyname \"ref\"\n}\n"
                              "source {\n\tstudyname \"flt\"\n}\n";

// A translation of (1, 2, 3) and nothing else, so the read transform maps the origin to (1, 2, 3),
// as the long-path test checks.
const std::string Affine = "affine_xform {\n\txlate 1 2 3\n}\n";

class TypedStreamStudylistTest : public vexa_test::ScratchDirectoryTest
{
};

// The fixtures hold what registration tools write: version 1 archives, a
// summary section before the sources, trailing blanks, blank lines before
// closing braces, "-0" and exponents, and other files beside the archives.
TEST_F( TypedStreamStudylistTest, ReadsRegistrationsAsToolsWriteThem )
{
  {
    // Constructing with a path reads the directory at once, with no separate Read call.
    TypedStreamStudylist studylist( FixturePath( "studylist_warp.list" ) );
    EXPECT_STREQ( "/data/ref.hdr", studylist.GetStudyPath( 0 ) );
    EXPECT_STREQ( "/data/flt.hdr", studylist.GetStudyPath( 1 ) );
    // The first source is the reference here, so its path becomes the fixed image path of both
    // transforms.
    EXPECT_EQ( 0, studylist.GetReferenceStudyIndex() );
    ASSERT_TRUE( studylist.GetAffineXform() );
    // (1, 2, 3) maps to (11, 22, 33), the same shift of (10, 20, 30) that the warp's initial
    // affine gives the origin below.
    ExpectPointNear( MakePoint( 11, 22, 33 ), studylist.GetAffineXform()->Apply( MakePoint( 1, 2, 3 ) ), 1e-6 );
    EXPECT_EQ( "/data/ref.hdr", studylist.GetAffineXform()->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
    EXPECT_EQ( "/data/flt.hdr", studylist.GetAffineXform()->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );

    ASSERT_TRUE( studylist.GetWarpXform() );
    const WarpXform& warp = *studylist.GetWarpXform();
    // The warp's result includes its initial affine; the expected point comes from the fixture's
    // numbers.
    ExpectPointNear( MakePoint( 16, 28, 45.5 ), warp.Apply( MakePoint( 5, 10, 15 ) ), 1e-6 );
    EXPECT_EQ( "/data/ref.hdr", warp.GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
    EXPECT_EQ( "/data/flt.hdr", warp.GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
    ASSERT_TRUE( warp.GetInitialAffineXform() );
    ExpectPointNear( MakePoint( 10, 20, 30 ), warp.GetInitialAffineXform()->Apply( MakePoint( 0, 0, 0 ) ), 1e-6 );
  }
  {
    // "registration.gz"; its reference is the second study of the list.
    TypedStreamStudylist studylist( FixturePath( "studylist_gz.list" ) );
    // Index 1 makes "flt" the reference, so the fixed image path below is flt.hdr rather than
    // ref.hdr.
    EXPECT_EQ( 1, studylist.GetReferenceStudyIndex() );
    ASSERT_TRUE( studylist.GetAffineXform() );
    ExpectPointNear( MakePoint( 11, 22, 33 ), studylist.GetAffineXform()->Apply( MakePoint( 1, 2, 3 ) ), 1e-6 );
    EXPECT_EQ( "/data/flt.hdr", studylist.GetAffineXform()->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
    EXPECT_FALSE( studylist.GetWarpXform() );
  }
}

// In the older format the stored matrix runs the other way: the read transform maps (11, 22, 33)
// back to (1, 2, 3), while the fixed and moving paths stay as in the newer format.
TEST_F( TypedStreamStudylistTest, OlderArchivesStoreTheInverseDirection )
{
  TypedStreamStudylist studylist( FixturePath( "studylist_old.list" ) );
  ASSERT_TRUE( studylist.GetAffineXform() );
  ExpectPointNear( MakePoint( 1, 2, 3 ), studylist.GetAffineXform()->Apply( MakePoint( 11, 22, 33 ) ), 1e-6 );
  EXPECT_EQ( "/data/ref.hdr", studylist.GetAffineXform()->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "/data/flt.hdr", studylist.GetAffineXform()->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
}

TEST_F( TypedStreamStudylistTest, MissingEntriesAndArchives )
{
  // Each case's name is also its subdirectory; empty text means that file is not written; second
  // is the expected path of study 1, or null when nothing could be read.
  const struct
  {
    const char* name;
    std::string studylist;
    std::string registration;
    bool read;
    const char* second;
    bool affine;
  } cases[] = {
    { "complete", Studylist,
      "! TYPEDSTREAM 2.4\nregistration {\n\treference_study \"ref\"\n\tfloating_study \"flt\"\n" + Affine + "}\n", true, "flt",
      true },
    // neither floating_study nor model_study: the affine transformation is read all the same
    { "no-floating", Studylist, "! TYPEDSTREAM 2.4\nregistration {\n\treference_study \"ref\"\n" + Affine + "}\n", true, "flt",
      true },
    { "one-source", "! TYPEDSTREAM 2.4\nsource {\n\tstudyname \"ref\"\n}\n",
      "! TYPEDSTREAM 2.4\nregistration {\n" + Affine + "}\n", true, "<unknown>", true },
    { "no-studyname", "! TYPEDSTREAM 2.4\nsource {\n}\nsource {\n}\n", "! TYPEDSTREAM 2.4\n" + Affine, true, "<unknown>", true },
    { "no-transformation", Studylist, "! TYPEDSTREAM 2.4\nregistration {\n}\n", true, "flt", false },
    { "no-registration", Studylist, "", false, "flt", false },
    { "no-studylist", "", "! TYPEDSTREAM 2.4\n" + Affine, false, nullptr, false },
  };
  for ( const auto& c : cases )
  {
    // Skipping empty texts leaves the file out, which is how the no-registration and no-studylist
    // cases arise.
    if ( !c.studylist.empty() )
      this->WritePlain( std::string( c.name ) + "/studylist", c.studylist );
    if ( !c.registration.empty() )
      this->WritePlain( std::string( c.name ) + "/registration", c.registration );

    TypedStreamStudylist studylist;
    EXPECT_EQ( c.read, studylist.Read( this->PathOf( c.name ) ) ) << c.name;
    // The no-registration case expects Read to fail yet still keep "flt", so the study paths are
    // filled in even when the registration file is missing.
    if ( c.second )
      EXPECT_STREQ( c.second, studylist.GetStudyPath( 1 ) ) << c.name;
    else
      EXPECT_EQ( nullptr, studylist.GetStudyPath( 1 ) ) << c.name;
    EXPECT_EQ( c.affine, static_cast<bool>( studylist.GetAffineXform() ) ) << c.name;
    // None of these registration texts has a warp block, so every case expects none.
    EXPECT_FALSE( studylist.GetWarpXform() ) << c.name;
  }
}

TEST_F( TypedStreamStudylistTest, ReadsDirectoriesOfAnyPathLength )
{
  // "deep" plus four components of one slash and 100 letters gives a relative path of 408
  // characters, longer than any 256-character buffer.
  std::string directory = "deep";
  for ( int level = 0; level < 4; ++level )
    directory += "/" + std::string( 100, char( 'a' + level ) );
  this->WritePlain( directory + "/studylist", Studylist );
  this->WritePlain( directory + "/registration", "! TYPEDSTREAM 2.4\nregistration {\n" + Affine + "}\n" );

  TypedStreamStudylist studylist( this->PathOf( directory ) );
  ASSERT_TRUE( studylist.GetAffineXform() );
  ExpectPointNear( MakePoint( 1, 2, 3 ), studylist.GetAffineXform()->Apply( MakePoint( 0, 0, 0 ) ), 1e-6 );
}

// The caller has translated the path already: a rule that would move it
// elsewhere is not applied again.
TEST_F( TypedStreamStudylistTest, ReadsTheDirectoryAsGiven )
{
  this->WritePlain( "reg.list/studylist", Studylist );
  this->WritePlain( "reg.list/registration", "! TYPEDSTREAM 2.4\nregistration {\n" + Affine + "}\n" );

  // The mount rule maps the scratch directory elsewhere; it is unset right after construction so
  // it cannot affect later tests.
  setenv( "VEXA_MOUNTPOINTS", ( this->m_Dir.string() + "=" + this->PathOf( "mnt" ) ).c_str(), 1 );
  TypedStreamStudylist studylist( this->PathOf( "reg.list" ) );
  unsetenv( "VEXA_MOUNTPOINTS" );
  EXPECT_TRUE( studylist.GetAffineXform() );
}

} // namespace
