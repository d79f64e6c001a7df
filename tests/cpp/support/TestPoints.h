// Small helpers for tests that work with 3D points and control-point grid
// dimensions.

#pragma once

#include "numerics/FixedVector.h"

#include <gtest/gtest.h>

namespace vexa
{
namespace test
{

typedef FixedVector<3, double> Point3;
typedef FixedVector<3, int> Dims3;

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

} // namespace test
} // namespace vexa
