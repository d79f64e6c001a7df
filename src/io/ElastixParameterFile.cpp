/*
 * Parses a parameter file of parenthesised entries "(Name value value …)" into a map from name to
 * entry and answers typed lookups on it. A Scanner pulls text through a ChunkedText buffer from a
 * read callback (a string or a possibly compressed file), skips white space and "//" comments, and
 * yields quoted strings and bare tokens while counting lines for ParseError messages. Every value
 * is stored as a double, NaN when it is not a finite number; texts are kept for the first 64
 * values of an entry and, after those, only for values that are not numbers. GetString and
 * GetNumbers check counts and numbers on demand and refuse with the entry's line.
 */
#include "io/ElastixParameterFile.h"

#include "io/files/ChunkedText.h"
#include "io/files/CompressedStream.h"
#include "io/files/ParseError.h"
#include "system/Exception.h"
#include "system/HostConsole.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

namespace vexa
{

namespace
{

// How often reading checks for an interrupt: per bytes read and per values
// converted.
const uint64_t InterruptBytes = uint64_t( 1 ) << 20;
// Counted over all values of the file, not per entry.
const size_t InterruptValues = 100000;

// How many values of an entry keep their text (for the messages that quote
// a value); the numbers of longer entries are kept as numbers only.
const size_t KeptTexts = 64;

bool
IsSpace( const char c )
{
  // The same six characters as isspace in the C locale, independent of the current locale.
  return ( c == ' ' ) || ( c == '\t' ) || ( c == '\n' ) || ( c == '\r' ) || ( c == '\v' ) || ( c == '\f' );
}

bool
IsLineEnd( const char c )
{
  return ( c == '\n' ) || ( c == '\r' );
}

// The bytes that end a bare token: white space, a parenthesis, a quote or a
// slash (of "//", which the scanner looks at itself); a table, since tokens
// are most of the text.
class TokenEnds
{
public:
  TokenEnds()
  {
    // Filled once, when EndsToken is initialised; a slash ends every token here and Token decides
    // whether it starts a comment.
    for ( int c = 0; c < 256; ++c )
      this->m_Ends[c] = IsSpace( static_cast<char>( c ) ) || ( c == '(' ) || ( c == ')' ) || ( c == '"' ) || ( c == '/' );
  }

  // The cast to unsigned char makes bytes above 127 index 128 to 255 instead of a negative slot.
  bool operator()( const char c ) const { return this->m_Ends[static_cast<unsigned char>( c )]; }

private:
  bool m_Ends[256];
};

const TokenEnds EndsToken;

// Reads text piece by piece through a buffer, counting lines for the
// messages. A token or comment may run across pieces.
class Scanner
{
public:
  // Buffer size, byte limit and interrupt interval go to ChunkedText with its two failure
  // messages; the limit is quoted in whole MiB, rounded down by the shift.
  explicit Scanner( const std::function<long( char*, size_t )>& read )
    : m_Text( read, { BufferBytes, ElastixParameterFile::MaxBytes, InterruptBytes,
                      "the file is too large for a parameter file (more than " +
                        std::to_string( ElastixParameterFile::MaxBytes >> 20 ) + " MiB)",
                      "the compressed data cannot be read" } )
  {
  }

  // Skips white space and comments; false at the end of the text.
  bool SkipBlank()
  {
    for ( ;; )
    {
      if ( !this->Ensure( 1 ) )
        return false;
      const char c = *this->m_Text.Data();
      if ( IsSpace( c ) )
      {
        // SkipLineEnd consumes and counts a line end itself, CR LF as one; any other space is
        // advanced here, so no byte is passed over twice.
        this->SkipLineEnd();
        if ( !IsLineEnd( c ) )
          this->m_Text.Advance( 1 );
      }
      else if ( this->AtComment() )
      {
        // To the line end, which the next round counts.
        while ( this->Ensure( 1 ) )
        {
          const char* const start = this->m_Text.Data();
          const char* const end = this->m_Text.DataEnd();
          const char* const stop = std::find_if( start, end, []( const char c ) { return IsLineEnd( c ); } );
          this->m_Text.Advance( static_cast<size_t>( stop - start ) );
          if ( stop != end )
            break;
        }
      }
      else
        return true;
    }
  }

