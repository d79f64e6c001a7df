// vexa::ChunkedText: text read piece by piece into one buffer, for scanners
// that pass over a file once without holding it whole.
//
// The text comes from a read function (it fills up to size bytes at buffer
// and returns the number filled, 0 at the end, negative when the data
// cannot be decoded). The unread text is [Data(), DataEnd()); a scanner
// moves over it with Advance. Refill moves what is left to the front of the
// buffer and reads the next piece behind it; Ensure reads until at least
// count bytes are unread. A token or comment may so run across pieces.
//
// Reading more than the limit's MaxBytes of text, and data that cannot be
// decoded, throw Exception with the limit's messages; after every
// InterruptBytes read the host may interrupt (HostConsole::CheckInterrupt,
// whose exception passes through).

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa
{

class ChunkedText
{
public:
  using ReadFunction = std::function<long( char* buffer, size_t size )>;

  struct Limits
  {
    // Bytes held at once: the longest token a scanner needs whole fits.
    size_t m_BufferBytes;

    uint64_t m_MaxBytes;

    uint64_t m_InterruptBytes;

    // The messages for more than m_MaxBytes of text and for data that cannot be decoded.
    std::string m_TooLarge;

    std::string m_Undecodable;
  };

  ChunkedText( ReadFunction read, Limits limits );

  const char* Data() const { return this->m_Buffer.data() + this->m_Begin; }

  const char* DataEnd() const { return this->m_Buffer.data() + this->m_End; }

  size_t Available() const { return this->m_End - this->m_Begin; }

  void Advance( const size_t count ) { this->m_Begin += count; }

  // True when at least count bytes are unread, reading more as needed; false
  // when the text ends before.
  bool Ensure( const size_t count ) { return ( this->Available() >= count ) || this->Fill( count ); }

  // Reads the next piece behind what is left; false when nothing more came.
  bool Refill();

private:
  bool Fill( const size_t count );

  ReadFunction m_Read;

  Limits m_Limits;

  std::vector<char> m_Buffer;

  size_t m_Begin = 0;

  size_t m_End = 0;

  bool m_Ended = false;

  uint64_t m_Total = 0;

  uint64_t m_NextCheck;
};

} // namespace vexa
