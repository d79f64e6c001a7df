// vexa::HostConsole: the one seam between the core and the host's console.
//
// The few texts that the core gives to the host rather than to a Console
// channel go through Print and PrintError: the typedstream debug output and
// the decompression pipe's messages, and the warnings of the thread pool and
// the memory reports of the image layer as those are added. The core
// itself never includes the host's headers: the embedding defines VPrint and
// VPrintError at link time (the R module sends them to R's console, the C++
// tests to standard output and error).
//
// Fatal is the core's "stop now" with a message. It always throws a
// vexa::Exception carrying the formatted message; it never long-jumps, so
// destructors of every frame in between run. The R wrapper turns the
// exception into the R error with the same message.
//
// CheckInterrupt lets long reads on the host's main thread honour a user
// interrupt (Ctrl-C in R) as the point loop does. The R module throws the
// interrupt exception that its call wrapper hands back to R once every C++
// frame has unwound, so code that calls it must let unknown exceptions pass
// (no catch-all that turns them into a read failure). Outside R it does
// nothing. One check costs about a microsecond: call it once per megabyte or
// per hundred thousand values read, not per value. Never from a pool thread.

#pragma once

#include <cstdarg>

namespace vexa
{

class HostConsole
{
public:
  // Formatted text to the host's output console.
  static void Print( const char* format, ... ) __attribute__( ( format( printf, 1, 2 ) ) );

  // Formatted text to the host's error console.
  static void PrintError( const char* format, ... ) __attribute__( ( format( printf, 1, 2 ) ) );

  // Throws vexa::Exception with the formatted message (cut at 8191 characters).
  [[noreturn]] static void Fatal( const char* format, ... ) __attribute__( ( format( printf, 1, 2 ) ) );

  // Defined by the embedding, not by the core library.
  static void VPrint( const char* format, va_list args );
  static void VPrintError( const char* format, va_list args );
  static void CheckInterrupt();
};

} // namespace vexa
