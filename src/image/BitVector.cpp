/*
 * Stores flags packed eight per byte in a calloc'ed buffer that the vector owns and frees. Single
 * bits are reached through a byte index (bit >> 3) and a mask (1 << (bit & 7)). Whole-vector
 * operations act on all m_Size bytes at once.
 */
#include "image/BitVector.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vexa
{

namespace
{

size_t
BytesForBits( const size_t bits )
{
  // Rounds up to whole bytes: 9 bits need 2 bytes, and 0 bits need 0.
  return ( bits + 7 ) / 8;
}

unsigned char*
AllocateBytes( const size_t size )
{
  // calloc of zero bytes may return null; one byte keeps the buffer valid for an empty vector.
  void* const bytes = calloc( size ? size : 1, 1 );
  // Failure is reported as std::bad_alloc rather than by returning null, so a constructed vector
  // always has a buffer.
  if ( !bytes )
    throw std::bad_alloc();
  return static_cast<unsigned char*>( bytes );
}

} // namespace

BitVector::BitVector( const size_t bits, const bool initial )
  : m_BitSet( AllocateBytes( BytesForBits( bits ) ) ),
    m_Size( BytesForBits( bits ) )
{
  if ( initial )
    this->Set();
}

BitVector::BitVector( const size_t bits, unsigned char* const bitset )
  : m_BitSet( bitset ),
    m_Size( BytesForBits( bits ) )
{
}

BitVector::~BitVector()
{
  free( m_BitSet );
}

BitVector*
BitVector::Clone() const
{
  unsigned char* const bytes = AllocateBytes( m_Size );
  memcpy( bytes, m_BitSet, m_Size );
  // 8 * m_Size gives the same byte count back, so the copy may report more bits than the original
  // was built with.
  return new BitVector( 8 * m_Size, bytes );
}

void
BitVector::Set()
{
  this->Reset( true );
}

void
BitVector::Set( const size_t bit, const bool value )
{
  if ( value )
    m_BitSet[bit >> 3] |= static_cast<unsigned char>( 1 << ( bit & 7 ) );
  else
    this->Reset( bit );
}

void
BitVector::Reset( const bool value )
{
  // Whole bytes are written, so the unused high bits of the last byte are set too.
  memset( m_BitSet, value ? 0xFF : 0, m_Size );
}

void
BitVector::Reset( const size_t bit )
{
  m_BitSet[bit >> 3] &= static_cast<unsigned char>( ~( 1 << ( bit & 7 ) ) );
}

void
BitVector::Flip()
{
  for ( size_t i = 0; i < m_Size; ++i )
    m_BitSet[i] = static_cast<unsigned char>( ~m_BitSet[i] );
}

void
BitVector::Flip( const size_t bit )
{
  m_BitSet[bit >> 3] ^= static_cast<unsigned char>( 1 << ( bit & 7 ) );
}

} // namespace vexa
