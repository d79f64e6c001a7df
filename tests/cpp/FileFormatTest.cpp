/*
 * Tests how FileFormat identifies files and directories. Each case writes content into a scratch
 * directory and checks the format that Identify and IdentifyFile report. The cases cover plain and
 * compressed files, directories recognised by the files they hold, very long paths, and the name,
 * description and image or transform flags of each format ID. Helpers build the byte patterns:
 * repeated text, zero-filled headers with a magic string at an offset, and MATLAB level-4 headers
 * in either byte order.
 */
#include "io/files/FileFormat.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace vexa;

// size bytes of zeros with magic written at offset.
// count copies of text.
std::string
Repeat( const std::string& text, const int count )
{
  std::string result;
  for ( int i = 0; i < count; ++i )
    result += text;
  return result;
}

// Example: Header( 200, 128, "DICM" ) gives 200 bytes that are zero except for "DICM" at bytes 128
// to 131.
std::string
Header( const size_t size, const size_t offset, const std::string& magic )
{
  std::string bytes( size, '\0' );
  bytes.replace( offset, magic.size(), magic );
  return bytes;
}

class FileFormatTest : public vexa_test::ScratchDirectoryTest
{
};

// The start of a MATLAB level-4 file: type word, 12 rows, 1 column, no
// imaginary part, the name and its terminating zero, in the byte order given.
std::string
MatlabHeader( const unsigned int type, const bool bigEndian, const std::string& name )
{
  // Writes value as four bytes, least significant first, and reverses them for big-endian; 12
  // gives 0C 00 00 00 little-endian and 00 00 00 0C big-endian.
  const auto word = [bigEndian]( const unsigned int value )
  {
    std::string bytes( 4, '\0' );
    for ( int i = 0; i < 4; ++i )
      bytes[bigEndian ? 3 - i : i] = static_cast<char>( ( value >> ( 8 * i ) ) & 0xff );
    return bytes;
  };
  // For the name "data" the length word is 5, and the whole header is 20 + 5 + 96 = 121 bytes.
  return word( type ) + word( 12 ) + word( 1 ) + word( 0 ) + word( static_cast<unsigned int>( name.size() + 1 ) ) + name +
         std::string( 1, '\0' ) + std::string( 96, '\x3f' );
}

