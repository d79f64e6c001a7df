/*
 * Tests for TypedStreamInput, which reads text archives that open with a "TYPEDSTREAM major.minor"
 * header line, from plain or compressed files. Each test writes its file into the fixture's
 * scratch directory, opens a reader on the path, and drives it through Seek, Begin, End, Rewind
 * and the typed Read calls. It checks both the returned values and GetStatus, which the tests show
 * reflects the most recent call. The numeric tests compare every parsed double bit for bit with
 * strtod. The large-array test also compares a parse on two and eight threads against the
 * single-thread parse.
 */
#include "io/typedstream/TypedStreamInput.h"

#include "system/ReadThreads.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

using vexa::ReadThreads;
using vexa::TypedStream;
using vexa::TypedStreamInput;

namespace
{

// Fixture whose WriteArchive puts the current header and an empty line in front of the body and
// returns the written file's path. The empty line is read as a comment token before any body line.
class TypedStreamInputTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // An archive with the given body behind a current header.
  std::string WriteArchive( const std::string& body, const std::string& name = "archive" )
  {
    return this->WritePlain( name, "! TYPEDSTREAM 2.4\n\n" + body );
  }
};

// Bit-exact equality, so that -0.0, NaN payload signs aside, and the last
// rounding bit all count.
bool
SameDouble( const double a, const double b )
{
  // NaN compares unequal to itself, so it is handled first: any two NaNs match, whatever their
  // sign and payload. All other values go through memcmp, so 0.0 and -0.0 differ here although ==
  // holds for them.
  if ( std::isnan( a ) || std::isnan( b ) )
    return std::isnan( a ) && std::isnan( b );
  return !std::memcmp( &a, &b, sizeof( double ) );
}

} // namespace

TEST_F( TypedStreamInputTest, HeaderDecidesWhetherTheArchiveOpens )
{
  struct Case
  {
    const char* header;
    bool opens;
    int major, minor;
  };
  // Openable headers have "#" or "!" first, any spaces, then a two-part version, all on one line.
  // When the archive does not open, both version fields read as 0.
  const Case cases[] = {
    { "# TYPEDSTREAM 1.1\n", true, 1, 1 },
    { "! TYPEDSTREAM 2.4\n", true, 2, 4 },
    { "!TYPEDSTREAM   3.5\n", true, 3, 5 }, // newer than 3.4: a warning, still open
    { "! TYPEDSTREAM 2.4", true, 2, 4 },    // no newline at the end of the file
    { "TYPEDSTREAM 2.4\n", false, 0, 0 },
    { "! TYPEDSTREAM\n", false, 0, 0 },
    { "! TYPEDSTREAM 2\n", false, 0, 0 },
    { "!\n TYPEDSTREAM 2.4\n", false, 0, 0 }, // the header is one line
    { "", false, 0, 0 },
  };
  for ( const Case& c : cases )
  {
    TypedStreamInput stream( this->WritePlain( "archive", c.header ) );
    EXPECT_EQ( c.opens, stream.IsValid() ) << c.header;
    // Every refused header, the empty file included, counts as a format error rather than a system
    // error.
    EXPECT_EQ( c.opens ? TypedStream::STATUS_OK : TypedStream::STATUS_FORMAT_ERROR, stream.GetStatus() ) << c.header;
    EXPECT_EQ( c.major, stream.GetMajorVersion() ) << c.header;
    EXPECT_EQ( c.minor, stream.GetMinorVersion() ) << c.header;
  }
}

TEST_F( TypedStreamInputTest, FindsCompressedArchives )
{
  const std::string content = "! TYPEDSTREAM 2.4\n\nkey 42\n";
  using C = Compression;
  const struct
  {
    const char* suffix;
    C compression;
  } cases[] = {
    { ".gz", C::GZIP },
    { ".bz2", C::BZIP2 },
    { ".xz", C::XZ },
    { ".lzma", C::LZMA },
  };
  for ( const auto& c : cases )
  {
    // Only path + suffix exists: named either way.
    const std::string name = std::string( "only" ) + c.suffix;
    // Each case gets its own subdirectory, so a file left by an earlier suffix cannot answer for
    // this one. Only the suffixed file is written.
    this->WriteCompressed( name + "/archive" + c.suffix, content, c.compression );
    // Opening under the bare name must find the suffixed file just as opening under the full name
    // does.
    for ( const std::string& path : { name + "/archive", name + "/archive" + c.suffix } )
    {
      TypedStreamInput stream( this->PathOf( path ) );
      EXPECT_TRUE( stream.IsValid() ) << path;
      // A final argument of false makes the search start over from the beginning of the current
      // level. That is why a second read with the same key finds the same line again.
      EXPECT_EQ( 42, stream.ReadInt( "key", 0, false ) ) << path;
      // Back to the start and through the data again.
      EXPECT_EQ( 42, stream.ReadInt( "key", 0, false ) ) << path;
    }
  }

  // Compressed content under a name without a suffix (lzma data has no
  // signature to be recognised by).
  for ( const C compression : { C::GZIP, C::BZIP2, C::XZ } )
  {
    // The file is overwritten on each pass, so only its content can tell the reader which
    // decompressor to use.
    this->WriteCompressed( "unsuffixed", content, compression );
    EXPECT_EQ( 42, TypedStreamInput( this->PathOf( "unsuffixed" ) ).ReadInt( "key", 0, false ) );
  }

  // Neither exists.
  TypedStreamInput missing( this->PathOf( "missing" ) );
  EXPECT_FALSE( missing.IsValid() );
  // With neither the name nor any suffixed variant present, the failure is a system error, not a
  // format error.
  EXPECT_EQ( TypedStream::STATUS_SYSTEM_ERROR, missing.GetStatus() );
}

