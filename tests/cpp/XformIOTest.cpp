/*
 * Tests XformIO's reading and writing of transformation files. It covers detection by content and
 * by name, gzip, bzip2, xz and .Z compression, studylist directories, ITK and elastix files, and
 * line-end variants. It also checks truncated files, the reasons given in errors, mount point
 * translation, and the output format a suffix selects. The fixture's scratch directory holds the
 * files each test writes. KindOf and ExpectSameXform compare results, and ReadOrNull turns an
 * ExitException into a null pointer. On Linux, a replacement open() counts every successful file
 * open while CountOpens is set, and the tests check that each file of a read is opened exactly
 * once.
 */
#include "io/XformIO.h"

#include "base/AffineXform.h"
#include "base/OrientedBSplineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "io/ITKHDF5TransformIO.h"
#include "io/TypedStreamStudylist.h"
#include "system/Console.h"
#include "io/files/ReadError.h"
#include "system/Exception.h"
#include "system/ExitException.h"

#include "support/ScratchDirectory.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include <unistd.h>

#ifdef __linux__
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <sys/syscall.h>

// Every open() of the process is counted by path here (the readers open files
// through open(); this definition in the test program takes the place of the
// C library's), while CountOpens is set.
namespace
{
// Null means opens are not counted; a test points it at a map for the length of one read.
std::map<std::string, int>* CountOpens = nullptr;
} // namespace

extern "C" int
open( const char* path, int flags, ... )
{
  va_list arguments;
  va_start( arguments, flags );
  // The mode argument is present only when O_CREAT is set, so it is fetched only then. It arrives
  // promoted to int.
  const mode_t mode = ( flags & O_CREAT ) ? static_cast<mode_t>( va_arg( arguments, int ) ) : 0;
  va_end( arguments );
  // Calling openat through syscall goes straight to the kernel; calling the library's open from
  // here would reach this function again.
  const int descriptor = static_cast<int>( syscall( SYS_openat, AT_FDCWD, path, flags, mode ) );
  if ( CountOpens && ( descriptor >= 0 ) )
    ++( *CountOpens )[path];
  return descriptor;
}
#endif

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakePoint;
using Point = vexa::test::Point3;

// A translation by (1, 2, 3) with identity rotation, scale and shear, so (1,1,1) maps to (2,3,4).
const std::string AffineArchive = "! TYPEDSTREAM 2.4\n\naffine_xform {\n\txlate 1 2 3 \n\trotate 0 0 0 \n"
                                  "\tscale 1 1 1 \n\tshear 0 0 0 \n\tcenter 0 0 0 \n}\n";

// Degree 1, constant coefficients (1, 2, 3): a translation.
const std::string PolynomialArchive = "! TYPEDSTREAM 2.4\n\npolynomial_xform {\n\tdegree 1 \n\tcenter 0 0 0 \n"
                                      "\tcoefficients 1 2 3 0 0 0 0 0 0 0 0 0 \n}\n";

// Translates by (1, 2, 3).
const std::string ElastixTranslation = "(Transform \"TranslationTransform\")\n(TransformParameters 1 2 3)\n";

enum Kind
{
  AFFINE,
  POLYNOMIAL,
  SPLINE,
  NONE
};

// A null pointer gives NONE, because dynamic_cast of null yields null.
Kind
KindOf( const Xform* xform )
{
  if ( dynamic_cast<const AffineXform*>( xform ) )
    return AFFINE;
  if ( dynamic_cast<const PolynomialXform*>( xform ) )
    return POLYNOMIAL;
  if ( dynamic_cast<const SplineWarpXform*>( xform ) )
    return SPLINE;
  return NONE;
}

Kind
KindOf( const Xform::SmartConstPtr& xform )
{
  return KindOf( xform.GetConstPtr() );
}

class XformIOTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // A sample file or studylist shipped with the package.
  static std::filesystem::path SamplePath( const std::string& name )
  {
    // Three levels up from the test data directory, then inst/extdata.
    return std::filesystem::path( VEXA_TEST_DATA_DIR ) / ".." / ".." / ".." / "inst" / "extdata" / name;
  }

  static std::string ReadBytes( const std::filesystem::path& path )
  {
    std::ifstream file( path, std::ios::binary );
    // Binary mode keeps every byte, including any CR.
    return std::string( std::istreambuf_iterator<char>( file ), std::istreambuf_iterator<char>() );
  }

  // The transformation at path, or null when it cannot be read for any reason.
  static Xform::SmartConstPtr ReadOrNull( const std::string& path )
  {
    try
    {
      return XformIO::Read( path );
    }
    catch ( const ExitException& )
    {
      return Xform::SmartConstPtr();
    }
  }
};

