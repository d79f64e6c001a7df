// vexa::SplineWarpXform: the uniform cubic B-spline free-form deformation on
// the control point grid of WarpXform.
//
// Contract and conventions:
// - Grid geometry: with d control points and spacing δ on an axis, the domain
//   is (d - 3)·δ and control point i lies at (i - 1)·δ: one control point
//   beyond the domain at the low end, two at the high end. Cell b spans
//   [b·δ, (b + 1)·δ) and is blended from control points b to b + 3; the last
//   cell also takes the upper domain bound (fraction 1).
// - A point maps to the B-spline blend of the 4x4x4 control points of its
//   cell, summed over x innermost, then y, then z. Since control points hold
//   absolute positions, an undeformed grid reproduces its initial affine
//   transformation exactly.
// - Apply is meant for points inside the domain; points just outside are
//   extrapolated with the polynomials of the nearest cell.
// - Jacobians are J[input][output]: element [a][c] is the derivative of output
//   coordinate c with respect to input coordinate a (row vectors, as for the
//   affine transformation). Derivatives at a point clamp the cell fraction to
//   [0, 1].
// - Registered volumes: RegisterVolumePoints precomputes, per axis of an image
//   grid, the cell and the four spline weights of every grid line, so that
//   GetTransformedGrid(Row) and the grid Jacobians evaluate grid points
//   without searching cells or evaluating basis functions. The tables depend
//   only on the grid and the volume, so they stay valid across parameter
//   changes; Refine drops them.
// - Grids need at least 4 control points per axis and a positive, finite
//   domain (WarpXform::IsValidGrid); constructors assert it.
// - Numeric inverse: PrepareInverse bounds the displacement gradient once;
//   where it is below 1 the deformation cannot fold, and ApplyInverse starts
//   at the target mapped back by the initial affine transformation instead of
//   searching the grid. Rows that fail are retried from further starts.
// - Regularisation terms for registration optimisers (bending energy,
//   Jacobian and rigidity constraints, inverse consistency) each come with
//   one-sided parameter differences (see WarpXform). The grid-point forms
//   work on the registered volume; without one they have no points (their
//   means are then NaN, 0/0). The control-point forms take the control
//   points inside the grid within one step of the parameter's control point:
//   exactly those whose terms depend on it.
// - The Jacobian penalty of a point is |ln(det / global scaling)|, and
//   +infinity where det / global scaling is not positive (a fold): the
//   logarithm's limit towards a vanishing volume, so that a folded state
//   never compares better than an unfolded one.
// - Const operations only read and may run concurrently on one object, except
//   PrepareInverse, which must run before any concurrent use. The derivative
//   operations and RelaxToUnfold change parameters and need exclusive access.

#pragma once

#include "base/SplineWarpKernels.h"
#include "base/WarpXform.h"
#include "numerics/FixedArray.h"
#include "numerics/Matrix3x3.h"

#include <cstddef>
#include <vector>

namespace vexa
{

class DataGrid;
class ThreadPoolThreads;

class SplineWarpXform : public WarpXform
{
public:
  using Self = SplineWarpXform;
  using Superclass = WarpXform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;

  // No grid.
  SplineWarpXform();

  // Grid over `domain` with control point spacing about `delta` (exactly
  // `delta` with `exactDelta`, the domain then growing to the next multiple
  // of it), initialised undeformed from the affine transformation (identity
  // when null).
  SplineWarpXform( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform = nullptr,
                   const bool exactDelta = false );

  // Grid of `dims` control points over `domain` as given. A non-null
  // `parameters` becomes the parameter vector, shared with the caller, and
  // must hold 3·dims[0]·dims[1]·dims[2] values; otherwise the grid starts
  // undeformed from the affine transformation (identity when null).
  SplineWarpXform( const SpaceVectorType& domain, const IndexType& dims, SmartPointer<Vector<double>>& parameters,
                   const AffineXform* initialXform = nullptr );

  ~SplineWarpXform() override;

  // Reset to global scaling 1 and no column offsets.
  void Init();

  // Set up the grid (see the constructor of the same arguments).
  void Init( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform = nullptr,
             const bool exactDelta = false );

