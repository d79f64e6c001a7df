// vexa::Units::Radians: an angle in radians, passed by value.
//
// A distinct type so an angle in radians cannot be passed where the affine
// parameter vectors expect degrees.

#pragma once

namespace vexa
{

namespace Units
{

class Radians
{
public:
  explicit Radians( const double value )
    : m_Value( value )
  {
  }

  double Value() const { return this->m_Value; }

private:
  double m_Value;
};

} // namespace Units

} // namespace vexa