TEST_F( FileFormatTest, IdentifiesFilesByMagicBytesAtTheirOffsets )
{
  // Both encode 348 as a 32-bit integer, in the two byte orders; the explicit length of 4 keeps
  // the embedded zero bytes, which a plain C string would cut off.
  const std::string analyzeLittle( "\x5c\x01\x00\x00", 4 );
  const std::string analyzeBig( "\x00\x00\x01\x5c", 4 );
  // Each row is written to its own file in the loop below, so no two rows may share a name.
  const struct
  {
    const char* name;
    std::string content;
    FileFormatID expected;
  } cases[] = {
    { "typedstream", "! TYPEDSTREAM 2.4\n\naffine_xform {\n}\n", FORMAT_TYPEDSTREAM },
    { "short.pgm", "P5", FORMAT_PGM }, // shorter than every offset: zeros behind its end
    { "image.dcm", Header( 200, 128, "DICM" ), FORMAT_DICOM },
    { "vanderbilt", "Modality := MR\n", FORMAT_VANDERBILT },
    { "amira", "# AmiraMesh 3D BINARY 2.0\n", FORMAT_AMIRA },
    { "biorad.pic", Header( 76, 54, "90" ), FORMAT_BIORAD },
    { "detached.hdr", Header( 348, 344, std::string( "ni1\0", 4 ) ), FORMAT_NIFTI_DETACHED_HEADER },
    // exactly 348 bytes, and starting with 348 as Analyze does: NIfTI is tested first
    { "single.nii", analyzeLittle + Header( 344, 340, std::string( "n+1\0", 4 ) ), FORMAT_NIFTI_SINGLE_FILE },
    // NIfTI-2: 540 bytes, the magic at byte 4
    { "single2.nii", std::string( "\x1c\x02\x00\x00", 4 ) + Header( 536, 0, std::string( "n+2\0\r\n\032\n", 8 ) ),
      FORMAT_NIFTI_SINGLE_FILE },
    { "detached2.hdr", std::string( "\x1c\x02\x00\x00", 4 ) + Header( 536, 0, std::string( "ni2\0\r\n\032\n", 8 ) ),
      FORMAT_NIFTI_DETACHED_HEADER },
    { "avw", "AVW_ImageFile 1.00\n", FORMAT_ANALYZE_AVW },
    { "image.nrrd", "NRRD0004\n", FORMAT_NRRD },
    { "little.hdr", analyzeLittle + std::string( 344, '\0' ), FORMAT_ANALYZE_HDR_LITTLEENDIAN },
    { "big.hdr", analyzeBig + std::string( 344, '\0' ), FORMAT_ANALYZE_HDR_BIGENDIAN },
    { "affine.tfm", "#Insight Transform File V1.0\r\n#Transform 0\r\n", FORMAT_ITK_TFM },
    // ITK's binary transform files: a MATLAB level-4 header named after a transform
    { "le-double.mat", MatlabHeader( 0, false, "AffineTransform_double_3_3" ), FORMAT_ITK_MAT },
    { "le-float.mat", MatlabHeader( 10, false, "Euler3DTransform_float_3_3" ), FORMAT_ITK_MAT },
    { "be-double.mat", MatlabHeader( 1000, true, "AffineTransform_double_3_3" ), FORMAT_ITK_MAT },
    { "be-float.mat", MatlabHeader( 1010, true, "ScaleTransform_float_3_3" ), FORMAT_ITK_MAT },
    { "data.mat", MatlabHeader( 0, false, "data" ), FORMAT_UNKNOWN },
    { "le-int.mat", MatlabHeader( 20, false, "AffineTransform_double_3_3" ), FORMAT_UNKNOWN },
    { "be-marked-le.mat", MatlabHeader( 1000, false, "AffineTransform_double_3_3" ), FORMAT_UNKNOWN },
    // elastix parameter files by their entries, whatever comments come first
    { "TransformParameters.0.txt", "(Transform \"EulerTransform\")\n(NumberOfParameters 6)\n", FORMAT_ELASTIX_PARAMETERS },
    { "parameters-first", "// made by hand\r\n\n\t(TransformParameters 1 2 3)\r\n", FORMAT_ELASTIX_PARAMETERS },
    { "long-comment", "//" + std::string( 2000, '-' ) + "\n(Size 1 1 1)\n(Transform\t\"X\")", FORMAT_ELASTIX_PARAMETERS },
    { "text-first", "see (Transform \"EulerTransform\")\n", FORMAT_UNKNOWN },
    { "other-entries", "(Size 1 1 1)\n(TransformName \"X\")\n", FORMAT_UNKNOWN },
    { "beyond-prefix", "(Size 1)//" + std::string( 5000, '-' ) + "\n(Transform \"X\")", FORMAT_UNKNOWN },
    // leading comments of any length, ending at CR, LF or both; a "//"
    // across the pieces the identification reads
    { "comment-beyond-4k", "//" + std::string( 10000, '-' ) + "\r(Transform \"X\")", FORMAT_ELASTIX_PARAMETERS },
    { "comment-lines", Repeat( "// a line of comment\r\n", 100000 ) + "(Transform \"X\")", FORMAT_ELASTIX_PARAMETERS },
    { "cr-only", "// first\r// second\r(Size 1 1 1)\r(Transform \"X\")\r", FORMAT_ELASTIX_PARAMETERS },
    { "split-slashes", std::string( 4095, '\n' ) + "//c\n(Transform \"X\")", FORMAT_ELASTIX_PARAMETERS },
    { "lone-slash", std::string( 4095, '\n' ) + "/(Transform \"X\")", FORMAT_UNKNOWN },
    { "comments-only", Repeat( "// (Transform \"X\")\n", 1000 ), FORMAT_UNKNOWN },
    // elastix's TOML form, named as such
    { "parameters.toml", "# elastix\n\nTransform = \"EulerTransform\"\nTransformParameters = [0, 0, 0, 1, 2, 3]\n",
      FORMAT_ELASTIX_TOML },
    { "sorted.toml", "NumberOfParameters = 3\r\nTransformParameters = [1, 2, 3]\r\n", FORMAT_ELASTIX_TOML },
    { "other.toml", "Name = 1\nSize = [1, 2]\n", FORMAT_UNKNOWN },
    { "prose", "Some words\nTransform = 1\n", FORMAT_UNKNOWN },
    { "lower.txt", "! typedstream 2.4\n", FORMAT_UNKNOWN }, // byte-exact comparison
    { "nifti-wrong-terminator", Header( 348, 344, "n+1x" ), FORMAT_UNKNOWN },
    { "empty", "", FORMAT_UNKNOWN },
  };
  for ( const auto& c : cases )
  {
    this->WritePlain( c.name, c.content );
    // None of these files is compressed, so Identify with its default second argument and
    // IdentifyFile with false must agree.
    EXPECT_EQ( c.expected, FileFormat::Identify( this->PathOf( c.name ) ) ) << c.name;
    EXPECT_EQ( c.expected, FileFormat::IdentifyFile( this->PathOf( c.name ), false ) ) << c.name;
  }
}

