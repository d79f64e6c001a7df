#include "io/ITKTransformFileIO.h"

#include "io/ITKTransformFactory.h"
#include "io/files/ChunkedText.h"
#include "io/files/CompressedStream.h"
#include "io/files/ParseError.h"
#include "io/files/ReadError.h"
#include "system/Exception.h"
#include "system/Memory.h"

#include <algorithm>
#include <charconv>

namespace vexa
{

namespace
{

const char* const FileHeader = "#Insight Transform File V1.0";

struct Item
{
  std::string type;
  size_t line = 0;
  std::vector<double> parameters;
  std::vector<double> fixed;
  bool hasParameters = false;
  bool hasFixed = false;
};

bool
IsBlank( const int c )
{
  return ( c == ' ' ) || ( c == '\t' );
}

bool
IsLineEnd( const int c )
{
  return ( c == '\n' ) || ( c == '\r' );
}

bool
StartsNumber( const int c )
{
  return ( ( c >= '0' ) && ( c <= '9' ) ) || ( c == '-' ) || ( c == '+' ) || ( c == '.' );
}

// The text of a file as a stream of characters and numbers, read in chunks
// of ChunkBytes from the (possibly compressed) file, so that memory holds one
// chunk besides the numbers read. Every chunk counts towards the size cap and
// gives the host a chance to interrupt.
class TextScanner
{
public:
  explicit TextScanner( CompressedStream& stream )
    : m_Text( [&stream]( char* buffer, const size_t size ) { return stream.Read( buffer, 1, size ); },
              { ChunkBytes + LongestToken, ITKTransformFileIO::MaxBytes, ChunkBytes,
                "larger than " + std::to_string( ITKTransformFileIO::MaxBytes >> 20 ) +
                  " MiB of text, more than any transform file this reader takes",
                "the compressed data cannot be decoded (corrupt or cut short)" } )
  {
  }

  // The next character, or -1 at the end of the text.
  int Peek()
  {
    if ( !this->m_Text.Ensure( 1 ) )
      return -1;
    return static_cast<unsigned char>( *this->m_Text.Data() );
  }

  void Skip() { this->m_Text.Advance( 1 ); }

  size_t Line() const { return this->m_Line; }

  void SkipBlanks()
  {
    while ( IsBlank( this->Peek() ) )
      this->Skip();
  }

  // Past the end of the current line (LF, CR LF or CR), if there is one.
  void SkipLineEnd()
  {
    const int c = this->Peek();
    if ( !IsLineEnd( c ) )
      return;
    this->Skip();
    if ( ( c == '\r' ) && ( this->Peek() == '\n' ) )
      this->Skip();
    ++this->m_Line;
  }

  void SkipRestOfLine()
  {
    for ( int c = this->Peek(); ( c >= 0 ) && !IsLineEnd( c ); c = this->Peek() )
      this->Skip();
    this->SkipLineEnd();
  }

  // The rest of the line without its line end and outer blanks; a line
  // longer than LongestText is refused.
  std::string RestOfLine()
  {
    std::string text;
    for ( int c = this->Peek(); ( c >= 0 ) && !IsLineEnd( c ); c = this->Peek() )
    {
      if ( text.size() == LongestText )
        throw ParseError( ParseError::Line( this->m_Line ),
                          "a line of text longer than " + std::to_string( LongestText ) + " characters" );
      text.push_back( static_cast<char>( c ) );
      this->Skip();
    }
    this->SkipLineEnd();
    const size_t first = text.find_first_not_of( " \t" );
    if ( first == std::string::npos )
      return std::string();
    return text.substr( first, text.find_last_not_of( " \t" ) - first + 1 );
  }

  // At most n characters of the rest of the line, for a message.
  std::string Excerpt( const size_t n )
  {
    std::string text;
    for ( int c = this->Peek(); ( c >= 0 ) && !IsLineEnd( c ) && ( text.size() < n ); c = this->Peek() )
    {
      text.push_back( static_cast<char>( c ) );
      this->Skip();
    }
    return text;
  }

