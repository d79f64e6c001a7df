// LandmarkPair: a named point (the source location) together with its corresponding target
// location, both in millimetres.
//
// Text form: the three source coordinates, each followed by " ", then "\t", the three target
// coordinates, each followed by " ", then "\t", the name and an end of line. Numbers use the
// stream's current format. Reading takes six numbers and then the name as one whitespace-delimited
// word, so a name with blanks comes back only up to its first blank.

#pragma once

#include "image/Landmark.h"

#include <iosfwd>
#include <string>

namespace vexa
{

class LandmarkPair : public Landmark
{
public:
  LandmarkPair( const std::string& name, const SpaceVectorType& location, const SpaceVectorType& targetLocation )
    : Landmark( name, location ),
      m_TargetLocation( targetLocation )
  {
  }

  const SpaceVectorType& GetTargetLocation() const { return m_TargetLocation; }

private:
  SpaceVectorType m_TargetLocation;
};

std::ostream& operator<<( std::ostream& stream, const LandmarkPair& pair );

// A failed read leaves the pair unchanged (the stream reports the failure).
std::istream& operator>>( std::istream& stream, LandmarkPair& pair );

} // namespace vexa
