// vexa::Console: a thread-safe text channel around an optional output stream.
//
// The toolkit reports its diagnostics through three process-wide channels,
// StdErr, StdOut and StdNull. In this module all three are built without a
// stream, so every write is a no-op that does not even take the mutex: the
// detailed texts never leave the module, and the R user sees the exception
// instead. A Console built with a stream (tests do this) writes to it.
//
// Each single write (one operand of operator<<, one printf buffer, one blank
// of Indent) is its own critical section; consecutive writes of one message
// may interleave with other threads' writes between them, never within one.
//
// A Console::Capture collects, while it lives, everything the thread that
// made it writes to one channel, whether or not the channel has a stream:
// this is how a caller keeps the diagnostics of an operation that failed
// (for instance the "ERROR: ..." line written before an ExitException)
// without attaching a stream that other threads would write to as well.
// Captures may nest; each one collects all of its thread's writes.

#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace vexa
{

class Console
{
public:
  // A channel writing to the given stream; null discards everything.
  explicit Console( std::ostream* stream = nullptr );

  Console( const Console& ) = delete;
  Console& operator=( const Console& ) = delete;

  class Capture
  {
  public:
    explicit Capture( Console& console );
    ~Capture();

    Capture( const Capture& ) = delete;
    Capture& operator=( const Capture& ) = delete;

    // Everything collected so far.
    std::string Text() const { return this->m_Text.str(); }

  private:
    friend class Console;

    Console& m_Console;

    // The capture this thread made before this one (any channel), or null.
    Capture* m_Outer;

    std::ostringstream m_Text;
  };

  template<class T>
  Console& operator<<( const T& value )
  {
    if ( this->m_Stream )
    {
      std::lock_guard<std::mutex> lock( this->m_Mutex );
      *this->m_Stream << value;
    }
    for ( Capture* capture = InnermostCapture(); capture; capture = capture->m_Outer )
    {
      if ( &capture->m_Console == this )
        capture->m_Text << value;
    }
    return *this;
  }

  // Formats into a buffer of 1024 characters (longer output is cut at 1023),
  // indents by the indent size, then writes the buffer.
  void printf( const char* format, ... ) __attribute__( ( format( printf, 2, 3 ) ) );

  // Writes count blanks; a count of 0 means the console's indent size.
  void Indent( size_t count = 0 );

  // The line width from "VEXA_CONSOLE_LINE_WIDTH" when it is a non-zero
  // number, else 80.
  int GetLineWidth() const;

  // Word-wraps text: the first line is indented by margin + firstLine (a
  // negative firstLine gives a hanging first line), all further lines by
  // margin; no line is longer than width minus its indent unless a single
  // word is. A width of 0 means GetLineWidth(). Explicit line breaks ("\n" or
  // "\r") always end a line.
  Console& FormatText( const std::string& text, size_t margin = 0, size_t width = 0, int firstLine = 0 );

private:
  // The calling thread's most recent live capture, or null.
  static Capture*& InnermostCapture();

  std::ostream* m_Stream;

  size_t m_IndentSize;

  std::mutex m_Mutex;
};

// The error, output and null channels; all three are built without a stream here.
extern Console StdErr;
extern Console StdOut;
extern Console StdNull;

} // namespace vexa