  // Put every control point at its undeformed position mapped by the affine
  // transformation (unmapped when null) and take over its global scaling.
  void InitControlPoints( const AffineXform* affineXform = nullptr );

  SpaceVectorType Apply( const SpaceVectorType& v ) const override;

  // Numeric inverse. Once prepared (PrepareInverse) on a deformation that cannot fold
  // (GetDisplacementGradientBound below 1), the search starts at the target mapped back by the
  // initial affine transformation and gets a few iterations: any search that converges there finds
  // the one preimage. Otherwise, or when that fails, it starts at FindClosestControlPoint(v). A
  // search that fails is retried from the target itself and from the target mapped back by the
  // initial affine transformation before the point is given up; u then holds the best point of the
  // search from FindClosestControlPoint.
  bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy = 0.01 ) const override;

  // Computes the displacement gradient bound and the inverse of the initial affine transformation
  // for ApplyInverse (see Xform::PrepareInverse). Dropped by every change made through this
  // object's setters, Update, InitControlPoints and Refine; after changing the initial affine
  // transformation through its shared pointer, call it again.
  void PrepareInverse() const override;

  // An upper bound, over the whole domain, of the spectral norm of the displacement gradient: the
  // Jacobian of the deformation with its initial affine transformation undone, minus the
  // identity. It is computed from the differences of neighbouring control points (the spline's
  // derivatives are convex combinations of them). Below 1 the deformation is a contraction away
  // from its affine part and cannot fold: it is one-to-one on its domain. Infinite when the
  // initial affine transformation is singular or a parameter is not finite.
  double GetDisplacementGradientBound() const;

  void SetParamVector( Vector<double>& v ) override;
  void SetParamVector( const Vector<double>& v ) override;
  void CopyParamVector( const Xform* other ) override;
  void SetParameter( const size_t idx, const double value ) override;
  void SetShiftedControlPointPositionByOffset( const SpaceVectorType& v, const size_t offset ) override;

  // Four times the WarpXform step: a control point moves points by at most
  // its largest weight, 2/3, times its shift.
  double GetParamStep( const size_t idx, const SpaceVectorType& volSize, const double mmStep = 1 ) const override;

  // One key per cell, x fastest, then y, then z: cells with near keys blend overlapping control points.
  size_t GetLocalityKeyCount() const override;

  // The cell of v; for an inverse mapping, the cell of the start of the search (the target mapped back
  // by the initial affine transformation when the inverse is prepared, else the target itself).
  size_t GetLocalityKey( const SpaceVectorType& v, const bool inverse ) const override;

  Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const override;

  // The value and the Jacobian from one pass over the cell's control points; always true.
  bool ApplyWithJacobian( const SpaceVectorType& v, SpaceVectorType& value, Matrix3x3<double>& jacobian ) const override;

  double GetJacobianDeterminant( const SpaceVectorType& v ) const override;

  // A deep copy: own parameters, flags and initial affine transformation,
  // and the registered volume's weight tables. Meta information is not copied.
  Self* CloneVirtual() const override;

  // The same mapping on the domain as an oriented B-spline field: the grid
  // unrotated with its origin one spacing below 0 (where control point 0
  // lies), and each control point's displacement from its undeformed
  // position as its coefficient. Equal to this deformation to rounding
  // (cubic B-splines reproduce the undeformed positions).
  OrientedBSplineXform* MakeOrientedBSpline() const override;

  // Its "spline_warp" section.
  bool WriteSection( XformSectionWriter& writer ) const override;

  // Control points with a full 3x3x3 neighbourhood: [1, dims - 1).
  Region<3, int> GetInsideControlPointsRegion() const override;

  // Neighbour offsets, then spacing and offset from domain and dimensions
  // (or the inverse of the given spacing with `exactSpacing`).
  void Update( const bool exactSpacing = false ) override;

  // Halve the spacing (2d - 3 control points per axis) by B-spline
  // subdivision; the mapping is unchanged. Drops activity flags and the
  // registered volume.
  void Refine() override;

  SpaceVectorType GetDeformedControlPointPosition( const int i, const int j, const int k ) const override;