  char Peek() const { return *this->m_Text.Data(); }

  void Advance() { this->m_Text.Advance( 1 ); }

  // Appends the text of a string, from after its opening quote, to value and
  // moves past its closing quote.
  void QuotedString( std::string& value )
  {
    for ( ;; )
    {
      if ( !this->Ensure( 1 ) )
        this->Fail( "unclosed string" );
      const char* const start = this->m_Text.Data();
      const char* const end = this->m_Text.DataEnd();
      // A line end before the closing quote is an error, so a string never spans lines, and a
      // quote cannot be escaped.
      const char* const stop = std::find_if( start, end, []( const char c ) { return ( c == '"' ) || IsLineEnd( c ); } );
      value.append( start, stop );
      this->m_Text.Advance( static_cast<size_t>( stop - start ) );
      // The piece ended inside the string: what was found is already appended, and the next piece
      // continues it.
      if ( stop == end )
        continue;
      if ( *stop != '"' )
        this->Fail( "unclosed string" );
      this->m_Text.Advance( 1 );
      return;
    }
  }

  // Appends a bare token to value: up to white space, a parenthesis, a
  // quote or a comment.
  void Token( std::string& value )
  {
    while ( this->Ensure( 1 ) )
    {
      const char* const start = this->m_Text.Data();
      const char* const end = this->m_Text.DataEnd();
      const char* const stop = std::find_if( start, end, EndsToken );
      value.append( start, stop );
      this->m_Text.Advance( static_cast<size_t>( stop - start ) );
      if ( stop == end )
        continue;
      // A "//" ends the token before the comment; a single slash, as in "out/x", is kept and
      // scanning goes on, so "out/x//c" yields "out/x".
      if ( ( *stop != '/' ) || this->AtComment() )
        return;
      // A single slash belongs to the token.
      value += '/';
      this->m_Text.Advance( 1 );
    }
  }

  size_t Line() const { return this->m_Line; }

  [[noreturn]] void Fail( const std::string& what ) const { throw ParseError( ParseError::Line( this->m_Line ), what ); }

private:
  static constexpr size_t BufferBytes = size_t( 1 ) << 16;

  bool Ensure( const size_t count ) { return this->m_Text.Ensure( count ); }

  // With only one byte left Ensure(2) fails, so a slash at the very end of the text is not a
  // comment.
  bool AtComment() { return this->Ensure( 2 ) && ( *this->m_Text.Data() == '/' ) && ( this->m_Text.Data()[1] == '/' ); }

  // At a line end, moves past it (CR LF, LF or CR) and counts it.
  void SkipLineEnd()
  {
    const char c = *this->m_Text.Data();
    if ( !IsLineEnd( c ) )
      return;
    ++this->m_Line;
    this->m_Text.Advance( 1 );
    // A lone CR also counts as one line end.
    if ( ( c == '\r' ) && this->Ensure( 1 ) && ( *this->m_Text.Data() == '\n' ) )
      this->m_Text.Advance( 1 );
  }