// Same kind, same parameters, bit for bit: the same text was read.
void
ExpectSameXform( const Xform::SmartConstPtr& expected, const Xform::SmartConstPtr& actual )
{
  // An ASSERT here ends only this helper, and the calling test goes on.
  ASSERT_TRUE( actual );
  ASSERT_EQ( KindOf( expected ), KindOf( actual ) );
  ASSERT_EQ( expected->ParamVectorDim(), actual->ParamVectorDim() );
  for ( size_t i = 0; i < expected->ParamVectorDim(); ++i )
    ASSERT_EQ( expected->GetParameter( i ), actual->GetParameter( i ) ) << i;
  if ( const SplineWarpXform* const warp = dynamic_cast<const SplineWarpXform*>( expected.GetConstPtr() ) )
  {
    const SplineWarpXform& other = dynamic_cast<const SplineWarpXform&>( *actual );
    ASSERT_TRUE( warp->GetInitialAffineXform() && other.GetInitialAffineXform() );
    // All 15 parameters of each initial affine transformation are compared.
    for ( size_t i = 0; i < 15; ++i )
      ASSERT_EQ( warp->GetInitialAffineXform()->GetParameter( i ), other.GetInitialAffineXform()->GetParameter( i ) );
  }
  if ( const AffineXform* const affine = dynamic_cast<const AffineXform*>( expected.GetConstPtr() ) )
    EXPECT_EQ( affine->GetUseLogScaleFactors(), dynamic_cast<const AffineXform&>( *actual ).GetUseLogScaleFactors() );
  EXPECT_EQ( expected->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ), actual->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
}

TEST_F( XformIOTest, ReadsEveryKindOfTransformationFile )
{
  // The files below are written for the cases table; zipped.xform itself is never written.
  this->WritePlain( "affine.xform", AffineArchive );
  this->WriteGzip( "zipped.xform.gz", AffineArchive );
  this->WriteGzip( "renamed.xform", AffineArchive ); // gzip content, plain name
  this->WritePlain( "polynomial.xform", PolynomialArchive );
  // Upper-case section and field names, and a translation only.
  this->WritePlain( "upper.xform", "! TYPEDSTREAM 2.4\nAFFINE_XFORM {\n\tXLATE 1 2 3\n}\n" );
  this->WritePlain( "TransformParameters.0.txt", ElastixTranslation );

  const struct
  {
    std::string path;
    Kind kind;
    Point from;
    Point to;
  } cases[] = {
    { this->PathOf( "affine.xform" ), AFFINE, MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },
    { this->PathOf( "zipped.xform.gz" ), AFFINE, MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },
    { this->PathOf( "zipped.xform" ), AFFINE, MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },
    { this->PathOf( "renamed.xform" ), AFFINE, MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },
    { this->PathOf( "upper.xform" ), AFFINE, MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },
    { this->PathOf( "polynomial.xform" ), POLYNOMIAL, MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },
    { FixturePath( "studylist_warp.list" ), SPLINE, MakePoint( 5, 10, 15 ), MakePoint( 16, 28, 45.5 ) },
    { FixturePath( "studylist_gz.list" ), AFFINE, MakePoint( 1, 2, 3 ), MakePoint( 11, 22, 33 ) },
    { FixturePath( "studylist_old.list" ), AFFINE, MakePoint( 11, 22, 33 ), MakePoint( 1, 2, 3 ) },
    { FixturePath( "itk_affine_centered.tfm" ), AFFINE, MakePoint( 11, 22, 33 ), MakePoint( 7, 23, 36 ) },
    { this->PathOf( "TransformParameters.0.txt" ), AFFINE, MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.path );
    const Xform::SmartConstPtr xform = XformIO::Read( c.path );
    ASSERT_EQ( c.kind, KindOf( xform ) ) << c.path;
    // Each file must give its kind and map its sample point within 1e-6.
    ExpectPointNear( c.to, xform->Apply( c.from ), 1e-6 );
  }

  // An ITK file is tagged LPS space; a native archive is tagged RAS.
  EXPECT_EQ( "LPS", XformIO::Read( FixturePath( "itk_affine_centered.tfm" ) )->GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "RAS", XformIO::Read( this->PathOf( "affine.xform" ) )->GetMetaInfo( "SPACE" ) );
}