TEST_F( TypedStreamInputTest, DamagedCompressedDataEndsTheInputAsAnError )
{
  // Values beyond what one block of the reader holds, so that the first
  // blocks parse before the damage is reached.
  std::string content = "! TYPEDSTREAM 2.4\n\nfirst 1\nvalues";
  // The 200000 numbers make the text large, so its start decompresses before the cut-off end of
  // the compressed data is reached.
  for ( int i = 0; i < 200000; ++i )
    content += " " + std::to_string( i );
  content += "\nlast 2\n";

  using C = Compression;
  for ( const C compression : { C::BZIP2, C::XZ } )
  {
    const std::string data = Compress( content, compression );
    // Dropping the last 8 bytes removes the end of the compressed stream while keeping its
    // beginning readable.
    TypedStreamInput stream( this->WritePlain( "damaged", data.substr( 0, data.size() - 8 ) ) );
    ASSERT_TRUE( stream.IsValid() );
    EXPECT_EQ( 1, stream.ReadInt( "first", 0, false ) );
    // "last" lies beyond the damage, so the forward read returns its default of 0. The damage is
    // then reported as a system error.
    EXPECT_EQ( 0, stream.ReadInt( "last", 0, true ) );
    EXPECT_EQ( TypedStream::STATUS_SYSTEM_ERROR, stream.GetStatus() );

    // Cut short within the first block: not even the header arrives.
    TypedStreamInput header( this->WritePlain( "short", data.substr( 0, 40 ) ) );
    EXPECT_FALSE( header.IsValid() );
    EXPECT_EQ( TypedStream::STATUS_FORMAT_ERROR, header.GetStatus() );
  }
}

TEST_F( TypedStreamInputTest, AFifoWithoutWriterFailsInsteadOfBlocking )
{
  // A FIFO under the archive's own name reads as an empty file; one where
  // only name.gz exists is no regular file and not opened at all.
  ASSERT_EQ( 0, mkfifo( this->PathOf( "fifo" ).c_str(), 0600 ) );
  ASSERT_EQ( 0, mkfifo( this->PathOf( "other.gz" ).c_str(), 0600 ) );
  const struct
  {
    const char* name;
    int status;
  } cases[] = { { "fifo", TypedStream::STATUS_FORMAT_ERROR }, { "other", TypedStream::STATUS_SYSTEM_ERROR } };
  for ( const auto& c : cases )
  {
    TypedStreamInput stream( this->PathOf( c.name ) );
    EXPECT_FALSE( stream.IsValid() ) << c.name;
    EXPECT_EQ( c.status, stream.GetStatus() ) << c.name;
  }
}

TEST_F( TypedStreamInputTest, DirectoryAndArchiveNamesComposeWithoutLengthLimit )
{
  // Longer than 260 characters, and deeper than any fixed buffer of that size.
  std::string directory = "d";
  for ( int i = 0; i < 30; ++i )
    directory += "/a_rather_long_directory_name_" + std::to_string( i );
  this->WriteArchive( "key 7\n", directory + "/archive" );

  // The two-argument constructor joins the directory and the archive name into one path.
  TypedStreamInput stream( this->PathOf( directory ), "archive" );
  ASSERT_TRUE( stream.IsValid() );
  EXPECT_EQ( 7, stream.ReadInt( "key", 0, false ) );

  // A path the system cannot take fails as a missing file does.
  TypedStreamInput tooLong( this->PathOf( std::string( 5000, 'x' ) ), "archive" );
  EXPECT_FALSE( tooLong.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_SYSTEM_ERROR, tooLong.GetStatus() );
}

TEST_F( TypedStreamInputTest, ClassifiesLinesByTheirFirstCharacter )
{
  TypedStreamInput stream( this->WriteArchive( "  section {\n"
                                               "\tkey 1 2\n"
                                               "\t  -3 .5\n"
                                               "\"text\"\n"
                                               "  }  trailing\n"
                                               "_under\n"
                                               "!comment\n"
                                               "#comment\n"
                                               "+1\n"
                                               "[x]\n"
                                               "\n"
                                               " \t \n"
                                               "\x01control\n"
                                               "{\n" ) );
  // Leading spaces and tabs are skipped before the line is classified. "{" starts a section, "}"
  // ends one whatever follows it, and a letter or "_" starts a key. A digit, "-", "." or a quote
  // starts a value. Every other first character, including "+", "[", a control character and a
  // line with nothing but whitespace, gives a comment.
  const int expected[] = { TypedStream::TOKEN_COMMENT, // empty line after the header
                           TypedStream::TOKEN_SECTION_BEGIN, TypedStream::TOKEN_KEY,         TypedStream::TOKEN_VALUE,
                           TypedStream::TOKEN_VALUE,         TypedStream::TOKEN_SECTION_END, TypedStream::TOKEN_KEY,
                           TypedStream::TOKEN_COMMENT,       TypedStream::TOKEN_COMMENT,     TypedStream::TOKEN_COMMENT,
                           TypedStream::TOKEN_COMMENT,       TypedStream::TOKEN_COMMENT,     TypedStream::TOKEN_COMMENT,
                           TypedStream::TOKEN_COMMENT,       TypedStream::TOKEN_COMMENT,     TypedStream::TOKEN_END_OF_FILE };
  for ( const int token : expected )
    EXPECT_EQ( token, stream.ReadLineToken() );
}