  // Inverse consistency on a coarse sample of the region (the volume's
  // whole grid when null): every l-th grid point per axis, l = trunc(0.5 ·
  // spacing / voxel size) + 1, on the lattice of multiples of l inside the
  // region (the region's first index on an axis that holds no multiple).
  // Mean distance between the sampled points x and inverse(this(x)) over
  // those whose image lies in the inverse's domain; 0 when there is none.
  // Rows are evaluated with the registered volume's tables when `volume` is
  // the registered one (same dimensions), point by point otherwise.
  double GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume,
                                     const Region<3, long long>* voi = nullptr ) const override;

  // There is no closed-form inverse: always null.
  virtual SplineWarpXform* MakeInverse() const { return nullptr; }

  // Mean bending energy of the control points inside the grid.
  virtual double GetGridEnergy() const;

  // Bending energy at the control point whose first parameter `cp` points
  // to (inside the grid): with u_ab the second derivatives of each output
  // coordinate by the grid coordinates and i the inverse spacings,
  // i_x²·Σu_xx² + i_y²·Σu_yy² + i_z²·Σu_zz² + 2·(i_x·i_y·Σu_xy² +
  // i_y·i_z·Σu_yz² + i_x·i_z·Σu_xz²).
  virtual double GetGridEnergy( const double* cp ) const;

  // The same at a point (cell fraction clamped to [0, 1]).
  virtual double GetGridEnergy( const SpaceVectorType& v ) const;

  // Differences of GetGridEnergy() by parameter idx: the energies of the
  // control points that depend on it, divided by the number of inside
  // control points as GetGridEnergy() is.
  virtual void GetGridEnergyDerivative( double& lower, double& upper, const size_t idx, const double step );

  // Jacobian determinant at grid point (x, y, z) of the registered volume.
  virtual double GetJacobianDeterminant( const int x, const int y, const int z ) const;

  // Jacobian determinants of the n grid points from (x, y, z) along x.
  virtual void GetJacobianDeterminantRow( double* const values, const int x, const int y, const int z, const size_t n ) const;

  // Mean Jacobian penalty over the grid points of the registered volume,
  // computed by rows on the global thread pool. Throws the pool's exception
  // for a grid without control points (no tasks).
  virtual double GetJacobianConstraint() const;

  // The same on the given pool: up to 64 tasks per thread, each of
  // consecutive rows. The result does not depend on the number of threads:
  // row sums are added in row order.
  double GetJacobianConstraint( ThreadPoolThreads& pool ) const;

  // Smooth the deformation where it folds, until no grid point of the
  // registered volume has a Jacobian determinant <= 0. Each pass marks the
  // control points of the cells of folded grid points and those within 3
  // grid steps of them, and replaces their displacements from the initial
  // affine transformation (the identity when there is none) by a
  // Gaussian-weighted mean (weight
  // exp(-|offset|²) over the 7x7x7 box around each); other control points
  // keep their positions. Returns true when nothing folds any more (at once,
  // leaving everything untouched, when nothing folded). Returns false when
  // smoothing cannot remove the folds (for example under a reflecting
  // initial affine transformation): the passes stop once RelaxStallPasses
  // passes in a row have not reduced the number of folded grid points below
  // its smallest count so far, once a pass changes nothing, or after
  // MaxRelaxPasses, leaving the state the last pass reached. Also false,
  // with nothing changed, for a singular initial affine transformation.
  virtual bool RelaxToUnfold();

  // Mean rigidity constraint of the Jacobians at the registered grid points.
  virtual double GetRigidityConstraint() const;

  // The same with each term multiplied by the weight grid's value at the
  // grid point (0 where it has no value: padding, no data, outside it);
  // with null weights, the unweighted mean.
  virtual double GetRigidityConstraint( const DataGrid* weights ) const;

  // Differences of the mean Jacobian penalty over the region's grid points
  // (clipped to the registered volume; 0 for no points) by parameter idx.
  virtual void GetJacobianConstraintDerivative( double& lower, double& upper, const size_t idx, const Region<3, long long>& voi,
                                                const double step );

  // Differences by parameter idx of the Jacobian penalties at the control
  // points that depend on it (the determinant of GetJacobianAtControlPoint),
  // divided by the number of control points.
  virtual void GetJacobianConstraintDerivative( double& lower, double& upper, const size_t idx, const double step );

  // Differences of the mean rigidity constraint over the region's grid
  // points (clipped to the registered volume; 0 for no points).
  virtual void GetRigidityConstraintDerivative( double& lower, double& upper, const size_t idx, const Region<3, long long>& voi,
                                                const double step );

  // The same, weighted as GetRigidityConstraint( weights ).
  virtual void GetRigidityConstraintDerivative( double& lower, double& upper, const size_t idx, const Region<3, long long>& voi,
                                                const double step, const DataGrid* weights );

  // Differences of the rigidity constraints of GetJacobianAtControlPoint at
  // the control points that depend on parameter idx, divided by the number
  // of control points.
  virtual void GetRigidityConstraintDerivative( double& lower, double& upper, const size_t idx, const double step );

  // Shear of a Jacobian: with J = QR, (R01/R00)² + (R02/R00)² + (R12/R11)²;
  // 0 for a rotation times a diagonal scaling. Computed from the columns'
  // dot products (Gram-Schmidt), allocating nothing.
  static double GetRigidityConstraint( const Matrix3x3<double>& j );

  // The task record of the Jacobian constraint, one per task.
  struct JacobianConstraintThreadInfo
  {
    const SplineWarpXform* m_ThisObject;

    // Penalty sums of the registered volume's rows (y + dims[1]·z); each
    // task writes those of its own rows.
    double* m_RowSums;

    // Determinants of one row per pool thread (the registered volume's
    // dims[0] values each): a task uses the row of the thread it runs on,
    // so a call allocates the same whatever the number of tasks.
    double* m_Scratch;
  };

  // Task of the Jacobian constraint: of R rows and N tasks, task t writes
  // the sums of rows t·(R div N) up to (t + 1)·(R div N) (the last task up
  // to R), from a scratch row of its own.
  static void GetJacobianConstraintThread( void* const args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                           const size_t threadCnt );

  // The passes after which RelaxToUnfold gives up: far more than removing
  // real folds takes (one or two, even for control points shaken by several
  // spacings).
  static constexpr unsigned int MaxRelaxPasses = 100;

  // Passes in a row without fewer folded grid points after which
  // RelaxToUnfold gives up.
  static constexpr unsigned int RelaxStallPasses = 10;

  // The physical box, clipped to `domain`, on which parameter idx has
  // influence (with the fast-mode setting of this deformation).
  virtual Region<3, double> GetVolumeOfInfluence( const size_t idx, const Region<3, double>& domain ) const;

  // As above; `fastMode` takes the smaller box in which the control point's
  // weight is largest.
  virtual Region<3, double> GetVolumeOfInfluence( const size_t idx, const Region<3, double>& domain, const bool fastMode ) const;

  // Jacobian at the undeformed position of the control point whose first
  // parameter `cp` points to; the control point must be inside the grid.
  virtual Matrix3x3<double> GetJacobianAtControlPoint( const double* cp ) const;

  // Jacobians of the n grid points from (x, y, z) along x.
  virtual void GetJacobianRow( Matrix3x3<double>* const array, const int x, const int y, const int z, const size_t n ) const;

  // Jacobian determinant at a control point, scaled once more by the cell volume's inverse.
  double JacobianDeterminant( const double* cp ) const;

  // Prepare lookup tables for an image grid of `dims` points with voxel size
  // `delta` whose first point lies at `origin`.
  void RegisterVolumePoints( const FixedVector<3, long long>& dims, const SpaceVectorType& delta, const SpaceVectorType& origin );

  // Lookup tables of one axis: per grid line the parameter offset of its
  // cell (cell times `stride`) and four weights and derivative weights; the
  // offset table ends with a sentinel -1.
  static void RegisterVolumeAxis( const long long dim, const double delta, const double origin, const int cpgDim,
                                  const size_t stride, const double invCpgSpacing, std::vector<int>& gOffs,
                                  std::vector<double>& spline, std::vector<double>& dspline );

  // Forget the registered volume.
  void UnRegisterVolume();

  // The deformation at grid point (x, y, z) of the registered volume.
  SpaceVectorType GetTransformedGrid( const int x, const int y, const int z ) const;

  // The deformation at the n grid points from (x, y, z) along x, written to v.
  void GetTransformedGridRow( const int n, SpaceVectorType* const v, const int x, const int y, const int z ) const;

  // The control point positions with the initial affine transformation
  // undone; with `includeScale` the scale factors are left in: ParamVectorDim()
  // values. Without an initial affine transformation the positions are
  // returned as they are.
  std::vector<double> GetPureDeformation( const bool includeScale = false ) const;

  // A start point for the numeric inverse: a hill-climbing search over grid
  // coordinates for an undeformed position that maps close to v.
  SpaceVectorType FindClosestControlPoint( const SpaceVectorType& v ) const;

