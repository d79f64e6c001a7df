/*
 * Tests ElastixParameterFile, a reader for text made of "(Name values...)" entries with "//"
 * comments running to the line end. The tests cover splitting into quoted strings and bare values,
 * all three line ends, and input longer than the reader's buffer. They also check syntax errors
 * that name a line, and the getters Count, GetText, GetString, GetNumbers and Names with the
 * errors they raise. MessageOf turns a thrown vexa::Exception into its message so each case
 * compares plain text, and ValuesOf gathers an entry's values as text.
 */
#include "io/ElastixParameterFile.h"

#include "system/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vexa::ElastixParameterFile;

namespace
{

// The message of the Exception that operation throws, or "" when none.
template<class TOperation>
std::string
MessageOf( TOperation&& operation )
{
  // Only vexa::Exception is caught; any other exception escapes and fails the test.
  try
  {
    operation();
  }
  catch ( const vexa::Exception& ex )
  {
    return ex.what();
  }
  return "";
}

// All values of an entry as text.
std::vector<std::string>
ValuesOf( const ElastixParameterFile& file, const std::string& name )
{
  // Walks indices from 0 to Count - 1 through GetText. Count throws for a missing name, so this is
  // only used on names that are present.
  std::vector<std::string> values;
  for ( size_t i = 0; i < file.Count( name ); ++i )
    values.push_back( file.GetText( name, i ) );
  return values;
}

} // namespace

TEST( ElastixParameterFileTest, ReadsEntriesOfStringsAndNumbersAroundComments )
{
  // The input mixes CR LF and LF and has a comment-only line. It also has an entry spread over
  // lines with a comment inside, an empty entry, quoted strings holding "(" and "//", and two
  // entries on one line with no space between them.
  const ElastixParameterFile file( "// written by a registration\r\n"
                                   "(Transform \"EulerTransform\") // trailing comment\r\n"
                                   "(TransformParameters 0.1 -2e-3\n  3 4.5 // wrapped\n 5 6)\n"
                                   "(Empty)\n"
                                   "(Name \"two words\" \"(paren)\" \"a//b\")(Packed 1)\n" );

  const struct
  {
    const char* name;
    std::vector<std::string> values;
  } cases[] = {
    { "Transform", { "EulerTransform" } },
    { "TransformParameters", { "0.1", "-2e-3", "3", "4.5", "5", "6" } },
    { "Empty", {} },
    { "Name", { "two words", "(paren)", "a//b" } },
    { "Packed", { "1" } },
  };
  for ( const auto& c : cases )
  {
    // ASSERT stops at the first missing name rather than reporting a value mismatch for it.
    ASSERT_TRUE( file.Has( c.name ) ) << c.name;
    EXPECT_EQ( c.values, ValuesOf( file, c.name ) ) << c.name;
  }
  // Names are case-sensitive.
  EXPECT_FALSE( file.Has( "transform" ) );

  EXPECT_EQ( "EulerTransform", file.GetString( "Transform", "none" ) );
  // The default is returned only when the entry is absent.
  EXPECT_EQ( "none", file.GetString( "Missing", "none" ) );
  // The second argument is the count of values required, here exactly six.
  const std::vector<double> numbers = file.GetNumbers( "TransformParameters", 6 );
  EXPECT_DOUBLE_EQ( -2e-3, numbers[1] );
  EXPECT_DOUBLE_EQ( 4.5, numbers[3] );
  // The third argument is the result used for a missing entry; "Packed" is present, so its own
  // value 1 wins.
  EXPECT_EQ( std::vector<double>( { 7 } ), file.GetNumbers( "Missing", 1, { 7 } ) );
  EXPECT_EQ( std::vector<double>( { 1 } ), file.GetNumbers( "Packed", 1, { 7 } ) );
  // A required count of 0 with an empty default gives an empty vector for a missing entry.
  EXPECT_EQ( 0u, ElastixParameterFile( " // only a comment" ).GetNumbers( "X", 0, {} ).size() );
  // A leading "+", a leading ".", and an upper-case "E" are all accepted. With no count given, one
  // or more values are required.
  EXPECT_EQ( std::vector<double>( { 1, 0.5, 1000, -2.5e-7 } ),
             ElastixParameterFile( "(F +1 .5 1E3 -2.5e-7)" ).GetNumbers( "F" ) );
  // Names come back in alphabetical order, not file order ("Transform" was first in the text).
  EXPECT_EQ( std::vector<std::string>( { "Empty", "Name", "Packed", "Transform", "TransformParameters" } ), file.Names() );
}

TEST( ElastixParameterFileTest, LinesAndCommentsEndAtCarriageReturnLineFeedOrBoth )
{
  for ( const char* end : { "\n", "\r\n", "\r" } )
  {
    SCOPED_TRACE( testing::PrintToString( end ) );
    const std::string eol( end );
    const ElastixParameterFile file( "// first" + eol + "(A 1) // after" + eol + "// alone" + eol + "(B \"x\" 2)" + eol );
    EXPECT_EQ( std::vector<std::string>( { "A", "B" } ), file.Names() );
    EXPECT_EQ( std::vector<std::string>( { "x", "2" } ), ValuesOf( file, "B" ) );

    // Lines are counted the same at each kind of end.
    EXPECT_EQ( "line 3: text outside an entry \"(Name values)\"",
               MessageOf( [&eol] { ElastixParameterFile( "// c" + eol + "(A 1)" + eol + "B" + eol ); } ) );
    EXPECT_EQ( "line 1: unclosed string",
               MessageOf( [&eol] { ElastixParameterFile( "(A \"x" + eol + "\")" ); } ) );
  }
}