TEST_F( TypedStreamInputTest, SectionsAndKeysMatchRegardlessOfLetterCase )
{
  TypedStreamInput stream( this->WriteArchive( "Affine_Xform {\n\tXLATE 1 2 3\n}\n" ) );
  // The lowercase search name matches "Affine_Xform", and the key "xlate" then matches "XLATE".
  ASSERT_TRUE( stream.Seek( "affine_xform", false ) );
  double xlate[3] = { 0, 0, 0 };
  EXPECT_TRUE( stream.ReadDoubleArray( "xlate", xlate, 3, false ) );
  EXPECT_EQ( 3.0, xlate[2] );
}

TEST_F( TypedStreamInputTest, KeysOfNestedSectionsAreNotFoundFromOutside )
{
  TypedStreamInput stream( this->WriteArchive( "outer {\n"
                                               "\tinner {\n"
                                               "\t\thidden 1\n"
                                               "\t}\n"
                                               "\tvisible 2\n"
                                               "}\n"
                                               "hidden 3\n" ) );
  ASSERT_TRUE( stream.Seek( "outer", true ) );
  EXPECT_EQ( 2, stream.ReadInt( "visible", 0, false ) );
  // The search skips the whole inner section and stops at outer's closing line, never reaching the
  // top-level "hidden". A key that is not found leaves the status OK.
  EXPECT_EQ( -1, stream.ReadInt( "hidden", -1, false ) );
  EXPECT_EQ( TypedStream::STATUS_OK, stream.GetStatus() );

  // From the top level the later top-level key is found, not the nested one.
  EXPECT_TRUE( stream.Rewind() );
  EXPECT_EQ( 3, stream.ReadInt( "hidden", -1, false ) );
}

TEST_F( TypedStreamInputTest, SiblingSectionsOfOneNameAreVisitedInOrder )
{
  TypedStreamInput stream( this->WriteArchive( "source {\n\tstudyname \"first\"\n}\n"
                                               "other {\n\tstudyname \"no\"\n}\n"
                                               "source {\n\tstudyname \"second\"\n}\n" ) );
  ASSERT_TRUE( stream.Seek( "source", true ) );
  EXPECT_EQ( "first", stream.ReadStdString( "studyname", "", false ) );
  // A forward Seek goes on past the "other" section to the next section named "source". A third
  // forward Seek finds none and returns false with the status still OK.
  ASSERT_TRUE( stream.Seek( "source", true ) );
  EXPECT_EQ( "second", stream.ReadStdString( "studyname", "", false ) );
  EXPECT_FALSE( stream.Seek( "source", true ) );
  EXPECT_EQ( TypedStream::STATUS_OK, stream.GetStatus() );
}

