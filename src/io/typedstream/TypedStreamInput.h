// vexa::TypedStreamInput: a cursor over one typedstream archive (format in
// TypedStream.h) that enters and leaves sections, finds sections and keys by
// name and parses their values.
//
// Files are read through CompressedStream: a path that does not exist is
// tried with each compression suffix appended (".gz", ".bz2", ".xz", ...),
// and gzip, bzip2 or xz data is decompressed whatever the file's name. Data
// that cannot be decompressed ends the input with STATUS_SYSTEM_ERROR.
// Lines end in LF, CR LF or a lone CR, all read alike. Lines of up to MaxLineLength bytes are read whole; a longer line is where
// the input ends (STATUS_SYSTEM_ERROR), as at a read error.
//
// Searches: Seek finds a section among the direct children of the current
// one (forward: after the current position; else from the section's start),
// and a second Seek with the same name from inside a found section moves on
// to its next sibling of that name. Key reads find the first key of that name
// in the current section (nested sections are passed over) and parse count
// values from the key line and the value lines directly after it; surplus
// values are ignored. Numbers convert as by atoi/atof (leading part of each
// token), exactly as the C library does. A read that fails leaves the
// line that ended it (the section's closing line, or the line after too few
// values) unread, so the stream stays inside its current section.
//
// Large arrays of doubles: when the read is allowed more than one thread
// (ReadThreads) and at least ParallelValues values remain after the key line,
// the value lines that follow are parsed on the global thread pool, a round
// of RoundBytes of text at a time (the first one FirstRoundBytes). A round
// is cut into parts of whole lines at PartBytes intervals (the cuts depend on
// the text only, not on the number of threads). The threads take the parts
// one at a time and convert each one's numbers into scratch memory in one
// walk over its text; a part is moved into its place as soon as the parts
// before it are converted. Meanwhile the next round is read into the other
// half of the block, behind the unfinished last line of this one. A part whose
// lines are not all value lines of numbers, or that holds the last value
// wanted, is left to the serial parse, which goes on from its first line:
// values, failures and the position the stream is left at are those of the
// serial parse for any number of threads. The block holds two rounds of
// text, and the scratch four times a round's bytes, beside the array.
// Between rounds the host may interrupt the read
// (HostConsole::CheckInterrupt), whose exception passes through; that is the
// only exception the reader lets out.
//
// The reader never ends the program; messages go to StdErr. One object
// belongs to one thread at a time.

#pragma once

#include "io/files/CompressedStream.h"
#include "io/typedstream/TypedStream.h"

#include <memory>
#include <string>
#include <vector>

namespace vexa
{

class TypedStreamInput : public TypedStream
{
public:
  TypedStreamInput();

  // Construct and Open; the caller tests IsValid().
  explicit TypedStreamInput( const std::string& path );

  TypedStreamInput( const std::string& directory, const std::string& archive );

  virtual ~TypedStreamInput();

  // Longest line held: far beyond what any archive writer puts on one line,
  // small enough that a compressed file expanding to gigabytes without a
  // newline cannot make the reader hold them.
  static constexpr size_t MaxLineLength = size_t( 1 ) << 24;

  // The parallel parse of large arrays of doubles (above): the values an
  // array must have left after its key line, the text of a round and of a
  // part. A round holds 16 parts, enough for the pool's threads to share;
  // the first one is smaller, so that little is read before they start.
  static constexpr int ParallelValues = 1 << 16;
  static constexpr size_t RoundBytes = size_t( 1 ) << 22;
  static constexpr size_t FirstRoundBytes = size_t( 1 ) << 20;
  static constexpr size_t PartBytes = size_t( 1 ) << 18;

  // Opens path, else a compressed form of it, and reads the header. A missing file sets
  // STATUS_SYSTEM_ERROR, a bad header STATUS_FORMAT_ERROR (the file is closed);
  // an archive newer than 3.4 opens with a warning.
  void Open( const std::string& path );

  void Open( const std::string& directory, const std::string& archive );

  // Reads the archive from content, a stream that OpenContent opened on path
  // and that is at its start (the stream's reader is shared, not reopened);
  // otherwise as Open( path ).
  void Open( const std::string& path, const CompressedStream& content );

  void Close();

  // Whether an archive is open.
  bool IsValid() const { return this->m_Input.IsValid(); }

  // Reads the next line and classifies it; for key and section lines the
  // current key is set, for key and value lines the current value text.
  int ReadLineToken();

  // Enters a section; 1 when found (the section is then the current one).
  int Seek( const char* section, const bool forward );

  // Back to the start of the current section, or of the file at level 0.
  int Begin();

  // Leaves the current section, skipping whatever of it is left.
  int End();

  // Leaves the current section without reading and moves to the start of
  // the now current section (or of the file).
  int Rewind();

  // Parses count values of the given ValueType for key into array (an array
  // of int for VALUE_INT and VALUE_BOOL, bytes for VALUE_BITS, float, double,
  // or char* for VALUE_STRING); 1 when all count values were read.
  int GenericReadArray( const char* key, const int type, void* array, const int count, const bool forward );