private:
  // The inverse of the initial affine transformation (identity without one) into `inverse`; false
  // when it is singular.
  bool GetInitialAffineInverse( AffineXform::MatrixType& inverse ) const;

  // Forget what PrepareInverse computed.
  void DropInversePreparation() { this->m_InverseFastStart = false; }

  // The first parameters of the inside control points within one grid step
  // of the control point of parameter idx (whose terms depend on it), in
  // offset order; returns their number.
  size_t GetDependentControlPoints( const size_t idx, const double* ( &controlPoints )[27] ) const;

  // The region clipped to the registered volume's grid.
  Region<3, long long> ClipToRegisteredVolume( const Region<3, long long>& region ) const;

  // Sum of the Jacobian penalties of the region's grid points (inside the
  // registered volume); `row` is scratch space.
  double GetJacobianPenaltySum( const Region<3, long long>& region, std::vector<double>& row ) const;

  // Sum of the rigidity constraints of the region's grid points (inside the
  // registered volume), weighted unless `weights` is null; `row` is scratch.
  double GetRigiditySum( const Region<3, long long>& region, const DataGrid* weights, std::vector<Matrix3x3<double>>& row ) const;

  // Cell index b and fraction t of coordinate v along an axis. Here, so that the per-point
  // operations take it inline.
  void GetCell( const SpaceVectorType& v, int ( &cell )[3], double ( &fraction )[3] ) const
  {
    SplineWarpKernels::FindCell( v.begin(), this->m_InverseSpacing.begin(), this->m_Dims.begin(), cell, fraction );
  }

  // D[c][a] = derivative of output c by the cell fraction along axis a; with value not null, Apply(v) goes
  // there too.
  Matrix3x3<double> GetCellDerivatives( const SpaceVectorType& v, SpaceVectorType* value = nullptr ) const;

  // The Jacobian J[a][c] at v (JacobianFromCellDerivatives of GetCellDerivatives, the same bits); with value
  // not null, Apply(v) goes there too.
  void GetCellJacobian( const SpaceVectorType& v, Matrix3x3<double>& jacobian, SpaceVectorType* value = nullptr ) const;

  // D[c][a] as above at grid point (x, y, z) of the registered volume.
  Matrix3x3<double> GetGridDerivatives( const int x, const int y, const int z ) const;

  // D[c][a] of the n grid points from (x, y, z) along x.
  void GetGridDerivativesRow( Matrix3x3<double>* const d, const int x, const int y, const int z, const size_t n ) const;

  // J[a][c] = D[c][a] / spacing[a].
  Matrix3x3<double> JacobianFromCellDerivatives( const Matrix3x3<double>& d ) const;

  FixedVector<3, long long> m_VolumeDims;
  FixedArray<3, std::vector<int>> m_GridOffset;
  FixedArray<3, std::vector<double>> m_SplineWeight;
  FixedArray<3, std::vector<double>> m_SplineDerivWeight;

  // Entry 16c + 4k + j: parameter offset of coordinate c of control point
  // column (j, k) relative to the cell's first control point, so a column's
  // 16 control points are addressed without index arithmetic.
  int m_GridPointOffset[48];

  // Written only by PrepareInverse and the operations that drop it (see
  // there); ApplyInverse only reads them. With m_InverseFastStart set, the
  // deformation cannot fold and m_InitialAffineInverse is valid.
  mutable bool m_InverseFastStart;
  mutable AffineXform::MatrixType m_InitialAffineInverse;
};

} // namespace vexa
