/*
 * Console channels write indented, word-wrapped text. Capture objects form a per-thread stack
 * linked through m_Outer; InnermostCapture returns its top, and printf checks it before
 * formatting. FormatText wraps at a width taken from its argument, from VEXA_CONSOLE_LINE_WIDTH,
 * or 80, breaking at spaces or at the text's own line breaks.
 */
#include "system/Console.h"

#include "system/FormattedText.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

namespace vexa
{

// Defined in this order on purpose: the channels are created by static
// initialisation as StdErr, StdOut, StdNull.
Console StdErr;
Console StdOut;
Console StdNull;

Console::Capture*&
Console::InnermostCapture()
{
  // Per thread, so a capture never sees another thread's writes and needs no lock.
  static thread_local Capture* innermost = nullptr;
  return innermost;
}

Console::Capture::Capture( Console& console )
  : m_Console( console ),
    m_Outer( InnermostCapture() )
{
  InnermostCapture() = this;
}

Console::Capture::~Capture()
{
  // Captures end in the reverse order of their making (they are scoped), so
  // this one is the innermost.
  InnermostCapture() = this->m_Outer;
}

Console::Console( std::ostream* stream )
  : m_Stream( stream ),
    m_IndentSize( 0 )
{
}

void
Console::printf( const char* format, ... )
{
  // With no stream and no active capture on this thread, the format work is skipped.
  if ( !this->m_Stream && !InnermostCapture() )
    return;

  va_list args;
  va_start( args, format );
  const FormattedText<1024> text( format, args );
  va_end( args );

  this->Indent();
  *this << text.c_str();
}

void
Console::Indent( size_t count )
{
  // A count of 0 means the console's own indent size.
  if ( !count )
    count = this->m_IndentSize;
  for ( size_t i = 0; i < count; ++i )
    *this << " ";
}

int
Console::GetLineWidth() const
{
  const char* env = getenv( "VEXA_CONSOLE_LINE_WIDTH" );
  if ( env )
  {
    // atoi gives 0 for a non-numeric or zero value, which falls back to 80.
    const int width = atoi( env );
    if ( width )
      return width;
  }
  return 80;
}

Console&
Console::FormatText( const std::string& text, size_t margin, size_t width, int firstLine )
{
  const int lineWidth = static_cast<int>( width ? width : this->GetLineWidth() );
  const int marginInt = static_cast<int>( margin );

  std::string remaining = text;
  // firstLine shifts only the first line against the margin, clamped at 0: a margin of 4 with -4
  // gives a flush first line.
  int currentIndent = std::max( 0, marginInt + firstLine );
  // One less than the room left: a width of 80 with an indent of 4 allows 75 characters.
  int limit = std::max( lineWidth - currentIndent, 1 ) - 1;

  while ( static_cast<size_t>( limit ) < remaining.length() )
  {
    size_t breakAt = remaining.find_first_of( "\n\r" );
    if ( breakAt == std::string::npos || breakAt >= static_cast<size_t>( limit ) )
    {
      // With no line break before the limit, the text breaks at the last space up to limit + 1, or
      // else the first space after it; text without spaces is printed unbroken below.
      breakAt = remaining.rfind( ' ', limit + 1 );
      if ( breakAt == std::string::npos )
        breakAt = remaining.find( ' ', limit + 1 );
      if ( breakAt == std::string::npos )
        break;
    }

    this->Indent( currentIndent );
    *this << remaining.substr( 0, breakAt ) << "\n";
    remaining.erase( 0, breakAt + 1 );

    currentIndent = marginInt;
    limit = std::max( lineWidth - marginInt, 1 ) - 1;
  }

  bool wroteExplicitLine = false;
  // The rest fits on one line but may still hold line breaks; each piece is printed as its own
  // line, and every piece after the first starts at the margin.
  for ( size_t breakAt = remaining.find_first_of( "\n\r" ); breakAt != std::string::npos;
        breakAt = remaining.find_first_of( "\n\r" ) )
  {
    this->Indent( currentIndent );
    *this << remaining.substr( 0, breakAt ) << "\n";
    remaining.erase( 0, breakAt + 1 );
    currentIndent = marginInt;
    wroteExplicitLine = true;
  }

  this->Indent( wroteExplicitLine ? marginInt : currentIndent );
  *this << remaining << "\n";

  return *this;
}

} // namespace vexa
