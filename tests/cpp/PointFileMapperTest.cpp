// vexa::PointFileMapper with vexa::PointTextFormat, vexa::ByteSource and
// vexa::ByteSink: files of points mapped through a translation by (1, 2, 3),
// which maps the small dyadic numbers used here exactly, so whole output
// files can be compared byte for byte.

#include "base/PointMapper.h"
#include "io/PointFileMapper.h"
#include "support/ScratchDirectory.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using vexa::PointFileMapper;
using vexa::PointTextFormat;

// Fixture on a scratch directory: WritePlain, WriteGzip, PathOf and m_Dir come from
// ScratchDirectoryTest, and each test writes its inputs there, maps them and reads the results
// back from the same directory.
class PointFileMapperTest : public vexa_test::ScratchDirectoryTest
{
protected:
  // Builds a new chain on each call. The expected outputs below show its effect: x, y and z grow
  // by 1, 2 and 3, so the row 1,2,3 becomes 2,4,6.
  static vexa::XformList Translation()
  {
    vexa::XformList chain;
    chain.Add( vexa::test::MakeSharedAffine( { 1, 2, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } ) );
    return chain;
  }

  // Maps the text file in.txt (content given) into name; returns the result.
  PointFileMapper::Result MapText( const std::string& content, const PointTextFormat::Options& options,
                                   const std::string& name = "out.txt", const int threads = 1,
                                   const vexa::XformList& chain = Translation() )
  {
    const std::string input = this->WritePlain( "in.txt", content );
    // The last argument is the value an unmapped coordinate gets. In text output a NaN comes out
    // in the NA spelling, as the 'p, 1' row shows; the binary test passes -1 and reads -1 back.
    const vexa::PointMapper mapper( chain, 0.01, false, false, std::numeric_limits<double>::quiet_NaN() );
    vexa::ByteSource source( input );
    vexa::ByteSink sink( this->PathOf( name ) );
    // The source and sink are locals, so both are gone before a caller reads name back through
    // Contents.
    return PointFileMapper( mapper, threads ).MapText( source, sink, options );
  }

  std::string Contents( const std::string& name ) const
  {
    // Binary mode keeps CR bytes and everything else exactly as written, so CRLF layouts compare
    // byte for byte.
    std::ifstream file( this->PathOf( name ), std::ios::binary );
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }

  // The names in the scratch directory.
  std::vector<std::string> Files() const
  {
    std::vector<std::string> names;
    for ( const auto& entry : std::filesystem::directory_iterator( this->m_Dir ) )
      names.push_back( entry.path().filename().string() );
    // Directory iteration order is unspecified, so the names are sorted before tests compare them
    // with an expected list.
    std::sort( names.begin(), names.end() );
    return names;
  }
};

// Positions are 1-based: { 2, 3, 4 } on "a\t1\t2\t3\tb" picks 1, 2 and 3, the second to fourth
// fields. With both vectors empty, the format finds x, y and z through the header.
PointTextFormat::Options
Columns( const std::vector<size_t>& positions, const std::vector<std::string>& names = {} )
{
  PointTextFormat::Options options;
  options.m_ColumnPositions = positions;
  options.m_ColumnNames = names;
  return options;
}

