// Transformations that several tests and benchmarks build from plain
// numbers, and the finite-difference Jacobian that tests compare analytic
// Jacobians with. Needs no test framework, so benchmarks include it too.

#pragma once

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/Xform.h"
#include "numerics/Matrix3x3.h"
#include "numerics/Vector.h"

#include <cmath>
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

// The same, held by a shared pointer as chains hold transformations.
inline AffineXform::SmartPtr
MakeSharedAffine( const std::vector<double>& parameters )
{
  return AffineXform::SmartPtr( new AffineXform( MakeAffine( parameters ) ) );
}

// Degree 4 with every coefficient set about center: parameter i is
// 0.3 sin(1.7 i + 0.4) divided by range to the degree of its monomial, small
// enough for the transformation to stay invertible on [-range, range]³.
inline PolynomialXform
MakeQuartic( const Xform::SpaceVectorType& center, const double range )
{
  PolynomialXform xform( 4 );
  xform.SetCenter( center );
  for ( size_t i = 0; i < xform.ParamVectorDim(); ++i )
  {
    const size_t monomial = i / 3;
    const int degree = monomial == 0 ? 0 : monomial < 4 ? 1 : monomial < 10 ? 2 : monomial < 20 ? 3 : 4;
    xform.SetParameter( i, 0.3 * std::sin( 1.7 * i + 0.4 ) / std::pow( range, degree ) );
  }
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
