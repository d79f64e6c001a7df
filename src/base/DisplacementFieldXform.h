// vexa::DisplacementFieldXform: a dense field of displacements on an image
// grid placed anywhere in space (origin, spacing, direction), as ITK's
// DisplacementFieldTransform holds it (ANTs, elastix and Slicer write such
// fields).
//
// Contract and conventions:
// - Grid: dims[a] voxels per axis a (at least 1 each); voxel index
//   g = (i, j, k) lies at origin + direction · (spacing ⊙ g), where
//   direction[r][c] is component r of grid axis c (a column per axis) and
//   must be invertible; spacings are positive and finite.
// - Displacements: one physical-space vector (mm, in the same frame as the
//   points) per voxel, interleaved: voxel (i, j, k) holds the three values
//   at 3·(i + dims[0]·(j + dims[1]·k)), i fastest (ITK's buffer order).
//   They are kept once, in the type the file holds them in (float or
//   double), and shared by copies: nothing is converted or duplicated.
// - Mapping: a point x has the continuous index
//   c = (direction · diag(spacing))⁻¹ · (x − origin); it is in the domain
//   when −0.5 <= c < dims − 0.5 on every axis (ITK's buffer test: half a
//   voxel beyond the outer voxel centres), and maps to x + the trilinear
//   interpolation of the displacements at c, the eight neighbours of floor(c)
//   clamped into the grid (so the outer half voxel repeats the border
//   voxel), weighted and summed in ITK's order. Outside the domain the point
//   is not mapped (InDomain false); ITK returns such points unchanged, which
//   is this kind's affine part (the identity) as a fallback.
// - Jacobians are J[input][output], the exact derivative of the trilinear
//   interpolant, taken in the cell floor(c) (one-sided at voxel planes);
//   along an axis where the neighbours are clamped it is the identity.
// - Numeric inverse: damped Newton on the interpolated field. PrepareInverse
//   bounds the displacement gradient once (from the largest difference of
//   neighbouring voxels per axis); below 1 the map cannot fold and the search
//   starts at v − u(v). Starts that fail are retried (see ApplyInverse).
//   Nothing is allocated per point.
// - Const operations only read and may run concurrently, except
//   PrepareInverse (see Xform).

#pragma once

#include "base/Xform.h"
#include "numerics/FixedVector.h"
#include "numerics/Matrix3x3.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace vexa
{

class DisplacementFieldXform : public Xform
{
public:
  using Self = DisplacementFieldXform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;
  using IndexType = FixedVector<3, int>;

  // Checks a grid before its displacements are allocated: dims positive,
  // spacing positive and finite, origin and direction finite, direction
  // invertible, and 3·voxels values of `bytesPerValue` bytes each neither
  // overflowing nor exceeding the machine's memory. Returns the number of
  // values; throws Exception naming what is wrong.
  static size_t CheckGrid( const IndexType& dims, const SpaceVectorType& origin, const SpaceVectorType& spacing,
                           const Matrix3x3<double>& direction, const size_t bytesPerValue );

  // The field in double precision; `displacements` is moved in and must
  // hold CheckGrid(...) values. Throws Exception when the grid or the
  // number of values is wrong.
  DisplacementFieldXform( const IndexType& dims, const SpaceVectorType& origin, const SpaceVectorType& spacing,
                          const Matrix3x3<double>& direction, std::vector<double>&& displacements );

  // The field in single precision, as above.
  DisplacementFieldXform( const IndexType& dims, const SpaceVectorType& origin, const SpaceVectorType& spacing,
                          const Matrix3x3<double>& direction, std::vector<float>&& displacements );

  // A copy shares the displacements (read only) and the prepared inverse.
  DisplacementFieldXform( const DisplacementFieldXform& other ) = default;

  bool InDomain( const SpaceVectorType& v ) const override;

  // Moves the point to the nearest point of the closed domain; NaN
  // coordinates go to the first voxel's centre.
  void ProjectToDomain( SpaceVectorType& v ) const override;

  // x + displacement; outside the domain the border displacement (the
  // chain tests InDomain first), NaN for NaN coordinates.
  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  // Once prepared on a field that cannot fold, a short search from
  // v − u(v); otherwise, or when that fails, searches from v and from
  // v − u(v). False when none reaches the accuracy (u: the best point of
  // the search from v).
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const override;

  void PrepareInverse() const override;

  // An upper bound, over the whole domain, of the spectral norm of the
  // displacement gradient (Jacobian minus identity); infinite for a field
  // with non-finite values.
  double GetDisplacementGradientBound() const;

  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;

  // One key per voxel, x fastest, as the displacements are laid out.
  size_t GetLocalityKeyCount() const override;

  // The voxel at floor(c) of the point's continuous index c, clamped into the
  // grid (NaN: the first voxel): the interpolation reads it and its upper
  // neighbours. The inverse takes the key of the target, near which its
  // search runs.
  size_t GetLocalityKey( const SpaceVectorType& v, const bool inverse ) const override;

  double GetJacobianDeterminant( const SpaceVectorType& v ) const override;

  Self* CloneVirtual() const override { return new Self( *this ); }

  // A displacement field: its voxel grid, the box of its domain and the determinant at the voxel
  // centres.
  Description Describe( const bool determinants ) const override;

  const IndexType& GetDims() const { return this->m_Dims; }
  const SpaceVectorType& GetOrigin() const { return this->m_Origin; }
  const SpaceVectorType& GetSpacing() const { return this->m_Spacing; }
  const Matrix3x3<double>& GetDirection() const { return this->m_Direction; }

  // True when the displacements are held as float.
  bool IsSinglePrecision() const { return static_cast<bool>( this->m_Float ); }

  // The displacements in the layout above: those held as float (null when
  // held as double), and those held as double (null when held as float).
  const float* GetFloatDisplacements() const { return this->m_Float ? this->m_Float->data() : nullptr; }
  const double* GetDoubleDisplacements() const { return this->m_Double ? this->m_Double->data() : nullptr; }

  const DisplacementFieldXform* AsDisplacementField() const override { return this; }

private:
  // Checks the grid and the number of values (Exception), sets the
  // index-from-physical matrix, and keeps the values.
  template<class T>
  std::shared_ptr<const std::vector<T>> Adopt( std::vector<T>&& displacements );

  // The continuous index of a physical point.
  SpaceVectorType ToIndex( const SpaceVectorType& v ) const;

  // The interpolated displacement at continuous index c (clamped into the
  // grid), and with `gradient` its derivative [index axis][component].
  template<class T>
  SpaceVectorType Interpolate( const T* data, const SpaceVectorType& c, Matrix3x3<double>* gradient ) const;

  SpaceVectorType Displacement( const SpaceVectorType& c, Matrix3x3<double>* gradient = nullptr ) const;

  template<class T>
  double LargestDifferences( const T* data, double largest[3] ) const;

  IndexType m_Dims;
  SpaceVectorType m_Origin;
  SpaceVectorType m_Spacing;
  Matrix3x3<double> m_Direction;

  // m_IndexFromPhysical[a][r]: index a per millimetre along r.
  Matrix3x3<double> m_IndexFromPhysical;

  std::shared_ptr<const std::vector<float>> m_Float;
  std::shared_ptr<const std::vector<double>> m_Double;

  // Written only by PrepareInverse; ApplyInverse only reads it.
  mutable bool m_InverseFastStart = false;
};

} // namespace vexa
