// vexa::GridGeometry: the checks of a grid's placement in space that every
// kind on an oriented grid (B-splines as ITK and elastix place them,
// displacement fields) makes before it allocates or computes anything.
//
// Check throws Exception when a spacing is not positive and finite, the
// origin is not finite, or the direction matrix has a non-finite element.
// Whether the direction is singular is left to the kind, which inverts it.

#pragma once

#include "numerics/FixedVector.h"
#include "numerics/Matrix3x3.h"

namespace vexa
{

class GridGeometry
{
public:
  static void Check( const FixedVector<3, double>& origin, const FixedVector<3, double>& spacing,
                     const Matrix3x3<double>& direction );
};

} // namespace vexa
