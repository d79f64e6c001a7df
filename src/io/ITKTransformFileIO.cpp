#include "io/ITKTransformFileIO.h"

#include "io/ITKTransformFactory.h"
#include "system/Console.h"
#include "system/Exception.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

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

std::string
Trim( const std::string& text )
{
  const size_t first = text.find_first_not_of( " \t" );
  if ( first == std::string::npos )
    return std::string();
  return text.substr( first, text.find_last_not_of( " \t" ) - first + 1 );
}

// Splits at LF, CR LF and CR.
std::vector<std::string>
SplitLines( const std::string& content )
{
  std::vector<std::string> lines;
  size_t start = 0;
  for ( size_t at = 0; at < content.size(); ++at )
  {
    if ( ( content[at] == '\n' ) || ( content[at] == '\r' ) )
    {
      lines.push_back( content.substr( start, at - start ) );
      if ( ( content[at] == '\r' ) && ( at + 1 < content.size() ) && ( content[at + 1] == '\n' ) )
        ++at;
      start = at + 1;
    }
  }
  if ( start < content.size() )
    lines.push_back( content.substr( start ) );
  return lines;
}

std::string
LineRef( const size_t line )
{
  return "line " + std::to_string( line );
}

// Appends the blank-separated numbers of text.
void
AppendNumbers( const std::string& text, const size_t line, std::vector<double>& numbers )
{
  std::istringstream stream( text );
  std::string token;
  while ( stream >> token )
  {
    char* end = nullptr;
    const double value = std::strtod( token.c_str(), &end );
    if ( end != token.c_str() + token.size() )
      throw Exception( LineRef( line ) + ": '" + token + "' is not a number" );
    numbers.push_back( value );
  }
}

std::vector<Item>
ParseItems( const std::vector<std::string>& lines )
{
  if ( lines.empty() || ( Trim( lines[0] ) != FileHeader ) )
    throw Exception( std::string( "the first line is not '" ) + FileHeader + "'" );

  std::vector<Item> items;
  std::vector<double>* continued = nullptr;
  for ( size_t n = 1; n < lines.size(); ++n )
  {
    const size_t line = n + 1;
    const std::string text = Trim( lines[n] );
    if ( text.empty() || ( text[0] == '#' ) )
      continue;

    const size_t colon = text.find( ':' );
    if ( colon == std::string::npos )
    {
      if ( !continued )
        throw Exception( LineRef( line ) + ": unexpected text '" + text.substr( 0, 40 ) + "'" );
      AppendNumbers( text, line, *continued );
      continue;
    }

    const std::string key = Trim( text.substr( 0, colon ) );
    const std::string value = text.substr( colon + 1 );
    if ( key == "Transform" )
    {
      items.emplace_back();
      items.back().type = Trim( value );
      items.back().line = line;
      continued = nullptr;
    }
    else if ( ( key == "Parameters" ) || ( key == "FixedParameters" ) )
    {
      if ( items.empty() )
        throw Exception( LineRef( line ) + ": '" + key + "' before any 'Transform'" );
      Item& item = items.back();
      bool& seen = ( key == "Parameters" ) ? item.hasParameters : item.hasFixed;
      if ( seen )
        throw Exception( LineRef( line ) + ": a second '" + key + "' for " + item.type );
      seen = true;
      continued = ( key == "Parameters" ) ? &item.parameters : &item.fixed;
      AppendNumbers( value, line, *continued );
    }
    else
    {
      throw Exception( LineRef( line ) + ": unknown key '" + key.substr( 0, 40 ) + "'" );
    }
  }
  return items;
}

std::vector<Xform::SmartConstPtr>
MakeSequence( const std::vector<Item>& items )
{
  if ( items.empty() )
    throw Exception( "the file holds no transform" );

  size_t first = 0;
  if ( ITKTransformFactory::IsComposite( items[0].type ) )
  {
    if ( items.size() == 1 )
      throw Exception( items[0].type + " has no components" );
    first = 1;
  }
  else if ( items.size() > 1 )
  {
    throw Exception( "the file holds " + std::to_string( items.size() ) +
                     " transforms that are not the components of a CompositeTransform" );
  }

  std::vector<Xform::SmartConstPtr> sequence;
  // The component listed last applies first.
  for ( size_t i = items.size(); i-- > first; )
  {
    const Item& item = items[i];
    if ( ITKTransformFactory::IsComposite( item.type ) )
      throw Exception( LineRef( item.line ) + ": a " + item.type + " inside a composite is not read" );
    try
    {
      sequence.push_back( ITKTransformFactory::Make( item.type, item.parameters, item.fixed ) );
    }
    catch ( const Exception& ex )
    {
      throw Exception( LineRef( item.line ) + ": " + ex.what() );
    }
  }
  return sequence;
}

} // namespace

std::vector<Xform::SmartConstPtr>
ITKTransformFileIO::Read( const std::string& path )
{
  // Binary, so that line ends are split here alike on every platform.
  std::ifstream stream( path.c_str(), std::ios::binary );
  if ( !stream.is_open() )
  {
    StdErr << "ERROR: " << path << ": cannot be opened\n";
    return std::vector<Xform::SmartConstPtr>();
  }
  const std::string content( ( std::istreambuf_iterator<char>( stream ) ), std::istreambuf_iterator<char>() );

  try
  {
    return MakeSequence( ParseItems( SplitLines( content ) ) );
  }
  catch ( const Exception& ex )
  {
    StdErr << "ERROR: " << path << ": " << ex.what() << "\n";
  }
  return std::vector<Xform::SmartConstPtr>();
}

} // namespace vexa
