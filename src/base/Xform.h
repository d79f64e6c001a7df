// Xform: the abstract coordinate transformation.
//
// Contract and conventions:
// - Points are FixedVector<3,double> row vectors in millimetres.
// - Jacobians are stored as J[input][output]: element [r][c] is the derivative of output
//   coordinate c with respect to input coordinate r (the row-vector convention, u = x·J locally).
// - Every kind of transformation is defined by a flat vector of double parameters whose layout the
//   derived class defines. `m_Parameters` always points at the elements of `m_ParameterVector`
//   (null while there is none); derived classes with state computed from the parameters refresh
//   it in their overrides of the setters.
// - Copy construction shares the parameter vector with the source (a derived class that needs an
//   independent vector allocates its own, as PolynomialXform does) and resets "SPACE" to "RAS".
// - Each kind answers for itself what a chain needs to know of it (AsAffine, MakeAffinePart,
//   PrepareInverse), and how it is written (WriteSection), so neither a chain nor a writer asks
//   for the class of a transformation.
// - Parameter indexes are not range-checked; callers stay below ParamVectorDim().
// - Const operations only read and may run concurrently on one object, except PrepareInverse,
//   which builds what ApplyInverse reads and runs before any concurrent use.
//
// The virtual operations are declared in a fixed order, which derived classes extend.

#pragma once

#include "system/Exception.h"
#include "system/MetaInformationObject.h"
#include "numerics/FixedVector.h"
#include "numerics/Matrix3x3.h"
#include "numerics/Vector.h"
#include "system/SmartPointer.h"

#include <cstddef>
#include <functional>
#include <string>

namespace vexa
{

class AffineXform;
class DisplacementFieldXform;
class LandmarkPairList;
class OrientedBSplineXform;
class XformSectionWriter;

class Xform : public MetaInformationObject
{
public:
  using Self = Xform;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;
  using SpaceVectorType = FixedVector<3, double>;

  // Thrown by PrepareInverse for a transformation that cannot be applied inversely; what() is the
  // reason, one sentence about the transformation ("its ... is singular, so ...").
  class NoInverse : public Exception
  {
  public:
    using Exception::Exception;
  };

  // Annotations: "SPACE" = "RAS"; no parameter vector.
  Xform();

  // Copies the annotations (then "SPACE" = "RAS") and shares the other's parameter vector.
  Xform( const Xform& other );

  Xform& operator=( const Xform& ) = delete;

  virtual ~Xform() = default;

  // Whether the point lies where the transformation is defined (everywhere by default).
  virtual bool InDomain( const SpaceVectorType& ) const { return true; }

  // Move the point into the domain (no change by default).
  virtual void ProjectToDomain( SpaceVectorType& ) const {}

  virtual double GetGlobalScaling() const { return 1.0; }

  virtual SpaceVectorType Apply( const SpaceVectorType& v ) const = 0;

  // Find u with Apply(u) = v to within the accuracy (mm); false when that failed.
  virtual bool ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const = 0;

  // Damped Newton search for u with Apply(u) = v, starting at `initial` (projected to the
  // domain). Each step is x - step·Δ with Δ = J⁻ᵀ·d for the residual d = Apply(x) - v, i.e. the
  // Newton step for the J[input][output] Jacobian; an improvement is accepted with the same
  // step, a failed trial halves the step. Ends when the residual is within the accuracy, the step
  // is 0.001 or less, the Jacobian is singular (Matrix3x3::GetClosedFormInverse) or an iteration
  // cap is reached. u receives the best point found; the result is true only when its residual is
  // not greater than the accuracy. A trial point whose residual Newton's quadratic convergence
  // predicts to be well within the accuracy gets its value only, its Jacobian when it is needed.
  virtual bool ApplyInverseWithInitial( const SpaceVectorType& v, SpaceVectorType& u, const SpaceVectorType& initial,
                                        const double accuracy ) const;

  // Builds, from the transformation as it is now, what ApplyInverse reads to find its start faster
  // (nothing by default). Call it once the transformation is complete and before several threads
  // use it; it must not run concurrently with any other use of the object. The chain calls it when
  // it makes an entry that is applied inversely. Changing the transformation through its own
  // operations drops what was built (ApplyInverse then works unprepared, slower but as exact);
  // after writing into a shared parameter vector from outside, call it again. Throws NoInverse,
  // with the reason, when the transformation as it is cannot be applied inversely at any point.
  virtual void PrepareInverse() const {}

  virtual size_t ParamVectorDim() const { return m_NumberOfParameters; }

  // Number of parameters an optimiser varies.
  virtual size_t VariableParamVectorDim() const { return this->ParamVectorDim(); }

  // As the const form; derived classes may write normalised values back into v.
  virtual void SetParamVector( Vector<double>& v );

  // Take the other transformation's parameter values (this one must have a parameter vector).
  // Nothing derived from the parameters is refreshed.
  virtual void CopyParamVector( const Xform* other );

  // Copy v into the parameter vector (created if there is none). ParamVectorDim() is unchanged:
  // callers pass a vector of ParamVectorDim() entries.
  virtual void SetParamVector( const Vector<double>& v );

  virtual void SetParameter( const size_t idx, const double value ) { m_Parameters[idx] = value; }

  virtual double GetParameter( const size_t idx ) const { return m_Parameters[idx]; }