TEST_F( PointFileMapperTest, TextLayoutsKeepEverythingButTheCoordinates )
{
  // With '-' as the NA spelling, both "1,,3" and "-,2,3" in the fifth case read as NA rows, and
  // each of their three coordinates is written as '-'.
  PointTextFormat::Options dash;
  dash.m_Na = "-";
  const struct
  {
    const char* m_Input;
    PointTextFormat::Options m_Options;
    const char* m_Expected;
    // Expected count of data rows. NA rows are counted, but the header and blank lines are not:
    // the quoted case gives 2 and the blank-line case gives 2.
    uint64_t m_Points;
  } cases[] = {
    { "x,y,z\n1,2,3\n", {}, "x,y,z\n2,4,6\n", 1 },
    // Tabs, other columns, CRLF, a last line without its end.
    { "a\t1\t2\t3\tb\r\nc\t4\t5\t6\td", Columns( { 2, 3, 4 } ), "a\t2\t4\t6\tb\r\nc\t5\t7\t9\td", 2 },
    // A quoted name with the separator in it; an NA coordinate makes the row NA.
    { "name,x,y,z\n\"p, 1\",0.5,NA,1e3\n\"q\",0.5,-2,+1e3\n", {}, "name,x,y,z\n\"p, 1\",NA,NA,NA\n\"q\",1.5,0,1003\n", 2 },
    // Blanks: leading blanks start no field; blank lines are copied.
    { "  1  2  3\n\n \t\n 4 5 6 extra\n", {}, "  2  4  6\n\n \t\n 5 7 9 extra\n", 2 },
    // Another NA spelling, and an empty field, which is NA too.
    { "1,,3\n-,2,3\n0.25,0.5,0.75\n", dash, "-,-,-\n-,-,-\n1.25,2.5,3.75\n", 3 },
    // Columns by name in another order; other header names in any case.
    { "id,Zc,Yc,Xc\nq,3,2,1\n", Columns( {}, { "Xc", "Yc", "Zc" } ), "id,Zc,Yc,Xc\nq,6,4,2\n", 1 },
    { "ID,Z,y,X\n7,3,2,1\n", {}, "ID,Z,y,X\n7,6,4,2\n", 1 },
  };
  for ( const auto& c : cases )
  {
    // Every case writes out.txt again, so each comparison sees only that case's output.
    const PointFileMapper::Result result = this->MapText( c.m_Input, c.m_Options );
    EXPECT_EQ( this->Contents( "out.txt" ), c.m_Expected ) << c.m_Input;
    EXPECT_EQ( result.m_Points, c.m_Points ) << c.m_Input;
  }
}

TEST_F( PointFileMapperTest, NumbersAreWrittenInTheShortestFormThatReadsBackTheSame )
{
  // Through the empty chain every number comes back as the same double.
  const char* const input = "0.1,1.0000000000000002,-0\n1e-300,123456789012345678,2.5e+10\n";
  // An empty XformList leaves each value unchanged, so only the formatting is tested.
  // 123456789012345678 has no exact double: the nearest one prints shortest as 123456789012345680,
  // and -0 keeps its sign.
  this->MapText( input, {}, "out.txt", 1, vexa::XformList() );
  EXPECT_EQ( this->Contents( "out.txt" ), "0.1,1.0000000000000002,-0\n1e-300,123456789012345680,2.5e+10\n" );
}

TEST_F( PointFileMapperTest, ManyLinesGiveTheSameBytesOnOneThreadAndOnTwo )
{
  // Enough lines for several chunks and pieces, cut at arbitrary bytes.
  std::string input = "x,y,z,label\n";
  std::string expected = input;
  for ( int i = 0; i < 60000; ++i )
  {
    input += std::to_string( i ) + "," + std::to_string( -i ) + ",0.5,row " + std::to_string( i ) + "\n";
    // Each row is translated, so i becomes i + 1, -i becomes 2 - i and 0.5 becomes 3.5. The label
    // after the coordinates is copied unchanged.
    expected += std::to_string( i + 1 ) + "," + std::to_string( 2 - i ) + ",3.5,row " + std::to_string( i ) + "\n";
  }
  for ( const int threads : { 1, 2 } )
  {
    const PointFileMapper::Result result = this->MapText( input, {}, "out.txt", threads );
    EXPECT_EQ( result.m_Points, 60000u );
    // EXPECT_TRUE on == keeps a failure from printing both strings of about a megabyte.
    EXPECT_TRUE( this->Contents( "out.txt" ) == expected ) << threads << " threads";
  }
}

TEST_F( PointFileMapperTest, MalformedLinesAreErrorsNamingTheLineAndLeaveNoOutput )
{
  std::string many = "x,y,z\n";
  for ( int i = 0; i < 20000; ++i )
    many += "1,2,3\n";
  const struct
  {
    std::string m_Input;
    std::string m_Message;
  } cases[] = {
    { "x,y,z\n1,2,3\n4,five,6\n", "line 3: 'five' in column 2 (y) is not a number" },
    { many + "1,2\n", "line 20002: expected at least 3 fields, found 2" },
    { "1,2,3\n1,2,3e999\n", "line 2: '3e999' in column 3 (z) is not a number" },
    { "a,b,c\n1,2,3\n", "the header has no columns named x, y and z: choose the coordinate columns" },
    { std::string( PointFileMapper::MaxLineBytes + 10, '1' ), "line 1 is longer than 1048576 bytes" },
  };
  for ( const auto& c : cases )
  {
    try
    {
      // Two threads, so errors found in any chunk, including the one far down in 'many', still
      // name the right line.
      this->MapText( c.m_Input, {}, "out.txt", 2 );
      ADD_FAILURE() << "no error for " << c.m_Message;
    }
    catch ( const vexa::Exception& ex )
    {
      // Every message is prefixed with the input path and ": ".
      EXPECT_EQ( std::string( ex.what() ), this->PathOf( "in.txt" ) + ": " + c.m_Message );
    }
    // After each failure only in.txt may remain: no output file, partial or whole, is left in the
    // directory.
    EXPECT_EQ( this->Files(), std::vector<std::string>{ "in.txt" } ) << c.m_Message;
  }
}

