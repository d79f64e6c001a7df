/*
 * Tests the two helpers TypedStream uses to parse its text: the static name comparison StringCmp
 * and the tokenizer StringSplit. StringSplit works like strtok, taking the text on its first call
 * and nullptr after that, but each stream keeps its own position.
 */
#include "io/typedstream/TypedStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vexa::TypedStream;

// Equal names give 0 and unequal ones give 1 whichever comes first, so the result tells only match
// or mismatch, not order.
TEST( TypedStreamTest, NamesCompareUpToBlankIgnoringLetterCase )
{
  struct Case
  {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
    { "affine_xform", "affine_xform", 0 },
    { "Affine_XFORM", "affine_xform", 0 },
    { "xlate 1 2 3", "xlate", 0 },
    { "xlate\t1", "XLATE\n", 0 },
    { "xlate", "xlat", 1 },
    { "xlat", "xlate", 1 },
    { "scale", "log_scale", 1 },
    { "", "", 0 },
    { "a", "", 1 },
    { "\xc4x", "\xe4x", 1 }, // only ASCII letters fold
  };
  // Streaming both strings names the failing pair in the test output.
  for ( const Case& c : cases )
    EXPECT_EQ( c.expected, TypedStream::StringCmp( c.a, c.b ) ) << c.a << " vs " << c.b;
}

// Runs the tokenizer over text and collects the tokens.
static std::vector<std::string>
Split( const TypedStream& stream, std::string text )
{
  std::vector<std::string> tokens;
  // The first call passes the buffer and later calls pass nullptr; a null return ends the loop.
  // The text is a local copy because StringSplit takes a mutable char*.
  for ( char* token = stream.StringSplit( &text[0] ); token; token = stream.StringSplit( nullptr ) )
    tokens.emplace_back( token );
  return tokens;
}

// Quotes keep blanks together and stay in the token. An unescaped tab still splits inside quotes,
// while an escaped tab does not. An unclosed quote runs to the end, and empty or all-blank text
// gives no tokens.
TEST( TypedStreamTest, TokenizerKeepsQuotedTextTogether )
{
  const TypedStream stream;
  struct Case
  {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
    { "  1 2\t3\n", { "1", "2", "3" } },
    { "\"a b\" c", { "\"a b\"", "c" } },
    { "\"a \\\" b\" c", { "\"a \\\" b\"", "c" } },
    { "\"cut\there\"", { "\"cut", "here\"" } },
    { "\"escaped\\\ttab\"", { "\"escaped\\\ttab\"" } },
    { "\"open to the end", { "\"open to the end" } },
    { "", {} },
    { " \t\n", {} },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( c.tokens, Split( stream, c.text ) ) << c.text;
}

// Interleaving calls on two streams shows that each keeps its own position instead of sharing one
// as strtok does.
TEST( TypedStreamTest, TokenizersOfDistinctStreamsAreIndependent )
{
  const TypedStream first, second;
  std::string a = "a1 a2", b = "b1 b2";
  EXPECT_STREQ( "a1", first.StringSplit( &a[0] ) );
  EXPECT_STREQ( "b1", second.StringSplit( &b[0] ) );
  EXPECT_STREQ( "a2", first.StringSplit( nullptr ) );
  EXPECT_STREQ( "b2", second.StringSplit( nullptr ) );
  EXPECT_EQ( nullptr, first.StringSplit( nullptr ) );
}
