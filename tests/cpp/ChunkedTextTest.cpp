/*
 * Tests ChunkedText, a buffer filled through a read function. Ensure gathers at least n bytes,
 * Data, DataEnd and Available expose them, and Advance consumes them. Going over the byte limit
 * throws the limit's message, and so does a failing read.
 */
#include "io/files/ChunkedText.h"

#include "system/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using vexa::ChunkedText;

namespace
{

// A read function that hands out text at most `piece` bytes at a time.
ChunkedText::ReadFunction
Pieces( const std::string& text, const size_t piece )
{
  // The lambda keeps its own copy of the text and a running position. Each call copies min(size,
  // piece, remaining), so it returns 0 once the text is used up.
  return [text, piece, position = size_t( 0 )]( char* buffer, const size_t size ) mutable
  {
    const size_t n = std::min( { size, piece, text.size() - position } );
    std::memcpy( buffer, text.data() + position, n );
    position += n;
    return static_cast<long>( n );
  };
}

ChunkedText::Limits
Limits( const size_t bufferBytes, const uint64_t maxBytes )
{
  // The fields are brace-initialised in the order Limits declares them: buffer bytes, maximum
  // total bytes, 1 << 20, then the two exception texts the second test checks.
  return { bufferBytes, maxBytes, 1 << 20, "too large", "cannot be decoded" };
}

} // namespace

TEST( ChunkedText, EnsureGathersBytesAcrossPiecesAndTheWholeTextPassesOnce )
{
  const std::string text = "0123456789abcdefghij";
  for ( const size_t piece : { 1, 3, 7, 20 } )
  {
    ChunkedText chunked( Pieces( text, piece ), Limits( 8, 1000 ) );
    std::string seen;
    // With piece 1, Ensure(4) must call the read function several times. Consuming only 2 of the 4
    // bytes means Ensure has to keep the unread bytes for the next round.
    while ( chunked.Ensure( 4 ) )
    {
      seen.append( chunked.Data(), 2 );
      chunked.Advance( 2 );
    }
    // Fewer than 4 bytes are left at the end.
    seen.append( chunked.Data(), chunked.DataEnd() );
    chunked.Advance( chunked.Available() );
    EXPECT_EQ( text, seen ) << piece;
    EXPECT_FALSE( chunked.Ensure( 1 ) );
  }
}

TEST( ChunkedText, TooMuchTextAndUndecodableDataThrowTheirMessages )
{
  ChunkedText large( Pieces( std::string( 100, 'x' ), 10 ), Limits( 16, 50 ) );
  try
  {
    // 100 bytes against a maximum of 50 must throw "too large" before the loop ends.
    while ( large.Ensure( 1 ) )
      large.Advance( large.Available() );
    ADD_FAILURE() << "no exception";
  }
  catch ( const vexa::Exception& ex )
  {
    EXPECT_STREQ( "too large", ex.what() );
  }

  // A negative return from the read function is the failure case; it reports the undecodable-data
  // message.
  ChunkedText broken( []( char*, size_t ) { return -1L; }, Limits( 16, 50 ) );
  try
  {
    broken.Ensure( 1 );
    ADD_FAILURE() << "no exception";
  }
  catch ( const vexa::Exception& ex )
  {
    EXPECT_STREQ( "cannot be decoded", ex.what() );
  }
}