TEST_F( PointFileMapperTest, GzipInAndOut )
{
  const std::string input = this->WriteGzip( "in.csv.gz", "x,y,z\n1,2,3\n" );
  const vexa::PointMapper mapper( Translation(), 0.01, false, false, 0 );
  {
    vexa::ByteSource source( input );
    vexa::ByteSink sink( this->PathOf( "out.csv.gz" ) );
    PointFileMapper( mapper, 1 ).MapText( source, sink, {} );
  }
  vexa::ByteSource output( this->PathOf( "out.csv.gz" ) );
  char text[64] = {};
  // The 64-byte buffer is larger than the 12-byte text, and the test expects one Read to return
  // all of it as plain text.
  EXPECT_EQ( std::string( text, output.Read( text, sizeof( text ) ) ), "x,y,z\n2,4,6\n" );
  // Bytes that are not plain gzip data once it has started: an error.
  const std::string broken = this->WritePlain( "broken.gz", std::string( "\x1f\x8b\x08\x00", 4 ) + "garbage" );
  vexa::ByteSource source( broken );
  EXPECT_THROW( source.Read( text, sizeof( text ) ), vexa::Exception );
}

TEST_F( PointFileMapperTest, BinaryPointsBetweenAHeadAndATail )
{
  for ( const bool isFloat : { false, true } )
  {
    std::string content = "head";
    // Nine values make three points. The NaN in the second point makes that whole point unmapped.
    const double points[] = { 0.5, 1, 1.5, NAN, 2, 3, 4, 5, 6 };
    for ( const double value : points )
    {
      const float single = static_cast<float>( value );
      content.append( isFloat ? reinterpret_cast<const char*>( &single ) : reinterpret_cast<const char*>( &value ),
                      isFloat ? sizeof( float ) : sizeof( double ) );
    }
    content += "tail";
    const std::string input = this->WritePlain( "in.bin", content );
    const vexa::PointMapper mapper( Translation(), 0.01, false, false, -1 );

    PointFileMapper::BinaryLayout layout;
    layout.m_Float = isFloat;
    // Offset 4 skips "head". Three points of three values cover 36 bytes as float or 72 as double,
    // and the 4-byte "tail" after them must come out untouched.
    layout.m_Offset = 4;
    layout.m_Count = 3;
    vexa::ByteSource source( input );
    vexa::ByteSink sink( this->PathOf( "out.bin" ) );
    const PointFileMapper::Result result = PointFileMapper( mapper, 2 ).MapBinary( source, sink, layout );
    EXPECT_EQ( result.m_Points, 3u );

    const std::string out = this->Contents( "out.bin" );
    ASSERT_EQ( out.size(), content.size() );
    EXPECT_EQ( out.substr( 0, 4 ), "head" );
    EXPECT_EQ( out.substr( out.size() - 4 ), "tail" );
    // First point: 0.5, 1, 1.5 plus (1, 2, 3) gives 1.5, 3, 4.5. Second point: NaN gives the
    // mapper's -1 in all three coordinates. Third point: 4, 5, 6 becomes 5, 7, 9.
    const double expected[] = { 1.5, 3, 4.5, -1, -1, -1, 5, 7, 9 };
    for ( size_t i = 0; i < 9; ++i )
    {
      double value;
      if ( isFloat )
      {
        float single;
        // memcpy reads the values at their byte offsets, which follow the 4-byte head and need not
        // be aligned for float or double.
        std::memcpy( &single, out.data() + 4 + i * sizeof( float ), sizeof( float ) );
        value = single;
      }
      else
        std::memcpy( &value, out.data() + 4 + i * sizeof( double ), sizeof( double ) );
      EXPECT_EQ( value, expected[i] ) << i << ( isFloat ? " float" : " double" );
    }

    // More points than the file holds.
    layout.m_Count = 4;
    vexa::ByteSource again( input );
    vexa::ByteSink refused( this->PathOf( "refused.bin" ) );
    EXPECT_THROW( PointFileMapper( mapper, 1 ).MapBinary( again, refused, layout ), vexa::Exception );
  }
}

} // namespace