  ChunkedText m_Text;
  size_t m_Line = 1;
};

// The finite number that text is, whole; false when it is none.
bool
ParseNumber( const char* begin, const char* end, double& number )
{
  // from_chars takes no plus sign.
  if ( ( end - begin > 1 ) && ( *begin == '+' ) && ( begin[1] != '-' ) )
    ++begin;
  const std::from_chars_result result = std::from_chars( begin, end, number );
  // The whole text must be consumed and the result finite: "3x" fails at 'x', "1e999" is out of
  // range, and "inf" or "nan" are refused by isfinite.
  return ( result.ec == std::errc() ) && ( result.ptr == end ) && std::isfinite( number );
}

} // namespace

// The reference and position are used only while the delegated constructor runs, which reads all
// of the text; each call copies at most size bytes and returns 0 at the end.
ElastixParameterFile::ElastixParameterFile( const std::string& text )
  : ElastixParameterFile(
      [&text, position = size_t( 0 )]( char* buffer, const size_t size ) mutable
      {
        const size_t n = std::min( size, text.size() - position );
        std::memcpy( buffer, text.data() + position, n );
        position += n;
        return static_cast<long>( n );
      } )
{
}

ElastixParameterFile
ElastixParameterFile::Read( const std::string& path )
{
  CompressedStream stream;
  if ( !stream.OpenContent( path ) )
    throw Exception( "the file does not exist or cannot be read" );
  return Read( stream );
}

ElastixParameterFile
ElastixParameterFile::Read( CompressedStream& stream )
{
  // Read counts items of size 1, so its result is a byte count; the stream is read to its end
  // before this returns.
  return ElastixParameterFile( [&stream]( char* buffer, const size_t size ) { return stream.Read( buffer, 1, size ); } );
}

ElastixParameterFile::ElastixParameterFile( const std::function<long( char*, size_t )>& read )
{
  Scanner scanner( read );
  // Shared by all entries, so MaxValues bounds the whole file.
  size_t values = 0;
  std::string name, token;
  while ( scanner.SkipBlank() )
  {
    if ( scanner.Peek() != '(' )
      scanner.Fail( "text outside an entry \"(Name values)\"" );
    scanner.Advance();

    if ( !scanner.SkipBlank() )
      scanner.Fail( "unclosed entry" );
    name.clear();
    scanner.Token( name );
    // Token returns nothing when a parenthesis or quote comes first, as in "()" or "( "x")".
    if ( name.empty() )
      scanner.Fail( "entry without a name" );

    Entry entry;
    // The line where the name ends, quoted later by Position.
    entry.m_Line = scanner.Line();
    for ( ;; )
    {
      if ( !scanner.SkipBlank() )
        scanner.Fail( "unclosed entry \"" + name + "\"" );
      const char c = scanner.Peek();
      if ( c == ')' )
        break;
      // A new opening parenthesis means the previous entry was never closed.
      if ( c == '(' )
        scanner.Fail( "unclosed entry \"" + name + "\"" );
      if ( ++values > MaxValues )
        throw Exception( "more than " + std::to_string( MaxValues ) + " values, too many for a parameter file" );
      if ( values % InterruptValues == 0 )
        HostConsole::CheckInterrupt();

      token.clear();
      if ( c == '"' )
      {
        scanner.Advance();
        scanner.QuotedString( token );
      }
      else
      {
        scanner.Token( token );
      }
      double number;
      const bool isNumber = ParseNumber( token.data(), token.data() + token.size(), number );
      // NaN marks a value that is no number, for GetNumbers to find; its text stays available
      // through GetText.
      entry.m_Numbers.push_back( isNumber ? number : std::numeric_limits<double>::quiet_NaN() );
      if ( entry.m_Ends.size() < KeptTexts )
      {
        // Texts are concatenated with cumulative end offsets: values "a" and "bc" give m_Text
        // "abc" and m_Ends {1, 3}.
        entry.m_Text += token;
        entry.m_Ends.push_back( static_cast<uint32_t>( entry.m_Text.size() ) );
      }
      else if ( !isNumber )
      {
        // Keyed by the value's index; numbers past the first 64 keep no text and are rebuilt by
        // GetText.
        entry.m_OtherTexts.emplace( entry.m_Numbers.size() - 1, token );
      }
    }
    scanner.Advance();

    entry.m_Numbers.shrink_to_fit();
    // A repeated name fails at the current line, which is the second entry's closing one.
    if ( !this->m_Entries.emplace( name, std::move( entry ) ).second )
      scanner.Fail( "\"" + name + "\" given twice" );
  }
}

std::string
ElastixParameterFile::Position( const std::string& name ) const
{
  const auto entry = this->m_Entries.find( name );
  // Empty for an absent entry, so Refuse then gives a message without a position.
  return ( entry == this->m_Entries.end() ) ? std::string() : ParseError::Line( entry->second.m_Line );
}

void
ElastixParameterFile::Refuse( const std::string& name, const std::string& why ) const
{
  throw ParseError( this->Position( name ), why );
}

std::vector<std::string>
ElastixParameterFile::Names() const
{
  std::vector<std::string> names;
  for ( const auto& entry : this->m_Entries )
    names.push_back( entry.first );
  return names;
}

const ElastixParameterFile::Entry&
ElastixParameterFile::Find( const std::string& name ) const
{
  const auto entry = this->m_Entries.find( name );
  if ( entry == this->m_Entries.end() )
    throw Exception( "\"" + name + "\" is missing" );
  return entry->second;
}

size_t
ElastixParameterFile::Count( const std::string& name ) const
{
  return this->Find( name ).m_Numbers.size();
}

std::string
ElastixParameterFile::GetText( const std::string& name, const size_t index ) const
{
  const Entry& entry = this->Find( name );
  if ( index < entry.m_Ends.size() )
  {
    // With m_Ends {1, 3}, index 1 takes substr(1, 2), that is "bc".
    const size_t begin = index ? entry.m_Ends[index - 1] : 0;
    return entry.m_Text.substr( begin, entry.m_Ends[index] - begin );
  }
  const auto other = entry.m_OtherTexts.find( index );
  if ( other != entry.m_OtherTexts.end() )
    return other->second;
  // A numeric value past the first 64 is printed anew in its shortest round-trip form, so "1.50"
  // in the file comes back as "1.5".
  char text[32];
  const std::to_chars_result result = std::to_chars( text, text + sizeof( text ), entry.m_Numbers[index] );
  return std::string( text, result.ptr );
}

std::string
ElastixParameterFile::GetString( const std::string& name, const std::string& defaultValue ) const
{
  if ( !this->Has( name ) )
    return defaultValue;
  // Exactly one value; its text is returned even when it reads as a number.
  if ( this->Count( name ) != 1 )
    this->Refuse( name, "\"" + name + "\" must have one value" );
  return this->GetText( name, 0 );
}

std::vector<double>
ElastixParameterFile::GetNumbers( const std::string& name, const size_t count ) const
{
  const Entry& entry = this->Find( name );
  const size_t size = entry.m_Numbers.size();
  // A count of 0 accepts any nonzero number of values; count 3 with two values gives "has 2 values
  // where 3 are needed", and an empty entry under count 0 says "1 or more".
  if ( ( count && ( size != count ) ) || !size )
  {
    std::ostringstream message;
    message << "\"" << name << "\" has " << size << " values where " << ( count ? count : 1 ) << ( count ? "" : " or more" )
            << " are needed";
    this->Refuse( name, message.str() );
  }

  const auto notNumber =
    std::find_if( entry.m_Numbers.begin(), entry.m_Numbers.end(), []( const double x ) { return std::isnan( x ); } );
  if ( notNumber != entry.m_Numbers.end() )
    this->Refuse( name, "\"" + name + "\" value \"" + this->GetText( name, notNumber - entry.m_Numbers.begin() ) +
                          "\" is not a finite number" );
  return entry.m_Numbers;
}

std::vector<double>
ElastixParameterFile::GetNumbers( const std::string& name, const size_t count, const std::vector<double>& defaultValues ) const
{
  // Defaults apply only when the entry is absent; a present entry with wrong values still refuses.
  return this->Has( name ) ? this->GetNumbers( name, count ) : defaultValues;
}

} // namespace vexa
