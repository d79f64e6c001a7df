// vexa::WarpXform: a deformation defined by a regular 3D grid of control
// points; the abstract base of the B-spline deformation.
//
// Contract and conventions:
// - Parameter layout: 3 doubles per control point, the x, y and z coordinates
//   (mm) of its current, shifted position. Control point (i, j, k) has offset
//   n = i + dims[0]·(j + dims[1]·k) and coordinates at parameters 3n, 3n + 1,
//   3n + 2 (x fastest, then y, then z; coordinates interleaved). Positions are
//   absolute, not displacements: an undeformed grid holds the regular grid
//   positions mapped by the initial affine transformation.
// - The deformation is defined on the box from (0, 0, 0) to the domain (both
//   bounds inclusive). The undeformed position of control point index g is
//   g·spacing + offset on each axis.
// - The grid needs at least 4 control points per axis and a positive, finite
//   domain; the kernel cannot be evaluated otherwise. Readers must reject
//   other grids (IsValidGrid) before building one; constructors assert it.
// - Activity flags (one bit per parameter) tell optimisers which parameters
//   may vary; no flags means all are active.
// - Indices (grid, control point, parameter) are not range-checked.
// - Const operations only read and may run concurrently on one object (except
//   PrepareInverse, see Xform).
// - Derivatives of error terms are one-sided differences: the term with one
//   parameter moved by -step and by +step, each minus the term at the current
//   value. They write the parameter array directly and put the old value back
//   (the parameters end bit for bit as they were); they need exclusive access.
//
// The virtual operations extend those of Xform in a fixed order.

#pragma once

#include "base/AffineXform.h"
#include "base/Xform.h"
#include "image/BitVector.h"
#include "numerics/FixedVector.h"
#include "numerics/Region.h"
#include "system/SmartPointer.h"

#include <cstddef>

namespace vexa
{

class LandmarkPairList;
class UniformVolume;

class WarpXform : public Xform
{
public:
  using Self = WarpXform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;
  using IndexType = FixedVector<3, int>;

  // Whether a grid of these dimensions on this domain can be evaluated: at
  // least 4 control points per axis and a positive, finite extent.
  static bool IsValidGrid( const SpaceVectorType& domain, const IndexType& dims );

  // No grid, no parameters, global scaling 1.
  WarpXform();

  WarpXform( const WarpXform& ) = delete;
  WarpXform& operator=( const WarpXform& ) = delete;

  ~WarpXform() override;

  // Inside the domain box, bounds included; false for NaN coordinates.
  bool InDomain( const SpaceVectorType& v ) const override;

  // Clamps each coordinate into [0, domain]; NaN becomes 0.
  void ProjectToDomain( SpaceVectorType& v ) const override;

  // The global scaling of the initial affine transformation (1 without one).
  double GetGlobalScaling() const override { return this->m_GlobalScaling; }

  // The millimetre step, or 0 for an inactive parameter or one of a control
  // point closer than m_IgnoreEdge steps to the grid border.
  double GetParamStep( const size_t idx, const SpaceVectorType& volSize, const double mmStep = 1 ) const override;

  // New grid: domain, dimensions, zero offset, all control points at 0.
  virtual void InitGrid( const SpaceVectorType& domain, const IndexType& dims );

  // All control points, [0, dims).
  virtual Region<3, int> GetAllControlPointsRegion() const;

  // Control points whose neighbourhood lies in the grid (all at this level).
  virtual Region<3, int> GetInsideControlPointsRegion() const;

  // Recompute what depends on the dimensions: the parameter offsets between
  // neighbouring control points. Subclasses derive spacing and offset here.
  virtual void Update( const bool exactSpacing = false );

  // Subdivide the grid, keeping the mapping (nothing at this level).
  virtual void Refine() {}

  // Mean squared landmark error with parameter idx moved by -step (lower)
  // and +step (upper); both 0 for an empty list. The parameter is restored.
  virtual void GetDerivativeLandmarksMSD( double& lowerMSD, double& upperMSD, const LandmarkPairList& ll, const unsigned int idx,
                                          const double step );

  // Mean distance between the grid points x of the region (the volume's
  // whole grid when null) and inverse(this(x)), over the points whose image
  // this(x) lies in the inverse's domain; 0 when there is none.
  virtual double GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume,
                                             const Region<3, long long>* voi = nullptr ) const;

  // Differences of GetInverseConsistencyError with parameter idx moved by
  // -step (lower) and +step (upper).
  virtual void GetDerivativeInverseConsistencyError( double& lower, double& upper, const WarpXform* inverse,
                                                     const UniformVolume* volume, const Region<3, long long>* voi,
                                                     const unsigned int idx, const double step );

  // Undeformed position of (possibly fractional) grid index (x, y, z).
  virtual SpaceVectorType GetOriginalControlPointPosition( const double x, const double y, const double z ) const;

  virtual SpaceVectorType GetOriginalControlPointPositionByOffset( const size_t offset ) const;

  // Current position of control point (i, j, k).
  virtual SpaceVectorType GetShiftedControlPointPosition( const int i, const int j, const int k ) const;

  virtual SpaceVectorType GetShiftedControlPointPositionByOffset( const size_t offset ) const;