  // The next word: characters up to a blank, a line end, a colon or the end.
  std::string Word()
  {
    std::string word;
    for ( int c = this->Peek(); ( c >= 0 ) && !IsBlank( c ) && !IsLineEnd( c ) && ( c != ':' ); c = this->Peek() )
    {
      if ( word.size() == LongestText )
        throw ParseError( ParseError::Line( this->m_Line ),
                          "a word longer than " + std::to_string( LongestText ) + " characters" );
      word.push_back( static_cast<char>( c ) );
      this->Skip();
    }
    return word;
  }

  // Appends the numbers up to the end of the line. A number is a decimal
  // number as C writes it ("-1.5", "2e-07"), read alike in every locale;
  // anything else, a hexadecimal number among them, is refused.
  void AppendNumbers( std::vector<double>& numbers )
  {
    for ( ;; )
    {
      this->SkipBlanks();
      // A whole token in the buffer, unless the text ends first.
      this->m_Text.Ensure( LongestToken );
      const char* const begin = this->m_Text.Data();
      const char* const end = this->m_Text.DataEnd();
      if ( ( begin == end ) || IsLineEnd( *begin ) )
        break;
      const char* tokenEnd = begin;
      while ( ( tokenEnd != end ) && !IsBlank( *tokenEnd ) && !IsLineEnd( *tokenEnd ) )
        ++tokenEnd;
      const std::string_view token( begin, static_cast<size_t>( tokenEnd - begin ) );
      if ( token.size() >= LongestToken )
        throw ParseError( ParseError::Line( this->m_Line ), "'" + std::string( token.substr( 0, 40 ) ) + "...' is not a number" );
      double value = 0;
      if ( !ITKTransformFileIO::ParseNumber( begin, tokenEnd, value ) )
        throw ParseError( ParseError::Line( this->m_Line ),
                          "'" + std::string( token ) + "' is not a decimal number (in the range of double)" );
      if ( numbers.size() == ITKTransformFileIO::MaxNumbers )
        throw ParseError( ParseError::Line( this->m_Line ),
                          "more than " + std::to_string( ITKTransformFileIO::MaxNumbers ) + " numbers in one list" );
      // Grown as push_back grows it, into storage readied for its first touch.
      if ( numbers.size() == numbers.capacity() )
        Memory::ReserveForWrite( numbers, std::max<size_t>( 64, 2 * numbers.capacity() ) );
      numbers.push_back( value );
      this->m_Text.Advance( static_cast<size_t>( tokenEnd - begin ) );
    }
  }

private:
  static constexpr size_t ChunkBytes = 1 << 20;
  // Longer than any number a writer prints (17 digits and an exponent).
  static constexpr size_t LongestToken = 256;
  static constexpr size_t LongestText = 4096;

