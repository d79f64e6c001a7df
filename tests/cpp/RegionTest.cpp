/*
 * Region is half-open: its size is the product over axes of (to - from), and an axis where to
 * equals from leaves it empty.
 */
#include "numerics/Region.h"

#include <gtest/gtest.h>

using Index3 = vexa::FixedVector<3, long long>;
using IndexRegion = vexa::Region<3, long long>;

namespace
{

Index3
I( const long long x, const long long y, const long long z )
{
  const long long values[] = { x, y, z };
  return Index3( values );
}

} // namespace

TEST( Region, HalfOpenIndexCount )
{
  const IndexRegion whole( I( 0, 0, 0 ), I( 4, 5, 6 ) );
  // 4 * 5 * 6 = 120.
  EXPECT_EQ( 120, whole.Size() );

  IndexRegion slice = whole;
  slice.From()[2] = 3;
  slice.To()[2] = 4;
  // z spans only 3..4: 4 * 5 * 1 = 20.
  EXPECT_EQ( 20, slice.Size() );

  IndexRegion empty = whole;
  empty.To()[1] = 0;
  EXPECT_TRUE( empty.IsEmpty() );
  EXPECT_EQ( 0, empty.Size() );
}
