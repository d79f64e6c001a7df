// vexa::Matrix3x3<T>: a 3x3 matrix (T = double or float) with 2D homogeneous
// composition, determinant, closed-form inverse and closed-form symmetric
// eigenvalues.
//
// Adds no data to FixedSquareMatrix<3,T>. As a 2D homogeneous matrix it maps
// row vectors, translation in row 2. The 2D parameter array of Compose and
// Decompose has 8 entries: translation x, y; rotation angle in degrees;
// scales x, y; shear; centre x, y. Rotation, scale and shear act about the
// centre; the translation moves the centre. Trigonometry is done in double
// precision for both element types.

#pragma once

#include "numerics/FixedSquareMatrix.h"

namespace vexa
{

template<typename T>
class Matrix3x3 : public FixedSquareMatrix<3, T>
{
public:
  using Superclass = FixedSquareMatrix<3, T>;

  // Elements uninitialised.
  Matrix3x3() = default;

  // Copies 9 values row-major; a null pointer leaves the elements uninitialised.
  explicit Matrix3x3( const T* const values );

  Matrix3x3( const Superclass& other )
    : Superclass( other )
  {
  }

  // Builds the 2D transformation of the 8 parameters; returns this matrix.
  Matrix3x3& Compose( const T params[8] );

  // Recovers translation, angle, scales and (given a centre) the centre; the
  // shear entry is left as the caller set it, so only shear-free matrices are
  // reversed exactly. Throws SingularMatrixException when a row of the upper
  // 2x2 block is shorter than T's machine epsilon (entries already written
  // stay written).
  bool Decompose( T params[8], const T* const center = nullptr ) const;

  // Rule of Sarrus, in the precision of T.
  T Determinant() const;

  // The inverse in closed form (the adjugate over the determinant), for loops
  // that invert a matrix per point: no elimination, nothing thrown. False,
  // with inverse unusable, when the matrix counts as singular: its
  // determinant is not finite, or its smallest singular value is negligible
  // next to its largest as GetInverse judges pivots (the determinant at most
  // SingularTolerance times the largest entry times the largest cofactor).
  bool GetClosedFormInverse( Matrix3x3& inverse ) const;

  // Eigenvalues of a symmetric matrix (only the upper triangle is read),
  // ascending.
  void ComputeEigenvalues( T ( &lambda )[3] ) const;
};

} // namespace vexa
