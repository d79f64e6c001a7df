// Landmark: a named 3D point (millimetres).

#pragma once

#include "numerics/FixedVector.h"

#include <string>

namespace vexa
{

// Name and location are fixed at construction with no setters; a landmark changes only by
// assigning a whole new one.
class Landmark
{
public:
  using SpaceVectorType = FixedVector<3, double>;

  Landmark( const std::string& name, const SpaceVectorType& location )
    : m_Name( name ),
      m_Location( location )
  {
  }

  const std::string& GetName() const { return m_Name; }
  const SpaceVectorType& GetLocation() const { return m_Location; }

private:
  std::string m_Name;
  SpaceVectorType m_Location;
};

} // namespace vexa