TEST_F( XformIOTest, CompressedArchivesMapLikeTheirPlainTwins )
{
  // A deformation and an affine archive as the writer stores them plain.
  const Xform::SmartConstPtr spline = XformIO::Read( FixturePath( "studylist_warp.list" ) );
  ASSERT_TRUE( spline );
  // Writing the deformation plain gives the exact text that every compressed form below is made
  // from.
  XformIO::Write( spline.GetConstPtr(), this->PathOf( "plain/warp.xform" ) );
  this->WritePlain( "plain/affine.xform", AffineArchive );

  const Point points[] = { MakePoint( 5, 10, 15 ), MakePoint( 20, 1, 7 ), MakePoint( 29, 29, 0.5 ) };
  using C = Compression;
  const struct
  {
    const char* suffix;
    C compression;
  } forms[] = { { ".gz", C::GZIP }, { ".bz2", C::BZIP2 }, { ".xz", C::XZ }, { ".Z", C::GZIP } };
  for ( const char* archive : { "warp.xform", "affine.xform" } )
  {
    const Xform::SmartConstPtr plain = XformIO::Read( this->PathOf( std::string( "plain/" ) + archive ) );
    ASSERT_TRUE( plain ) << archive;
    const std::string content = this->Contents( std::string( "plain/" ) + archive );
    for ( const auto& form : forms )
    {
      // .Z files are read by gunzip, which takes gzip data under that suffix too.
      if ( !strcmp( form.suffix, ".Z" ) && !HaveProgram( "gunzip" ) )
        continue;
      // One directory per form, so that only the compressed file exists.
      const std::string stored = std::string( form.suffix + 1 ) + "/" + archive;
      this->WriteCompressed( stored + form.suffix, content, form.compression );
      // The bare name, which must be found by trying the suffix, and the full compressed name.
      for ( const std::string& name : { stored, stored + form.suffix } )
      {
        SCOPED_TRACE( name );
        const Xform::SmartConstPtr read = XformIO::Read( this->PathOf( name ) );
        ASSERT_EQ( KindOf( plain ), KindOf( read ) );
        // The same text parsed the same way: the very same numbers.
        for ( const Point& p : points )
          EXPECT_EQ( plain->Apply( p ), read->Apply( p ) );
      }
    }
  }
}

TEST_F( XformIOTest, TruncatedCompressedArchivesAreUnreadable )
{
  const Xform::SmartConstPtr spline = XformIO::Read( FixturePath( "studylist_warp.list" ) );
  ASSERT_TRUE( spline );
  XformIO::Write( spline.GetConstPtr(), this->PathOf( "warp.xform" ) );
  const std::string content = this->Contents( "warp.xform" );

  using C = Compression;
  for ( const C compression : { C::BZIP2, C::XZ } )
  {
    const std::string data = Compress( content, compression );
    // One cut at half length and one that drops only the last 4 bytes, leaving nearly all the text
    // decodable.
    for ( const size_t length : { data.size() / 2, data.size() - 4 } )
    {
      // The same name serves both lengths; the second write replaces the first.
      const std::string name = std::string( "cut" ) + ( compression == C::BZIP2 ? ".xform.bz2" : ".xform.xz" );
      this->WritePlain( name, data.substr( 0, length ) );
      // Unreadable either way: when even the first bytes cannot be decoded,
      // the file is in no known format, which ends the call; otherwise the
      // archive reader finds no transformation.
      Xform::SmartConstPtr read;
      try
      {
        read = XformIO::Read( this->PathOf( name ) );
      }
      catch ( const ExitException& )
      {
      }
      EXPECT_FALSE( read ) << name << " cut to " << length;
    }
  }
}

