/*
 * Writes a line-oriented text archive of nested sections and key/value lines, either to a plain
 * stdio file or to a gzip stream. Open picks the backend and writes the header, and Begin and End
 * push and pop m_LevelStack, whose depth sets the tab indentation of every later line. The scalar
 * and array writers build each line, or each chunk of an array, as one string and pass it to
 * Write. Write sends it to m_GzFile if that is open, else to m_File. Close, also run by the
 * destructor, ends any open sections before closing the files.
 */
#include "io/typedstream/TypedStreamOutput.h"

#include "io/files/FileUtils.h"
#include "system/Console.h"

#include <cmath>

namespace
{

// Open writes this with one more "\n", and that gives the empty line after the header.
const char Header[] = "! TYPEDSTREAM 2.4\n";

// Appends a number as "%.*g" (arrays) or "%.*f" (scalars); non-finite values
// get texts that start a value line and read back as the same value.
void
AppendNumber( std::string& text, const double value, const int precision, const bool fixed )
{
  // The NaN test comes first, so any NaN is written as "-nan" whatever its sign bit.
  if ( std::isnan( value ) )
  {
    text += "-nan";
    return;
  }
  if ( std::isinf( value ) )
  {
    text += ( value < 0 ) ? "-1e9999" : "1e9999";
    return;
  }

  // snprintf returns a negative length on error and the untruncated length when the text does not
  // fit, so the count is clamped to the 511 bytes the buffer can hold.
  char buffer[512];
  const int length = snprintf( buffer, sizeof( buffer ), fixed ? "%.*f" : "%.*g", precision, value );
  text.append( buffer, static_cast<size_t>( std::max( 0, std::min<int>( length, sizeof( buffer ) - 1 ) ) ) );
}

// Arrays are written in pieces of about this size.
const size_t WriteChunk = 1 << 16;

} // namespace