  // "yes" (first three letters, any case) is true, any other token false; a
  // key whose value cannot be taken as a boolean is tried as an integer.
  bool ReadBool( const char* key, const bool defaultValue, const bool forward );

  int ReadInt( const char* key, const int defaultValue, const bool forward );

  float ReadFloat( const char* key, const float defaultValue, const bool forward );

  double ReadDouble( const char* key, const double defaultValue, const bool forward );

  // Bit i goes to bit i mod 8 of byte i / 8; bits not read keep their values.
  int ReadBoolArray( const char* key, unsigned char* bits, const int count, const bool forward );

  int ReadIntArray( const char* key, int* values, const int count, const bool forward );

  int ReadFloatArray( const char* key, float* values, const int count, const bool forward );

  int ReadDoubleArray( const char* key, double* values, const int count, const bool forward );

  // A newly malloc'ed string (release with free); on failure a copy of
  // defaultValue, or null when that is null.
  char* ReadString( const char* key, const char* defaultValue, const bool forward );

  std::string ReadStdString( const char* key, const std::string& defaultValue, const bool forward );

  int GetMajorVersion() const { return this->m_MajorVersion; }

  int GetMinorVersion() const { return this->m_MinorVersion; }

protected:
  // Parses the values of the key line last read (as GenericReadArray does
  // once it has found the key). A following line that is not a value line is
  // left unread, so the next ReadLineToken returns it.
  int ReadValues( const int type, void* array, const int count );

  // ReadLineToken for searches, which pass over comment lines: runs of
  // empty and blank lines are skipped in one sweep.
  int ReadScanToken();

  // The line last read is returned again by the next ReadLineToken.
  void UnreadLine();

  // Reads the line after the values parsed so far; true for a value line,
  // else the line is left unread and the status is STATUS_BAD_ARGUMENT.
  bool NextValueLine();

  // Reads the header line of the archive just opened; a bad one closes it
  // with STATUS_FORMAT_ERROR.
  void ReadHeader();

  // File offset of the line last read.
  long long LineOffset() const { return this->m_BufferOffset + static_cast<long long>( this->m_LineStart ); }

  // File offset of the next line.
  long long Tell() const { return this->m_BufferOffset + static_cast<long long>( this->m_Next ); }

  // Moves to a file offset returned by Tell; false (STATUS_SYSTEM_ERROR) when
  // positioning fails.
  bool SeekOffset( const long long offset );

  // The key of the last key or section line; ends at a blank or newline.
  const char* m_Key;

  // The value text of the last key or value line; ends at a newline or NUL.
  const char* m_Value;

private:
  // Parses count numbers, each by store( index, token ); with a target
  // (doubles only) the lines after the key line may be parsed in parallel
  // into it, as store would.
  template<class TStore>
  int ReadNumbers( const int count, TStore store, double* parallelTarget );

  // Parses the value lines after the line last read into values from index
  // i on, in parallel rounds, up to the first part that the serial parse must
  // read (see above); returns the index of the next value, the stream being
  // at that part's first line. The text of the next round is read while a
  // round's numbers are converted.
  int ParseLinesInParallel( double* const values, int i, const int count, const int threads );

  // Moves the unread part of the block to its start, with its NUL behind it,
  // and makes room for bytes (and the NUL behind them); false when memory for
  // that is not there.
  bool ReserveWindow( const size_t bytes );

  // ReserveWindow, then reads behind the unread part until bytes are unread
  // or the input ends.
  bool FillWindow( const size_t bytes );

  // Takes the result of a read of the input into the block behind its
  // filled bytes: counts them; 0 or less ends the input (below 0 as an
  // error).
  void TakeRead( const long result );

  int ReadBits( unsigned char* bits, const int count );

  int ReadBoolValue( int* value );

  int ReadStrings( char** strings, const int count );

  // Moves to the start of the current section, or of the file at level 0.
  bool SeekSectionStart();

  bool ReadLine();

  // Keeps the unread part of the block, growing the block for long lines,
  // and reads more of the file behind it; false at the end of the file.
  bool FillBuffer();

  // The archive's data, decompressed when stored compressed, and the path it
  // was opened by (compressed data is opened again to go back in it).
  CompressedStream m_Input;

  std::string m_Path;

  // Block of file content from m_BufferOffset on; m_Filled bytes are valid,
  // followed by a NUL so that the last line of a file ends in one too.
  std::unique_ptr<char[]> m_Buffer;

  size_t m_BufferSize;

  long long m_BufferOffset;

  size_t m_Next;

  size_t m_Filled;

  bool m_EndOfInput;

  // The line last read: block positions of its start and its end (the
  // newline or the NUL after the last line).
  size_t m_LineStart;

  size_t m_LineEnd;

  // Writable copy of a value line for the string tokenizer.
  std::vector<char> m_StringLine;

  int m_MajorVersion;

  int m_MinorVersion;
};

} // namespace vexa