  ChunkedText m_Text;
  size_t m_Line = 1;
};

std::vector<Item>
ParseItems( TextScanner& text )
{
  text.SkipBlanks();
  if ( text.RestOfLine() != FileHeader )
    throw Exception( std::string( "the first line is not '" ) + FileHeader + "'" );

  std::vector<Item> items;
  std::vector<double>* continued = nullptr;
  for ( int c = text.Peek(); c >= 0; c = text.Peek() )
  {
    if ( IsBlank( c ) )
    {
      text.SkipBlanks();
      continue;
    }
    if ( IsLineEnd( c ) )
    {
      text.SkipLineEnd();
      continue;
    }
    if ( c == '#' )
    {
      text.SkipRestOfLine();
      continue;
    }

    const size_t line = text.Line();
    if ( StartsNumber( c ) )
    {
      // A line of numbers alone continues the numbers of the line before it.
      if ( !continued )
        throw ParseError( ParseError::Line( line ), "unexpected text '" + text.Excerpt( 40 ) + "'" );
      text.AppendNumbers( *continued );
      continue;
    }
    const std::string word = text.Word();
    text.SkipBlanks();
    if ( text.Peek() != ':' )
      throw ParseError( ParseError::Line( line ), "'" + word.substr( 0, 40 ) + "' is not followed by ':'" );
    text.Skip();
    if ( word == "Transform" )
    {
      items.emplace_back();
      items.back().type = text.RestOfLine();
      items.back().line = line;
      continued = nullptr;
    }
    else if ( ( word == "Parameters" ) || ( word == "FixedParameters" ) )
    {
      if ( items.empty() )
        throw ParseError( ParseError::Line( line ), "'" + word + "' before any 'Transform'" );
      Item& item = items.back();
      bool& seen = ( word == "Parameters" ) ? item.hasParameters : item.hasFixed;
      if ( seen )
        throw ParseError( ParseError::Line( line ), "a second '" + word + "' for " + item.type );
      seen = true;
      continued = ( word == "Parameters" ) ? &item.parameters : &item.fixed;
      text.AppendNumbers( *continued );
      text.SkipLineEnd();
    }
    else
    {
      throw ParseError( ParseError::Line( line ), "unknown key '" + word.substr( 0, 40 ) + "'" );
    }
  }
  return items;
}

Xform::SmartPtr
MakeItem( const Item& item )
{
  if ( ITKTransformFactory::IsComposite( item.type ) )
    throw ParseError( ParseError::Line( item.line ), "a " + item.type + " inside a composite is not read" );
  try
  {
    return ITKTransformFactory::Make( item.type, item.parameters, item.fixed );
  }
  catch ( const Exception& ex )
  {
    throw ParseError( ParseError::Line( item.line ), ex.what() );
  }
}

// The transforms of a file of several that are not a composite: a list of
// independent transforms, of which `pick` (from 1) is the one wanted.
std::vector<Xform::SmartConstPtr>
PickFromList( const std::vector<Item>& items, const size_t pick, const std::string& path )
{
  const std::string count = std::to_string( items.size() );
  if ( pick == 0 )
  {
    // The bulk transform of an older B-spline, which Slicer writes after it.
    if ( ( items.size() == 2 ) && !items[0].type.compare( 0, 26, "BSplineDeformableTransform" ) )
      throw ParseError( ParseError::Line( items[1].line ),
                        items[1].type + " after a " + items[0].type +
                          " is its bulk transform (added to the deformation, as Slicer writes it), which is not read" );
    throw Exception( "the file holds a list of " + count +
                     " independent transforms (such as per-volume motion correction writes), not a composite: "
                     "pick one with '" +
                     path + "#k', k from 1 to " + count );
  }
  if ( pick > items.size() )
    throw Exception( "the file holds " + count + " transforms, so there is no transform " + std::to_string( pick ) );
  return std::vector<Xform::SmartConstPtr>( 1, MakeItem( items[pick - 1] ) );
}

std::vector<Xform::SmartConstPtr>
MakeSequence( const std::vector<Item>& items, const size_t pick, const std::string& path )
{
  if ( items.empty() )
    throw Exception( "the file holds no transform" );

  size_t first = 0;
  if ( ITKTransformFactory::IsComposite( items[0].type ) )
  {
    if ( pick )
      throw Exception( "the file holds a " + items[0].type + ", whose components apply together: no transform " +
                       std::to_string( pick ) + " of it is picked" );
    if ( items.size() == 1 )
      throw Exception( items[0].type + " has no components" );
    first = 1;
  }
  else if ( ( items.size() > 1 ) || pick )
  {
    return PickFromList( items, pick, path );
  }

  std::vector<Xform::SmartConstPtr> sequence;
  // The component listed last applies first.
  for ( size_t i = items.size(); i-- > first; )
    sequence.push_back( MakeItem( items[i] ) );
  return sequence;
}

} // namespace

bool
ITKTransformFileIO::ParseNumber( const char* begin, const char* end, double& value )
{
  // A leading plus sign, which C++ streams accept and from_chars does not.
  if ( ( end - begin > 1 ) && ( *begin == '+' ) && ( begin[1] != '-' ) && ( begin[1] != '+' ) )
    ++begin;
  const std::from_chars_result result = std::from_chars( begin, end, value );
  return ( result.ptr == end ) && ( result.ec == std::errc() );
}

std::vector<Xform::SmartConstPtr>
ITKTransformFileIO::Read( const std::string& path, const size_t pick )
{
  CompressedStream stream;
  if ( !stream.OpenContent( path ) )
    throw ReadError( path, "cannot be opened" );
  return Read( stream, path, pick );
}

std::vector<Xform::SmartConstPtr>
ITKTransformFileIO::Read( CompressedStream& stream, const std::string& path, const size_t pick )
{
  try
  {
    TextScanner text( stream );
    return MakeSequence( ParseItems( text ), pick, path );
  }
  catch ( const ParseError& ex )
  {
    throw ex.ForFile( path );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( path, ex.what() );
  }
}

} // namespace vexa
