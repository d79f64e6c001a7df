/*
 * These helpers share no state. StrReplace builds a fresh string by copying the text between
 * matches, and StrReplaceByRules falls back on it for replace-all rules that would otherwise never
 * finish. StrNStr finds each candidate start with memchr on the needle's first byte before
 * comparing the whole needle.
 */
#include "io/files/StrUtility.h"

#include <cstring>

namespace vexa
{

int
StrCmp( const char* a, const char* b )
{
  if ( a && b )
    return strcmp( a, b );
  if ( a )
    return 1;
  return b ? -1 : 0;
}

const char*
StrNStr( const char* text, const size_t length, const char* needle )
{
  if ( !length )
    return nullptr;
  const size_t needleLength = strlen( needle );
  if ( !needleLength )
    return text;
  if ( needleLength > length )
    return nullptr;

  // last is the final start from which the whole needle still fits. For a length of 5 and a
  // two-byte needle it is text + 3, so a match may end exactly at byte 5.
  const char* const last = text + ( length - needleLength );
  for ( const char* p = text; p <= last; ++p )
  {
    // memchr looks only at starts up to last, so the memcmp below never reads past length.
    p = static_cast<const char*>( memchr( p, needle[0], last - p + 1 ) );
    if ( !p )
      return nullptr;
    if ( !memcmp( p, needle, needleLength ) )
      return p;
  }
  return nullptr;
}

std::string
StrReplace( const std::string& text, const std::string& search, const std::string& replacement )
{
  if ( search.empty() )
    return text;

  std::string result;
  size_t from = 0;
  for ( size_t at = text.find( search ); at != std::string::npos; at = text.find( search, from ) )
  {
    result.append( text, from, at - from );
    result += replacement;
    // Resuming after the match keeps replacement text out of the search. Replacing "aa" with "a"
    // in "aaaa" gives "aa", not "a".
    from = at + search.size();
  }
  result.append( text, from, std::string::npos );
  return result;
}

std::string
StrReplaceByRules( const std::string& text, const std::map<std::string, std::string>& rules, const bool replaceAll )
{
  std::string result = text;
  for ( const auto& rule : rules )
  {
    const std::string& search = rule.first;
    const std::string& replacement = rule.second;
    if ( search.empty() )
      continue;

    if ( replaceAll && replacement.find( search ) != std::string::npos )
    {
      result = StrReplace( result, search, replacement );
      continue;
    }

    // Each find starts again from 0, so text that a replacement formed with its neighbours can
    // match on a later turn.
    for ( size_t at = result.find( search ); at != std::string::npos; at = result.find( search ) )
    {
      result.replace( at, search.size(), replacement );
      if ( !replaceAll )
        break;
    }
  }
  return result;
}

std::string
StrMakeLegalInPath( const std::string& text )
{
  std::string result = text;
  for ( char& c : result )
  {
    if ( c == ' ' || c == ':' )
      c = '_';
  }
  return result;
}

std::vector<std::string>
StrSplit( const std::string& text, const std::string& separators )
{
  std::vector<std::string> pieces;
  if ( text.empty() )
    return pieces;

  size_t from = 0;
  for ( size_t at = text.find_first_of( separators ); at != std::string::npos; at = text.find_first_of( separators, from ) )
  {
    pieces.push_back( text.substr( from, at - from ) );
    // Each separator is one character, so the next piece starts one byte later: "a,,b" split on
    // "," gives "a", "", "b".
    from = at + 1;
  }
  pieces.push_back( text.substr( from ) );
  return pieces;
}

} // namespace vexa
