/*
 * Tests for TypedStreamOutput. Archives are written in plain, gzip and append modes into a scratch
 * directory, then checked as exact text or read back through TypedStreamInput. Each writer is
 * declared in its own block and destroyed before Contents reads the file. This order matters
 * because the file is only complete once the writer is gone: the open-sections test shows
 * destruction writing the missing section ends. Failure cases check IsValid and GetStatus instead
 * of the file.
 */
#include "io/typedstream/TypedStreamOutput.h"

#include "io/typedstream/TypedStreamInput.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

using vexa::TypedStream;
using vexa::TypedStreamInput;
using vexa::TypedStreamOutput;

namespace
{

class TypedStreamOutputTest : public vexa_test::ScratchDirectoryTest
{
};

} // namespace

// The archive starts with the header and an empty line. Inside a section each line is indented by
// one tab, and every array value is followed by a space.
TEST_F( TypedStreamOutputTest, WritesTheAffineSectionLayout )
{
  {
    TypedStreamOutput stream( this->PathOf( "affine" ), TypedStreamOutput::WRITE_PLAIN );
    ASSERT_TRUE( stream.IsValid() );
    const double xlate[] = { 1, -2.5, 0.125 }, rotate[] = { 0, 0, 0 }, scale[] = { 1, 1, 1 }, shear[] = { 0, 0, 0 },
                 center[] = { 10, 20, 30 };
    EXPECT_TRUE( stream.Begin( "affine_xform" ) );
    // The last argument is the number of values per line. Here three values fit on one line.
    EXPECT_TRUE( stream.WriteDoubleArray( "xlate", xlate, 3, 10 ) );
    EXPECT_TRUE( stream.WriteDoubleArray( "rotate", rotate, 3, 10 ) );
    EXPECT_TRUE( stream.WriteDoubleArray( "scale", scale, 3, 10 ) );
    EXPECT_TRUE( stream.WriteDoubleArray( "shear", shear, 3, 10 ) );
    EXPECT_TRUE( stream.WriteDoubleArray( "center", center, 3, 10 ) );
    EXPECT_TRUE( stream.End() );
  }
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n"
             "\n"
             "affine_xform {\n"
             "\txlate 1 -2.5 0.125 \n"
             "\trotate 0 0 0 \n"
             "\tscale 1 1 1 \n"
             "\tshear 0 0 0 \n"
             "\tcenter 10 20 30 \n"
             "}\n",
             this->Contents( "affine" ) );
}

TEST_F( TypedStreamOutputTest, FormatsScalarsAndBreaksArrays )
{
  {
    TypedStreamOutput stream( this->PathOf( "scalars" ), TypedStreamOutput::WRITE_PLAIN );
    const double twelve[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    const long long big[] = { 5000000000LL, -1 };
    const float floats[] = { 0.1f, 1.0f / 3 };
    const unsigned char bits[] = { 0x0d, 0x01 };
    stream.Begin( "outer" );
    stream.WriteBool( "yes", true );
    stream.WriteBool( "no", false );
    stream.WriteInt( "int", -3 );
    stream.WriteFloat( "float", 0.5f );
    stream.WriteDouble( "double", 0.5 );
    // With ten values per line, twelve values become one line of ten and a continuation line with
    // two more tabs and the remaining 11 and 12.
    stream.WriteDoubleArray( "array", twelve, 12, 10 );
    stream.WriteDoubleArray( "half", twelve, 1, 10 );
    stream.WriteIntArray( "big", big, 2, 1 );
    stream.WriteFloatArray( "floats", floats, 2, 10 );
    // Bits are taken from bit 0 upward. 0x0d gives 1,0,1,1,0,0,0,0 and bit 0 of the second byte
    // gives the ninth bit, 1. They are printed four per line with no trailing space.
    stream.WriteBoolArray( "active", bits, 9, 4 );
    stream.End();
  }
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\n"
             "outer {\n"
             "\tyes yes\n"
             "\tno no\n"
             "\tint -3\n"
             "\tfloat 0.500000\n"
             "\tdouble 0.5000000000\n"
             "\tarray 1 2 3 4 5 6 7 8 9 10 \n"
             "\t\t11 12 \n"
             "\thalf 1 \n"
             "\tbig 5000000000 \n"
             "\t\t-1 \n"
             "\tfloats 0.1 0.333333 \n"
             "\tactive 1011\n"
             "\t\t0000\n"
             "\t\t1\n"
             "}\n",
             this->Contents( "scalars" ) );
}

TEST_F( TypedStreamOutputTest, ClosingBalancesOpenSections )
{
  {
    TypedStreamOutput stream( this->PathOf( "open" ), TypedStreamOutput::WRITE_PLAIN );
    stream.Begin( "outer" );
    stream.Begin( "inner" );
  }
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\nouter {\n\tinner {\n\t}\n}\n", this->Contents( "open" ) );

  TypedStreamOutput stream( this->PathOf( "level" ), TypedStreamOutput::WRITE_PLAIN );
  EXPECT_FALSE( stream.End() );
  EXPECT_EQ( TypedStream::STATUS_BAD_LEVEL, stream.GetStatus() );
  const double none[] = { 1 };
  // Neither a count of 0 nor a null array writes anything, so after Close the file holds only the
  // header.
  EXPECT_FALSE( stream.WriteDoubleArray( "empty", none, 0, 10 ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );
  EXPECT_FALSE( stream.WriteIntArray( "null", static_cast<const int*>( nullptr ), 3, 10 ) );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, stream.GetStatus() );
  stream.Close();
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\n", this->Contents( "level" ) );

  // After Close every write and Begin reports NOT_OPEN.
  EXPECT_FALSE( stream.WriteInt( "closed", 1 ) );
  EXPECT_EQ( TypedStream::STATUS_NOT_OPEN, stream.GetStatus() );
  EXPECT_FALSE( stream.Begin( "closed" ) );
  EXPECT_EQ( TypedStream::STATUS_NOT_OPEN, stream.GetStatus() );
}

