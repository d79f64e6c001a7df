// BitVector: a packed array of flags, one bit each.
//
// Contract: bit n lives in byte n/8 at bit position n mod 8 (least significant bit first). The
// buffer holds (bits + 7)/8 bytes from malloc/calloc and is released with free. Whole-vector
// operations work on whole bytes, so the unused high bits of the last byte follow them.
// Single-bit indexes are not range-checked.

#pragma once

#include "system/SmartPointer.h"

#include <cstddef>

namespace vexa
{

class BitVector
{
public:
  using Self = BitVector;
  using SmartPtr = SmartPointer<Self>;

  // `bits` flags, all set when `initial` is true, else all clear.
  BitVector( const size_t bits, const bool initial = false );

  // Takes over `bitset`, a malloc'ed buffer of (bits + 7)/8 bytes; the destructor frees it.
  BitVector( const size_t bits, unsigned char* const bitset );

  BitVector( const BitVector& ) = delete;
  BitVector& operator=( const BitVector& ) = delete;

  ~BitVector();

  // A new vector with a byte copy of this one's buffer, owned by the caller.
  BitVector* Clone() const;

  // Set every flag.
  void Set();

  void Set( const size_t bit, const bool value );

  // Set (value true) or clear every flag.
  void Reset( const bool value );

  // Clear one flag.
  void Reset( const size_t bit );

  // Invert every flag.
  void Flip();

  void Flip( const size_t bit );

  // The flag as 0 or 1.
  unsigned char operator[]( const size_t bit ) const { return ( m_BitSet[bit >> 3] >> ( bit & 7 ) ) & 1; }

  // The packed bytes.
  const unsigned char* GetBitVector() const { return m_BitSet; }

private:
  unsigned char* m_BitSet;
  size_t m_Size;
};

} // namespace vexa
