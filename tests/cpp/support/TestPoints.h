// Small helpers for tests that work with 3D points and control-point grid
// dimensions.

#pragma once

#include "numerics/FixedVector.h"
#include "numerics/Matrix3x3.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vexa
{
namespace test
{

using Point3 = FixedVector<3, double>;
using Dims3 = FixedVector<3, int>;

inline Point3
MakePoint( const double x, const double y, const double z )
{
  const double values[] = { x, y, z };
  return Point3( values );
}

inline Dims3
MakeDims( const int x, const int y, const int z )
{
  const int values[] = { x, y, z };
  return Dims3( values );
}

// Every coordinate within tolerance; failures name the coordinate.
inline void
ExpectPointNear( const Point3& expected, const Point3& actual, const double tolerance )
{
  for ( int i = 0; i < 3; ++i )
    EXPECT_NEAR( expected[i], actual[i], tolerance ) << "coordinate " << i;
}

// A grid placed as registration tools place theirs: rotated about z by 30
// degrees and flipped in y (a reflection), origin off the coordinate grid,
// anisotropic spacing.
struct ObliqueGrid
{
  Dims3 dims = MakeDims( 6, 5, 7 );
  Point3 origin = MakePoint( -12.25, 7.5, 3.125 );
  Point3 spacing = MakePoint( 4.0, 5.5, 3.0 );
  Matrix3x3<double> direction;

  ObliqueGrid()
  {
    const double c = std::cos( M_PI / 6 ), s = std::sin( M_PI / 6 );
    const double values[9] = { c, s, 0, s, -c, 0, 0, 0, 1 };
    direction = Matrix3x3<double>( values );
  }
};

} // namespace test
} // namespace vexa
