#pragma once

// Transformations that several tests build from plain numbers, and the
// finite-difference Jacobian that tests compare analytic Jacobians with.

#include "base/AffineXform.h"
#include "base/Xform.h"
#include "numerics/Matrix3x3.h"
#include "numerics/Vector.h"

#include <vector>

namespace vexa
{
namespace test
{

// The 15 affine parameters in their stored order: translation, rotation
// angles (degrees), scales, shears, centre. Fewer than 15 values throw.
inline Vector<double>
MakeAffineParameters( const std::vector<double>& values )
{
  Vector<double> parameters( 15 );
  for ( size_t i = 0; i < 15; ++i )
    parameters[i] = values.at( i );
  return parameters;
}

inline AffineXform
MakeAffine( const std::vector<double>& parameters )
{
  AffineXform xform;
  xform.SetParamVector( MakeAffineParameters( parameters ) );
  return xform;
}

// Central differences of Apply with step h, in the J[input][output]
// arrangement of Xform::GetJacobian.
inline Matrix3x3<double>
NumericJacobian( const Xform& xform, const Xform::SpaceVectorType& v, const double h )
{
  Matrix3x3<double> jacobian;
  for ( int a = 0; a < 3; ++a )
    {
    Xform::SpaceVectorType lo( v ), hi( v );
    lo[a] -= h;
    hi[a] += h;
    const Xform::SpaceVectorType d = ( xform.Apply( hi ) - xform.Apply( lo ) ) / ( 2 * h );
    for ( int c = 0; c < 3; ++c )
      jacobian[a][c] = d[c];
    }
  return jacobian;
}

} // namespace test
} // namespace vexa
