// vexa::Region<N,T>: an axis-aligned box given by two corners.
//
// Index regions (integer T) are half-open: From() is the first included index
// and To() is one past the last on every axis, so the whole grid of
// dimensions d is [0, d) and a slice k along axis a has From()[a] = k and
// To()[a] = k + 1. Physical regions (T = double) hold the coordinates of the
// first and last included sample, both inclusive.

#pragma once

#include "numerics/FixedVector.h"

namespace vexa
{

template<size_t N, typename T>
class Region
{
public:
  using IndexType = FixedVector<N, T>;

  // Corners uninitialised.
  Region() = default;

  Region( const IndexType& from, const IndexType& to )
    : m_From( from ),
      m_To( to )
  {
  }

  IndexType& From() { return this->m_From; }
  const IndexType& From() const { return this->m_From; }

  IndexType& To() { return this->m_To; }
  const IndexType& To() const { return this->m_To; }

  // Number of indices in a half-open index region (0 if empty on any axis).
  T Size() const
  {
    T size = 1;
    for ( size_t i = 0; i < N; ++i )
    {
      if ( !( this->m_From[i] < this->m_To[i] ) )
        return 0;
      size *= this->m_To[i] - this->m_From[i];
    }
    return size;
  }

  bool IsEmpty() const { return this->Size() == 0; }

  bool operator==( const Region& other ) const { return ( this->m_From == other.m_From ) && ( this->m_To == other.m_To ); }

private:
  IndexType m_From;
  IndexType m_To;
};

} // namespace vexa