TEST_F( TypedStreamInputTest, LevelOperationsReportTheirFailures )
{
  TypedStreamInput stream( this->WriteArchive( "first 1\nsection {\n\tinside 2\n}\n" ) );
  // End at the top level has no section to leave.
  EXPECT_FALSE( stream.End() );
  EXPECT_EQ( TypedStream::STATUS_BAD_LEVEL, stream.GetStatus() );

  EXPECT_EQ( 1, stream.ReadInt( "first", 0, true ) );
  // Begin at the top level moves back to the start of the file, so the forward read finds "first"
  // again.
  EXPECT_TRUE( stream.Begin() ); // back to the start of the file
  EXPECT_EQ( 1, stream.ReadInt( "first", 0, true ) );

  EXPECT_FALSE( stream.Seek( nullptr, true ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );

  ASSERT_TRUE( stream.Seek( "section", true ) );
  // End leaves the section. The non-forward search then starts from the top level's beginning,
  // where "first" comes before the section.
  EXPECT_TRUE( stream.End() );
  EXPECT_EQ( 1, stream.ReadInt( "first", 0, false ) );

  TypedStreamInput closed;
  EXPECT_FALSE( closed.Seek( "section", true ) );
  EXPECT_EQ( TypedStream::STATUS_NOT_OPEN, closed.GetStatus() );
  // All three level operations share the int() signature, so one loop through member-function
  // pointers checks each of them on the never-opened stream.
  for ( int ( TypedStreamInput::*operation )() : { &TypedStreamInput::Begin, &TypedStreamInput::End, &TypedStreamInput::Rewind } )
  {
    EXPECT_FALSE( ( closed.*operation )() );
    EXPECT_EQ( TypedStream::STATUS_NOT_OPEN, closed.GetStatus() );
  }
  // Reads on a stream that is not open return the caller's default.
  EXPECT_EQ( 5, closed.ReadInt( "first", 5, false ) );
}

TEST_F( TypedStreamInputTest, ArraysContinueOnValueLinesOnly )
{
  // The second line starts with a tab and a digit, so it is a value line that continues the array.
  const std::string twelve = "values 1 2 3 4 5 6 7 8 9 10\n\t11 12\n";
  {
    TypedStreamInput stream( this->WriteArchive( twelve ) );
    double values[12] = {};
    EXPECT_TRUE( stream.ReadDoubleArray( "values", values, 12, false ) );
    EXPECT_EQ( 12.0, values[11] );
  }

  // A comment, a "+" line and a line that starts with a letter (as "inf" or
  // "nan" printed by other programs do) end the values.
  for ( const char* next : { "! 11 12\n", "+11 12\n", "inf 12\n" } )
  {
    TypedStreamInput stream( this->WriteArchive( std::string( "values 1 2 3 4 5 6 7 8 9 10\n" ) + next ) );
    double values[12] = {};
    // Only ten values arrive, so the read fails with BAD_ARGUMENT. The ten values already parsed
    // stay in the array, and later elements keep their initial 0.
    EXPECT_FALSE( stream.ReadDoubleArray( "values", values, 12, false ) ) << next;
    EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() ) << next;
    EXPECT_EQ( 10.0, values[9] ) << next;
    EXPECT_EQ( 0.0, values[10] ) << next;
  }

  // Surplus values are ignored; the line ending a short array stays readable.
  TypedStreamInput stream( this->WriteArchive( "three 1 2 3 4\nshort 1\nnext 5\n" ) );
  int three[3];
  EXPECT_TRUE( stream.ReadIntArray( "three", three, 3, false ) );
  EXPECT_EQ( 3, three[2] );
  int two[2];
  // "short" supplies one value where two are asked for. The "next" line that ended the search is
  // not consumed, so the forward read after it still finds that line.
  EXPECT_FALSE( stream.ReadIntArray( "short", two, 2, false ) );
  EXPECT_EQ( 5, stream.ReadInt( "next", 0, true ) );
}

TEST_F( TypedStreamInputTest, NumbersConvertAsTheCLibraryDoes )
{
  TypedStreamInput stream( this->WriteArchive( "ints 12abc -7 0x10 1e3 99999999999\n"
                                               "quoted 1 \"5\"\n"
                                               "floats 0.1 1e-50 3.4028235e38\n" ) );
  int ints[5];
  EXPECT_TRUE( stream.ReadIntArray( "ints", ints, 5, false ) );
  // Integers are parsed from the start of each token in base 10. "12abc" stops at "a", "0x10" at
  // "x" and "1e3" at "e", giving 12, 0 and 1. The out-of-range 99999999999 ends up as the largest
  // int.
  EXPECT_EQ( 12, ints[0] );
  EXPECT_EQ( -7, ints[1] );
  EXPECT_EQ( 0, ints[2] );
  EXPECT_EQ( 1, ints[3] );
  EXPECT_EQ( 2147483647, ints[4] );

  int two[2];
  // A quoted string among integers stops the array with WRONG_TYPE.
  EXPECT_FALSE( stream.ReadIntArray( "quoted", two, 2, false ) );
  EXPECT_EQ( TypedStream::STATUS_WRONG_TYPE, stream.GetStatus() );

  float floats[3];
  EXPECT_TRUE( stream.ReadFloatArray( "floats", floats, 3, false ) );
  EXPECT_EQ( 0.1f, floats[0] );
  // 1e-50 is far below the smallest float, so it reads as 0.
  EXPECT_EQ( 0.0f, floats[1] );
  EXPECT_EQ( 3.4028235e38f, floats[2] );
}