  // Copy the parameters to v[targetOffset...], growing v (zero-filled) when it is too short.
  virtual Vector<double>& GetParamVector( Vector<double>& v, const size_t targetOffset = 0 ) const;

  // Parameter change that moves points by about `mmStep` in a volume of physical size
  // `volSize`; 0 means that the parameter is not to be varied.
  virtual double GetParamStep( const size_t, const SpaceVectorType&, const double mmStep = 1 ) const { return mmStep; }

  virtual Matrix3x3<double> GetJacobian( const SpaceVectorType& v ) const = 0;

  // Apply(v) in value and GetJacobian(v) in jacobian from one evaluation, for kinds that share the work of
  // the two (the Newton search of the inverse then takes both at every point it tries); false (the default)
  // when the kind computes them apart, value and jacobian untouched.
  virtual bool ApplyWithJacobian( const SpaceVectorType&, SpaceVectorType& /*value*/, Matrix3x3<double>& /*jacobian*/ ) const
  {
    return false;
  }

  virtual double GetJacobianDeterminant( const SpaceVectorType& v ) const = 0;

  // Mean squared distance between the mapped sources and the targets of the pairs (0 when empty).
  virtual double GetLandmarksMSD( const LandmarkPairList& ll ) const;

  // A new copy of the same class, owned by the caller.
  virtual Self* CloneVirtual() const = 0;

  // Hands this transformation to the writer's member for its kind and returns true; false (the
  // default), without calling the writer, for a kind that has no stored section of its own.
  virtual bool WriteSection( XformSectionWriter& ) const { return false; }

  // The affine transformation that stands for this one where a chain is reduced to its affine
  // parts (affine-only mapping, fallback of unmapped points): a copy of an affine transformation;
  // the identity unless a kind has an affine part of its own. Throws
  // FixedSquareMatrix<4,double>::SingularMatrixException when that part is singular.
  virtual SmartConstPtr MakeAffinePart() const;

  // Number of locality keys of the kind: a point's key names the part of the parameters that mapping
  // it reads, and points with near keys read near parameters, so a caller that maps many points may
  // take them in the order of their keys to read the parameters in passes. 0 (the default): the kind
  // has no keys, and the order of points does not matter to it.
  virtual size_t GetLocalityKeyCount() const { return 0; }

  // The locality key of v, in [0, GetLocalityKeyCount()), for a point mapped forward (inverse false)
  // or inversely (v then is the target). Any point, also one outside the domain or with NaN
  // coordinates, has a key; the key only orders work and never changes a result.
  virtual size_t GetLocalityKey( const SpaceVectorType&, const bool /*inverse*/ ) const { return 0; }

  // This transformation as an affine one when it is one (it stands for itself in a chain's
  // affine reduction and has an exact inverse); null (the default) for every other kind.
  virtual const AffineXform* AsAffine() const { return nullptr; }

  // What a summary of a chain shows of one transformation: its kind, in words; for a kind defined
  // on a grid (control points, voxels) the grid's size and spacing, the axis-aligned box of its
  // domain (millimetres) and the range of the Jacobian determinant over the grid's points that lie
  // in the domain (a range reaching 0 or below means that the transformation folds space there).
  struct Description
  {
    std::string m_Kind;
    bool m_HasGrid = false;
    FixedVector<3, int> m_GridDims;
    SpaceVectorType m_GridSpacing;
    bool m_Bounded = false;
    SpaceVectorType m_DomainFrom;
    SpaceVectorType m_DomainTo;
    double m_JacobianDeterminantMin = 0;
    double m_JacobianDeterminantMax = 0;
  };

  // The default: a kind without a grid, defined everywhere, named "transformation". With
  // determinants false the range is left out (NaN); with it, grid kinds evaluate the determinant
  // once per grid point.
  virtual Description Describe( const bool determinants ) const;

  // This transformation as a cubic B-spline displacement field on a grid placed in space (the form
  // in which other toolkits store B-spline deformations), new and owned by the caller, when the
  // kind is one exactly; null (the default) for every other kind. Writers ask for it.
  virtual OrientedBSplineXform* MakeOrientedBSpline() const { return nullptr; }

  // This transformation as a dense displacement field when it is one; null (the default) for every
  // other kind. Writers ask for it.
  virtual const DisplacementFieldXform* AsDisplacementField() const { return nullptr; }

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

protected:
  // A description of a kind defined on a grid of dims points with the given spacing: the box of
  // the domain, whose corners are at the continuous grid indices `first` and `last`, and the
  // determinant's range over the grid points with integer indices from `first` to `last`, each at
  // position(index) in millimetres (when determinants is true).
  Description DescribeGrid( const std::string& kind, const bool determinants, const FixedVector<3, int>& dims,
                            const SpaceVectorType& spacing, const SpaceVectorType& first, const SpaceVectorType& last,
                            const std::function<SpaceVectorType( const SpaceVectorType& )>& position ) const;

  // ApplyInverseWithInitial with at most `maxIterations` Newton iterations (accepted or not).
  bool SearchInverse( const SpaceVectorType& v, SpaceVectorType& u, const SpaceVectorType& initial, const double accuracy,
                      const unsigned int maxIterations ) const;

  // Replace the parameter vector by n zeros (none for n = 0) and return its elements.
  double* AllocateParameterVector( const size_t n );

  double* m_Parameters;
  size_t m_NumberOfParameters;
  SmartPointer<Vector<double>> m_ParameterVector;
};

} // namespace vexa
