// vexa::PolynomialXform: a 3D transformation that adds a polynomial of degree
// 0 to 4 in the coordinates relative to a centre: u = v + P(v - centre).
//
// Contract and conventions:
// - Parameter layout: 3 coefficients per monomial, monomials in the order of
//   Polynomial<4,double> (1; x, y, z; x², xy, ...); parameter 3i + k is the
//   coefficient of monomial i in output coordinate k (0, 1, 2 = x, y, z).
//   The coefficients of monomial 0 are a translation, those of x, y, z add a
//   linear part, so all-zero parameters are the identity.
// - Jacobians are J[input][output] (row vectors, as for the affine
//   transformation): element [r][k] is the derivative of output k with
//   respect to input r.
// - The global affine part is v ↦ (v - centre)·L + centre + coef[0] with L
//   the identity plus the linear coefficients; it gives the global scaling
//   and the start point of the numeric inverse.
// - Copies (copy construction, assignment, CloneVirtual) own their
//   parameters: each has its own copy of the source's parameter vector, so a
//   change made through one copy is not seen by another.
// - Degrees above 4 raise PolynomialHelper::DegreeUnsupported.
// - The inverse of the global affine part (the start of every numeric
//   inverse) is formed at every parameter change, which only this object's
//   own operations can make, so it is always current; const operations never
//   write, and may run concurrently. When that part is singular the
//   transformation cannot be applied inversely: PrepareInverse throws
//   Xform::NoInverse, so a chain fails once, when it is built.

#pragma once

#include "base/Xform.h"
#include "numerics/Matrix3x3.h"
#include "numerics/Matrix4x4.h"

#include <cstddef>

namespace vexa
{

class PolynomialXform : public Xform
{
public:
  using Self = PolynomialXform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;

  // The identity as a polynomial of the given degree, centred at the
  // origin; throws PolynomialHelper::DegreeUnsupported above degree 4.
  explicit PolynomialXform( const unsigned char degree = 0 );

  PolynomialXform( const PolynomialXform& other );

  PolynomialXform& operator=( const PolynomialXform& other );

  unsigned char Degree() const { return this->m_Degree; }

  size_t NumberOfMonomials() const { return this->m_NumberOfMonomials; }

  const SpaceVectorType& Center() const { return this->m_Center; }

  void SetCenter( const SpaceVectorType& center );

  void SetParamVector( Vector<double>& v ) override;

  void SetParamVector( const Vector<double>& v ) override;

  void CopyParamVector( const Xform* other ) override;

  void SetParameter( const size_t idx, const double value ) override;

  // Determinant of the linear part.
  double GetGlobalScaling() const override;

  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  // Numeric inverse started at the inverse of the global affine part.
  // Throws FixedSquareMatrix<4,double>::SingularMatrixException when that
  // part is singular.
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy = 0.01 ) const override;

  // Throws Xform::NoInverse when the global affine part is singular.
  void PrepareInverse() const override;

  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;

  double GetJacobianDeterminant( const SpaceVectorType& v ) const override;

  Self* CloneVirtual() const override { return new Self( *this ); }

  // Its "polynomial_xform" section.
  bool WriteSection( XformSectionWriter& writer ) const override;

  // GetGlobalAffineMatrix as an affine transformation.
  Xform::SmartConstPtr MakeAffinePart() const override;

  Description Describe( const bool determinants ) const override;

  // The identity plus the coefficients of x, y and z.
  Matrix3x3<double> GetLinearMatrix() const;

  // The affine part as a homogeneous matrix: linear block from
  // GetLinearMatrix, acting about the centre, plus the constant coefficients.
  Matrix4x4<double> GetGlobalAffineMatrix() const;

private:
  // Replace the parameter vector taken from a source by a copy of it.
  void OwnParameters();

  // Recompute the inverse of the global affine part after a change.
  void UpdateGlobalAffineInverse();

  unsigned char m_Degree;
  SpaceVectorType m_Center;
  size_t m_NumberOfMonomials;

  // The inverse of the global affine part, and whether that part is
  // singular (then the inverse is unset).
  Matrix4x4<double> m_GlobalAffineInverse;
  bool m_GlobalAffineSingular;
};

} // namespace vexa