TEST_F( XformIOTest, UnreadableTransformationFilesThrowReadErrorWithTheReason )
{
  // The five files are: an archive with no known section, a polynomial of degree 7, an NRRD
  // header, an ITK header with no transform, and a studylist directory with no registration file.
  this->WritePlain( "empty-archive.xform", "! TYPEDSTREAM 2.4\n\nsomething_else {\n}\n" );
  this->WritePlain( "bad-degree.xform", "! TYPEDSTREAM 2.4\npolynomial_xform {\n\tdegree 7\n}\n" );
  this->WritePlain( "image.nrrd", "NRRD0004\n" );
  this->WritePlain( "composite.tfm", "#Insight Transform File V1.0\n#Transform 1\n" );
  this->WritePlain( "no-registration.list/studylist", "! TYPEDSTREAM 2.4\nsource {\n}\n" );

  const struct
  {
    const char* name;
    const char* why; // how the reason starts
  } cases[] = {
    { "empty-archive.xform", "could not read target-to-reference transformation (" },
    { "bad-degree.xform", "polynomial degree unsupported (Supported degrees are 0 through 4)" },
    { "image.nrrd", "is a NRRD image, not a transformation file" },
    { "composite.tfm", "the file holds no transform" },
    { "no-registration.list", "could not open studylist archive " },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    try
    {
      XformIO::Read( this->PathOf( c.name ) );
      ADD_FAILURE() << "no exception";
    }
    catch ( const ReadError& e )
    {
      EXPECT_EQ( this->PathOf( c.name ), e.Path() );
      // A result of 0 from find means the reason begins with the expected text.
      EXPECT_EQ( 0u, e.Why().find( c.why ) ) << e.Why();
    }
  }
}

TEST_F( XformIOTest, ReadSequenceGivesEveryTransformationOfAFileInTheOrderTheyApply )
{
  const std::string composite =
    ( std::filesystem::path( VEXA_TEST_DATA_DIR ) / ".." / ".." / "testthat" / "fixtures" / "itk" / "composite_double.tfm" )
      .string();
  this->WritePlain( "affine.xform", AffineArchive );
  const struct
  {
    std::string path;
    size_t size;
  } cases[] = {
    { composite, 3 },
    { this->PathOf( "affine.xform" ), 1 },
    { FixturePath( "studylist_warp.list" ), 1 },
    { FixturePath( "itk_affine_centered.tfm" ), 1 },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c.size, XformIO::ReadSequence( c.path ).size() ) << c.path;

  // The composite's Euler rotation (listed last) applies first, and Read
  // does not hand out one part of a composite as the file's mapping.
  EXPECT_TRUE( dynamic_cast<const OrientedBSplineXform*>( XformIO::ReadSequence( composite )[1].GetConstPtr() ) );
  try
  {
    XformIO::Read( composite );
    ADD_FAILURE() << "no exception";
  }
  catch ( const ReadError& e )
  {
    // Reason gives the path, a colon, then the text.
    EXPECT_EQ( composite + ": holds 3 transformations applied in turn; read it as a chain of transformations", e.Reason() );
  }
}

TEST_F( XformIOTest, PathsThatAreNotTransformationsEndTheCall )
{
  // These are an image, a directory with no studylist, unknown text, an empty directory and a
  // missing file. Each must end the call with an ExitException.
  this->WritePlain( "image.pgm", "P5\n2 2\n255\n" );
  this->WritePlain( "study/images", "x" );
  this->WritePlain( "unknown.txt", "hello" );
  std::filesystem::create_directories( this->m_Dir / "empty" );

  for ( const char* name : { "image.pgm", "study", "unknown.txt", "empty", "missing.xform" } )
  {
    EXPECT_THROW( XformIO::Read( this->PathOf( name ) ), ExitException ) << name;
  }
}

// The rule maps the scratch directory to its subdirectory mnt, where the
// files are: its replacement contains its pattern, so any layer that
// translated the path a second time would look in mnt/mnt and find nothing.
TEST_F( XformIOTest, TranslatesMountPointsOnce )
{
  // The test reads these files through paths without mnt, which the rule then translates.
  this->WritePlain( "mnt/affine.xform", AffineArchive );
  this->WritePlain( "mnt/reg.list/studylist", "! TYPEDSTREAM 2.4\nsource {\n}\n" );
  this->WritePlain( "mnt/reg.list/registration", AffineArchive );
  this->WriteGzip( "mnt/zipped.xform.gz", AffineArchive );
  this->WriteGzip( "mnt/renamed.xform", AffineArchive );
  this->CopyFixture( "itk_affine_centered.tfm", "mnt/affine.tfm" );

  const struct
  {
    const char* name;
    Point from;
    Point to;
  } cases[] = {
    { "affine.xform", MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },    // plain archive
    { "reg.list", MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },        // studylist directory
    { "zipped.xform", MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },    // gzip archive named without ".gz"
    { "renamed.xform", MakePoint( 1, 1, 1 ), MakePoint( 2, 3, 4 ) },   // gzip content under a plain name
    { "affine.tfm", MakePoint( 11, 22, 33 ), MakePoint( 7, 23, 36 ) }, // found by its leading bytes
  };

  // The rule is "dir=dir/mnt", so every path handed out by PathOf points into mnt once translated.
  // The final 1 overwrites any existing value.
  setenv( "VEXA_MOUNTPOINTS", ( this->m_Dir.string() + "=" + this->PathOf( "mnt" ) ).c_str(), 1 );
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    Xform::SmartConstPtr xform;
    // EXPECT_NO_THROW lets the loop go on to the other cases. A null result then gives NONE rather
    // than a crash.
    EXPECT_NO_THROW( xform = XformIO::Read( this->PathOf( c.name ) ) );
    EXPECT_EQ( AFFINE, KindOf( xform ) );
    if ( xform )
      ExpectPointNear( c.to, xform->Apply( c.from ), 1e-6 );
  }
  unsetenv( "VEXA_MOUNTPOINTS" );
}