  // Store a control point position; nothing else is refreshed.
  virtual void SetShiftedControlPointPosition( const SpaceVectorType& v, const int i, const int j, const int k );

  virtual void SetShiftedControlPointPositionByOffset( const SpaceVectorType& v, const size_t offset );

  // The deformation evaluated at the undeformed position of control point
  // (i, j, k), which must lie in the inside region.
  virtual SpaceVectorType GetDeformedControlPointPosition( const int i, const int j, const int k ) const = 0;

  // Follow the deformation by the affine transformation: every control point
  // is mapped through it and it is appended to the initial affine
  // transformation (copied first if shared; the identity when there is
  // none). The global scaling follows.
  void ConcatAffine( const AffineXform* affineXform );

  // Make `newAffineXform` (identity when null) the initial affine
  // transformation, keeping the deformation relative to it: control points
  // are mapped by the old initial transformation's inverse followed by the
  // new one. Path annotations of the deformation pass to the new initial
  // transformation; the global scaling follows it.
  void ReplaceInitialAffine( const AffineXform* newAffineXform = nullptr );

  bool GetParameterActive( const size_t idx ) const;

  // Activate every parameter.
  void SetParametersActive();

  // Activate or deactivate all parameters of one axis (0 = x, 1 = y, 2 = z).
  void SetParametersActive( const int axis, const bool active = true );

  // Activate the axes named by 'x', 'y', 'z' (either case) in the string;
  // flags made by this call start all inactive, also for a null string,
  // which names no axis.
  void SetParametersActive( const char* axes );

  // Makes sure flags exist; the region does not select parameters.
  void SetParametersActive( const Region<3, long long>& roi );

  void SetParameterActive( const size_t idx, const bool active = true );

  void SetParameterInactive( const size_t idx );

  // Drop the flags: every parameter is active.
  void DeleteParameterActiveFlags();

  const SmartPointer<BitVector>& GetActiveFlags() const { return this->m_ActiveFlags; }

  void SetActiveFlags( const SmartPointer<BitVector>& activeFlags ) { this->m_ActiveFlags = activeFlags; }

  // The affine transformation the deformation was initialised from; may be null.
  const SmartPointer<AffineXform>& GetInitialAffineXform() const { return this->m_InitialAffineXform; }

  // The initial affine transformation, or the identity when there is none.
  Xform::SmartConstPtr MakeAffinePart() const override;

  // A B-spline deformation: the control point grid, the domain and the determinant at the control
  // points in the domain.
  Description Describe( const bool determinants ) const override;

  // The continuous control point indices of the domain's lowest and highest corner.
  void GetDomainIndexRange( SpaceVectorType& first, SpaceVectorType& last ) const;

  const IndexType& GetDims() const { return this->m_Dims; }
  const SpaceVectorType& GetDomain() const { return this->m_Domain; }
  const SpaceVectorType& GetSpacing() const { return this->m_Spacing; }
  const SpaceVectorType& GetOffset() const { return this->m_Offset; }
  size_t GetNumberOfControlPoints() const { return this->m_NumberOfControlPoints; }

  unsigned int GetIgnoreEdge() const { return this->m_IgnoreEdge; }
  void SetIgnoreEdge( const unsigned int ignoreEdge ) { this->m_IgnoreEdge = ignoreEdge; }

  bool GetFastMode() const { return this->m_FastMode; }
  void SetFastMode( const bool fastMode ) { this->m_FastMode = fastMode; }

protected:
  // The flags, created all active when there are none.
  BitVector& ActiveFlags();

  // upper = term() with parameter idx at value + step, lower = term() at
  // value - step, each minus term() at the value; the value is stored back,
  // also when term() throws.
  template<class F>
  void ParameterStepDifferences( double& lower, double& upper, const size_t idx, const double step, F term )
  {
    class Restore
    {
    public:
      Restore( double& parameter )
        : m_Parameter( parameter ),
          m_Value( parameter )
      {
      }
      ~Restore() { this->m_Parameter = this->m_Value; }

    private:
      double& m_Parameter;
      const double m_Value;
    } restore( this->m_Parameters[idx] );

    const double value = this->m_Parameters[idx];
    const double atValue = term();
    this->m_Parameters[idx] = value + step;
    upper = term() - atValue;
    this->m_Parameters[idx] = value - step;
    lower = term() - atValue;
  }

  IndexType m_Dims;
  SpaceVectorType m_Domain;
  SpaceVectorType m_Spacing;
  SpaceVectorType m_Offset;
  SmartPointer<AffineXform> m_InitialAffineXform;
  size_t m_NumberOfControlPoints;
  SpaceVectorType m_InverseSpacing;
  unsigned int m_IgnoreEdge;
  bool m_FastMode;
  double m_GlobalScaling;

  // Parameter offsets from a control point to its neighbours in +i, +j, +k
  // and their combinations.
  int m_NextI;
  int m_NextJ;
  int m_NextIJ;
  int m_NextK;
  int m_NextIK;
  int m_NextJK;
  int m_NextIJK;

  SmartPointer<BitVector> m_ActiveFlags;
};

} // namespace vexa