TEST_F( TypedStreamInputTest, DoublesAreExactlyThoseOfStrtod )
{
  // The tokens cover signed zeros, exponent forms with and without digits, hexadecimal forms,
  // infinities and NaNs, values that round at the limits of the double range, and tokens that are
  // only partly numeric or not numeric at all.
  std::vector<std::string> tokens = {
    "0.1",
    "-0",
    "-0.0",
    "0e999",
    ".5",
    "5.",
    "1e-5",
    "1E+5",
    "123.4567891",
    "-9.999999999e-310",
    "9007199254740993",
    "9007199254740992",
    "18014398509481985",
    "1234567890123456789",
    "12345678901234567890",
    "1e22",
    "1e23",
    "1.5e-22",
    "1.5e-23",
    "1.7976931348623157e308",
    "1.8e308",
    "4.9e-324",
    "2.2250738585072011e-308",
    "0.000000000000000000000000001",
    "100000000000000000000000",
    "0x1p-3",
    "0X10",
    "inf",
    "-Infinity",
    "nan",
    "-nan",
    "1.5abc",
    "1e",
    "1e+",
    "-",
    ".",
    "-.e5",
    "abc",
    "+2.5",
    "1.0\r",
    "0000.0001234",
    "-00.5e-2",
    "+.5",
    "0.00000000000000000000001234567890123456789",
    "1.2345678901234567890",
    "123456789012345.6789",
    "000000000000000000000000001",
    "00000000000000000000000001.5",
    "3.141592653589793238462643383279",
    "1e-0000000000000000000000000000005",
    "1e400",
    "-1e400",
    "1e-400",
    "-1e-400",
    "4.9406564584124654e-324",
    "2.4703282292062328e-324",
    "2.4703282292062327e-324",
    "nan(123)",
    "-.5",
    "-.",
    "1.e5",
    "0.30000000000000004",
    "-123456.78901234567",
    "9.8765432109876543e-12",
    "1e-3x",
    "--1",
  };
  // The fixed seed makes the random tokens the same on every run.
  std::mt19937_64 random( 4711 );
  std::uniform_real_distribution<double> mantissa( -1.0, 1.0 );
  std::uniform_int_distribution<int> exponent( -30, 30 );
  char buffer[64];
  for ( int i = 0; i < 2000; ++i )
  {
    const double value = mantissa( random ) * std::pow( 10.0, exponent( random ) );
    // Odd iterations print 10 significant digits and even ones 17.
    snprintf( buffer, sizeof( buffer ), ( i % 2 ) ? "%.10g" : "%.17g", value );
    tokens.emplace_back( buffer );
  }

  // Every token goes on the key line itself, so no token depends on line classification.
  std::string line = "values";
  for ( const std::string& token : tokens )
    line += " " + token;
  TypedStreamInput stream( this->WriteArchive( line + "\n" ) );
  std::vector<double> values( tokens.size() );
  // The read succeeds even with non-numeric tokens like "abc" on the line. Each token then holds
  // whatever strtod makes of it, which is what the comparison below checks.
  ASSERT_TRUE( stream.ReadDoubleArray( "values", values.data(), static_cast<int>( values.size() ), false ) );
  for ( size_t i = 0; i < tokens.size(); ++i )
    EXPECT_TRUE( SameDouble( strtod( tokens[i].c_str(), nullptr ), values[i] ) ) << tokens[i] << " gave " << values[i];
}