TEST_F( FileFormatTest, IdentifiesCompressedFilesByTheirContent )
{
  const std::string archive = "! TYPEDSTREAM 2.4\n\naffine_xform {\n}\n";
  // Only the .gz file exists, yet the lookup of "zipped.xform" below still finds it, so a name
  // without the suffix reaches the compressed file.
  this->WriteGzip( "zipped.xform.gz", archive );

  // Named with or without the suffix, the content decides.
  EXPECT_EQ( FORMAT_TYPEDSTREAM, FileFormat::Identify( this->PathOf( "zipped.xform" ) ) );
  EXPECT_EQ( FORMAT_TYPEDSTREAM, FileFormat::Identify( this->PathOf( "zipped.xform.gz" ) ) );
  // With false the compressed content is not looked into, so only the compression itself is
  // reported.
  EXPECT_EQ( FORMAT_COMPRESSED_ARCHIVE, FileFormat::Identify( this->PathOf( "zipped.xform" ), false ) );

  // gzip content under a name without a compression suffix.
  this->WriteGzip( "renamed.xform", archive );
  EXPECT_EQ( FORMAT_TYPEDSTREAM, FileFormat::Identify( this->PathOf( "renamed.xform" ) ) );
  EXPECT_EQ( FORMAT_COMPRESSED_ARCHIVE, FileFormat::Identify( this->PathOf( "renamed.xform" ), false ) );
  // A NIfTI header and an elastix file whose leading comment runs past 5000 bytes must be
  // identified after decompression just as their plain forms are.
  this->WriteGzip( "image.nii", Header( 348, 344, std::string( "n+1\0", 4 ) ) );
  this->WriteGzip( "TransformParameters.0.txt", "// " + std::string( 5000, '-' ) + "\n(Transform \"EulerTransform\")\n" );
  EXPECT_EQ( FORMAT_ELASTIX_PARAMETERS, FileFormat::Identify( this->PathOf( "TransformParameters.0.txt" ) ) );
  EXPECT_EQ( FORMAT_NIFTI_SINGLE_FILE, FileFormat::Identify( this->PathOf( "image.nii" ) ) );

  // bzip2 (a fixture written by the bzip2 program) and xz, by either name,
  // and under a name without their suffix.
  this->CopyFixture( "affine.xform.bz2", "bzipped.xform.bz2" );
  this->WriteCompressed( "xz.xform.xz", archive, Compression::XZ );
  this->WriteCompressed( "renamed-bzip2.xform", archive, Compression::BZIP2 );
  this->WriteCompressed( "renamed-xz.xform", archive, Compression::XZ );
  // "bzipped.xform" and "xz.xform" exist only with their suffixes. Each name must read as a
  // typedstream with decompression and only as a compressed archive without it.
  for ( const char* name :
        { "bzipped.xform", "bzipped.xform.bz2", "xz.xform", "xz.xform.xz", "renamed-bzip2.xform", "renamed-xz.xform" } )
  {
    EXPECT_EQ( FORMAT_TYPEDSTREAM, FileFormat::Identify( this->PathOf( name ) ) ) << name;
    EXPECT_EQ( FORMAT_COMPRESSED_ARCHIVE, FileFormat::Identify( this->PathOf( name ), false ) ) << name;
  }
}

