/*
 * Rejects, by throwing Exception, a grid placement whose spacing is not positive and finite, or
 * whose origin or direction matrix holds a non-finite value.
 */
#include "base/GridGeometry.h"

#include "system/Exception.h"

#include <cmath>

namespace vexa
{

void
GridGeometry::Check( const FixedVector<3, double>& origin, const FixedVector<3, double>& spacing,
                     const Matrix3x3<double>& direction )
{
  for ( int a = 0; a < 3; ++a )
  {
    // The negated comparison also fails a NaN spacing, since every comparison with NaN is false.
    if ( !( spacing[a] > 0 ) || !std::isfinite( spacing[a] ) )
      throw Exception( "the grid spacing must be positive and finite" );
    if ( !std::isfinite( origin[a] ) )
      throw Exception( "the grid origin must be finite" );
    for ( int b = 0; b < 3; ++b )
      if ( !std::isfinite( direction[a][b] ) )
        throw Exception( "the grid direction matrix must be finite" );
  }
}

} // namespace vexa
