#include "system/Console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

using vexa::Console;

namespace
{

std::string
Format( const std::string& text, size_t margin, size_t width, int firstLine )
{
  std::ostringstream out;
  Console console( &out );
  console.FormatText( text, margin, width, firstLine );
  return out.str();
}

} // namespace

TEST( Console, ChannelsWithoutStreamDiscardEverything )
{
  // Nothing to observe but that these are safe no-ops, also for a null string.
  vexa::StdErr << "ERROR: x" << std::string( "y" ) << static_cast<const char*>( nullptr );
  vexa::StdOut.printf( "%d", 1 );
  vexa::StdNull.FormatText( "text" );
  vexa::StdErr.Indent( 5 );
  SUCCEED();
}

TEST( Console, StreamOperatorAndPrintfWrite )
{
  std::ostringstream out;
  Console console( &out );
  console << "a" << std::string( "b" ) << 3;
  console.printf( "%s-%d", "x", 7 );
  EXPECT_EQ( "ab3x-7", out.str() );
}

TEST( Console, PrintfCutsAt1023Characters )
{
  std::ostringstream out;
  Console console( &out );
  const std::string longText( 2000, 'q' );
  console.printf( "%s", longText.c_str() );
  EXPECT_EQ( std::string( 1023, 'q' ), out.str() );
}

TEST( Console, IndentZeroUsesIndentSizeWhichIsZero )
{
  std::ostringstream out;
  Console console( &out );
  console.Indent( 0 );
  console.Indent( 3 );
  EXPECT_EQ( "   ", out.str() );
}

TEST( Console, LineWidthFromEnvironment )
{
  const struct
  {
    const char* value;
    int expected;
  } cases[] = { { nullptr, 80 }, { "", 80 }, { "abc", 80 }, { "0", 80 }, { "120", 120 } };

  Console console;
  for ( const auto& c : cases )
  {
    if ( c.value )
      setenv( "VEXA_CONSOLE_LINE_WIDTH", c.value, 1 );
    else
      unsetenv( "VEXA_CONSOLE_LINE_WIDTH" );
    EXPECT_EQ( c.expected, console.GetLineWidth() ) << ( c.value ? c.value : "(unset)" );
  }
  unsetenv( "VEXA_CONSOLE_LINE_WIDTH" );
}

TEST( Console, FormatTextWrapsAndIndents )
{
  const struct
  {
    const char* text;
    size_t margin;
    size_t width;
    int firstLine;
    const char* expected;
  } cases[] = {
    // Shorter than the limit: one line after the first-line indentation.
    { "short text", 2, 40, 1, "   short text\n" },
    // A single word longer than the width stays whole on its own line.
    { "abcdefghijklmnopqrstuvwxyz", 0, 10, 0, "abcdefghijklmnopqrstuvwxyz\n" },
    // An explicit break ends a line; the second line is indented by margin.
    { "one\ntwo", 4, 40, 0, "    one\n    two\n" },
    // Wrapping at blanks: no line longer than width - indent.
    { "aaa bbb ccc ddd", 0, 8, 0, "aaa bbb\nccc ddd\n" },
    // Hanging first line: negative firstLine outdents it.
    { "aaa bbb ccc", 2, 8, -2, "aaa bbb\n  ccc\n" },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c.expected, Format( c.text, c.margin, c.width, c.firstLine ) ) << c.text;
}

TEST( Console, CaptureCollectsOnlyItsThreadsWritesToItsChannel )
{
  std::ostringstream out;
  Console console( &out );
  Console other;
  console << "not yet ";
  std::string inner, outer;
  {
    Console::Capture outerCapture( console );
    console << "a" << 1;
    std::thread( [&console] { console << "elsewhere "; } ).join();
    {
      Console::Capture innerCapture( console );
      console.printf( "%s", "b" );
      console.Indent( 2 );
      other << "other channel";
      inner = innerCapture.Text();
    }
    console << "c";
    outer = outerCapture.Text();
  }
  console << " after";
  EXPECT_EQ( "b  ", inner );
  EXPECT_EQ( "a1b  c", outer );
  // The stream still gets everything.
  EXPECT_EQ( "not yet a1elsewhere b  c after", out.str() );

  // A channel without a stream is captured too.
  Console::Capture capture( vexa::StdErr );
  vexa::StdErr << "ERROR: x\n";
  EXPECT_EQ( "ERROR: x\n", capture.Text() );
}
