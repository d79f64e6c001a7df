// vexa::ElastixParameterFile: the entries of a parameter file of the elastix
// registration tools, such as the TransformParameters.0.txt that a
// registration writes for each of its transforms.
//
// The text is a list of entries "(Name value value ...)": a name, then any
// number of values, each a bare token (a number) or a double-quoted string,
// separated by white space. "//" starts a comment that runs to the end of
// the line; lines end at CR LF, LF or a lone CR, comments and line numbers
// alike. An entry may run over several lines. Names are case-sensitive and
// may appear only once. Anything else outside an entry, an entry without a
// name, an unclosed entry or string and a repeated name are syntax errors.
//
// The text is read in one pass, from a string or from a file in pieces (plain
// or compressed, through CompressedStream), and only the entries are kept:
// each value converted to a number as it is read, with the text (without
// quotes) of the first 64 values of an entry and of every later value that
// is not a number; comments and blanks are dropped. So an entry of n numbers
// takes about 8n bytes however its numbers are written. A file holds at most
// MaxValues values and MaxBytes bytes (of decompressed text): beyond either,
// it is refused before it takes more memory or time. Reading checks for a
// user interrupt (HostConsole::CheckInterrupt) about once per mebibyte and
// per hundred thousand values; that interrupt passes through.
//
// Numbers are written with a point, whatever the locale: decimal or
// exponent notation with an optional sign, nothing else ("0x10", "1.5mm",
// "inf" and "nan" are not finite numbers). Every failure throws Exception
// with a message that names the entry but not the file (the caller adds
// that); a failure at a place in the file is a ParseError whose position is
// the line ("line 3": where a syntax error is, or where the entry whose
// values are refused opens).

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexa
{

class CompressedStream;

class ElastixParameterFile
{
public:
  // The most values one file may hold: far beyond the grid of any
  // registration (a B-spline of 177 control points on each axis).
  static constexpr size_t MaxValues = size_t( 1 ) << 24;

  // The most bytes of text read from one file.
  static constexpr uint64_t MaxBytes = uint64_t( 1 ) << 30;

  // Parses text; throws Exception on a syntax error or beyond the limits.
  explicit ElastixParameterFile( const std::string& text );

  // Reads and parses the file at path (plain or compressed); throws
  // Exception when it cannot be read, on a syntax error or beyond the limits.
  static ElastixParameterFile Read( const std::string& path );

  // Reads and parses the content of a stream from its current position.
  static ElastixParameterFile Read( CompressedStream& stream );

  bool Has( const std::string& name ) const { return this->m_Entries.count( name ) != 0; }

  // Where the entry opens ("line 7"), empty when it is missing.
  std::string Position( const std::string& name ) const;

  // Throws ParseError with why at the entry's position.
  [[noreturn]] void Refuse( const std::string& name, const std::string& why ) const;

  // The names of all entries, in increasing order.
  std::vector<std::string> Names() const;

  // The number of values of an entry; throws Exception when it is missing.
  size_t Count( const std::string& name ) const;

  // The text of value index of an entry (index < Count( name )); beyond the
  // first 64 values, a number is given in its shortest exact form.
  std::string GetText( const std::string& name, const size_t index ) const;

  // The one value of an entry, or defaultValue when the entry is missing;
  // throws Exception when it has no or several values.
  std::string GetString( const std::string& name, const std::string& defaultValue ) const;

  // The values of an entry as finite numbers; count 0 takes any non-zero
  // number of them, otherwise exactly count are required. Throws Exception
  // when the entry is missing, has another number of values, or a value is
  // not a finite number.
  std::vector<double> GetNumbers( const std::string& name, const size_t count = 0 ) const;

  // As GetNumbers, or defaultValues when the entry is missing.
  std::vector<double> GetNumbers( const std::string& name, const size_t count, const std::vector<double>& defaultValues ) const;

private:
  // The values of one entry, and its line: each as a number (NaN where it is none); the
  // texts of the first values one after the other, with where each ends;
  // and the texts of the later values that are not numbers, by index.
  struct Entry
  {
    // The line where the entry opens.
    size_t m_Line = 0;
    std::vector<double> m_Numbers;
    std::string m_Text;
    std::vector<uint32_t> m_Ends;
    std::map<size_t, std::string> m_OtherTexts;
  };

  // Parses what read delivers: it fills up to size bytes at buffer and
  // returns the number filled, 0 at the end, negative when it fails.
  explicit ElastixParameterFile( const std::function<long( char* buffer, size_t size )>& read );

  const Entry& Find( const std::string& name ) const;

  std::map<std::string, Entry> m_Entries;
};

} // namespace vexa
