// vexa::TypedStreamOutput: writes typedstream archives (format in
// TypedStream.h), plain, gzip-compressed, or appended to a plain archive.
//
// Layout of what it writes:
// - the header "! TYPEDSTREAM 2.4" and one empty line (not repeated when
//   appending to a non-empty file);
// - one tab per open section in front of every line; "name {" opens a
//   section, "}" at the indentation of its opening line closes it;
// - scalars as "key yes|no", "key %d", "key %.*f" (6 decimals for floats, 10
//   for doubles) and "key \"escaped text\"";
// - arrays as the key and a blank, then every value followed by a blank
//   ("%d", "%lld", "%.*g" with 6 significant digits for floats and 10 for
//   doubles), perLine values per line; continuation lines are indented one
//   tab deeper than the key. Bit arrays write their bits ("0"/"1", least
//   significant bit of each byte first) without blanks, so that each line is
//   one token.
// Strings escape newline, tab, double quote and backslash with a backslash.
// Non-finite numbers are written as "1e9999" and "-1e9999" (infinities) and
// "-nan" (not a number): these start a value line like any number and read
// back as the same value, where "inf" or "nan" at the start of a
// continuation line would read as a key and cut the array short.
//
// Destroying or closing the writer closes every open section, so an archive
// is always balanced. Write operations report no I/O errors; the writer never
// throws and reports failures through the status code and StdErr.

#pragma once

#include "io/typedstream/TypedStream.h"

#include <string>

namespace vexa
{

class TypedStreamOutput : public TypedStream
{
public:
  enum Mode
  {
    WRITE_PLAIN = 1,
    WRITE_GZIP = 2, // writes path + ".gz"
    APPEND_PLAIN = 3
  };

  TypedStreamOutput();

  TypedStreamOutput( const std::string& path, const Mode mode );

  TypedStreamOutput( const std::string& directory, const std::string& archive, const Mode mode );

  virtual ~TypedStreamOutput();

  // Creates missing parent directories (new files only) and opens the file;
  // on failure the writer stays closed with STATUS_SYSTEM_ERROR (or
  // STATUS_BAD_ARGUMENT for an unknown mode).
  void Open( const std::string& path, const Mode mode );

  void Open( const std::string& directory, const std::string& archive, const Mode mode );

  // Closes the open sections, innermost first, and the file.
  void Close();

  int Begin( const std::string& section );

  // Closes the innermost section; flush pushes the file's data to the system.
  int End( const bool flush = false );

  int WriteBool( const char* key, const bool value );

  int WriteInt( const char* key, const int value );

  int WriteFloat( const char* key, const float value );

  int WriteDouble( const char* key, const double value );

  int WriteString( const char* key, const char* value );

  int WriteString( const char* key, const std::string& value );

  int WriteIntArray( const char* key, const int* values, const int count, const int perLine = 10 );

  int WriteIntArray( const char* key, const long long* values, const int count, const int perLine = 10 );

  int WriteBoolArray( const char* key, const unsigned char* bits, const int count, const int perLine = 10 );

  int WriteFloatArray( const char* key, const float* values, const int count, const int perLine = 10 );

  int WriteDoubleArray( const char* key, const double* values, const int count, const int perLine = 10 );

private:
  // Checks that a file is open and the array is usable, then writes the key,
  // the values formatted by format( text, i ) with line breaks every perLine
  // values, and the final newline.
  template<class TFormat>
  int WriteArray( const char* key, const void* values, const int count, const int perLine, TFormat format );

  // One line: indentation, key, a blank, the value text and a newline.
  int WriteKeyLine( const char* key, const std::string& valueText );

  // Opening tabs of a line at the current level.
  void AppendIndent( std::string& line, const size_t extra = 0 ) const;

  void Write( const std::string& text );

  long long Tell() const;

  int m_Mode;
};

} // namespace vexa