TEST_F( TypedStreamInputTest, LargeArraysReadAlikeOnAnyNumberOfThreads )
{
  // Three values a line, written in the forms archives and other programs
  // use, over more text than one round of the parallel parse.
  std::mt19937_64 random( 26 );
  std::uniform_real_distribution<double> uniform( -300.0, 300.0 );
  const int lines = 160000;
  const int n = 3 * lines;
  std::vector<std::string> tokens( n );
  char token[64];
  for ( int i = 0; i < n; ++i )
  {
    const double value = uniform( random );
    const char* const formats[] = { "%.17g", "%.6f", "%.3e", "%.0f" };
    // "i % 7 % 4" maps i % 7 = 0..6 to 0,1,2,3,0,1,2. Per seven tokens, "%.17g", "%.6f" and "%.3e"
    // each appear twice and "%.0f" once.
    snprintf( token, sizeof( token ), formats[i % 7 % 4], value );
    tokens[i] = token;
  }
  std::string array;
  std::vector<size_t> lineStarts;
  for ( int l = 0; l < lines; ++l )
  {
    lineStarts.push_back( array.size() );
    // Every fifth line starts with a tab and the rest start with the number itself. Within a line
    // the separators are one space, then two.
    array += ( l % 5 ? "" : "\t" ) + tokens[3 * l] + " " + tokens[3 * l + 1] + "  " + tokens[3 * l + 2] + "\n";
  }
  // These two checks ensure the text actually spans more than one round plus two parts and more
  // values than ParallelValues. Without them, a change to those constants could let the test pass
  // without running the parallel path.
  ASSERT_GT( array.size(), TypedStreamInput::RoundBytes + 2 * TypedStreamInput::PartBytes );
  ASSERT_GT( n, TypedStreamInput::ParallelValues );

  // Changes in the second half: in the first round's last parts and in the
  // second round.
  const size_t late = lineStarts[lines * 3 / 4], later = lineStarts[lines * 9 / 10];
  const auto replaceLine = [&]( const size_t at, const std::string& line )
  { return array.substr( 0, at ) + line + array.substr( array.find( '\n', at ) ); };
  // Newlines are counted from 0, and those whose count is a multiple of "every" are replaced. With
  // every = 1000, newlines 0, 1000, 2000 and so on become the new ending.
  const auto withLineEnds = [&]( const std::string& end, const size_t every )
  {
    std::string text;
    size_t l = 0;
    for ( const char c : array )
      text += ( c == '\n' && l++ % every == 0 ) ? end : std::string( 1, c );
    return text;
  };

  // What follows the array; a truncated file ends inside it instead.
  const std::string tail = "after 7\n";
  using T = TypedStream;
  const struct
  {
    const char* name;
    std::string text;
    int count;
    bool gzip;
    int result, status;
    // Lines before the array's key line.
    std::string before = "";
  } cases[] = {
    { "plain", array + tail, n, false, 1, T::STATUS_OK },
    { "gzip", array + tail, n, true, 1, T::STATUS_OK },
    { "truncated mid-array", array.substr( 0, later + 7 ), n, true, 0, T::STATUS_BAD_ARGUMENT },
    { "malformed number", replaceLine( late, "1.5e+x -2..5 7-1" ) + tail, n, false, 1, T::STATUS_OK },
    { "string among numbers", replaceLine( later, "1 \"2\" 3" ) + tail, n, false, 0, T::STATUS_WRONG_TYPE },
    { "key among the values", replaceLine( late, "oops 1 2 3" ) + tail, n, false, 0, T::STATUS_BAD_ARGUMENT },
    { "empty line among the values", replaceLine( later, "" ) + tail, n, false, 0, T::STATUS_BAD_ARGUMENT },
    { "too few values", array + tail, n + 3, false, 0, T::STATUS_BAD_ARGUMENT },
    { "surplus values", array + tail, n - 4, false, 1, T::STATUS_OK },
    { "surplus values, a round of text behind", array + tail + array, n - 4, false, 1, T::STATUS_OK },
    { "CR LF line ends", withLineEnds( "\r\n", 1 ) + tail, n, false, 1, T::STATUS_OK },
    { "some lone CR line ends", withLineEnds( "\r", 1000 ) + tail, n, false, 1, T::STATUS_OK },
    { "lone CR line ends only", withLineEnds( "\r", 1 ) + tail, n, false, 1, T::STATUS_OK },
    { "a line longer than a round before the array", array + tail + array, n, false, 1, T::STATUS_OK,
      "filler " + std::string( 6 << 20, '7' ) + "\n" },
  };

  for ( const auto& c : cases )
  {
    // The key line holds tokens[0], followed by the n tokens of the array text, giving n + 1
    // values. A count of n therefore leaves the last token over, and n + 3 asks for two more than
    // exist.
    const std::string archive = "! TYPEDSTREAM 2.4\n\n" + c.before + "values " + tokens[0] + "\n" + c.text;
    const std::string path = c.gzip ? this->WriteGzip( "archive.gz", archive ) : this->WritePlain( "archive", archive );

    // What the serial parse makes of it, then the parallel parse's.
    std::vector<double> serial;
    int serialResult = -1, serialStatus = -1, serialNext = -1, serialAfter = -1;
    for ( const int threads : { 1, 2, 8 } )
    {
      // The thread count given here is the one the reads below run with; one thread gives the
      // serial reference.
      const ReadThreads scope( threads );
      TypedStreamInput stream( path );
      // The extra three elements, filled with -1, also show whether a parse writes past the
      // requested count.
      std::vector<double> values( n + 3, -1.0 );
      const int result = stream.ReadDoubleArray( "values", values.data(), c.count, false );
      const int status = stream.GetStatus();
      // The token that follows and the forward read of "after" show where each parse leaves the
      // stream. They must match between thread counts.
      const int next = stream.ReadLineToken();
      const int after = stream.ReadInt( "after", -1, false );
      if ( threads == 1 )
      {
        EXPECT_EQ( c.result, result ) << c.name;
        EXPECT_EQ( c.status, status ) << c.name;
        serial = values;
        serialResult = result;
        serialStatus = status;
        serialNext = next;
        serialAfter = after;
        continue;
      }
      EXPECT_EQ( serialResult, result ) << c.name << ", " << threads << " threads";
      EXPECT_EQ( serialStatus, status ) << c.name << ", " << threads << " threads";
      EXPECT_EQ( serialNext, next ) << c.name << ", " << threads << " threads";
      EXPECT_EQ( serialAfter, after ) << c.name << ", " << threads << " threads";
      size_t differing = 0;
      for ( size_t i = 0; i < values.size(); ++i )
        differing += !SameDouble( serial[i], values[i] );
      EXPECT_EQ( 0u, differing ) << c.name << ", " << threads << " threads";
    }

    // The plain array's values are the C library's (the first one is on the
    // key line).
    if ( !strcmp( c.name, "plain" ) )
    {
      size_t differing = 0;
      for ( int i = 0; i < n; ++i )
        differing += !SameDouble( strtod( tokens[i ? i - 1 : 0].c_str(), nullptr ), serial[i] );
      EXPECT_EQ( 0u, differing );
    }
  }
}

TEST_F( TypedStreamInputTest, LinesOfAnyLengthAreReadWhole )
{
  // One line of 3000 numbers (about 40000 characters): numbers straddling
  // every multiple of 1023 characters must come out whole.
  std::string line = "coefficients";
  std::vector<double> expected;
  for ( int i = 0; i < 3000; ++i )
  {
    // Dividing by 7 gives values with long expansions, so the printed 10 significant digits do not
    // represent them exactly.
    expected.push_back( 1000.0 + i / 7.0 );
    char buffer[32];
    snprintf( buffer, sizeof( buffer ), " %.10g", expected.back() );
    line += buffer;
  }
  // The key line has no leading tab and still counts as a key inside "warp".
  TypedStreamInput stream( this->WriteArchive( "warp {\n" + line + "\n\tafter 5\n}\n" ) );
  ASSERT_TRUE( stream.Seek( "warp", false ) );
  std::vector<double> values( expected.size() );
  ASSERT_TRUE( stream.ReadDoubleArray( "coefficients", values.data(), 3000, false ) );
  char check[32];
  for ( size_t i = 0; i < expected.size(); ++i )
  {
    snprintf( check, sizeof( check ), "%.10g", expected[i] );
    // Each value is compared with strtod of the same printed text, since the print dropped digits
    // of the original i/7 value.
    ASSERT_EQ( strtod( check, nullptr ), values[i] ) << i;
  }
  // The forward read of "after" shows that the whole long line was consumed.
  EXPECT_EQ( 5, stream.ReadInt( "after", 0, true ) );
}