TEST_F( XformIOTest, WritesTheFormatTheSuffixSelects )
{
  const Xform::SmartConstPtr affine = XformIO::Read( FixturePath( "itk_affine_centered.tfm" ) );
  const Xform::SmartConstPtr spline = XformIO::Read( FixturePath( "studylist_warp.list" ) );
  this->WritePlain( "polynomial.xform", PolynomialArchive );
  const Xform::SmartConstPtr polynomial = XformIO::Read( this->PathOf( "polynomial.xform" ) );
  const std::string composite =
    ( std::filesystem::path( VEXA_TEST_DATA_DIR ) / ".." / ".." / "testthat" / "fixtures" / "itk" / "composite_double.tfm" )
      .string();
  // A B-spline in ITK's own form, a kind without an archive section.
  const Xform::SmartConstPtr oriented = XformIO::ReadSequence( composite )[1];
  ASSERT_TRUE( affine && spline && polynomial && oriented );

  const struct
  {
    const char* name;
    const Xform* xform;
    const char* firstLine; // null: nothing is written, and refusal says why
    const char* refusal;
  } cases[] = {
    { "affine.tfm", affine.GetConstPtr(), "#Insight Transform File V1.0", nullptr },
    { "affine.txt", affine.GetConstPtr(), "#Insight Transform File V1.0", nullptr },
    { "affine.TFM", affine.GetConstPtr(), "! TYPEDSTREAM 2.4", nullptr },
    { "affine.xform", affine.GetConstPtr(), "! TYPEDSTREAM 2.4", nullptr },
    { "affine", affine.GetConstPtr(), "! TYPEDSTREAM 2.4", nullptr },
    { "polynomial.out", polynomial.GetConstPtr(), "! TYPEDSTREAM 2.4", nullptr },
    { "spline.xform", spline.GetConstPtr(), "! TYPEDSTREAM 2.4", nullptr },
    { "spline.tfm", spline.GetConstPtr(), nullptr, "an ITK transform file (.tfm) is written for affine transformations only: " },
    { "oriented.xform", oriented.GetConstPtr(), nullptr, "a typedstream archive has no section for this kind of transformation" },
    { "affine.nrrd", affine.GetConstPtr(), nullptr, "a transformation is not written as an image (.nrrd): " },
    { "affine.nhdr", affine.GetConstPtr(), nullptr, "a transformation is not written as an image (.nhdr): " },
    { "affine.nii", affine.GetConstPtr(), nullptr, "a transformation is not written as an image (.nii): " },
    { "affine.img", affine.GetConstPtr(), nullptr, "a transformation is not written as an image (.img): " },
    { "null.xform", nullptr, nullptr, "no transformation to write to " },
    { "no-such-directory/affine.tfm", affine.GetConstPtr(), nullptr, "cannot write the file " },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    const std::string path = this->PathOf( c.name );
    // A null first line marks a write that must be refused.
    if ( !c.firstLine )
    {
      try
      {
        XformIO::Write( c.xform, path );
        ADD_FAILURE() << "no exception";
      }
      catch ( const Exception& e )
      {
        // The reason, then the path where the reason ends in a blank.
        const std::string refusal = c.refusal;
        EXPECT_EQ( refusal.back() == ' ' ? refusal + path : refusal, e.what() );
      }
      // A refused write must leave no file behind, even a partial one.
      EXPECT_FALSE( std::filesystem::exists( path ) ) << c.name;
      continue;
    }
    XformIO::Write( c.xform, path );
    std::string firstLine;
    // Reads only the first line, which identifies the format.
    std::getline( std::ifstream( path ), firstLine );
    EXPECT_EQ( c.firstLine, firstLine ) << c.name;

    // What was written reads back as the same transformation.
    const Xform::SmartConstPtr read = XformIO::Read( path );
    ASSERT_EQ( KindOf( c.xform ), KindOf( read ) ) << c.name;
    for ( const Point& p : { MakePoint( 5, 10, 15 ), MakePoint( 20, 1, 7 ) } )
      ExpectPointNear( c.xform->Apply( p ), read->Apply( p ), 1e-6 );
  }
}

