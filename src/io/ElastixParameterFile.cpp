#include "io/ElastixParameterFile.h"

#include "system/Exception.h"

#include <cctype>
#include <cmath>
#include <locale>
#include <sstream>

namespace vexa
{

namespace
{

bool
IsSpace( const char c )
{
  return std::isspace( static_cast<unsigned char>( c ) ) != 0;
}

// Reads text token by token, counting lines for the messages.
class Scanner
{
public:
  explicit Scanner( const std::string& text )
    : m_Text( text )
  {
  }

  // Skips white space and comments; false at the end of the text.
  bool SkipBlank()
  {
    while ( this->m_Position < this->m_Text.size() )
    {
      const char c = this->m_Text[this->m_Position];
      if ( c == '\n' )
        ++this->m_Line;
      if ( IsSpace( c ) )
        ++this->m_Position;
      else if ( this->m_Text.compare( this->m_Position, 2, "//" ) == 0 )
        this->m_Position = std::min( this->m_Text.find( '\n', this->m_Position ), this->m_Text.size() );
      else
        return true;
    }
    return false;
  }

  char Peek() const { return this->m_Text[this->m_Position]; }

  void Advance() { ++this->m_Position; }

  // A string from after its opening quote to its closing quote.
  std::string QuotedString()
  {
    const size_t end = this->m_Text.find_first_of( "\"\n", this->m_Position );
    if ( ( end == std::string::npos ) || ( this->m_Text[end] != '"' ) )
      this->Fail( "unclosed string" );
    std::string value = this->m_Text.substr( this->m_Position, end - this->m_Position );
    this->m_Position = end + 1;
    return value;
  }

  // A bare token: up to white space, a parenthesis, a quote or a comment.
  std::string Token()
  {
    const size_t start = this->m_Position;
    while ( ( this->m_Position < this->m_Text.size() ) && !IsSpace( this->Peek() ) && ( this->Peek() != '(' ) &&
            ( this->Peek() != ')' ) && ( this->Peek() != '"' ) && this->m_Text.compare( this->m_Position, 2, "//" ) )
      ++this->m_Position;
    return this->m_Text.substr( start, this->m_Position - start );
  }

  [[noreturn]] void Fail( const std::string& what ) const
  {
    std::ostringstream message;
    message << "syntax error on line " << this->m_Line << ": " << what;
    throw Exception( message.str() );
  }

private:
  const std::string& m_Text;
  size_t m_Position = 0;
  size_t m_Line = 1;
};

} // namespace

ElastixParameterFile::ElastixParameterFile( const std::string& text )
{
  Scanner scanner( text );
  while ( scanner.SkipBlank() )
  {
    if ( scanner.Peek() != '(' )
      scanner.Fail( "text outside an entry \"(Name values)\"" );
    scanner.Advance();

    if ( !scanner.SkipBlank() )
      scanner.Fail( "unclosed entry" );
    const std::string name = scanner.Token();
    if ( name.empty() )
      scanner.Fail( "entry without a name" );

    std::vector<std::string> values;
    for ( ;; )
    {
      if ( !scanner.SkipBlank() )
        scanner.Fail( "unclosed entry \"" + name + "\"" );
      const char c = scanner.Peek();
      if ( c == ')' )
        break;
      if ( c == '(' )
        scanner.Fail( "unclosed entry \"" + name + "\"" );
      if ( c == '"' )
      {
        scanner.Advance();
        values.push_back( scanner.QuotedString() );
      }
      else
      {
        values.push_back( scanner.Token() );
      }
    }
    scanner.Advance();

    if ( !this->m_Entries.emplace( name, std::move( values ) ).second )
      scanner.Fail( "\"" + name + "\" given twice" );
  }
}

const std::vector<std::string>&
ElastixParameterFile::GetValues( const std::string& name ) const
{
  const auto entry = this->m_Entries.find( name );
  if ( entry == this->m_Entries.end() )
    throw Exception( "\"" + name + "\" is missing" );
  return entry->second;
}

std::string
ElastixParameterFile::GetString( const std::string& name, const std::string& defaultValue ) const
{
  if ( !this->Has( name ) )
    return defaultValue;
  const std::vector<std::string>& values = this->GetValues( name );
  if ( values.size() != 1 )
    throw Exception( "\"" + name + "\" must have one value" );
  return values[0];
}

std::vector<double>
ElastixParameterFile::GetNumbers( const std::string& name, const size_t count ) const
{
  const std::vector<std::string>& values = this->GetValues( name );
  if ( ( count && ( values.size() != count ) ) || values.empty() )
  {
    std::ostringstream message;
    message << "\"" << name << "\" has " << values.size() << " values where " << ( count ? count : 1 )
            << ( count ? "" : " or more" ) << " are needed";
    throw Exception( message.str() );
  }

  // Numbers are written with a point, whatever the locale of this process.
  std::istringstream stream;
  stream.imbue( std::locale::classic() );
  std::vector<double> numbers( values.size() );
  for ( size_t i = 0; i < values.size(); ++i )
  {
    stream.clear();
    stream.str( values[i] );
    if ( !( stream >> numbers[i] ) || ( stream.peek() != std::char_traits<char>::eof() ) || !std::isfinite( numbers[i] ) )
      throw Exception( "\"" + name + "\" value \"" + values[i] + "\" is not a finite number" );
  }
  return numbers;
}

std::vector<double>
ElastixParameterFile::GetNumbers( const std::string& name, const size_t count, const std::vector<double>& defaultValues ) const
{
  return this->Has( name ) ? this->GetNumbers( name, count ) : defaultValues;
}

} // namespace vexa
