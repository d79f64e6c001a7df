// AffineXform: an affine coordinate transformation, held both as 15 parameters and as the 4x4
// homogeneous matrix composed from them.
//
// Parameter layout (always 15 entries):
//   0-2    translation x, y, z (millimetres)
//   3-5    rotation angles about x, y, z (degrees, kept in [-180, 180] by CanonicalRotationRange)
//   6-8    scale factors x, y, z, or their natural logarithms when log-scale factors are in use
//   9-11   shears
//   12-14  centre of rotation, scale and shear (millimetres)
// A point v maps to v·m_Matrix (row vector, translation in row 3): scale and shear about the
// centre, rotate about it, then translate. Concat(B) applies this transformation first, then B;
// Insert(B) applies B first.
//
// Parameters and matrix always agree after every public operation: setting parameters composes
// the matrix, setting a matrix decomposes it. A reflection is carried by a negative x scale.
//
// Degrees-of-freedom codes (GetSupportedDOFs) tell an optimiser which parameters to vary: 0, 3
// (translation), 6 (+ rotation), 7 (+ one scale shared by all axes), 9 (+ scales), 12 (+ shears,
// the default), 3003 (translation, shears), 3033 (translation, scales, shears), 3303 (translation,
// rotations, shears). The centre is never varied.
//
// Inverses: MakeInverse returns a new, independent inverse owned by the caller. GetInverse (not
// const) keeps one cached inverse that it refreshes on every call (and ComposeMatrix/SetMatrix
// refresh it too). ApplyInverse does not use that cache: it inverts the matrix itself, so that, like
// Apply and every other const operation, it only reads and may run concurrently on one object.

#pragma once

#include "base/Xform.h"
#include "numerics/Matrix4x4.h"
#include "numerics/Units.h"
#include "system/SmartPointer.h"

#include <set>

namespace vexa
{

class AffineXform : public Xform
{
public:
  using Self = AffineXform;
  using Superclass = Xform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;
  using MatrixType = Matrix4x4<double>;

  // The identity, with scales 1 and centre 0.
  AffineXform();

  // From a row-major 4x4 matrix about the given centre (0 when null). Throws
  // FixedSquareMatrix<4,double>::SingularMatrixException for a singular matrix.
  explicit AffineXform( const double matrix[4][4], const double* center = nullptr );
  explicit AffineXform( const MatrixType& matrix, const double* center = nullptr );

  // Copies annotations (then "SPACE" = "RAS"), parameter values, DOF code and log-scale flag into
  // a vector of its own; the cached inverse is not copied.
  AffineXform( const AffineXform& other );

  // Copies parameter values, DOF code and log-scale flag; keeps this object's annotations.
  AffineXform& operator=( const AffineXform& other );

  ~AffineXform() override = default;

  // Product of the three scale factors.
  double GetGlobalScaling() const override;

  SpaceVectorType Apply( const SpaceVectorType& v ) const override
  {
    SpaceVectorType result( v );
    return result *= this->m_Matrix;
  }

  // Exact, through the inverse of the matrix; the accuracy is not used. Always true. Throws
  // FixedSquareMatrix<4,double>::SingularMatrixException for a singular matrix.
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const override;

  size_t ParamVectorDim() const override { return 15; }

  size_t VariableParamVectorDim() const override;

  // Sets, normalises the angles, composes, and writes the normalised parameters back into v.
  void SetParamVector( Vector<double>& v ) override;

  void SetParamVector( const Vector<double>& v ) override;

  void SetParameter( const size_t idx, const double value ) override;

  double GetParamStep( const size_t idx, const SpaceVectorType& volSize, const double mmStep = 1 ) const override;

  // The linear block of the matrix: element [r][c] = d out_c / d in_r.
  Matrix3x3<double> GetJacobian( const SpaceVectorType& ) const override { return this->m_Matrix.GetTopLeft3x3(); }

  double GetJacobianDeterminant( const SpaceVectorType& ) const override { return this->GetGlobalScaling(); }

  Self* CloneVirtual() const override { return new Self( *this ); }

  // Its "affine_xform" section.
  bool WriteSection( XformSectionWriter& writer ) const override;

  // A copy of this transformation.
  Xform::SmartConstPtr MakeAffinePart() const override { return Xform::SmartConstPtr( this->CloneVirtual() ); }

  // This transformation itself.
  const AffineXform* AsAffine() const override { return this; }

  Description Describe( const bool determinants ) const override;

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  // A new inverse transformation owned by the caller; its centre is the image of this one's
  // centre. Throws FixedSquareMatrix<4,double>::SingularMatrixException for a singular matrix.
  virtual Self* MakeInverse() const;

  virtual void SetNumberDOFs( const int numberDOFs );

  virtual int GetNumberDOFs() const { return this->m_NumberDOFs; }

  static const std::set<short>& GetSupportedDOFs();

  // Switch the storage of the scale parameters between factors and their logarithms; the
  // transformation does not change.
  void SetUseLogScaleFactors( const bool logScaleFactors );

  bool GetUseLogScaleFactors() const { return this->m_UseLogScaleFactors; }

  // Parameters to matrix, then refresh a cached inverse. A singular matrix while an inverse is
  // cached throws ExitException.
  void ComposeMatrix();

  // Matrix to parameters about the current centre. Throws
  // FixedSquareMatrix<4,double>::SingularMatrixException for a singular matrix.
  void DecomposeMatrix();

  void MakeIdentityXform();

  const MatrixType& GetMatrix() const { return this->m_Matrix; }

  // Take the matrix, decompose it about the current centre and refresh a cached inverse.
  void SetMatrix( const MatrixType& matrix );

  // Bring the three angles into [-180, 180]; the matrix is not recomposed.
  void CanonicalRotationRange();

  // Move the centre to `center`, adjusting the translation so that the mapping is unchanged.
  void ChangeCenter( const SpaceVectorType& center );

  // The point under the linear part only (no translation).
  SpaceVectorType RotateScaleShear( const SpaceVectorType& v ) const;

  // This transformation first, then `other`.
  void Concat( const AffineXform& other );

  // `other` first, then this transformation.
  void Insert( const AffineXform& other );

  // Rotate by `angle` about the axis `direction` through `origin` (the centre when null). When
  // `accumulate` is given, the axis and origin are first mapped by it, and the rotation is
  // appended to it as well. A zero direction has no axis and leaves everything unchanged.
  void RotateWXYZ( const Units::Radians angle, const SpaceVectorType& direction, const double* origin = nullptr,
                   MatrixType* const accumulate = nullptr );

  // Bring a cached inverse up to date with the matrix (nothing when none is cached).
  void UpdateInverse();

  // The cached inverse, created on first use and refreshed on every call.
  SmartPtr& GetInverse();

private:
  // Scales y and z follow scale x under the one-scale code 7.
  void TieScalesForOneScaleDOF();

  // Decompose after Concat, Insert or RotateWXYZ, which cannot make a singular matrix from
  // non-singular ones; a singular result is reported under the operation's name.
  void DecomposeAfter( const char* operationName );

  // The transformation matrix: always the composition of the parameters.
  MatrixType m_Matrix;

  int m_NumberDOFs;
  bool m_UseLogScaleFactors;
  SmartPtr m_InverseXform;
};

} // namespace vexa