TEST_F( FileFormatTest, IdentifiesDirectoriesByTheFilesInside )
{
  // A directory is a STUDY when it holds "images" and a STUDYLIST when it holds "studylist",
  // compressed or not. "study" holds both and must give STUDY.
  this->WritePlain( "study/images", "x" );
  this->WritePlain( "study/studylist", "x" ); // "images" is tested first
  this->WriteGzip( "zipped-study/images.gz", "x" );
  this->WriteGzip( "studylist/studylist.gz", "x" );
  this->WritePlain( "plain-studylist/studylist", "x" );
  this->WriteCompressed( "xz-studylist/studylist.xz", "x", Compression::XZ );
  this->WriteCompressed( "bzip2-study/images.bz2", "x", Compression::BZIP2 );
  this->WritePlain( "other/settings", "x" );
  // The table expects UNKNOWN for "fake", so a matching entry must be a file for its directory to
  // count.
  std::filesystem::create_directories( this->m_Dir / "fake/studylist" ); // a directory, not a file

  const struct
  {
    const char* name;
    FileFormatID expected;
  } cases[] = {
    { "study", FORMAT_STUDY },
    { "zipped-study", FORMAT_STUDY },
    { "studylist", FORMAT_STUDYLIST },
    { "plain-studylist", FORMAT_STUDYLIST },
    { "xz-studylist", FORMAT_STUDYLIST },
    { "bzip2-study", FORMAT_STUDY },
    { "other", FORMAT_UNKNOWN },
    { "fake", FORMAT_UNKNOWN },
    { "missing", FORMAT_MISSING },
  };
  // Nothing is created for "missing", which must be reported as FORMAT_MISSING rather than
  // FORMAT_UNKNOWN.
  for ( const auto& c : cases )
  {
    EXPECT_EQ( c.expected, FileFormat::Identify( this->PathOf( c.name ) ) ) << c.name;
  }
}

TEST_F( FileFormatTest, IdentifiesPathsOfAnyLength )
{
  std::string directory = "studylist";
  // "studylist" plus four components of "/" and 100 letters gives 9 + 4 × 101 = 413 characters
  // before the scratch prefix.
  for ( int level = 0; level < 4; ++level )
    directory += "/" + std::string( 100, char( 'a' + level ) );
  this->WritePlain( directory + "/studylist", "x" );
  this->WritePlain( directory + "/affine.tfm", "#Insight Transform File V1.0\n" );

  EXPECT_EQ( FORMAT_STUDYLIST, FileFormat::Identify( this->PathOf( directory ) ) );
  EXPECT_EQ( FORMAT_ITK_TFM, FileFormat::Identify( this->PathOf( directory + "/affine.tfm" ) ) );
}

TEST( FileFormat, NamesDescriptionsAndFormatSets )
{
  // Each row gives the ID's entry in FileFormatName (null where the table has none), its
  // description, and whether it counts as an image or a transform. IDs without a description of
  // their own get the fixed "ILLEGAL ID tag" text.
  const struct
  {
    FileFormatID id;
    const char* name;
    const char* description;
    bool image;
    bool xform;
  } cases[] = {
    { FORMAT_MISSING, "", "File or directory does not exist.", false, false },
    { FORMAT_COMPRESSED_ARCHIVE, "COMPRESSED-ARCHIVE", "ILLEGAL ID tag in FileFormat::Describe().", false, false },
    { FORMAT_STUDY, "STUDY", "Typedstream study archive [Directory].", true, false },
    { FORMAT_STUDYLIST, "STUDYLIST", "Typedstream studylist archive [Directory].", false, true },
    { FORMAT_TYPEDSTREAM, "TYPEDSTREAM", "ILLEGAL ID tag in FileFormat::Describe().", false, true },
    { FORMAT_RAW_DATA, "RAW-DATA", "RAW image file [File].", false, false },
    { FORMAT_RAW3D, "RAW3D", "ILLEGAL ID tag in FileFormat::Describe().", false, false },
    { FORMAT_NIFTI_SINGLE_FILE, "NIFTI-SINGLE-FILE", "NIFTI single file [File]", true, false },
    { FORMAT_METAIMAGE, "METAIMAGE", "ILLEGAL ID tag in FileFormat::Describe().", true, false },
    { FORMAT_ANALYZE_HDR_BIGENDIAN, "ANALYZE-HDR-BIGENDIAN", "Analyze 7.5 file [Header+Binary File/Big Endian].", true, false },
    { FORMAT_ITK_TFM, nullptr, "ILLEGAL ID tag in FileFormat::Describe().", false, false },
  };
  for ( const auto& c : cases )
  {
    if ( c.name )
      EXPECT_STREQ( c.name, FileFormatName[c.id] ) << c.id;
    else
      EXPECT_EQ( nullptr, FileFormatName[c.id] ) << c.id;
    EXPECT_EQ( c.description, FileFormat::Describe( c.id ) ) << c.id;
    EXPECT_EQ( c.image, FileFormat::IsImage( c.id ) ) << c.id;
    EXPECT_EQ( c.xform, FileFormat::IsXform( c.id ) ) << c.id;
  }
  // An ID outside the enumeration also gets the fallback text instead of failing.
  EXPECT_EQ( "ILLEGAL ID tag in FileFormat::Describe().", FileFormat::Describe( FileFormatID( 99 ) ) );
}

} // namespace
