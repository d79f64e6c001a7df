// Small builders shared by the image tests: grid indices and the values of a
// typed array as a vector (points: support/TestPoints.h).

#pragma once

#include "image/TypedArray.h"
#include "numerics/FixedVector.h"

#include <vector>

namespace vexa
{
namespace test
{

inline FixedVector<3, long long>
Index( const long long x, const long long y, const long long z )
{
  const long long values[3] = { x, y, z };
  return FixedVector<3, long long>( values );
}

// Every element as a double, padding as substitute.
inline std::vector<double>
Values( const TypedArray& array, const double substitute = -1 )
{
  std::vector<double> values( array.GetDataSize() );
  for ( size_t i = 0; i < values.size(); ++i )
    values[i] = array.ValueAt( i, substitute );
  return values;
}

} // namespace test
} // namespace vexa
