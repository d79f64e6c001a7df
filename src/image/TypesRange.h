// vexa::Types::Range<T>: a closed value range [LowerBound, UpperBound].
//
// A plain value type; nothing checks that the lower bound is not above the
// upper one (an empty data set reports the range (0, 0)).

#pragma once

namespace vexa
{

namespace Types
{

template<class T>
class Range
{
public:
  Range() = default;

  Range( const T lowerBound, const T upperBound )
    : m_LowerBound( lowerBound ),
      m_UpperBound( upperBound )
  {
  }

  // Converts the bounds of a range of another value type.
  template<class T2>
  explicit Range( const Range<T2>& other )
    : m_LowerBound( static_cast<T>( other.m_LowerBound ) ),
      m_UpperBound( static_cast<T>( other.m_UpperBound ) )
  {
  }

  T Width() const { return this->m_UpperBound - this->m_LowerBound; }

  T m_LowerBound = 0;
  T m_UpperBound = 0;
};

} // namespace Types

} // namespace vexa
