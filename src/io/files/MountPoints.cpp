/*
 * Translate and Rules both ask RulesVariable which variable is in force, so they always agree on
 * where the rules come from, and the environment is read again on each call. Translate walks the
 * rule text left to right, one "pattern=replacement" at a time, and applies each rule to the
 * result of the ones before it. Anchored rules are replaced in place, and all other rules go
 * through StrReplace.
 */
#include "io/files/MountPoints.h"

#include "io/files/StrUtility.h"

#include <cstdlib>

namespace vexa
{

namespace
{

// The variable the rules come from, or null when neither is set.
const char*
RulesVariable()
{
  if ( getenv( "VEXA_MOUNTPOINTS" ) )
    return "VEXA_MOUNTPOINTS";
  return getenv( "QOR_MOUNTPOINTS" ) ? "QOR_MOUNTPOINTS" : nullptr;
}

} // namespace

std::string
MountPoints::Rules()
{
  const char* variable = RulesVariable();
  return variable ? std::string( variable ) + "=\"" + getenv( variable ) + "\"" : std::string();
}

std::string
MountPoints::Translate( const std::string& path )
{
  const char* variable = RulesVariable();
  if ( !variable )
    return path;
  const char* rules = getenv( variable );

  const std::string ruleText( rules );
  std::string result = path;
  for ( size_t from = 0; from < ruleText.size(); )
  {
    const size_t equals = ruleText.find( '=', from );
    if ( equals == std::string::npos )
      break;

    const std::string pattern = ruleText.substr( from, equals - from );
    const size_t comma = ruleText.find( ',', equals + 1 );
    // The replacement runs to just before the comma. For "^/a=/b,x=y", equals is 3 and comma is 6,
    // so the length is 6 - 3 - 1 = 2, giving "/b".
    const std::string replacement =
      ruleText.substr( equals + 1, ( comma == std::string::npos ) ? std::string::npos : comma - equals - 1 );

    if ( !pattern.empty() && pattern[0] == '^' )
    {
      const size_t anchoredLength = pattern.size() - 1;
      // compare returns 0 only when the path's first anchoredLength characters equal the pattern
      // after the caret, and a shorter path compares unequal. For a bare "^" both sides are empty,
      // so the replacement is inserted at the front.
      if ( !result.compare( 0, anchoredLength, pattern, 1, anchoredLength ) )
        result.replace( 0, anchoredLength, replacement );
    }
    else
    {
      if ( pattern.empty() )
        break;
      result = StrReplace( result, pattern, replacement );
    }

    if ( comma == std::string::npos )
      break;
    from = comma + 1;
  }
  return result;
}

} // namespace vexa
