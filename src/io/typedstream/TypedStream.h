// vexa::TypedStream: state and text rules shared by the typedstream archive
// reader (TypedStreamInput) and writer (TypedStreamOutput).
//
// A typedstream archive is line-oriented text, plain or gzip-compressed:
// - a header line "! TYPEDSTREAM <major>.<minor>" (or "#" instead of "!");
// - then lines classified by their first character after blanks (space, tab):
//   a letter or "_" starts a key line ("key values..." or "name {" opening a
//   section), "}" closes the innermost section, a digit, "-", "." or a double
//   quote starts a value line continuing the previous key's values, anything
//   else (and an empty line) is a comment;
// - sections nest to any depth, names may repeat, indentation is free;
// - names compare equal up to the first blank, newline or end of text, ASCII
//   letters without regard to case;
// - strings are double-quoted, with backslash escapes (\n, \t, \" and \\).
//
// Operations that report success return 1, or 0 leaving the reason in the
// status code (Status below); a search that merely finds nothing leaves
// STATUS_OK. Nothing here throws.

#pragma once

#include <string>
#include <vector>

#include <zlib.h>
#include <cstdio>

namespace vexa
{

class TypedStream
{
public:
  // Status codes; the reason of the last failure stays until a later
  // operation overwrites it, Open and Close reset it.
  enum Status
  {
    STATUS_OK = 0,
    STATUS_SYSTEM_ERROR = 2, // cannot open, position, or allocate
    STATUS_FORMAT_ERROR = 3, // header line missing or malformed
    STATUS_BAD_ARGUMENT = 4, // null name or array, too few values, bad count
    STATUS_WRONG_TYPE = 6,   // a quoted token for a number or vice versa
    STATUS_BAD_LEVEL = 8,    // closing a section where none is open
    STATUS_NOT_OPEN = 9      // no file open
  };

  // Line kinds returned by TypedStreamInput::ReadLineToken.
  enum Token
  {
    TOKEN_END_OF_FILE = 0,
    TOKEN_SECTION_BEGIN = 1,
    TOKEN_SECTION_END = 2,
    TOKEN_KEY = 3,
    TOKEN_VALUE = 4,
    TOKEN_COMMENT = 5
  };

  // Value types of TypedStreamInput::GenericReadArray.
  enum ValueType
  {
    VALUE_INT = 0,
    VALUE_BOOL = 1,
    VALUE_BITS = 2,
    VALUE_FLOAT = 3,
    VALUE_DOUBLE = 4,
    VALUE_STRING = 5
  };

  TypedStream();

  TypedStream( const TypedStream& ) = delete;
  TypedStream& operator=( const TypedStream& ) = delete;

  // Name comparison: 0 when a and b agree up to the first blank, newline or
  // end of text (ASCII letters without regard to case), else 1.
  static int StringCmp( const char* a, const char* b );

  // Quote-aware tokenizer over a writable text. A non-null text starts over,
  // null continues after the previous token; null when no token is left.
  // A token beginning with a double quote runs to its closing unescaped quote
  // (a backslash takes the next character into the token) or to an unescaped
  // tab or newline; any other token to the next space, tab or newline. The
  // character ending a token is overwritten with a NUL. The resume position
  // belongs to this object, so distinct streams tokenize independently.
  char* StringSplit( char* text ) const;

  // Formats the message (at most 1023 characters) to the host's error console,
  // followed by a newline, when the debug flag is on.
  void DebugOutput( const char* format, ... ) const __attribute__( ( format( printf, 2, 3 ) ) );

  void SetDebugFlag( const bool debug ) { this->m_DebugFlag = debug; }

  int GetStatus() const { return this->m_Status; }

  // Significant digits of doubles written from now on (10 by default; 17
  // write every double so that it reads back exactly).
  void SetDoublePrecision( const int digits ) { this->m_PrecisionDouble = digits; }

  // Whether a file is open.
  bool IsValid() const { return this->m_File || this->m_GzFile; }

  // The platform's directory separator.
  static const char Separator;

protected:
  // Records why an operation failed; returns its failure result.
  int Fail( const int status )
  {
    this->m_Status = status;
    return 0;
  }

  // Closes whichever file is open; resets the status and the tokenizer.
  void CloseFiles();

  // Directory + separator + archive, or the archive alone for an empty directory.
  static std::string ComposePath( const std::string& directory, const std::string& archive );

  FILE* m_File;

  gzFile m_GzFile;

  int m_Status;

  // Significant digits the writer uses for floats and doubles.
  int m_PrecisionFloat;

  int m_PrecisionDouble;

  // One entry per open section: the file offset just after its opening line.
  std::vector<long long> m_LevelStack;

  mutable char* m_SplitPosition;

  bool m_DebugFlag;
};

} // namespace vexa