namespace vexa
{

TypedStreamOutput::TypedStreamOutput()
  : m_Mode( WRITE_PLAIN )
{
}

TypedStreamOutput::TypedStreamOutput( const std::string& path, const Mode mode )
  : TypedStreamOutput()
{
  // Open does not throw, so after construction the caller must check the status to learn whether
  // the file opened.
  this->Open( path, mode );
}

TypedStreamOutput::TypedStreamOutput( const std::string& directory, const std::string& archive, const Mode mode )
  : TypedStreamOutput()
{
  this->Open( directory, archive, mode );
}

TypedStreamOutput::~TypedStreamOutput()
{
  // Close writes the closing braces of any sections still open.
  this->Close();
}

void
TypedStreamOutput::Open( const std::string& directory, const std::string& archive, const Mode mode )
{
  this->Open( ComposePath( directory, archive ), mode );
}

void
TypedStreamOutput::Open( const std::string& path, const Mode mode )
{
  this->m_Status = STATUS_OK;
  // Opening again first finishes the previous archive, including its closing braces.
  this->Close();

  if ( mode != WRITE_PLAIN && mode != WRITE_GZIP && mode != APPEND_PLAIN )
  {
    this->m_Status = STATUS_BAD_ARGUMENT;
    return;
  }
  this->m_Mode = mode;

  // A nonzero result means failure. Appending creates no directories, so appending to a path whose
  // directory is missing fails later, in fopen.
  if ( mode != APPEND_PLAIN && FileUtils::RecursiveMkPrefixDir( path, 0755 ) )
  {
    StdErr << "ERROR: could not recursively create path for \"" << path << "\"\n";
    this->m_Status = STATUS_SYSTEM_ERROR;
    return;
  }

  if ( mode == WRITE_GZIP )
  {
    // For example, the path "out/a" writes "out/a.gz".
    const std::string gzPath = path + ".gz";
    this->m_GzFile = gzopen( gzPath.c_str(), "wb" );
    if ( !this->m_GzFile )
    {
      StdErr << "ERROR: could not open gz file \"" << gzPath << "\" with mode \"wb\"\n";
      this->m_Status = STATUS_SYSTEM_ERROR;
      return;
    }
    // The header goes through gzwrite, so it is compressed like the rest.
    this->Write( std::string( Header ) + "\n" );
    return;
  }

  // "wb" empties an existing file, while "ab" keeps its content.
  const char* const modeString = ( mode == WRITE_PLAIN ) ? "wb" : "ab";
  this->m_File = fopen( path.c_str(), modeString );
  if ( !this->m_File )
  {
    StdErr << "ERROR: could not open file \"" << path << "\" with mode \"" << modeString << "\"\n";
    this->m_Status = STATUS_SYSTEM_ERROR;
    return;
  }

  // Appending to an existing archive adds no second header.
  if ( mode == APPEND_PLAIN )
    fseeko( this->m_File, 0, SEEK_END );
  // In append mode Tell is 0 only for an empty file, and only then is the header written.
  if ( mode == WRITE_PLAIN || !this->Tell() )
    this->Write( std::string( Header ) + "\n" );
}

void
TypedStreamOutput::Close()
{
  // Each End(false) writes one "}" one tab shallower than the last, and none of them flushes.
  while ( !this->m_LevelStack.empty() )
    this->End( false );

  this->CloseFiles();
}

void
TypedStreamOutput::Write( const std::string& text )
{
  if ( text.empty() )
    return;
  if ( this->m_GzFile )
    gzwrite( this->m_GzFile, text.data(), static_cast<unsigned>( text.size() ) );
  else if ( this->m_File )
    fwrite( text.data(), 1, text.size(), this->m_File );
}

long long
TypedStreamOutput::Tell() const
{
  // gztell counts uncompressed bytes, so the stack records positions in the text rather than in
  // the compressed file.
  if ( this->m_GzFile )
    return gztell( this->m_GzFile );
  return this->m_File ? ftello( this->m_File ) : 0;
}

void
TypedStreamOutput::AppendIndent( std::string& line, const size_t extra ) const
{
  // For example, two open sections with extra 1 give three tabs.
  line.append( this->m_LevelStack.size() + extra, '\t' );
}

int
TypedStreamOutput::Begin( const std::string& section )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );

  std::string line;
  this->AppendIndent( line );
  line += section + " {\n";
  this->Write( line );
  // The position is pushed after the opening line is written. In this file only the stack's size
  // is used, for indentation and to check End.
  this->m_LevelStack.push_back( this->Tell() );
  return 1;
}

int
TypedStreamOutput::End( const bool flush )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( this->m_LevelStack.empty() )
    return this->Fail( STATUS_BAD_LEVEL );

  // The pop comes before the indent is added, so "}" gets as many tabs as its "name {" line had:
  // with one section open, both start at column zero.
  this->m_LevelStack.pop_back();
  std::string line;
  this->AppendIndent( line );
  line += "}\n";
  this->Write( line );

  if ( flush )
  {
    // Z_SYNC_FLUSH ends the compressed output so far on a byte boundary, so a reader of the file
    // can decompress everything written so far.
    if ( this->m_GzFile )
      gzflush( this->m_GzFile, Z_SYNC_FLUSH );
    else
      fflush( this->m_File );
  }
  return 1;
}

int
TypedStreamOutput::WriteKeyLine( const char* key, const std::string& valueText )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );

  std::string line;
  this->AppendIndent( line );
  line += key;
  line += ' ';
  line += valueText;
  line += '\n';
  this->Write( line );
  return 1;
}

int
TypedStreamOutput::WriteBool( const char* key, const bool value )
{
  return this->WriteKeyLine( key, value ? "yes" : "no" );
}

int
TypedStreamOutput::WriteInt( const char* key, const int value )
{
  return this->WriteKeyLine( key, std::to_string( value ) );
}

int
TypedStreamOutput::WriteFloat( const char* key, const float value )
{
  std::string text;
  // The float is widened to double and written with m_PrecisionFloat decimals in fixed notation.
  AppendNumber( text, value, this->m_PrecisionFloat, true );
  return this->WriteKeyLine( key, text );
}

