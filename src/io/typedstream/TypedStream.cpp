/*
 * Holds the file handles, status and tokenizer cursor that the reader and writer share, along with
 * stateless text rules such as name comparison and path composition. StringSplit keeps its resume
 * point in m_SplitPosition, so passing a new text abandons any tokenization in progress.
 * CloseFiles clears that point together with the handles and the status.
 */
#include "io/typedstream/TypedStream.h"

#include "system/FormattedText.h"
#include "system/HostConsole.h"

#include <cstdarg>

namespace
{

bool
EndsName( const char c )
{
  return !c || c == ' ' || c == '\t' || c == '\n';
}

char
LowerAscii( const char c )
{
  return ( c >= 'A' && c <= 'Z' ) ? static_cast<char>( c - 'A' + 'a' ) : c;
}

} // namespace

namespace vexa
{

#ifdef _WIN32
const char TypedStream::Separator = '\\';
#else
const char TypedStream::Separator = '/';
#endif

TypedStream::TypedStream()
  : m_File( nullptr ),
    m_GzFile( nullptr ),
    m_Status( STATUS_OK ),
    m_PrecisionFloat( 6 ),
    m_PrecisionDouble( 10 ),
    m_SplitPosition( nullptr ),
    m_DebugFlag( false )
{
}

int
TypedStream::StringCmp( const char* a, const char* b )
{
  for ( ; !EndsName( *a ) && !EndsName( *b ); ++a, ++b )
  {
    if ( LowerAscii( *a ) != LowerAscii( *b ) )
      return 1;
  }
  // Both names must end at the same place. "Size" against "size 3" gives 0, while "Size" against
  // "Sizes" gives 1.
  return ( EndsName( *a ) && EndsName( *b ) ) ? 0 : 1;
}

char*
TypedStream::StringSplit( char* text ) const
{
  if ( text )
    this->m_SplitPosition = text;
  if ( !this->m_SplitPosition )
    return nullptr;

  char* p = this->m_SplitPosition;
  while ( *p == ' ' || *p == '\t' || *p == '\n' )
    ++p;
  if ( !*p )
  {
    this->m_SplitPosition = nullptr;
    return nullptr;
  }

  char* const token = p;
  if ( *p == '"' )
  {
    for ( ++p; *p && *p != '"' && *p != '\t' && *p != '\n'; ++p )
    {
      // A backslash takes the next character with it, so an escaped quote does not end the token.
      // The check on p[1] keeps a trailing backslash from stepping over the terminator.
      if ( *p == '\\' && p[1] )
        ++p;
    }
    if ( *p == '"' )
      ++p;
  }
  else
  {
    while ( *p && *p != ' ' && *p != '\t' && *p != '\n' )
      ++p;
  }

  if ( *p )
  {
    *p = '\0';
    // Resuming one past the written NUL skips the character that ended the token.
    this->m_SplitPosition = p + 1;
  }
  else
  {
    this->m_SplitPosition = nullptr;
  }
  return token;
}

void
TypedStream::DebugOutput( const char* format, ... ) const
{
  if ( !this->m_DebugFlag )
    return;

  va_list args;
  va_start( args, format );
  HostConsole::PrintError( "%s\n", FormattedText<1024>( format, args ).c_str() );
  va_end( args );
}

void
TypedStream::CloseFiles()
{
  if ( this->m_GzFile )
  {
    gzclose( this->m_GzFile );
    this->m_GzFile = nullptr;
  }
  if ( this->m_File )
  {
    fclose( this->m_File );
    this->m_File = nullptr;
  }
  this->m_Status = STATUS_OK;
  this->m_SplitPosition = nullptr;
}

std::string
TypedStream::ComposePath( const std::string& directory, const std::string& archive )
{
  if ( directory.empty() )
    return archive;
  return directory + Separator + archive;
}

} // namespace vexa
