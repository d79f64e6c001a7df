// vexa::OrientedBSplineXform: a cubic B-spline displacement field on a
// control point grid placed anywhere in space (origin, spacing, direction),
// as the image registration toolkits outside this system store it.
//
// Contract and conventions:
// - Grid: dims[a] control points per axis a (at least 4 each); control point
//   index g = (i, j, k) lies at origin + direction · (spacing ⊙ g), where
//   direction[r][c] is component r of grid axis c (a column per axis) and
//   must be invertible; spacings are positive and finite.
// - Coefficients: one displacement per control point, stored plane by plane:
//   all x displacements, then all y, then all z; within a plane control point
//   (i, j, k) is at i + dims[0]·(j + dims[1]·k) (i fastest). So there are
//   3·dims[0]·dims[1]·dims[2] values, all finite.
// - Mapping: a point x has the continuous grid index
//   c = (direction · diag(spacing))⁻¹ · (x − origin); the cubic B-spline
//   window of c starts at floor(c) − 1 and spans four control points per
//   axis, and x maps to x + Σ weight · displacement over the window. The
//   domain is 1 <= c <= dims − 2 on every axis (bounds included); points
//   outside it are not mapped (InDomain false): the field is not defined
//   there, and passing such a point through unchanged would hide that.
// - Inside, the transformation is an affine change from physical to grid
//   coordinates y = direction⁻¹ · (x − origin) − spacing followed by a
//   SplineWarpXform on y whose control points hold their own physical
//   positions plus their displacements. Cubic B-splines reproduce affine
//   maps, so this is the field above exactly (up to rounding), and the
//   deformation's kernels and numeric inverse serve it as they are. The
//   deformation's initial affine transformation is the grid-to-physical map,
//   which gives the numeric inverse its start.
// - As a link of a chain it is one transformation: one inversion flag, and
//   its affine part (the affine-only reduction) is the identity, since the
//   field is a displacement from the identity.
// - Const operations only read and may run concurrently, except
//   PrepareInverse (see Xform).

#pragma once

#include "base/SplineWarpXform.h"
#include "base/Xform.h"
#include "numerics/Matrix3x3.h"
#include "numerics/Matrix4x4.h"

#include <memory>
#include <vector>

namespace vexa
{

class OrientedBSplineXform : public Xform
{
public:
  using Self = OrientedBSplineXform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;
  using IndexType = FixedVector<3, int>;

  // Throws Exception, with a message naming what is wrong, for a grid or
  // coefficients that break the contract above.
  OrientedBSplineXform( const IndexType& dims, const SpaceVectorType& origin, const SpaceVectorType& spacing,
                        const Matrix3x3<double>& direction, const std::vector<double>& coefficients );

  // A copy shares nothing with the original but its annotations and its
  // (read-only) coefficients.
  OrientedBSplineXform( const OrientedBSplineXform& other );

  bool InDomain( const SpaceVectorType& v ) const override;

  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  // Numeric inverse of the deformation, then the exact inverse of the change
  // to grid coordinates; false when the deformation's search fails.
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const override;

  // The keys of the deformation on grid coordinates: its cells.
  size_t GetLocalityKeyCount() const override { return this->m_SplineWarp->GetLocalityKeyCount(); }

  size_t GetLocalityKey( const SpaceVectorType& v, const bool inverse ) const override
  {
    return this->m_SplineWarp->GetLocalityKey( inverse ? v : this->ToGrid( v ), inverse );
  }

  void PrepareInverse() const override;

  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;

  double GetJacobianDeterminant( const SpaceVectorType& v ) const override;

  Self* CloneVirtual() const override { return new Self( *this ); }

  // A B-spline deformation on an oriented grid: its control points, the box of its domain and the
  // determinant at the control points in the domain, in physical space.
  Description Describe( const bool determinants ) const override;

  // A copy of itself: it is that form already.
  OrientedBSplineXform* MakeOrientedBSpline() const override { return new Self( *this ); }

  // The grid and coefficients as constructed.
  const IndexType& GetDims() const { return this->m_Dims; }
  const SpaceVectorType& GetOrigin() const { return this->m_Origin; }
  const SpaceVectorType& GetSpacing() const { return this->m_Spacing; }
  const Matrix3x3<double>& GetDirection() const { return this->m_Direction; }
  const std::vector<double>& GetCoefficients() const { return *this->m_Coefficients; }

  // The change from physical to grid coordinates (row-vector matrix).
  const Matrix4x4<double>& GetGridFromPhysical() const { return this->m_GridFromPhysical; }

  // The deformation on grid coordinates.
  const SplineWarpXform& GetSplineWarp() const { return *this->m_SplineWarp; }

private:
  SpaceVectorType ToGrid( const SpaceVectorType& v ) const
  {
    SpaceVectorType y( v );
    return y *= this->m_GridFromPhysical;
  }

  IndexType m_Dims;
  SpaceVectorType m_Origin;
  SpaceVectorType m_Spacing;
  Matrix3x3<double> m_Direction;
  std::shared_ptr<const std::vector<double>> m_Coefficients;

  Matrix4x4<double> m_GridFromPhysical;
  Matrix4x4<double> m_PhysicalFromGrid;
  SplineWarpXform::SmartPtr m_SplineWarp;
};

} // namespace vexa