TEST_F( XformIOTest, WritesRelativePathsBelowTheWorkingDirectory )
{
  const std::filesystem::path saved = std::filesystem::current_path();
  // Switches to the scratch directory so the relative name lands there; the saved directory is
  // restored right after.
  std::filesystem::current_path( this->m_Dir );
  AffineXform affine;
  XformIO::Write( &affine, "relative.xform" );
  std::filesystem::current_path( saved );
  EXPECT_TRUE( std::filesystem::exists( this->m_Dir / "relative.xform" ) );
}

TEST_F( XformIOTest, LineEndsOfEveryFormReadAlike )
{
  // Archives saved on Windows end their lines in CR LF, old Mac programs in
  // CR alone; the writer's blank before every line end makes "value \r".
  const struct
  {
    const char* sample;
    const char* what;
  } samples[] = {
    { "affine.xform", "affine" },
    { "polynomial.xform", "polynomial" },
    { "warp.xform", "spline with a nested initial affine" },
    { "template_subject02.list", "studylist" },
  };
  const struct
  {
    const char* name;
    const char* lineEnd;
  } forms[] = { { "crlf", "\r\n" }, { "cr", "\r" } };

  for ( const auto& sample : samples )
  {
    const std::filesystem::path source = SamplePath( sample.sample );
    const Xform::SmartConstPtr expected = XformIO::Read( source.string() );
    ASSERT_TRUE( expected ) << sample.what;
    for ( const auto& form : forms )
    {
      SCOPED_TRACE( std::string( sample.what ) + ", " + form.name );
      const std::string target = this->PathOf( std::string( form.name ) + "-" + sample.sample );
      // A studylist sample is a directory. Its studylist and registration files are both
      // rewritten, under the same names, in a target directory.
      const bool directory = std::filesystem::is_directory( source );
      for ( const char* file :
            directory ? std::vector<const char*>{ "studylist", "registration" } : std::vector<const char*>{ "" } )
      {
        std::string text = ReadBytes( directory ? source / file : source );
        // Each sample must contain a blank before a line end, so that the converted text carries
        // the "value \r" form.
        ASSERT_NE( std::string::npos, text.find( " \n" ) );
        std::string converted;
        for ( const char c : text )
          converted += ( c == '\n' ) ? std::string( form.lineEnd ) : std::string( 1, c );
        this->WritePlain( directory ? ( std::filesystem::path( target ).filename() / file ).string()
                                    : std::filesystem::path( target ).filename().string(),
                          converted );
      }
      // The converted files must give the very same parameters as the sample.
      ExpectSameXform( expected, XformIO::Read( target ) );
    }
  }
}

TEST_F( XformIOTest, EveryPrefixOfASampleArchiveReadsTheWholeTransformationOrNothing )
{
  // A file cut short anywhere must never give a different transformation:
  // either the cut left the transformation whole, or the file is unreadable.
  for ( const char* sample : { "affine.xform", "polynomial.xform", "warp.xform" } )
  {
    const std::string text = ReadBytes( SamplePath( sample ) );
    const Xform::SmartConstPtr whole = XformIO::Read( SamplePath( sample ).string() );
    ASSERT_TRUE( whole ) << sample;
    int readable = 0;
    // Every proper prefix is tried, from empty up to one byte short.
    for ( size_t length = 0; length < text.size(); ++length )
    {
      SCOPED_TRACE( std::string( sample ) + " cut to " + std::to_string( length ) + " bytes" );
      // The same scratch file is rewritten for each length; WritePlain returns its path.
      const Xform::SmartConstPtr prefix = ReadOrNull( this->WritePlain( "prefix.xform", text.substr( 0, length ) ) );
      if ( prefix )
      {
        ++readable;
        ExpectSameXform( whole, prefix );
      }
    }
    // Only the cuts inside the last lines, after the transformation's
    // closing brace, still read.
    EXPECT_GT( readable, 0 ) << sample;
    // More than 0 prefixes must read, and fewer than 10.
    EXPECT_LT( readable, 10 ) << sample;
  }
}

