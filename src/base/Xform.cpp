#include "base/Xform.h"

#include "base/AffineXform.h"

#include "image/LandmarkPairList.h"
#include "numerics/Matrix3x3.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa
{

namespace
{

// Step schedule of the Newton search.
constexpr double InverseInitialStep = 1.0;
constexpr double InverseStepFactor = 0.5;
constexpr double InverseMinimumStep = 0.001;

// A converging point needs a few dozen iterations, and even a search that has halved its step down
// to just above the minimum shrinks the residual by a factor of e^-190 within this many. The cap
// only ends searches that keep making ever smaller improvements without reaching the accuracy.
constexpr unsigned int InverseMaxIterations = 100000;

// The share of the accuracy within which the predicted residual of a trial must lie for the trial to
// be taken as the search's last point (see SearchInverse).
constexpr double LikelyLastMargin = 0.25;

} // namespace

Xform::Xform()
  : m_Parameters( nullptr ),
    m_NumberOfParameters( 0 )
{
  this->SetMetaInfo( "SPACE", "RAS" );
}

Xform::Xform( const Xform& other )
  : MetaInformationObject( other ),
    m_Parameters( nullptr ),
    m_NumberOfParameters( other.m_NumberOfParameters ),
    m_ParameterVector( other.m_ParameterVector )
{
  this->SetMetaInfo( "SPACE", "RAS" );
  if ( m_ParameterVector )
    m_Parameters = m_ParameterVector->Elements;
}

Xform::SmartConstPtr
Xform::MakeAffinePart() const
{
  return SmartConstPtr( new AffineXform );
}

Xform::Description
Xform::Describe( const bool ) const
{
  Description description;
  description.m_Kind = "transformation";
  return description;
}

Xform::Description
Xform::DescribeGrid( const std::string& kind, const bool determinants, const FixedVector<3, int>& dims,
                     const SpaceVectorType& spacing, const SpaceVectorType& first, const SpaceVectorType& last,
                     const std::function<SpaceVectorType( const SpaceVectorType& )>& position ) const
{
  Description description;
  description.m_Kind = kind;
  description.m_HasGrid = true;
  description.m_GridDims = dims;
  description.m_GridSpacing = spacing;

  // The box of the domain's eight corners.
  description.m_Bounded = true;
  for ( int corner = 0; corner < 8; ++corner )
  {
    SpaceVectorType index;
    for ( int axis = 0; axis < 3; ++axis )
      index[axis] = ( corner >> axis ) & 1 ? last[axis] : first[axis];
    const SpaceVectorType p = position( index );
    for ( int axis = 0; axis < 3; ++axis )
    {
      description.m_DomainFrom[axis] = corner ? std::min( description.m_DomainFrom[axis], p[axis] ) : p[axis];
      description.m_DomainTo[axis] = corner ? std::max( description.m_DomainTo[axis], p[axis] ) : p[axis];
    }
  }

  // The grid points in the domain; a corner index computed with rounding
  // still counts.
  int from[3], to[3];
  for ( int axis = 0; axis < 3; ++axis )
  {
    from[axis] = std::max( 0, static_cast<int>( std::ceil( first[axis] - 1e-9 ) ) );
    to[axis] = std::min( dims[axis] - 1, static_cast<int>( std::floor( last[axis] + 1e-9 ) ) );
  }
  double low = std::numeric_limits<double>::quiet_NaN(), high = low;
  for ( int k = from[2]; determinants && k <= to[2]; ++k )
    for ( int j = from[1]; j <= to[1]; ++j )
      for ( int i = from[0]; i <= to[0]; ++i )
      {
        const double index[3] = { static_cast<double>( i ), static_cast<double>( j ), static_cast<double>( k ) };
        const double det = this->GetJacobianDeterminant( position( SpaceVectorType( index ) ) );
        if ( std::isnan( det ) )
          continue;
        low = std::isnan( low ) ? det : std::min( low, det );
        high = std::isnan( high ) ? det : std::max( high, det );
      }
  description.m_JacobianDeterminantMin = low;
  description.m_JacobianDeterminantMax = high;
  return description;
}

double*
Xform::AllocateParameterVector( const size_t n )
{
  m_NumberOfParameters = n;
  if ( n )
  {
    m_ParameterVector = SmartPointer<Vector<double>>( new Vector<double>( n ) );
    m_Parameters = m_ParameterVector->Elements;
  }
  else
  {
    m_ParameterVector = SmartPointer<Vector<double>>::Null();
    m_Parameters = nullptr;
  }
  return m_Parameters;
}

void
Xform::SetParamVector( Vector<double>& v )
{
  this->Xform::SetParamVector( static_cast<const Vector<double>&>( v ) );
}

void
Xform::SetParamVector( const Vector<double>& v )
{
  if ( m_ParameterVector )
    *m_ParameterVector = v;
  else
    m_ParameterVector = SmartPointer<Vector<double>>( new Vector<double>( v ) );
  m_Parameters = m_ParameterVector->Elements;
}

void
Xform::CopyParamVector( const Xform* other )
{
  *m_ParameterVector = *( other->m_ParameterVector );
  m_Parameters = m_ParameterVector->Elements;
}

Vector<double>&
Xform::GetParamVector( Vector<double>& v, const size_t targetOffset ) const
{
  const size_t dim = this->ParamVectorDim();
  if ( v.Dim < targetOffset + dim )
    v.SetDim( targetOffset + dim );
  for ( size_t i = 0; i < dim; ++i )
    v[targetOffset + i] = m_Parameters[i];
  return v;
}

double
Xform::GetLandmarksMSD( const LandmarkPairList& ll ) const
{
  if ( ll.empty() )
    return 0.0;

  double msd = 0.0;
  for ( const LandmarkPair& pair : ll )
  {
    const SpaceVectorType difference = this->Apply( pair.GetLocation() ) - pair.GetTargetLocation();
    msd += difference.SumOfSquares();
  }
  return msd / ll.size();
}

bool
Xform::ApplyInverseWithInitial( const SpaceVectorType& v, SpaceVectorType& u, const SpaceVectorType& initial,
                                const double accuracy ) const
{
  return this->SearchInverse( v, u, initial, accuracy, InverseMaxIterations );
}

bool
Xform::SearchInverse( const SpaceVectorType& v, SpaceVectorType& u, const SpaceVectorType& initial, const double accuracy,
                      const unsigned int maxIterations ) const
{
  SpaceVectorType x( initial );
  this->ProjectToDomain( x );

  // The Jacobian at x, when known: computed where it is first needed (a
  // start within the accuracy needs none), or with the value where x was
  // tried by a kind that gives both at once, and kept while failed trials
  // halve the step.
  Matrix3x3<double> jacobian;
  SpaceVectorType value;
  bool haveJacobian = this->ApplyWithJacobian( x, value, jacobian );
  SpaceVectorType d = ( haveJacobian ? value : this->Apply( x ) ) - v;
  double error = d.RootSumOfSquares();

  // The residual before the last accepted step; 0 until there is one, which makes the prediction
  // below infinite.
  double previousError = 0;

  double step = InverseInitialStep;
  for ( unsigned int iteration = 0; ( error > accuracy ) && ( step > InverseMinimumStep ) && ( iteration < maxIterations );
        ++iteration )
  {
    if ( !haveJacobian )
    {
      jacobian = this->GetJacobian( x );
      haveJacobian = true;
    }
    Matrix3x3<double> inverseJacobian;
    // No Newton direction where the Jacobian is singular: the point counts as not inverted rather
    // than ending the caller's whole batch of points.
    if ( !jacobian.GetClosedFormInverse( inverseJacobian ) )
      break;

    // The Jacobian is J[input][output], so the linearised residual of a move Δ is Jᵀ·Δ and the
    // Newton step is Δ = J⁻ᵀ·d, which in row-vector form is d·J⁻¹.
    SpaceVectorType delta;
    for ( int i = 0; i < 3; ++i )
      delta[i] = inverseJacobian[0][i] * d[0] + inverseJacobian[1][i] * d[1] + inverseJacobian[2][i] * d[2];

    SpaceVectorType y = x - step * delta;
    this->ProjectToDomain( y );

    // Near the solution Newton's residual shrinks quadratically: after residuals e' then e, the next
    // is about e·(e/e')². When that is well within the accuracy, the trial is most likely the last
    // point tried and needs no Jacobian: only its value is computed (should it be accepted and
    // still miss the accuracy, its Jacobian is computed above when the next step needs it).
    const double ratio = error / previousError;
    const bool likelyLast = error * ratio * ratio <= LikelyLastMargin * accuracy;

    // The residual of the trial point drives the next direction whether or not it is accepted.
    Matrix3x3<double> trialJacobian;
    const bool haveTrialJacobian = !likelyLast && this->ApplyWithJacobian( y, value, trialJacobian );
    d = ( haveTrialJacobian ? value : this->Apply( y ) ) - v;
    const double trialError = d.RootSumOfSquares();

    if ( error > trialError )
    {
      x = y;
      previousError = error;
      error = trialError;
      jacobian = trialJacobian;
      haveJacobian = haveTrialJacobian;
    }
    else
    {
      step *= InverseStepFactor;
    }
  }

  u = x;
  // Written so that a NaN residual (NaN target or coordinates) counts as a failure.
  return error <= accuracy;
}

} // namespace vexa
