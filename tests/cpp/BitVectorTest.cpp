/*
 * Tests the bit vector's byte layout: bit i lives in byte i / 8 at mask 1 << (i % 8), and
 * whole-vector operations act on every byte, including padding bits past the last index. Cloning
 * copies the bytes, and a caller's malloc'd buffer can be handed over to the vector.
 */
#include "image/BitVector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using vexa::BitVector;

// Ten bits need two bytes, and the initial value fills both completely.
TEST( BitVector, InitialStateFillsWholeBytes )
{
  const BitVector clear( 10, false );
  EXPECT_EQ( 0, clear.GetBitVector()[0] );
  EXPECT_EQ( 0, clear.GetBitVector()[1] );

  const BitVector set( 10, true );
  EXPECT_EQ( 0xFF, set.GetBitVector()[0] );
  EXPECT_EQ( 0xFF, set.GetBitVector()[1] ); // including the six bits beyond bit 9
  EXPECT_EQ( 1, set[9] );
}

TEST( BitVector, SingleBitsAreLeastSignificantFirst )
{
  BitVector bits( 10, false );
  bits.Set( size_t( 9 ), true );
  // Bit 9 is byte 1, mask 1 << 1 = 0x02.
  EXPECT_EQ( 0x02, bits.GetBitVector()[1] );
  EXPECT_EQ( 1, bits[9] );
  EXPECT_EQ( 0, bits[8] );

  bits.Flip( size_t( 0 ) );
  EXPECT_EQ( 0x01, bits.GetBitVector()[0] );
  bits.Flip( size_t( 0 ) );
  EXPECT_EQ( 0x00, bits.GetBitVector()[0] );

  bits.Set( size_t( 3 ), true );
  bits.Set( size_t( 3 ), false );
  EXPECT_EQ( 0, bits[3] );
  bits.Set( size_t( 4 ), true );
  bits.Reset( size_t( 4 ) );
  EXPECT_EQ( 0, bits[4] );
}

TEST( BitVector, WholeVectorOperations )
{
  BitVector bits( 12, false );
  bits.Set( size_t( 2 ), true );
  bits.Flip();
  // Flip inverts whole bytes: everything except bit 2 gives 0xFB, and the padding in byte 1
  // becomes set.
  EXPECT_EQ( 0xFB, bits.GetBitVector()[0] );
  EXPECT_EQ( 0xFF, bits.GetBitVector()[1] );
  bits.Flip();
  EXPECT_EQ( 0x04, bits.GetBitVector()[0] );
  EXPECT_EQ( 0x00, bits.GetBitVector()[1] );

  bits.Set();
  EXPECT_EQ( 0xFF, bits.GetBitVector()[1] );
  // Reset with a value fills every byte with that value.
  bits.Reset( false );
  EXPECT_EQ( 0x00, bits.GetBitVector()[0] );
  bits.Reset( true );
  EXPECT_EQ( 0xFF, bits.GetBitVector()[0] );
}

TEST( BitVector, CloneCopiesBytesIndependently )
{
  BitVector bits( 16, false );
  bits.Set( size_t( 15 ), true );
  const std::unique_ptr<BitVector> clone( bits.Clone() );
  bits.Reset( size_t( 15 ) );
  EXPECT_EQ( 1, ( *clone )[15] );
  // Bit 15 is the top bit of byte 1, 0x80, and stays set in the clone after the original clears
  // it.
  EXPECT_EQ( 0x80, clone->GetBitVector()[1] );
}

TEST( BitVector, TakesOverACallersBuffer )
{
  unsigned char* buffer = static_cast<unsigned char*>( malloc( 1 ) );
  // 0x05 sets bits 0 and 2.
  buffer[0] = 0x05;
  const BitVector bits( 3, buffer ); // frees the buffer on destruction
  EXPECT_EQ( 1, bits[0] );
  EXPECT_EQ( 0, bits[1] );
  EXPECT_EQ( 1, bits[2] );
}
