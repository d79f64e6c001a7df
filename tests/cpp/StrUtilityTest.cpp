/*
 * Checks the string helpers against fixed inputs and expected outputs. It covers how null sorts in
 * comparison, a substring search bounded by a length over an unterminated buffer, and replacement
 * that resumes after each inserted text. It also covers rule-based replacement applied in map key
 * order, path cleaning, and splitting on any of several delimiter characters.
 */
#include "io/files/StrUtility.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace vexa;

TEST( StrUtilityTest, StrCmpOrdersNullBeforeEveryString )
{
  EXPECT_EQ( 0, StrCmp( nullptr, nullptr ) );
  EXPECT_EQ( -1, StrCmp( nullptr, "" ) );
  EXPECT_EQ( 1, StrCmp( "", nullptr ) );
  EXPECT_EQ( 0, StrCmp( "abc", "abc" ) );
  EXPECT_LT( StrCmp( "abc", "abd" ), 0 );
  EXPECT_GT( StrCmp( "b", "a" ), 0 );
}

TEST( StrUtilityTest, StrNStrSearchesOnlyTheGivenLength )
{
  // StrNStr must stop at the given length. With length 5, "bX" starts at index 4 but needs index
  // 5, so it is not found. A needle longer than the length, like "abc" in 2, also gives null. An
  // empty needle matches at the start.
  const char text[] = { 'a', 'b', 'c', 'a', 'b', 'X' }; // not terminated
  struct Case
  {
    size_t length;
    const char* needle;
    const char* expected;
  };
  const Case cases[] = {
    { 6, "ab", text }, { 6, "ca", text + 2 }, { 5, "ab", text },     { 5, "bX", nullptr }, { 6, "bX", text + 4 },
    { 6, "", text },   { 0, "a", nullptr },   { 2, "abc", nullptr }, { 3, "abc", text },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( c.expected, StrNStr( text, c.length, c.needle ) ) << c.length << " " << c.needle;
}

TEST( StrUtilityTest, StrReplaceContinuesAfterEachReplacement )
{
  EXPECT_EQ( "", StrReplace( "abab", "ab", "" ) );
  // The inserted "xx" is not searched again. Rescanning it would keep replacing forever.
  EXPECT_EQ( "xx", StrReplace( "x", "x", "xx" ) );
  EXPECT_EQ( "a-b-c", StrReplace( "a b c", " ", "-" ) );
  EXPECT_EQ( "unchanged", StrReplace( "unchanged", "", "x" ) );
  // Matches do not overlap: "aaaa" yields two replacements of "aa", not three.
  EXPECT_EQ( "XX", StrReplace( "aaaa", "aa", "X" ) );
}

TEST( StrUtilityTest, StrReplaceByRulesAppliesRulesInKeyOrder )
{
  // std::map sorts its keys, so the "a" rule runs before the "b" rule even though "b" is listed
  // first.
  const std::map<std::string, std::string> rules = { { "b", "c" }, { "a", "b" } };
  // "a" comes first: a->b, then every b (old and new) -> c once or all.
  EXPECT_EQ( "cba", StrReplaceByRules( "aba", rules, false ) );
  EXPECT_EQ( "ccc", StrReplaceByRules( "aba", rules, true ) );

  // Rules that would never finish when repeated from the start.
  EXPECT_EQ( "xyxy", StrReplaceByRules( "yy", { { "y", "xy" } }, true ) );
  // An empty key is ignored rather than matching between every character.
  EXPECT_EQ( "text", StrReplaceByRules( "text", { { "", "x" } }, true ) );
}

TEST( StrUtilityTest, StrMakeLegalInPathReplacesBlanksAndColons )
{
  EXPECT_EQ( "C__my_file_x", StrMakeLegalInPath( "C: my file:x" ) );
}

TEST( StrUtilityTest, StrSplitKeepsEmptyPieces )
{
  EXPECT_EQ( ( std::vector<std::string>{ "a", "", "b", "" } ), StrSplit( "a,,b,", "," ) );
  // The delimiter argument is a set of characters, so both ',' and ';' split, and a leading
  // delimiter gives an empty first piece.
  EXPECT_EQ( ( std::vector<std::string>{ "", "a", "b" } ), StrSplit( ",a;b", ",;" ) );
  EXPECT_EQ( ( std::vector<std::string>{ "abc" } ), StrSplit( "abc", "," ) );
  // Empty input gives no pieces at all, while "abc" with no delimiter gives one piece.
  EXPECT_TRUE( StrSplit( "", "," ).empty() );
}
