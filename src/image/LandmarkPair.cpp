/*
 * Writes and reads landmark pairs as one text line: source coordinates, target coordinates, then
 * the name, separated by tabs.
 */
#include "image/LandmarkPair.h"

#include <istream>
#include <ostream>

namespace vexa
{

std::ostream&
operator<<( std::ostream& stream, const LandmarkPair& pair )
{
  for ( int i = 0; i < 3; ++i )
    stream << pair.GetLocation()[i] << " ";
  stream << "\t";
  for ( int i = 0; i < 3; ++i )
    stream << pair.GetTargetLocation()[i] << " ";
  stream << "\t" << pair.GetName() << std::endl;
  return stream;
}

std::istream&
operator>>( std::istream& stream, LandmarkPair& pair )
{
  LandmarkPair::SpaceVectorType location, target;
  std::string name;
  stream >> location[0] >> location[1] >> location[2] >> target[0] >> target[1] >> target[2] >> name;
  // All seven fields go into locals first, so the pair is replaced only after every extraction
  // succeeded.
  if ( stream )
    pair = LandmarkPair( name, location, target );
  return stream;
}

} // namespace vexa
