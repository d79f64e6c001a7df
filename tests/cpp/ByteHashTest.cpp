/*
 * Tests ByteHash, a 64-bit FNV-1a digest, against expected hex strings. Hashing bytes in several
 * pieces, or a file through OfFile, must give the same value as one Add over the whole buffer. A
 * gzip file is hashed as its compressed bytes, and a missing file makes OfFile return false.
 */
#include "io/files/ByteHash.h"

#include "support/ScratchDirectory.h"

#include <string>

using vexa::ByteHash;

namespace
{

class ByteHashTest : public vexa_test::ScratchDirectoryTest
{
};

// Hashes a string with a single Add call; the piecewise and file results are compared with this.
std::string
HexOf( const std::string& bytes )
{
  ByteHash hash;
  hash.Add( bytes.data(), bytes.size() );
  return hash.Hex();
}

} // namespace

TEST_F( ByteHashTest, GivesThePublishedFnv1a64Values )
{
  const struct
  {
    const char* bytes;
    const char* hex;
  } cases[] = { { "", "cbf29ce484222325" }, { "a", "af63dc4c8601ec8c" }, { "foobar", "85944171f73967e8" } };
  for ( const auto& row : cases )
    EXPECT_EQ( row.hex, HexOf( row.bytes ) ) << row.bytes;
}

TEST_F( ByteHashTest, HashesAFileAsStoredAndTheSameBytesInAnyPieces )
{
  std::string content( 200000, '\0' );
  for ( size_t i = 0; i < content.size(); ++i )
    content[i] = static_cast<char>( ( i * 7919 ) >> 3 );
  ByteHash pieces;
  pieces.Add( content.data(), 3 );
  // A zero-length Add between two pieces must leave the running state unchanged.
  pieces.Add( content.data() + 3, 0 );
  pieces.Add( content.data() + 3, content.size() - 3 );
  EXPECT_EQ( HexOf( content ), pieces.Hex() );

  ByteHash file;
  ASSERT_TRUE( ByteHash::OfFile( this->WritePlain( "data", content ), file ) );
  EXPECT_EQ( pieces.Value(), file.Value() );
  // A compressed file is hashed as its compressed bytes.
  ByteHash compressed;
  ASSERT_TRUE( ByteHash::OfFile( this->WriteGzip( "data.gz", content ), compressed ) );
  EXPECT_NE( file.Value(), compressed.Value() );

  // Flipping one bit in the middle of 200000 bytes must change the digest.
  content[100000] ^= 1;
  EXPECT_NE( pieces.Hex(), HexOf( content ) );
  ByteHash missing;
  EXPECT_FALSE( ByteHash::OfFile( this->PathOf( "missing" ), missing ) );
}