int
TypedStreamOutput::WriteDouble( const char* key, const double value )
{
  std::string text;
  AppendNumber( text, value, this->m_PrecisionDouble, true );
  return this->WriteKeyLine( key, text );
}

int
TypedStreamOutput::WriteString( const char* key, const std::string& value )
{
  std::string text = "\"";
  // Only these four characters are escaped; other control characters pass through unchanged. For
  // example, a"b becomes "a\"b".
  for ( const char c : value )
  {
    switch ( c )
    {
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        text += c;
        break;
    }
  }
  text += '"';
  return this->WriteKeyLine( key, text );
}

int
TypedStreamOutput::WriteString( const char* key, const char* value )
{
  // A null pointer is written as the empty string "".
  return this->WriteString( key, std::string( value ? value : "" ) );
}

template<class TFormat>
int
TypedStreamOutput::WriteArray( const char* key, const void* values, const int count, const int perLine, TFormat format )
{
  if ( !this->IsValid() )
    return this->Fail( STATUS_NOT_OPEN );
  if ( !values || count <= 0 )
    return this->Fail( STATUS_BAD_ARGUMENT );

  std::string text;
  this->AppendIndent( text );
  text += key;
  text += ' ';
  for ( int i = 0; i < count; ++i )
  {
    // A break comes before element i when i is a nonzero multiple of perLine. With perLine 10 and
    // count 25, breaks come before 10 and 20, which makes three lines. A perLine of 0 or less
    // keeps every value on the key's line.
    if ( i && perLine > 0 && !( i % perLine ) )
    {
      text += '\n';
      this->AppendIndent( text, 1 );
      // The buffer is flushed only at a line break once it exceeds 65536 bytes, so with perLine of
      // 0 or less the whole array is built in memory.
      if ( text.size() > WriteChunk )
      {
        this->Write( text );
        text.clear();
      }
    }
    format( text, i );
  }
  // The last value keeps its trailing blank, and the newline ends the array.
  text += '\n';
  this->Write( text );
  return 1;
}

int
TypedStreamOutput::WriteIntArray( const char* key, const int* values, const int count, const int perLine )
{
  return this->WriteArray( key, values, count, perLine,
                           [values]( std::string& text, const int i )
                           {
                             text += std::to_string( values[i] );
                             text += ' ';
                           } );
}

int
TypedStreamOutput::WriteIntArray( const char* key, const long long* values, const int count, const int perLine )
{
  return this->WriteArray( key, values, count, perLine,
                           [values]( std::string& text, const int i )
                           {
                             text += std::to_string( values[i] );
                             text += ' ';
                           } );
}

int
TypedStreamOutput::WriteBoolArray( const char* key, const unsigned char* bits, const int count, const int perLine )
{
  return this->WriteArray( key, bits, count, perLine,
                           [bits]( std::string& text, const int i )
                           { text += ( ( bits[i >> 3] >> ( i & 7 ) ) & 1 ) ? '1' : '0'; } );
}

int
TypedStreamOutput::WriteFloatArray( const char* key, const float* values, const int count, const int perLine )
{
  // The precision is copied into the lambda, and fixed is false, so the values use %.*g.
  const int precision = this->m_PrecisionFloat;
  return this->WriteArray( key, values, count, perLine,
                           [values, precision]( std::string& text, const int i )
                           {
                             AppendNumber( text, values[i], precision, false );
                             text += ' ';
                           } );
}

int
TypedStreamOutput::WriteDoubleArray( const char* key, const double* values, const int count, const int perLine )
{
  const int precision = this->m_PrecisionDouble;
  return this->WriteArray( key, values, count, perLine,
                           [values, precision]( std::string& text, const int i )
                           {
                             AppendNumber( text, values[i], precision, false );
                             text += ' ';
                           } );
}

} // namespace vexa