TEST( ElastixParameterFileTest, TokensCommentsAndStringsAcrossPiecesOfTheInput )
{
  // Longer than the reader's buffer, so values, comments, a "//" and a
  // CR LF fall across the pieces it reads, wherever they fall.
  std::string text = "// " + std::string( 70000, 'c' ) + "\r\n(Numbers";
  std::vector<std::string> expected;
  for ( int i = 0; i < 30000; ++i )
  {
    expected.push_back( std::to_string( i ) + ".25" );
    // Every thousandth value is followed by "//x" and a CR LF, so comments and line ends appear
    // all through the long entry.
    text += " " + expected.back() + ( ( i % 1000 == 0 ) ? "//x\r\n" : "" );
  }
  // A 70000-character quoted string, then "a/b": a single slash outside quotes is part of a value,
  // not a comment.
  text += ")\r\n(Text \"" + std::string( 70000, 's' ) + "\" a/b)";

  const ElastixParameterFile file( text );
  EXPECT_EQ( expected, ValuesOf( file, "Numbers" ) );
  const std::vector<double> numbers = file.GetNumbers( "Numbers" );
  ASSERT_EQ( 30000u, numbers.size() );
  // 29999.25 is exactly representable, so exact equality holds.
  EXPECT_EQ( 29999.25, numbers.back() );
  EXPECT_EQ( std::vector<std::string>( { std::string( 70000, 's' ), "a/b" } ), ValuesOf( file, "Text" ) );
}

TEST( ElastixParameterFileTest, SyntaxErrorsNameTheLineAndWhatIsWrong )
{
  const struct
  {
    const char* text;
    const char* message;
  } cases[] = {
    { "(A 1)\nB 2\n", "line 2: text outside an entry \"(Name values)\"" },
    { "(A 1)\n(B 2\n", "line 3: unclosed entry \"B\"" },
    { "(A 1\n(B 2)\n", "line 2: unclosed entry \"A\"" },
    { "(A \"open\n)", "line 1: unclosed string" },
    { "( \"A\" 1)", "line 1: entry without a name" },
    { "()", "line 1: entry without a name" },
    { "(", "line 1: unclosed entry" },
    { "// c\n(A 1)\n(A 2)", "line 3: \"A\" given twice" },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c.message, MessageOf( [&c] { ElastixParameterFile file( c.text ); } ) ) << c.text;
}

TEST( ElastixParameterFileTest, GettersRejectMissingEntriesWrongCountsAndNonNumbers )
{
  // Each entry on a line of its own (the first over two lines), which the
  // messages name as their position.
  const ElastixParameterFile file( "(Two 1\n 2)\n(Words \"a\" \"b\")\n(Bad 1 x)\n(Inf 1 inf)\n(Hex 0x10)\n(Glued 1.5mm)\n(None)\n"
                                   "(Big 1e999)\n(Signs +-1)" );
  const struct
  {
    std::string message;
    std::string actual;
  } cases[] = {
    { "\"Missing\" is missing", MessageOf( [&] { file.Count( "Missing" ); } ) },
    { "\"Missing\" is missing", MessageOf( [&] { file.GetNumbers( "Missing", 3 ); } ) },
    { "line 3: \"Words\" must have one value", MessageOf( [&] { file.GetString( "Words", "" ); } ) },
    { "line 8: \"None\" must have one value", MessageOf( [&] { file.GetString( "None", "" ); } ) },
    { "line 1: \"Two\" has 2 values where 3 are needed", MessageOf( [&] { file.GetNumbers( "Two", 3 ); } ) },
    { "line 8: \"None\" has 0 values where 1 or more are needed", MessageOf( [&] { file.GetNumbers( "None" ); } ) },
    { "line 4: \"Bad\" value \"x\" is not a finite number", MessageOf( [&] { file.GetNumbers( "Bad" ); } ) },
    { "line 5: \"Inf\" value \"inf\" is not a finite number", MessageOf( [&] { file.GetNumbers( "Inf" ); } ) },
    { "line 6: \"Hex\" value \"0x10\" is not a finite number", MessageOf( [&] { file.GetNumbers( "Hex" ); } ) },
    { "line 7: \"Glued\" value \"1.5mm\" is not a finite number", MessageOf( [&] { file.GetNumbers( "Glued" ); } ) },
    { "line 9: \"Big\" value \"1e999\" is not a finite number", MessageOf( [&] { file.GetNumbers( "Big" ); } ) },
    { "line 10: \"Signs\" value \"+-1\" is not a finite number", MessageOf( [&] { file.GetNumbers( "Signs" ); } ) },
    { "line 3: \"Words\" value \"a\" is not a finite number", MessageOf( [&] { file.GetNumbers( "Words", 2 ); } ) },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c.message, c.actual );

  // Beyond the first 64 values a value that is no number keeps its text; a
  // number is given in its shortest exact form.
  std::string longEntry = "(Long";
  for ( int i = 0; i < 100; ++i )
    longEntry += " " + std::to_string( i );
  // Values 0 to 99 take indices 0 to 99, so "2.50" is index 100, "x1" is 101 and "3" is 102, for a
  // count of 103.
  const ElastixParameterFile longFile( longEntry + " 2.50 x1 3)" );
  // The bad value is still found and named when it lies beyond the first 64.
  EXPECT_EQ( "line 1: \"Long\" value \"x1\" is not a finite number", MessageOf( [&] { longFile.GetNumbers( "Long" ); } ) );
  EXPECT_EQ( 103u, longFile.Count( "Long" ) );
  EXPECT_EQ( "63", longFile.GetText( "Long", 63 ) );
  EXPECT_EQ( "2.5", longFile.GetText( "Long", 100 ) );
  EXPECT_EQ( "x1", longFile.GetText( "Long", 101 ) );
}
