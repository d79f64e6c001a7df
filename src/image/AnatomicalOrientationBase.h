// vexa::AnatomicalOrientationBase: three-letter anatomical orientation codes
// and the letter logic shared by images and coordinate spaces.
//
// A code names, for each of three axes, the direction in which the axis
// increases: R (right) / L (left), A (anterior) / P (posterior), S (superior)
// / I (inferior). Codes are three upper-case letters naming three different
// axes; any other letter has no opposite.

#pragma once

namespace vexa
{

class AnatomicalOrientationBase
{
public:
  // Default orientation of voxel axes.
  static const char* const ORIENTATION_STANDARD;

  // The toolkit's physical coordinate space.
  static const char* const SPACE_VEXA;

  // The physical space of ITK files.
  static const char* const SPACE_ITK;

  // The opposite letter (R <-> L, A <-> P, S <-> I); any other upper-case letter gives its lower-case form.
  static char OppositeDirection( const char direction );

  // True exactly when b is the opposite letter of a.
  static bool OnSameAxis( const char a, const char b ) { return OppositeDirection( a ) == b; }

  // The candidate (from a null-terminated list) closest to desired: penalty
  // 0 per same letter, 1 per opposite letter, 4 otherwise; the first of
  // equal candidates wins; null for an empty list.
  static const char* GetClosestOrientation( const char* desired, const char* const* candidates );
};

} // namespace vexa
