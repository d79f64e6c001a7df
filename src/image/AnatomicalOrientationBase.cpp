/*
 * Gives each orientation letter its opposite and picks, from a null-terminated list of
 * three-letter codes, the one closest to a desired code. OppositeDirection drives both tasks,
 * since OnSameAxis compares against it.
 */
#include "image/AnatomicalOrientationBase.h"

#include <cctype>

namespace vexa
{

const char* const AnatomicalOrientationBase::ORIENTATION_STANDARD = "RAS";
const char* const AnatomicalOrientationBase::SPACE_VEXA = "RAS";
const char* const AnatomicalOrientationBase::SPACE_ITK = "LPS";

char
AnatomicalOrientationBase::OppositeDirection( const char direction )
{
  switch ( direction )
  {
    case 'R':
      return 'L';
    case 'L':
      return 'R';
    case 'A':
      return 'P';
    case 'P':
      return 'A';
    case 'S':
      return 'I';
    case 'I':
      return 'S';
    default:
      return static_cast<char>( tolower( static_cast<unsigned char>( direction ) ) );
  }
}

const char*
AnatomicalOrientationBase::GetClosestOrientation( const char* desired, const char* const* candidates )
{
  const char* closest = nullptr;
  // 100 is above the largest possible penalty of 12 (three axes at 4 each), so the first candidate
  // is always accepted. The strict < below keeps the earliest of equal candidates.
  int smallestPenalty = 100;
  for ( ; *candidates; ++candidates )
  {
    int penalty = 0;
    for ( int axis = 0; axis < 3; ++axis )
    {
      if ( desired[axis] == ( *candidates )[axis] )
        continue;
      // For example, desired RAS against LPS scores 1 + 1 + 0 = 2, and against RSA scores 0 + 4 +
      // 4 = 8, so LPS wins.
      penalty += OnSameAxis( desired[axis], ( *candidates )[axis] ) ? 1 : 4;
    }
    if ( penalty < smallestPenalty )
    {
      smallestPenalty = penalty;
      closest = *candidates;
    }
  }
  return closest;
}

} // namespace vexa