#ifdef __linux__
// Each file of a chain is opened once: identification reads its head from
// the stream that its reader then reads from the start (the head is kept and
// replayed, not decoded or opened again; compressed data under a plain name
// is decoded from the file as it was opened), an archive's kinds are tried
// on one stream, the field and HDF5 readers read the stream the file was
// identified on, and an elastix file's initial transform is opened once.
TEST_F( XformIOTest, ReadingOpensEachFileOnce )
{
  const Xform::SmartConstPtr spline = XformIO::Read( FixturePath( "studylist_warp.list" ) );
  ASSERT_TRUE( spline );
  XformIO::Write( spline.GetConstPtr(), this->PathOf( "warp.xform" ) );
  const std::string warp = this->Contents( "warp.xform" );
  this->WriteGzip( "gz/warp.xform.gz", warp );
  this->WritePlain( "affine.xform", AffineArchive );
  this->WriteGzip( "gz/affine.xform.gz", AffineArchive );
  this->WritePlain( "polynomial.xform", PolynomialArchive );
  this->WritePlain( "reg.list/studylist", "! TYPEDSTREAM 2.4\nsource {\n}\n" );
  this->WritePlain( "reg.list/registration", AffineArchive );
  // A studylist whose two files exist only gzipped.
  this->WriteGzip( "gzreg.list/studylist.gz", "! TYPEDSTREAM 2.4\nsource {\n}\n" );
  this->WriteGzip( "gzreg.list/registration.gz", AffineArchive );
  this->CopyFixture( "itk_affine_centered.tfm", "affine.tfm" );
  this->WritePlain( "TransformParameters.0.txt", ElastixTranslation );
  this->WriteGzip( "renamed.xform", AffineArchive );
  // This elastix file names TransformParameters.0.txt as its initial transform, so a read opens
  // two files.
  this->WritePlain( "TransformParameters.1.txt", "(Transform \"TranslationTransform\")\n(TransformParameters 10 0 0)\n"
                                                 "(InitialTransformParametersFileName \"TransformParameters.0.txt\")\n" );
  const std::filesystem::path fixtures = std::filesystem::path( VEXA_TEST_DATA_DIR ) / ".." / ".." / "testthat" / "fixtures";
  // Field files: NIfTI plain and gzipped, NRRD header with separate raw data, and MetaImage.
  for ( const char* field : { "field_float.nii", "field_float.nii.gz", "field_float.nhdr", "field_float.raw", "field_float.mha" } )
    std::filesystem::copy_file( fixtures / "itk-field" / field, this->m_Dir / field );
  std::filesystem::copy_file( fixtures / "itk-hdf5" / "euler_double.h5", this->m_Dir / "euler_double.h5" );

  const struct
  {
    std::string read;
    std::vector<std::string> opened;
    size_t size;
  } cases[] = {
    { "warp.xform", { "warp.xform" }, 1 },
    { "gz/warp.xform.gz", { "gz/warp.xform.gz" }, 1 },
    { "gz/warp.xform", { "gz/warp.xform.gz" }, 1 },
    { "affine.xform", { "affine.xform" }, 1 },
    { "gz/affine.xform", { "gz/affine.xform.gz" }, 1 },
    { "renamed.xform", { "renamed.xform" }, 1 },
    { "polynomial.xform", { "polynomial.xform" }, 1 },
    { "reg.list", { "reg.list/studylist", "reg.list/registration" }, 1 },
    { "gzreg.list", { "gzreg.list/studylist.gz", "gzreg.list/registration.gz" }, 1 },
    { "affine.tfm", { "affine.tfm" }, 1 },
    { "TransformParameters.0.txt", { "TransformParameters.0.txt" }, 1 },
    { "TransformParameters.1.txt", { "TransformParameters.1.txt", "TransformParameters.0.txt" }, 2 },
    { "field_float.nii", { "field_float.nii" }, 1 },
    { "field_float.nii.gz", { "field_float.nii.gz" }, 1 },
    { "field_float.nhdr", { "field_float.nhdr", "field_float.raw" }, 1 },
    { "field_float.mha", { "field_float.mha" }, 1 },
    { "euler_double.h5", { "euler_double.h5" }, 1 },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.read );
    // The HDF5 case runs only when HDF5 transform reading is available.
    if ( ( c.read == "euler_double.h5" ) && !ITKHDF5TransformIO::Available() )
      continue;
    std::map<std::string, int> opens;
    // Counting covers just this call, so opens made while setting up are not in the map.
    CountOpens = &opens;
    const XformIO::SequenceType sequence = XformIO::ReadSequence( this->PathOf( c.read ) );
    CountOpens = nullptr;
    EXPECT_EQ( c.size, sequence.size() );
    std::map<std::string, int> expected;
    // Each listed file must appear with a count of 1, and no other file may appear. Failed probes,
    // such as looking for gz/warp.xform before gz/warp.xform.gz, are not counted.
    for ( const std::string& name : c.opened )
      expected[this->PathOf( name )] = 1;
    EXPECT_EQ( expected, opens );
  }
}

