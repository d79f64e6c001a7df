// vexa::Matrix4x4<T>: the homogeneous matrix of a 3D affine transformation.
//
// Row vectors: a point v maps to v*M; the upper-left 3x3 block is the linear
// part, row 3 (columns 0-2) the translation, and column 3 is (0, 0, 0, 1) for
// affine matrices. A*B applies A first. Adds no data to
// FixedSquareMatrix<4,T>. Instantiated for double.
//
// Compose and Decompose convert between the matrix and the 15 affine
// parameters:
//   0-2    translation x, y, z (millimetres)
//   3-5    rotation angles about x, y, z (degrees)
//   6-8    scales x, y, z (their natural logarithms when logScale is set)
//   9-11   shears: 9 adds a multiple of y to x, 10 of z to x, 11 of z to y
//   12-14  centre of scaling, shearing and rotation (millimetres)
// A point v becomes ((v - c) * S) * R + c + t: scale and shear about the
// centre c, rotate about it, then translate by t. S is lower triangular:
// diagonal the scales, S[1][0] = shear 9, S[2][0] = shear 10, S[2][1] =
// shear 11. R = RotateX(-alpha) * RotateY(beta) * RotateZ(gamma), x first:
// alpha = 90 turns y into z, beta = 90 turns x into -z, gamma = 90 turns x
// into -y.
//
// Decompose inverts Compose for any non-singular linear block, with beta in
// [-90, 90] degrees; a reflection comes out as a negative x scale (which has
// no logarithm: NaN under logScale). It throws SingularMatrixException when
// the linear block has determinant zero or a scale, the diagonal of the QR
// factor of the linear block, is below 2^-52.

#pragma once

#include "numerics/FixedSquareMatrix.h"
#include "numerics/Matrix3x3.h"
#include "numerics/Units.h"

#include <cmath>

namespace vexa
{

template<class T>
class Matrix4x4 : public FixedSquareMatrix<4, T>
{
public:
  using Superclass = FixedSquareMatrix<4, T>;

  // Elements uninitialised.
  Matrix4x4() = default;

  // Copies 16 values row-major; a null pointer leaves the elements
  // uninitialised.
  explicit Matrix4x4( const T* const values );

  // Not explicit: products and inverses come back as the base type, and this
  // type adds no data to it.
  Matrix4x4( const Superclass& other )
    : Superclass( other )
  {
  }

  // The linear block from a 3x3 matrix, no translation.
  explicit Matrix4x4( const Matrix3x3<T>& linear );

  Matrix3x3<T> GetTopLeft3x3() const;

  // Overwrites the whole matrix with the transformation of the 15 parameters;
  // returns this matrix. Never fails.
  Matrix4x4& Compose( const T params[15], const bool logScale = false );

  // Fills the 15 parameters so that Compose (with the same logScale)
  // reproduces this matrix; returns true. With a centre the translation
  // refers to it and params[12-14] receive it; center may be params + 12,
  // which leaves those entries as they are. Without a centre, params[12-14]
  // are 0. Throws SingularMatrixException for a singular linear block (the
  // entries written until then stay written).
  bool Decompose( T params[15], const T* const center = nullptr, const bool logScale = false ) const;

  // Pure rotations about the x, y and z axes through the origin.
  static Matrix4x4 RotateX( const Units::Radians angle );
  static Matrix4x4 RotateY( const Units::Radians angle );
  static Matrix4x4 RotateZ( const Units::Radians angle );

protected:
  // The rotation block of the angles params[3-5] (degrees).
  static Matrix3x3<T> RotationBlock( const T params[15] );

  // The scale of the axis (0-2), params[6 + axis] or its exp() under logScale.
  static T ScaleFactor( const T params[15], const int axis, const bool logScale )
  {
    return logScale ? exp( params[6 + axis] ) : params[6 + axis];
  }

  // Sets the linear block, column 3 to (0, 0, 0, 1), and the translation
  // row so that the linear part acts about the centre params[12-14] and the
  // centre moves by params[0-2].
  void SetLinearAboutCenter( const Matrix3x3<T>& linear, const T params[15] );

private:
  // The identity with the 2D rotation by angle in the plane of axes a < b.
  static Matrix4x4 PlaneRotation( const int a, const int b, const Units::Radians angle );
};

} // namespace vexa