TEST_F( TypedStreamInputTest, ALineBeyondTheLengthLimitEndsTheInput )
{
  // Tens of kilobytes of gzip that expand to a line longer than the reader
  // holds: it stops there, as at a read error, instead of growing its block.
  const std::string overlong( 2 * TypedStreamInput::MaxLineLength, '0' );
  TypedStreamInput stream( this->WriteGzip( "bomb", "! TYPEDSTREAM 2.4\n\nbefore 1\njunk " + overlong + "\nafter 5\n" ) );
  ASSERT_TRUE( stream.IsValid() );
  EXPECT_EQ( 1, stream.ReadInt( "before", 0, false ) );
  // "after" lies beyond the over-long line, so it is never reached and the default 0 comes back.
  EXPECT_EQ( 0, stream.ReadInt( "after", 0, true ) );
  EXPECT_EQ( TypedStream::STATUS_SYSTEM_ERROR, stream.GetStatus() );
}

TEST_F( TypedStreamInputTest, BooleansAreYesInAnyLetterCase )
{
  TypedStreamInput stream( this->WriteArchive( "a yes\nb YES\nc Yes\nd yesterday\ne no\nf 1\ng true\nh \"yes\"\nempty\n" ) );
  struct Case
  {
    const char* key;
    bool defaultValue;
    bool expected;
  };
  // Any value that starts with "yes" in any letter case is true, "yesterday" included. "no", "1",
  // "true" and a quoted "yes" are false. A key without a value, or a missing key, yields the
  // default.
  const Case cases[] = {
    { "a", false, true },    { "b", false, true },      { "c", false, true },        { "d", false, true },
    { "e", true, false },    { "f", true, false },      { "g", true, false },        { "h", true, false },
    { "empty", true, true }, { "missing", true, true }, { "missing", false, false },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( c.expected, stream.ReadBool( c.key, c.defaultValue, false ) ) << c.key;
}

TEST_F( TypedStreamInputTest, BitsComeFromTheFirstTokenOfEachLine )
{
  TypedStreamInput stream( this->WriteArchive( "active 1011 0000\n\t01x1\n\t1\n"
                                               "none\n" ) );
  // Both bytes start with all bits set, so any bit the read leaves alone stays visible.
  unsigned char bits[2] = { 0xff, 0xff };
  // Line one gives four bits, line two two bits (stopping at "x"), line three one.
  EXPECT_TRUE( stream.ReadBoolArray( "active", bits, 7, false ) );
  EXPECT_EQ( 0x6d, bits[0] & 0x7f ); // bits 0..6: 1,0,1,1,0,1,1 -> 0b1101101
  EXPECT_EQ( 0x80, bits[0] & 0x80 ); // bit 7 not read keeps its value
  EXPECT_EQ( 0xff, bits[1] );

  unsigned char more[2] = {};
  // Only seven bits are available where nine are asked for.
  EXPECT_FALSE( stream.ReadBoolArray( "active", more, 9, false ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );
  // A key line without any bits is refused.
  EXPECT_FALSE( stream.ReadBoolArray( "none", more, 1, false ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );
}

TEST_F( TypedStreamInputTest, StringsAreUnescaped )
{
  TypedStreamInput stream( this->WriteArchive( "quoted \"say \\\"hi\\\"\"\n"
                                               "escapes \"a\\nb\\tc\\\\d\\x\"\n"
                                               "rawtab \"cut\there\"\n"
                                               "spaces \"a b  c\"\n"
                                               "two \"one\"\n\t\"two\"\n"
                                               "unquoted word\n" ) );
  EXPECT_EQ( "say \"hi\"", stream.ReadStdString( "quoted", "", false ) );
  // A backslash before a character other than a quote, n, t or a backslash is dropped and the
  // character kept, so "\x" gives "x".
  EXPECT_EQ( "a\nb\tc\\dx", stream.ReadStdString( "escapes", "", false ) );
  // A raw tab inside the quotes ends the string, so only "cut" remains.
  EXPECT_EQ( "cut", stream.ReadStdString( "rawtab", "", false ) );
  EXPECT_EQ( "a b  c", stream.ReadStdString( "spaces", "", false ) );

  char* two[2] = { nullptr, nullptr };
  // Each string element is allocated by the reader and released by the caller with free.
  ASSERT_TRUE( stream.GenericReadArray( "two", TypedStream::VALUE_STRING, two, 2, false ) );
  EXPECT_STREQ( "one", two[0] );
  EXPECT_STREQ( "two", two[1] );
  free( two[0] );
  free( two[1] );

  // An unquoted value is no string: the default comes back and the status is WRONG_TYPE.
  EXPECT_EQ( "default", stream.ReadStdString( "unquoted", "default", false ) );
  EXPECT_EQ( TypedStream::STATUS_WRONG_TYPE, stream.GetStatus() );
  EXPECT_EQ( nullptr, stream.ReadString( "missing", nullptr, false ) );
  // Even a default value is returned as a fresh allocation that the caller must free.
  char* fallback = stream.ReadString( "missing", "copy", false );
  EXPECT_STREQ( "copy", fallback );
  free( fallback );
}

TEST_F( TypedStreamInputTest, BadArgumentsAreRefused )
{
  TypedStreamInput stream( this->WriteArchive( "key 1 2\n" ) );
  double value;
  EXPECT_FALSE( stream.ReadDoubleArray( "key", nullptr, 1, false ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );
  EXPECT_FALSE( stream.ReadDoubleArray( "key", &value, 0, false ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );
  int flags[2];
  // VALUE_BOOL is refused by GenericReadArray, although the file's values are there.
  EXPECT_FALSE( stream.GenericReadArray( "key", TypedStream::VALUE_BOOL, flags, 2, false ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );
}

TEST_F( TypedStreamInputTest, TruncatedArchivesEndSearchesAtEndOfFile )
{
  // The file ends in the middle of the key line, with neither newline nor closing braces.
  TypedStreamInput stream( this->WriteArchive( "outer {\n\tinner {\n\t\tkey 1 2" ) );
  ASSERT_TRUE( stream.Seek( "outer", true ) );
  ASSERT_TRUE( stream.Seek( "inner", true ) );
  int values[3];
  // Two of three values exist before the end of the file.
  EXPECT_FALSE( stream.ReadIntArray( "key", values, 3, false ) );
  EXPECT_FALSE( stream.Seek( "missing", true ) );
  // End succeeds twice, leaving inner and then outer, even though neither closing line exists. The
  // third End is at the top level and fails.
  EXPECT_TRUE( stream.End() );
  EXPECT_TRUE( stream.End() );
  EXPECT_FALSE( stream.End() );
}

TEST_F( TypedStreamInputTest, FailedReadsKeepTheStreamInsideItsSection )
{
  TypedStreamInput stream( this->WriteArchive( "section {\n\tkey 1\n}\nafter 2\n" ) );
  ASSERT_TRUE( stream.Seek( "section", true ) );
  // A failed search leaves the stream in the section.
  EXPECT_EQ( -1, stream.ReadInt( "missing", -1, false ) );
  // Neither a forward read nor End goes past the section's closing line.
  EXPECT_EQ( -1, stream.ReadInt( "after", -1, true ) );
  // After End, the forward read resumes behind the section's closing line, where "after" is.
  EXPECT_TRUE( stream.End() );
  EXPECT_EQ( 2, stream.ReadInt( "after", -1, true ) );
}

TEST_F( TypedStreamInputTest, CarriageReturnLineEndsReadAsNewlines )
{
  // Every line end of the archive written as LF, CR LF and CR, behind a
  // comment of growing length, so that some CR LF pairs straddle the edge of
  // a read block; the values, strings and sections read the same each time.
  const std::string body = "outer {\n\tname \"a b\" \n\tvalues 1 2 \n\t\t3 \n\tflag yes \n\tbits 101 \n"
                           "\tinner {\n\t\tx 7 \n\t}\n\tlast 9 \n}\n";
  for ( const char* lineEnd : { "\n", "\r\n", "\r" } )
  {
    // Each step of the padding shifts everything after the comment by one more byte.
    for ( size_t padding = 3960; padding < 4100; ++padding )
    {
      std::string text = "! TYPEDSTREAM 2.4\n#" + std::string( padding, '-' ) + "\n" + body;
      std::string converted;
      for ( const char c : text )
        converted += ( c == '\n' ) ? std::string( lineEnd ) : std::string( 1, c );
      SCOPED_TRACE( std::to_string( strlen( lineEnd ) ) + "-byte line ends, padding " + std::to_string( padding ) );

      TypedStreamInput stream( this->WritePlain( "archive", converted ) );
      ASSERT_TRUE( stream.IsValid() );
      // Seek and the array reads report success as 1.
      ASSERT_EQ( 1, stream.Seek( "outer", true ) );
      EXPECT_EQ( "a b", stream.ReadStdString( "name", "", false ) );
      int values[3] = { 0, 0, 0 };
      EXPECT_EQ( 1, stream.ReadIntArray( "values", values, 3, false ) );
      EXPECT_EQ( 3, values[2] );
      EXPECT_TRUE( stream.ReadBool( "flag", false, false ) );
      unsigned char bits = 0;
      EXPECT_EQ( 1, stream.ReadBoolArray( "bits", &bits, 3, false ) );
      // "101" gives bits 1,0,1 from bit 0 upward, which is 5.
      EXPECT_EQ( 5, bits );
      EXPECT_EQ( 0, stream.ReadInt( "x", 0, false ) ); // nested, not found from here
      EXPECT_EQ( 9, stream.ReadInt( "last", 0, false ) );
      // A non-forward Seek starts again at the section's beginning, so it finds "inner" although
      // the reads above went past it.
      ASSERT_EQ( 1, stream.Seek( "inner", false ) );
      EXPECT_EQ( 7, stream.ReadInt( "x", 0, false ) );
    }
  }

  // A lone CR as the very last byte ends the last line.
  TypedStreamInput stream( this->WriteArchive( "a 1\r\rb 2\r" ) );
  EXPECT_EQ( 1, stream.ReadInt( "a", 0, false ) );
  EXPECT_EQ( 2, stream.ReadInt( "b", 0, false ) );
}