// A .Z file is read through its decompressor, started once per read: going
// back to the start after identification replays the kept head.
TEST_F( XformIOTest, ReadingStartsTheDecompressorOfAZFileOnce )
{
  if ( !HaveProgram( "gunzip" ) )
    GTEST_SKIP() << "gunzip is not installed";
  // A gunzip in front of the real one that notes each start.
  const std::string log = this->PathOf( "starts.log" );
  // The script logs one line per start. It then drops the first PATH entry, its own bin directory,
  // so that exec finds the real gunzip instead of itself.
  const std::string script = this->WritePlain( "bin/gunzip", "#!/bin/sh\necho started >> '" + log + "'\n"
                                                             "PATH=\"${PATH#*:}\" exec gunzip \"$@\"\n" );
  // owner_all makes the script executable.
  std::filesystem::permissions( script, std::filesystem::perms::owner_all );
  this->WriteGzip( "affine.xform.Z", AffineArchive );
  const std::string path = getenv( "PATH" ) ? getenv( "PATH" ) : "/usr/bin:/bin";
  // Putting bin first makes this script the gunzip that is found.
  setenv( "PATH", ( this->PathOf( "bin" ) + ":" + path ).c_str(), 1 );
  const Xform::SmartConstPtr xform = ReadOrNull( this->PathOf( "affine.xform.Z" ) );
  // PATH is restored before the assertions, so a failure leaves it as it was.
  setenv( "PATH", path.c_str(), 1 );
  ASSERT_TRUE( xform );
  ExpectPointNear( MakePoint( 2, 3, 4 ), xform->Apply( MakePoint( 1, 1, 1 ) ), 1e-12 );
  // Exactly one line means the decompressor started once.
  EXPECT_EQ( "started\n", this->Contents( "starts.log" ) );
}
#endif

TEST_F( XformIOTest, ElastixFilesWithInitialTransformsReadAsSequences )
{
  this->WritePlain( "TransformParameters.0.txt", ElastixTranslation );
  const std::string second =
    this->WritePlain( "TransformParameters.1.txt", "(Transform \"TranslationTransform\")\n(TransformParameters 10 0 0)\n"
                                                   "(InitialTransformParametersFileName \"TransformParameters.0.txt\")\n" );

  // The initial transform comes first in the sequence, then the file's own.
  const XformIO::SequenceType sequence = XformIO::ReadSequence( second );
  ASSERT_EQ( 2u, sequence.size() );
  // A zero tolerance: the translations must be exact.
  ExpectPointNear( MakePoint( 1, 2, 3 ), sequence[0]->Apply( MakePoint( 0, 0, 0 ) ), 0 );
  ExpectPointNear( MakePoint( 10, 0, 0 ), sequence[1]->Apply( MakePoint( 0, 0, 0 ) ), 0 );
  // Read refuses a file that yields two transformations.
  EXPECT_THROW( XformIO::Read( second ), ReadError );

  const std::string broken = this->WritePlain( "broken.txt", "(Transform \"SplineKernelTransform\")\n(TransformParameters 1)\n" );
  // An unsupported elastix transform kind makes ReadSequence throw ReadError.
  EXPECT_THROW( XformIO::ReadSequence( broken ), ReadError );
}

} // namespace