TEST_F( TypedStreamOutputTest, GzipModeWritesWhatTheReaderFinds )
{
  {
    // Gzip mode adds ".gz" to the name and creates the missing "sub/dir" directories.
    TypedStreamOutput stream( this->PathOf( "sub/dir/archive" ), TypedStreamOutput::WRITE_GZIP );
    ASSERT_TRUE( stream.IsValid() );
    stream.Begin( "section" );
    stream.WriteInt( "value", 17 );
  }
  EXPECT_FALSE( std::filesystem::exists( this->PathOf( "sub/dir/archive" ) ) );
  EXPECT_TRUE( std::filesystem::exists( this->PathOf( "sub/dir/archive.gz" ) ) );

  // The reader is given the bare name and finds the ".gz" file.
  TypedStreamInput input( this->PathOf( "sub/dir/archive" ) );
  ASSERT_TRUE( input.Seek( "section", true ) );
  EXPECT_EQ( 17, input.ReadInt( "value", 0, false ) );
}

TEST_F( TypedStreamOutputTest, AppendingAddsNoSecondHeader )
{
  for ( int round = 0; round < 2; ++round )
  {
    // The first round creates the file with a header. The second round appends to it without
    // writing a header again.
    TypedStreamOutput stream( this->PathOf( "appended" ), TypedStreamOutput::APPEND_PLAIN );
    stream.WriteInt( "round", round );
  }
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\nround 0\nround 1\n", this->Contents( "appended" ) );
}

TEST_F( TypedStreamOutputTest, OpenFailuresLeaveTheWriterClosed )
{
  // 4 lies outside the modes this writer takes.
  TypedStreamOutput badMode( this->PathOf( "x" ), static_cast<TypedStreamOutput::Mode>( 4 ) );
  EXPECT_FALSE( badMode.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_BAD_ARGUMENT, badMode.GetStatus() );

  // A file where a parent directory should be.
  this->WritePlain( "file", "" );
  TypedStreamOutput blocked( this->PathOf( "file/archive" ), TypedStreamOutput::WRITE_PLAIN );
  EXPECT_FALSE( blocked.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_SYSTEM_ERROR, blocked.GetStatus() );

  // Unlike the gzip case above, append mode does not create the missing directory and fails.
  TypedStreamOutput appendBlocked( this->PathOf( "missing/archive" ), TypedStreamOutput::APPEND_PLAIN );
  EXPECT_FALSE( appendBlocked.IsValid() );
  EXPECT_EQ( TypedStream::STATUS_SYSTEM_ERROR, appendBlocked.GetStatus() );

  // A long path is used whole: it names this file and no other.
  std::string directory = "d";
  for ( int i = 0; i < 30; ++i )
    directory += "/a_rather_long_directory_name_" + std::to_string( i );
  {
    TypedStreamOutput longPath( this->PathOf( directory ), "archive", TypedStreamOutput::WRITE_PLAIN );
    EXPECT_TRUE( longPath.IsValid() );
  }
  EXPECT_TRUE( std::filesystem::exists( this->PathOf( directory + "/archive" ) ) );
}

TEST_F( TypedStreamOutputTest, StringsAndNumbersReadBackUnchanged )
{
  const std::string text = "say \"hi\"\nthen\ttab and \\ backslash";
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Non-finite values at the start of continuation lines too.
  const double values[] = { 1, inf, -inf, nan, 0.1, nan, inf, 2, -inf };
  {
    TypedStreamOutput stream( this->PathOf( "roundtrip" ), TypedStreamOutput::WRITE_PLAIN );
    stream.Begin( "section" );
    stream.WriteString( "text", text );
    // A null string is written as an empty string, so it reads back as "" rather than as the
    // reader's default.
    stream.WriteString( "null", static_cast<const char*>( nullptr ) );
    // With three values per line, nan, inf and -inf also start continuation lines.
    stream.WriteDoubleArray( "values", values, 9, 3 );
    stream.WriteDouble( "scalar", inf );
    stream.WriteInt( "after", 5 );
  }
  TypedStreamInput stream( this->PathOf( "roundtrip" ) );
  ASSERT_TRUE( stream.Seek( "section", true ) );
  EXPECT_EQ( text, stream.ReadStdString( "text", "", false ) );
  EXPECT_EQ( "", stream.ReadStdString( "null", "default", false ) );
  double read[9];
  ASSERT_TRUE( stream.ReadDoubleArray( "values", read, 9, false ) );
  for ( int i = 0; i < 9; ++i )
  {
    // NaN never equals itself, so NaNs are checked with isnan.
    if ( std::isnan( values[i] ) )
      EXPECT_TRUE( std::isnan( read[i] ) ) << i;
    else
      EXPECT_EQ( values[i], read[i] ) << i;
  }
  EXPECT_EQ( inf, stream.ReadDouble( "scalar", 0, false ) );
  EXPECT_EQ( 5, stream.ReadInt( "after", 0, false ) );
}
