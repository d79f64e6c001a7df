// vexa::KernelSplineXform: a landmark interpolating spline, the kernel
// transformations of ITK (thin-plate, volume and elastic body splines).
//
// Contract and conventions:
// - Built from n source landmarks s_l and their targets t_l (points in
//   millimetres). A point x maps to
//     u(x) = x + A·x + b + Σ_l G(x − s_l)·d_l
//   with a 3×3 matrix A, a translation b (the affine part) and one weight
//   vector d_l per landmark, chosen so that u(s_l) = t_l for every l and the
//   weights carry no affine part (Σ d_l = 0, Σ d_l·s_lᵀ = 0).
// - The kernel G(v) is a 3×3 matrix of v, with r = |v|:
//     G(v) = radial(r)·I + factor(r)·v·vᵀ,
//   thin-plate: radial = r, factor = 0; volume: radial = r³, factor = 0;
//   elastic body: radial = α·r³, factor = −3r, α = 8; elastic body
//   reciprocal: radial = α·r, factor = −1/r (0 for r ≤ 1e-8), α = 5. The
//   alphas are those of Poisson's ratio 0.25 (α = 12(1 − ν) − 1 and
//   8(1 − ν) − 1), the only ones a transform file can mean, since it does
//   not store them; so is the stiffness 0 (G(0) = 0 on the diagonal of the
//   system).
// - The weights, A and b solve ITK's linear system L·W = Y of 3(n + 4)
//   unknowns (kernel blocks K between the landmarks, landmark blocks P),
//   once, when the transformation is made; nothing is computed again per
//   point. It is solved in coordinates centred on the landmarks and scaled to
//   their spread, which gives the same spline with far less rounding, by LU
//   decomposition and two steps of refinement. ITK solves it by a singular
//   value decomposition that drops (near-)zero singular values, which for
//   landmarks that do not determine a spline (coinciding landmarks, all in
//   one plane) is no longer the interpolant of the landmarks: such
//   landmarks are refused.
// - Defined everywhere (no domain); the numeric inverse starts at the exact
//   inverse of the affine part. Jacobians are J[input][output].
// - Its affine part, the chain's affine-only reduction, is x ↦ (I + A)·x + b:
//   the spline's own affine term, not a fit to the landmarks.
// - No parameter vector: the landmarks define it, and it cannot be changed
//   once made. Const operations only read and may run concurrently.

#pragma once

#include "base/Xform.h"
#include "numerics/Matrix4x4.h"

#include <cstddef>
#include <vector>

namespace vexa
{

class KernelSplineXform : public Xform
{
public:
  using Self = KernelSplineXform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;

  // The shape of a kernel: radial = alpha·r³ (cubic) or alpha·r; factor =
  // outer·r (cubic) or outer/r.
  struct Kernel
  {
    double alpha;
    double outer;
    bool cubic;
  };

  static const Kernel ThinPlate;
  static const Kernel Volume;
  static const Kernel ElasticBody;
  static const Kernel ElasticBodyReciprocal;

  // Largest number of landmarks: the system has 3(n + 4) unknowns, and its
  // matrix (72 MiB for 1000 landmarks) is held and decomposed whole when
  // the transformation is made.
  static const size_t MaxLandmarks;

  // Landmarks as x, y, z of each in turn. Throws Exception with a message
  // saying what is wrong for counts that are no whole number of points or
  // differ, no landmarks or more than MaxLandmarks, coordinates that are not
  // finite, or landmarks that do not determine the spline.
  KernelSplineXform( const Kernel& kernel, const std::vector<double>& sources, const std::vector<double>& targets );

  KernelSplineXform( const KernelSplineXform& other ) = default;

  size_t NumberOfLandmarks() const { return this->m_Sources.size(); }

  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  // Numeric inverse started at the exact inverse of the affine part.
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const override;

  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;

  double GetJacobianDeterminant( const SpaceVectorType& v ) const override;

  // Determinant of the affine part's linear block I + A.
  double GetGlobalScaling() const override;

  Xform::SmartConstPtr MakeAffinePart() const override;

  Description Describe( const bool determinants ) const override;

  Self* CloneVirtual() const override { return new Self( *this ); }

  // The affine part x ↦ (I + A)·x + b as a row-vector matrix.
  const Matrix4x4<double>& GetAffineMatrix() const { return this->m_Affine; }

private:
  Kernel m_Kernel;
  std::vector<SpaceVectorType> m_Sources;
  std::vector<SpaceVectorType> m_Weights;

  Matrix4x4<double> m_Affine;

  // The inverse of m_Affine; the identity when that is singular, so that
  // the numeric inverse then starts at the target itself.
  Matrix4x4<double> m_AffineInverse;
};

} // namespace vexa
