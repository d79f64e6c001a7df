/*
 * Reads and rewrites the lines of a delimited text file of points. The constructor fixes the
 * separator, and SetColumns settles the header question and the coordinate columns. m_Positions is
 * kept in ascending order, with m_Coordinate saying which of x, y and z each column holds, so
 * Parse finds all three in one left-to-right walk. FieldEnd and NextField split fields for both
 * Parse and SplitNames, so header names, error reports and parsing agree on where fields are.
 * Parse records each coordinate's byte span, and AppendLine writes the line back with only those
 * spans replaced.
 */
#include "io/PointTextFormat.h"

#include "system/Exception.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vexa
{

namespace
{

bool
IsBlank( const char c )
{
  return c == ' ' || c == '\t';
}

// [begin, end) without the blanks around it and without a final "\r".
void
Trim( const char*& begin, const char*& end )
{
  // Only one "\r", and only at the very end, is dropped; the blanks are trimmed after it.
  if ( end > begin && end[-1] == '\r' )
    --end;
  while ( begin < end && IsBlank( *begin ) )
    ++begin;
  while ( end > begin && IsBlank( end[-1] ) )
    --end;
}

std::string
Lower( std::string text )
{
  // The cast keeps bytes above 127 from reaching tolower as negative values.
  for ( char& c : text )
    c = static_cast<char>( std::tolower( static_cast<unsigned char>( c ) ) );
  return text;
}

} // namespace

PointTextFormat::PointTextFormat( const Options& options, const char* begin, const char* end )
  : m_Separator( options.m_Separator ),
    m_Na( options.m_Na )
{
  // A CRLF line's "\r" plays no part in the separator and header checks.
  if ( end > begin && end[-1] == '\r' )
    --end;
  if ( !this->m_Separator )
  {
    // A tab wins over a comma, and a comma wins over blanks: a first line "x,y\tz" means tabs.
    if ( std::find( begin, end, '\t' ) != end )
      this->m_Separator = '\t';
    else if ( std::find( begin, end, ',' ) != end )
      this->m_Separator = ',';
    else
      this->m_Separator = ' ';
  }
  if ( this->m_Separator != ',' && this->m_Separator != '\t' && this->m_Separator != ' ' )
    throw Exception( "the separator must be a comma, a tab or a blank" );
  if ( !options.m_ColumnNames.empty() && !options.m_ColumnPositions.empty() )
    throw Exception( "the columns are given either by name or by position, not both" );
  this->SetColumns( options, begin, end );
}

void
PointTextFormat::SetColumns( const Options& options, const char* begin, const char* end )
{
  const std::vector<std::string>& names = options.m_ColumnNames;
  std::vector<size_t> positions = options.m_ColumnPositions;
  if ( ( !names.empty() && names.size() != 3 ) || ( !positions.empty() && positions.size() != 3 ) )
    throw Exception( "three columns are needed: x, y and z" );
  for ( const size_t position : positions )
    if ( position < 1 )
      throw Exception( "column positions count from 1" );

  // Columns by position (the first three by default) fix the header question
  // by trying to read the first line.
  std::vector<size_t> tried = positions.empty() ? std::vector<size_t>{ 1, 2, 3 } : positions;
  for ( int k = 0; k < 3; ++k )
  {
    // Positions count from 1 in the options and from 0 here.
    this->m_Positions[k] = tried[k] - 1;
    this->m_Coordinate[k] = k;
  }
  const auto sortColumns = [this]
  {
    // An exchange sort of three entries that swaps m_Coordinate along with m_Positions. For
    // example, 0-based positions 4, 1, 2 for x, y and z become 1, 2, 4, holding y, z and x.
    for ( int k = 0; k < 3; ++k )
      for ( int l = k + 1; l < 3; ++l )
        if ( this->m_Positions[l] < this->m_Positions[k] )
        {
          std::swap( this->m_Positions[k], this->m_Positions[l] );
          std::swap( this->m_Coordinate[k], this->m_Coordinate[l] );
        }
    // After sorting, equal positions are neighbours, so two comparisons find any repeat.
    if ( this->m_Positions[0] == this->m_Positions[1] || this->m_Positions[1] == this->m_Positions[2] )
      throw Exception( "x, y and z must be three different columns" );
  };
  sortColumns();

  if ( options.m_Header >= 0 )
    this->m_HasHeader = options.m_Header == 1;
  else if ( !names.empty() )
    this->m_HasHeader = true;
  else
  {
    Fields fields;
    SpaceVectorType point;
    // The first line is a header when its chosen columns do not read as coordinates. "x,y,z" is a
    // header, but "1,,2" is data, since an empty field reads as NaN.
    this->m_HasHeader = !this->Parse( begin, end, fields, point );
  }

  if ( !names.empty() && !this->m_HasHeader )
    throw Exception( "columns can be chosen by name only in a file with a header" );
  if ( !this->m_HasHeader || !positions.empty() )
    return;

  // Columns by name: those given, or x, y and z in any letter case.
  const bool anyCase = names.empty();
  const std::vector<std::string> wanted = anyCase ? std::vector<std::string>{ "x", "y", "z" } : names;
  const std::vector<std::string> header = this->SplitNames( begin, end );
  for ( int k = 0; k < 3; ++k )
  {
    size_t found = header.size();
    // The first matching header column wins; a name that matches nothing leaves found at
    // header.size().
    for ( size_t i = 0; i < header.size() && found == header.size(); ++i )
      if ( anyCase ? Lower( header[i] ) == wanted[k] : header[i] == wanted[k] )
        found = i;
    if ( found == header.size() )
      throw Exception( anyCase ? "the header has no columns named x, y and z: choose the coordinate columns"
                               : "the header has no column named '" + wanted[k] + "'" );
    this->m_Positions[k] = found;
    this->m_Coordinate[k] = k;
  }
  // Columns found by name are sorted too, which also refuses two names that match the same column.
  sortColumns();
}

const char*
PointTextFormat::FieldEnd( const char* p, const char* end ) const
{
  if ( p < end && *p == '"' )
  {
    // Inside quotes, a doubled quote is skipped as one. The field still runs on to the next
    // separator after the closing quote, so separators inside the quotes do not end it, and an
    // unclosed quote runs to the end of the line.
    for ( ++p; p < end; ++p )
      if ( *p == '"' )
      {
        if ( p + 1 < end && p[1] == '"' )
          ++p;
        else
        {
          ++p;
          break;
        }
      }
  }
  if ( this->m_Separator == ' ' )
  {
    while ( p < end && !IsBlank( *p ) )
      ++p;
    return p;
  }
  const void* separator = std::memchr( p, this->m_Separator, static_cast<size_t>( end - p ) );
  return separator ? static_cast<const char*>( separator ) : end;
}

const char*
PointTextFormat::NextField( const char* fieldEnd, const char* end ) const
{
  if ( fieldEnd >= end )
    return end;
  // A comma or tab is exactly one separator, so "1,,2" has an empty middle field; a run of blanks
  // counts as one separator.
  if ( this->m_Separator != ' ' )
    return fieldEnd + 1;
  while ( fieldEnd < end && IsBlank( *fieldEnd ) )
    ++fieldEnd;
  return fieldEnd;
}

std::vector<std::string>
PointTextFormat::SplitNames( const char* begin, const char* end ) const
{
  std::vector<std::string> names;
  if ( this->m_Separator == ' ' )
    while ( begin < end && IsBlank( *begin ) )
      ++begin;
  for ( const char* p = begin; p < end; )
  {
    const char* fieldEnd = this->FieldEnd( p, end );
    const char* b = p;
    const char* e = fieldEnd;
    Trim( b, e );
    std::string name( b, e );
    // Only one pair of outer quotes is removed; doubled quotes inside stay as they are.
    if ( name.size() >= 2 && name.front() == '"' && name.back() == '"' )
      name = name.substr( 1, name.size() - 2 );
    names.push_back( name );
    if ( fieldEnd >= end )
      break;
    p = this->NextField( fieldEnd, end );
  }
  return names;
}

bool
PointTextFormat::ParseNumber( const char* begin, const char* end, double& value )
{
  // std::from_chars takes no leading "+", so one is skipped. A lone "+", or one before "-", stays,
  // and the number is then refused.
  if ( begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-' )
    ++begin;
  if ( begin == end )
    return false;
#if defined( __cpp_lib_to_chars )
  const std::from_chars_result result = std::from_chars( begin, end, value );
  // The whole range must be the number; an out-of-range value such as "1e400" is refused.
  return result.ec == std::errc() && result.ptr == end;
#else
  // A C library without std::from_chars for doubles: strtod on a copy (R
  // keeps the C locale for numbers, so "." is the decimal point).
  char copy[64];
  const size_t length = static_cast<size_t>( end - begin );
  if ( length >= sizeof( copy ) || std::memchr( begin, 0, length ) )
    return false;
  std::memcpy( copy, begin, length );
  copy[length] = 0;
  char* stop = nullptr;
  value = std::strtod( copy, &stop );
  // strtod skips leading white space, so a leading space is refused here to match from_chars.
  return stop == copy + length && !std::isspace( static_cast<unsigned char>( copy[0] ) );
#endif
}

bool
PointTextFormat::ParseCoordinate( const char* begin, const char* end, double& value ) const
{
  Trim( begin, end );
  // The quotes are taken off after trimming, so blanks inside the quotes stay and the number is
  // refused.
  if ( end - begin >= 2 && *begin == '"' && end[-1] == '"' )
  {
    ++begin;
    --end;
  }
  if ( begin == end || ( static_cast<size_t>( end - begin ) == this->m_Na.size() &&
                         std::memcmp( begin, this->m_Na.data(), this->m_Na.size() ) == 0 ) )
  {
    // An empty field and the NA spelling, quoted or not, both read as NaN.
    value = std::nan( "" );
    return true;
  }
  return ParseNumber( begin, end, value );
}

bool
PointTextFormat::Parse( const char* begin, const char* end, Fields& fields, SpaceVectorType& point ) const
{
  if ( end > begin && end[-1] == '\r' )
    --end;
  const char* p = begin;
  if ( this->m_Separator == ' ' )
    while ( p < end && IsBlank( *p ) )
      ++p;
  size_t index = 0;
  for ( int k = 0; k < 3; ++k )
  {
    // index carries over from one coordinate to the next because the positions ascend. Running out
    // of fields while skipping means the line has too few.
    for ( ; index < this->m_Positions[k]; ++index )
    {
      const char* fieldEnd = this->FieldEnd( p, end );
      if ( fieldEnd >= end )
        return false;
      p = this->NextField( fieldEnd, end );
    }
    // A missing field refuses the line, except an empty last field after a comma or tab: with
    // commas and z in column 3, "1,2," reads z as NaN.
    if ( p >= end && !( this->m_Separator != ' ' && p == end && p > begin && p[-1] == this->m_Separator ) )
      return false;
    const char* fieldEnd = this->FieldEnd( p, end );
    // The span includes any blanks and quotes around the number, and AppendLine replaces all of
    // it.
    fields.m_Begin[k] = p;
    fields.m_End[k] = fieldEnd;
    if ( !this->ParseCoordinate( p, fieldEnd, point[this->m_Coordinate[k]] ) )
      return false;
    ++index;
    // Fields after the third coordinate are never split; AppendLine copies them unchanged.
    if ( k < 2 )
    {
      if ( fieldEnd >= end )
        return false;
      p = this->NextField( fieldEnd, end );
    }
  }
  return true;
}

std::string
PointTextFormat::WhyNot( const char* begin, const char* end ) const
{
  if ( end > begin && end[-1] == '\r' )
    --end;
  const std::vector<std::string> fields = this->SplitNames( begin, end );
  for ( int k = 0; k < 3; ++k )
  {
    const size_t position = this->m_Positions[k];
    // Because positions ascend, m_Positions[2] + 1 is the number of fields the line needs.
    if ( position >= fields.size() )
      return "expected at least " + std::to_string( this->m_Positions[2] + 1 ) + " fields, found " +
             std::to_string( fields.size() );
    double value;
    const std::string& field = fields[position];
    if ( !this->ParseCoordinate( field.data(), field.data() + field.size(), value ) )
    {
      const std::string shown = field.size() > 40 ? field.substr( 0, 40 ) + "..." : field;
      // For example: "'abc' in column 2 (y) is not a number". Fields longer than 40 bytes are cut
      // to 40 and followed by "...".
      return "'" + shown + "' in column " + std::to_string( position + 1 ) + " (" + "xyz"[this->m_Coordinate[k]] +
             ") is not a number";
    }
  }
  // SplitNames trims and unquotes fields, so these checks can pass on a line that Parse refuses;
  // this message covers that case.
  return "the line cannot be read";
}

char*
PointTextFormat::FormatNumber( char* out, const double value )
{
#if defined( __cpp_lib_to_chars )
  // std::to_chars without a format gives the shortest text that reads back as the same double.
  return std::to_chars( out, out + MaxNumberLength, value ).ptr;
#else
  // 17 significant digits read back to the same double, if not the shortest.
  return out + std::snprintf( out, MaxNumberLength, "%.17g", value );
#endif
}

void
PointTextFormat::AppendLine( std::string& out, const char* begin, const char* end, const Fields& fields,
                             const SpaceVectorType& point ) const
{
  const char* p = begin;
  for ( int k = 0; k < 3; ++k )
  {
    // The (pointer, length) form: the iterator-range form is much slower.
    out.append( p, static_cast<size_t>( fields.m_Begin[k] - p ) );
    const double value = point[this->m_Coordinate[k]];
    // NaN, whether read from NA, from an empty field or produced by the mapper, is written as the
    // NA spelling.
    if ( std::isnan( value ) )
      out.append( this->m_Na );
    else
    {
      // The digits go through a buffer on the stack, so only out grows.
      char number[MaxNumberLength];
      out.append( number, static_cast<size_t>( FormatNumber( number, value ) - number ) );
    }
    p = fields.m_End[k];
  }
  // The rest of the line after the last coordinate is copied unchanged, line end included.
  out.append( p, static_cast<size_t>( end - p ) );
}

} // namespace vexa
