// vexa::CompatibilityMatrix4x4<T>: the matrix of affine parameters written
// under the older composition rule, so that they can be decomposed into the
// current ones.
//
// The 15 parameters have the layout and units of Matrix4x4::Compose, but the
// shears act after the rotation: the linear block is
// diag(scales) * R * H(1,2) * H(0,2) * H(0,1), each H the identity with the
// shear 11, 10 and 9 respectively at that position, R the rotation block of
// Compose. Scale, rotation and shear act about the centre, and the
// translation moves the centre, as in Compose. With zero shears the two
// rules give the same matrix. Adds no data to Matrix4x4<T>. Instantiated for
// double.

#pragma once

#include "numerics/Matrix4x4.h"
#include "numerics/Vector.h"

namespace vexa
{

template<class T>
class CompatibilityMatrix4x4 : public Matrix4x4<T>
{
public:
  using Superclass = Matrix4x4<T>;

  // Throws Exception for a vector of fewer than 15 parameters.
  explicit CompatibilityMatrix4x4( const Vector<T>& params, const bool logScale = false );
};

} // namespace vexa
