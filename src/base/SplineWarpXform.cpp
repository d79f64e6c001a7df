#include "base/SplineWarpXform.h"

#include "base/CubicBSpline.h"
#include "base/OrientedBSplineXform.h"
#include "base/SplineWarpColumnWindow.h"
#include "base/SplineWarpKernels.h"
#include "base/XformSectionWriter.h"
#include "system/ReadThreads.h"
#include "system/ThreadPoolThreads.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace
{

// Grids of at least this many control points have their gradient bound
// computed on the read's threads.
const size_t GradientBoundParallelPoints = size_t( 1 ) << 16;

// The largest squares of one slab of planes, and whether all were finite.
struct GradientSlab
{
  double m_Largest[3] = { 0, 0, 0 };
  bool m_Finite = true;
};

// The slabs of planes (SlabPlanes each) that the threads take in turn, with
// the function that scans planes.
template<class TPlanes>
struct GradientSlabs
{
  static constexpr int SlabPlanes = 4;

  GradientSlabs( const TPlanes& planes, const int numberOfPlanes )
    : m_Planes( planes ),
      m_NumberOfPlanes( numberOfPlanes ),
      m_Slabs( static_cast<size_t>( ( numberOfPlanes + SlabPlanes - 1 ) / SlabPlanes ) ),
      m_Next( 0 )
  {
  }

  const TPlanes& m_Planes;
  int m_NumberOfPlanes;
  std::vector<GradientSlab> m_Slabs;
  std::atomic<size_t> m_Next;
};

template<class TPlanes>
void
GradientSlabsTask( void* const parameter, const size_t, const size_t, const size_t, const size_t )
{
  GradientSlabs<TPlanes>& slabs = **static_cast<GradientSlabs<TPlanes>* const*>( parameter );
  for ( size_t s = slabs.m_Next++; s < slabs.m_Slabs.size(); s = slabs.m_Next++ )
  {
    const int first = static_cast<int>( s ) * GradientSlabs<TPlanes>::SlabPlanes;
    const int last = std::min( first + GradientSlabs<TPlanes>::SlabPlanes, slabs.m_NumberOfPlanes );
    slabs.m_Slabs[s].m_Finite = slabs.m_Planes( first, last, slabs.m_Slabs[s].m_Largest );
  }
}

} // namespace

namespace vexa
{

namespace
{

// Newton iterations granted to the start at the affinely mapped-back target
// of a deformation that cannot fold. From there a converging search takes a
// handful; one that needs more falls back to the full start search.
constexpr unsigned int FastStartIterations = 12;

} // namespace

SplineWarpXform::SplineWarpXform()
  : m_VolumeDims( FixedVector<3, long long>::Filled( 0 ) ),
    m_InverseFastStart( false ),
    m_InitialAffineInverse( AffineXform::MatrixType::Identity() )
{
  this->Init();
}

SplineWarpXform::SplineWarpXform( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform,
                                  const bool exactDelta )
  : m_VolumeDims( FixedVector<3, long long>::Filled( 0 ) ),
    m_InverseFastStart( false ),
    m_InitialAffineInverse( AffineXform::MatrixType::Identity() )
{
  this->Init( domain, delta, initialXform, exactDelta );
}

SplineWarpXform::SplineWarpXform( const SpaceVectorType& domain, const IndexType& dims, SmartPointer<Vector<double>>& parameters,
                                  const AffineXform* initialXform )
  : m_VolumeDims( FixedVector<3, long long>::Filled( 0 ) ),
    m_InverseFastStart( false ),
    m_InitialAffineInverse( AffineXform::MatrixType::Identity() )
{
  assert( IsValidGrid( domain, dims ) );

  this->Init();
  this->m_Domain = domain;
  this->m_Dims = dims;

  if ( initialXform )
  {
    this->m_InitialAffineXform = AffineXform::SmartPtr( initialXform->CloneVirtual() );
    this->m_GlobalScaling = initialXform->GetGlobalScaling();
  }

  this->m_NumberOfControlPoints = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
  const size_t numberOfParameters = 3 * this->m_NumberOfControlPoints;
  if ( parameters )
  {
    assert( parameters->Dim >= numberOfParameters );
    this->m_ParameterVector = parameters;
    this->m_Parameters = parameters->Elements;
    this->m_NumberOfParameters = numberOfParameters;
  }
  else
  {
    this->AllocateParameterVector( numberOfParameters );
  }

  this->SplineWarpXform::Update( false );

  if ( !parameters )
    this->InitControlPoints( this->m_InitialAffineXform.GetPtr() );
}

SplineWarpXform::~SplineWarpXform() = default;

void
SplineWarpXform::Init()
{
  this->m_GlobalScaling = 1.0;
  std::fill( this->m_GridPointOffset, this->m_GridPointOffset + 48, 0 );
}

void
SplineWarpXform::Init( const SpaceVectorType& domain, const double delta, const AffineXform* initialXform, const bool exactDelta )
{
  assert( ( delta > 0 ) && std::isfinite( delta ) );

  this->Init();
  this->m_Domain = domain;

  if ( initialXform )
  {
    this->m_InitialAffineXform = AffineXform::SmartPtr( initialXform->CloneVirtual() );
    this->m_GlobalScaling = initialXform->GetGlobalScaling();
  }
  else
  {
    this->m_InitialAffineXform = AffineXform::SmartPtr::Null();
    this->m_GlobalScaling = 1.0;
  }

  for ( int axis = 0; axis < 3; ++axis )
  {
    assert( ( domain[axis] > 0 ) && ( domain[axis] / delta < INT_MAX - 4 ) );
    if ( exactDelta )
    {
      // The domain grows to the smallest multiple of delta above the extent.
      this->m_Spacing[axis] = delta;
      this->m_Dims[axis] = static_cast<int>( this->m_Domain[axis] / delta + 4.0 );
      this->m_Domain[axis] = ( this->m_Dims[axis] - 3 ) * delta;
    }
    else
    {
      this->m_Dims[axis] = std::max( static_cast<int>( domain[axis] / delta ) + 1, 2 ) + 2;
    }
  }
  assert( IsValidGrid( this->m_Domain, this->m_Dims ) );

  this->m_NumberOfControlPoints = static_cast<size_t>( this->m_Dims[0] ) * this->m_Dims[1] * this->m_Dims[2];
  this->AllocateParameterVector( 3 * this->m_NumberOfControlPoints );
  this->Update( exactDelta );
  this->InitControlPoints( this->m_InitialAffineXform.GetPtr() );
}

void
SplineWarpXform::InitControlPoints( const AffineXform* affineXform )
{
  this->DropInversePreparation();

  // Positions by accumulating the spacing from -spacing, as the grids stored
  // in archives were made.
  double* cp = this->m_Parameters;
  double z = -this->m_Spacing[2];
  for ( int k = 0; k < this->m_Dims[2]; ++k, z += this->m_Spacing[2] )
  {
    double y = -this->m_Spacing[1];
    for ( int j = 0; j < this->m_Dims[1]; ++j, y += this->m_Spacing[1] )
    {
      double x = -this->m_Spacing[0];
      for ( int i = 0; i < this->m_Dims[0]; ++i, x += this->m_Spacing[0], cp += 3 )
      {
        cp[0] = x;
        cp[1] = y;
        cp[2] = z;
      }
    }
  }

  if ( !affineXform )
  {
    this->m_GlobalScaling = 1.0;
    return;
  }

  cp = this->m_Parameters;
  for ( size_t n = 0; n < this->m_NumberOfControlPoints; ++n, cp += 3 )
  {
    const SpaceVectorType q = affineXform->Apply( SpaceVectorType( cp ) );
    std::copy( q.begin(), q.end(), cp );
  }
  this->m_GlobalScaling = affineXform->GetGlobalScaling();
}

void
SplineWarpXform::Update( const bool exactSpacing )
{
  this->DropInversePreparation();
  this->WarpXform::Update( exactSpacing );

  for ( int axis = 0; axis < 3; ++axis )
  {
    if ( exactSpacing )
    {
      this->m_InverseSpacing[axis] = 1.0 / this->m_Spacing[axis];
    }
    else
    {
      this->m_Spacing[axis] = this->m_Domain[axis] / ( this->m_Dims[axis] - 3 );
      this->m_InverseSpacing[axis] = ( this->m_Dims[axis] - 3 ) / this->m_Domain[axis];
    }
    this->m_Offset[axis] = -this->m_Spacing[axis];
  }

  for ( int c = 0; c < 3; ++c )
    for ( int k = 0; k < 4; ++k )
      for ( int j = 0; j < 4; ++j )
        this->m_GridPointOffset[16 * c + 4 * k + j] = c + k * this->m_NextK + j * this->m_NextJ;
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::Apply( const SpaceVectorType& v ) const
{
  int cell[3];
  double t[3];
  this->GetCell( v, cell, t );

  double wx[4], wy[4], wz[4];
  CubicBSpline::Weights( t[0], wx );
  CubicBSpline::Weights( t[1], wy );
  CubicBSpline::Weights( t[2], wz );

  const double* cp = this->m_Parameters + 3 * cell[0] + static_cast<ptrdiff_t>( cell[1] ) * this->m_NextJ +
                     static_cast<ptrdiff_t>( cell[2] ) * this->m_NextK;
  return SplineWarpKernels::BlendCell( cp, this->m_NextJ, this->m_NextK, wx, wy, wz );
}

size_t
SplineWarpXform::GetLocalityKeyCount() const
{
  return static_cast<size_t>( this->m_Dims[0] - 3 ) * ( this->m_Dims[1] - 3 ) * ( this->m_Dims[2] - 3 );
}

size_t
SplineWarpXform::GetLocalityKey( const SpaceVectorType& v, const bool inverse ) const
{
  SpaceVectorType p( v );
  if ( inverse && this->m_InverseFastStart )
    p *= this->m_InitialAffineInverse;
  size_t key = 0;
  for ( int axis = 2; axis >= 0; --axis )
  {
    const int lastCell = this->m_Dims[axis] - 4;
    key = key * ( lastCell + 1 ) + SplineWarpKernels::CellIndex( p[axis] * this->m_InverseSpacing[axis], lastCell );
  }
  return key;
}

bool
SplineWarpXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double accuracy ) const
{
  // Callers may pass one point as target and result (the chain does); every
  // failed search writes its best point, so the target is kept apart.
  const SpaceVectorType target( v );

  if ( this->m_InverseFastStart )
  {
    SpaceVectorType start( target );
    start *= this->m_InitialAffineInverse;
    if ( this->SearchInverse( target, u, start, accuracy, FastStartIterations ) )
      return true;
  }

  if ( this->ApplyInverseWithInitial( target, u, this->FindClosestControlPoint( target ), accuracy ) )
    return true;

  // The hill-climbing start can end on the wrong side of a fold, from where
  // Newton steps do not reach a preimage that exists elsewhere; starts near
  // the undeformed preimage often do.
  SpaceVectorType retry;
  if ( this->ApplyInverseWithInitial( target, retry, target, accuracy ) )
  {
    u = retry;
    return true;
  }
  AffineXform::MatrixType initialInverse;
  if ( this->m_InitialAffineXform && this->GetInitialAffineInverse( initialInverse ) )
  {
    SpaceVectorType start( target );
    start *= initialInverse;
    if ( this->ApplyInverseWithInitial( target, retry, start, accuracy ) )
    {
      u = retry;
      return true;
    }
  }
  return false;
}

bool
SplineWarpXform::GetInitialAffineInverse( AffineXform::MatrixType& inverse ) const
{
  if ( this->m_InverseFastStart )
  {
    inverse = this->m_InitialAffineInverse;
    return true;
  }
  if ( !this->m_InitialAffineXform )
  {
    inverse = AffineXform::MatrixType::Identity();
    return true;
  }
  try
  {
    inverse = this->m_InitialAffineXform->GetMatrix().GetInverse();
    return true;
  }
  catch ( const AffineXform::MatrixType::SingularMatrixException& )
  {
    return false;
  }
}

void
SplineWarpXform::PrepareInverse() const
{
  this->m_InverseFastStart = false;
  if ( this->GetInitialAffineInverse( this->m_InitialAffineInverse ) )
    this->m_InverseFastStart = this->GetDisplacementGradientBound() < 1;
}

double
SplineWarpXform::GetDisplacementGradientBound() const
{
  AffineXform::MatrixType inverse;
  if ( !this->m_Parameters || !this->GetInitialAffineInverse( inverse ) )
    return std::numeric_limits<double>::infinity();

  // Along axis a the spline's derivative is a convex combination (quadratic
  // B-spline weights times cubic ones, all in [0, 1] inside the domain) of
  // the differences of neighbouring control points along a, divided by the
  // spacing. With the affine part undone and the identity taken off, column a
  // of the displacement gradient is bounded by the largest such difference;
  // the spectral norm by the root sum of squares of the three column bounds.
  // The planes [first, last) of control points give their largest squares;
  // false at one that is not finite.
  const ptrdiff_t strides[3] = { this->m_NextI, this->m_NextJ, this->m_NextK };
  const int* const dims = this->m_Dims.begin();
  const auto planes = [&]( const int first, const int last, double largest[3] )
  {
    // Along each axis, the runs of control points that have a neighbour
    // there: a row without its last point along x, the rows but the last of
    // a plane along y, the planes but the last along z.
    for ( int axis = 0; axis < 3; ++axis )
    {
      const double scale = this->m_InverseSpacing[axis];
      const int lastPlane = std::min( last, ( axis == 2 ) ? dims[2] - 1 : last );
      const int rows = ( axis == 1 ) ? dims[1] - 1 : dims[1];
      const int points = ( axis == 0 ) ? dims[0] - 1 : dims[0];
      double most = largest[axis];
      for ( int k = first; k < lastPlane; ++k )
        for ( int j = 0; j < rows; ++j )
        {
          const double* cp = this->m_Parameters + k * strides[2] + j * strides[1];
          for ( int i = 0; i < points; ++i, cp += 3 )
          {
            const double* next = cp + strides[axis];
            double sumOfSquares = 0;
            for ( int c = 0; c < 3; ++c )
            {
              double slope = 0;
              for ( int r = 0; r < 3; ++r )
                slope += ( next[r] - cp[r] ) * inverse[r][c];
              slope = slope * scale - ( c == axis );
              sumOfSquares += slope * slope;
            }
            if ( !std::isfinite( sumOfSquares ) )
              return false;
            most = std::max( most, sumOfSquares );
          }
        }
      largest[axis] = most;
    }
    return true;
  };

  // A large grid is shared by the threads a read may use, in slabs of
  // planes: the largest squares are the same however they are shared.
  const int threads = ( this->m_NumberOfControlPoints < GradientBoundParallelPoints )
                        ? 1
                        : ThreadPoolThreads::GetGlobalThreadPool().ThreadsFor( ReadThreads::Requested() );
  GradientSlabs<decltype( planes )> slabs( planes, this->m_Dims[2] );
  std::vector<GradientSlabs<decltype( planes )>*> tasks( static_cast<size_t>( threads ), &slabs );
  if ( threads < 2 )
    GradientSlabsTask<decltype( planes )>( &tasks[0], 0, 1, 0, 1 );
  else
    ThreadPoolThreads::GetGlobalThreadPool().Run( GradientSlabsTask<decltype( planes )>, tasks );
  double largest[3] = { 0, 0, 0 };
  for ( const GradientSlab& slab : slabs.m_Slabs )
  {
    if ( !slab.m_Finite )
      return std::numeric_limits<double>::infinity();
    for ( int axis = 0; axis < 3; ++axis )
      largest[axis] = std::max( largest[axis], slab.m_Largest[axis] );
  }
  return std::sqrt( largest[0] + largest[1] + largest[2] );
}

void
SplineWarpXform::SetParamVector( Vector<double>& v )
{
  this->DropInversePreparation();
  this->Superclass::SetParamVector( v );
}

void
SplineWarpXform::SetParamVector( const Vector<double>& v )
{
  this->DropInversePreparation();
  this->Superclass::SetParamVector( v );
}

void
SplineWarpXform::CopyParamVector( const Xform* other )
{
  this->DropInversePreparation();
  this->Superclass::CopyParamVector( other );
}

void
SplineWarpXform::SetParameter( const size_t idx, const double value )
{
  this->DropInversePreparation();
  this->Superclass::SetParameter( idx, value );
}

void
SplineWarpXform::SetShiftedControlPointPositionByOffset( const SpaceVectorType& v, const size_t offset )
{
  this->DropInversePreparation();
  this->Superclass::SetShiftedControlPointPositionByOffset( v, offset );
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::FindClosestControlPoint( const SpaceVectorType& v ) const
{
  // Grid coordinates g (real-valued control point indices); candidates are
  // g moved by s along one axis, kept where Apply is defined: 0 < g <= d - 2,
  // i.e. from beyond -spacing up to the upper domain bound.
  SpaceVectorType g;
  for ( int axis = 0; axis < 3; ++axis )
    g[axis] = 0.5 * this->m_Dims[axis];

  double step = 0.25 * g.MinValue();
  if ( step > 0.01 )
  {
    double best = 3.4028234663852886e38;

    // After a move from a point whose distance was evaluated, the candidate
    // back at that point cannot win: the new position beat it. It is skipped.
    // Grid coordinates are sums of halved quarters of small integers, so the
    // step back lands exactly on that point. The start point itself is never
    // evaluated, so the move away from it keeps its back candidate.
    bool centreEvaluated = false;
    int backAxis = -1;
    double backDirection = 0;
    while ( step > 0.01 )
    {
      int bestAxis = -1;
      double bestDirection = 0;
      for ( int axis = 0; axis < 3; ++axis )
        for ( const double direction : { -1.0, 1.0 } )
        {
          if ( ( axis == backAxis ) && ( direction == backDirection ) )
            continue;

          SpaceVectorType q( g );
          q[axis] += direction * step;
          if ( ( q[axis] > 0 ) && ( q[axis] <= this->m_Dims[axis] - 2 ) )
          {
            const double distance =
              ( this->SplineWarpXform::Apply( this->GetOriginalControlPointPosition( q[0], q[1], q[2] ) ) - v )
                .RootSumOfSquares();
            if ( best > distance )
            {
              best = distance;
              bestAxis = axis;
              bestDirection = direction;
            }
          }
        }

      if ( bestAxis >= 0 )
      {
        g[bestAxis] += bestDirection * step;
        backAxis = centreEvaluated ? bestAxis : -1;
        backDirection = -bestDirection;
        centreEvaluated = true;
      }
      else
      {
        step *= 0.5;
        backAxis = -1;
      }
    }
  }

  return this->GetOriginalControlPointPosition( g[0], g[1], g[2] );
}

double
SplineWarpXform::GetParamStep( const size_t idx, const SpaceVectorType& volSize, const double mmStep ) const
{
  return 4 * this->WarpXform::GetParamStep( idx, volSize, mmStep );
}

Matrix3x3<double>
SplineWarpXform::GetCellDerivatives( const SpaceVectorType& v, SpaceVectorType* value ) const
{
  int cell[3];
  double t[3];
  this->GetCell( v, cell, t );

  const double* cp = this->m_Parameters + 3 * cell[0] + static_cast<ptrdiff_t>( cell[1] ) * this->m_NextJ +
                     static_cast<ptrdiff_t>( cell[2] ) * this->m_NextK;
  // Within the cell the derivatives' weights are the value's: one pass gives
  // both. Past the cell's ends the value extrapolates with other weights.
  Matrix3x3<double> d;
  const bool clamped = SplineWarpKernels::DifferentiateCellAt( cp, this->m_NextJ, this->m_NextK, t, d, value );
  if ( value && clamped )
    *value = this->SplineWarpXform::Apply( v );
  return d;
}

bool
SplineWarpXform::ApplyWithJacobian( const SpaceVectorType& v, SpaceVectorType& value, Matrix3x3<double>& jacobian ) const
{
  this->GetCellJacobian( v, jacobian, &value );
  return true;
}

void
SplineWarpXform::GetCellJacobian( const SpaceVectorType& v, Matrix3x3<double>& jacobian, SpaceVectorType* value ) const
{
  // The Jacobian straight from the cell's sums (JacobianFromCellDerivatives' products); the value, when asked
  // for, from the same sums within the cell and by Apply past its ends.
  const bool clamped = SplineWarpKernels::JacobianAt( this->m_Parameters, this->m_NextJ, this->m_NextK, this->m_Dims.begin(),
                                                      this->m_InverseSpacing.begin(), v.begin(), jacobian, value );
  if ( value && clamped )
    *value = this->SplineWarpXform::Apply( v );
}

Matrix3x3<double>
SplineWarpXform::JacobianFromCellDerivatives( const Matrix3x3<double>& d ) const
{
  // Written out: it runs once per point on the Jacobian and inverse paths.
  Matrix3x3<double> j;
  for ( int a = 0; a < 3; ++a )
  {
    const double inverseSpacing = this->m_InverseSpacing[a];
    j[a][0] = d[0][a] * inverseSpacing;
    j[a][1] = d[1][a] * inverseSpacing;
    j[a][2] = d[2][a] * inverseSpacing;
  }
  return j;
}

Matrix3x3<double>
SplineWarpXform::GetJacobian( const SpaceVectorType& v ) const
{
  Matrix3x3<double> jacobian;
  this->GetCellJacobian( v, jacobian );
  return jacobian;
}

double
SplineWarpXform::GetJacobianDeterminant( const SpaceVectorType& v ) const
{
  return this->GetCellDerivatives( v ).Determinant() * this->m_InverseSpacing[0] * this->m_InverseSpacing[1] *
         this->m_InverseSpacing[2];
}

Region<3, int>
SplineWarpXform::GetInsideControlPointsRegion() const
{
  return Region<3, int>( IndexType::Filled( 1 ), this->m_Dims - IndexType::Filled( 1 ) );
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::GetDeformedControlPointPosition( const int i, const int j, const int k ) const
{
  const double* cp = this->m_Parameters + 3 * ( i - 1 ) + static_cast<ptrdiff_t>( j - 1 ) * this->m_NextJ +
                     static_cast<ptrdiff_t>( k - 1 ) * this->m_NextK;
  return SplineWarpKernels::BlendNeighbourhood( cp, this->m_NextJ, this->m_NextK );
}

Matrix3x3<double>
SplineWarpXform::GetJacobianAtControlPoint( const double* cp ) const
{
  return this->JacobianFromCellDerivatives(
    SplineWarpKernels::DifferentiateNeighbourhood( cp - this->m_NextIJK, this->m_NextJ, this->m_NextK ) );
}

double
SplineWarpXform::JacobianDeterminant( const double* cp ) const
{
  return this->GetJacobianAtControlPoint( cp ).Determinant();
}

void
SplineWarpXform::Refine()
{
  if ( !this->m_ParameterVector )
    return;

  // B-spline subdivision, one axis at a time: new control point i' takes, with
  // c = (i' + 1) / 2, (P[c - 1] + 6 P[c] + P[c + 1]) / 8 when i' is odd (it
  // sits on old control point c) and (P[c] + P[c + 1]) / 2 when even (midway).
  IndexType dims = this->m_Dims;
  std::vector<double> current( this->m_Parameters, this->m_Parameters + 3 * this->m_NumberOfControlPoints );
  for ( int axis = 0; axis < 3; ++axis )
  {
    IndexType newDims = dims;
    newDims[axis] = 2 * dims[axis] - 3;

    // Strides (in doubles) along the refined axis in the old and new arrays,
    // and the number of lines along it.
    size_t oldStride = 3, newStride = 3;
    for ( int a = 0; a < axis; ++a )
    {
      oldStride *= dims[a];
      newStride *= newDims[a];
    }
    const size_t lineBlock = oldStride; // equal below the refined axis
    size_t outer = 1;
    for ( int a = axis + 1; a < 3; ++a )
      outer *= dims[a];

    std::vector<double> refined( 3 * static_cast<size_t>( newDims[0] ) * newDims[1] * newDims[2] );
    for ( size_t o = 0; o < outer; ++o )
      for ( size_t inner = 0; inner < lineBlock; ++inner )
      {
        const double* in = current.data() + o * oldStride * dims[axis] + inner;
        double* out = refined.data() + o * newStride * newDims[axis] + inner;
        for ( int n = 0; n < newDims[axis]; ++n )
        {
          const int c = ( n + 1 ) / 2;
          if ( n % 2 )
            out[n * newStride] = ( in[( c - 1 ) * oldStride] + 6 * in[c * oldStride] + in[( c + 1 ) * oldStride] ) / 8;
          else
            out[n * newStride] = ( in[c * oldStride] + in[( c + 1 ) * oldStride] ) / 2;
        }
      }

    current.swap( refined );
    dims = newDims;
  }

  this->m_NumberOfControlPoints = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
  std::copy( current.begin(), current.end(), this->AllocateParameterVector( current.size() ) );
  this->DeleteParameterActiveFlags();

  this->m_Dims = dims;
  for ( int axis = 0; axis < 3; ++axis )
  {
    this->m_Spacing[axis] = this->m_Domain[axis] / ( this->m_Dims[axis] - 3 );
    this->m_InverseSpacing[axis] = 1.0 / this->m_Spacing[axis];
    this->m_Offset[axis] = -this->m_Spacing[axis];
  }
  // Update with the exact-spacing flag keeps the spacing just set.
  this->Update( true );

  if ( this->m_IgnoreEdge )
    this->m_IgnoreEdge = 2 * this->m_IgnoreEdge - 1;

  this->UnRegisterVolume();
}

Region<3, double>
SplineWarpXform::GetVolumeOfInfluence( const size_t idx, const Region<3, double>& domain ) const
{
  return this->GetVolumeOfInfluence( idx, domain, this->m_FastMode );
}

Region<3, double>
SplineWarpXform::GetVolumeOfInfluence( const size_t idx, const Region<3, double>& domain, const bool fastMode ) const
{
  const size_t controlPoint = idx / 3;
  const size_t dimsX = this->m_Dims[0], dimsY = this->m_Dims[1];
  const int g[3] = { static_cast<int>( controlPoint % dimsX ), static_cast<int>( ( controlPoint / dimsX ) % dimsY ),
                     static_cast<int>( controlPoint / ( dimsX * dimsY ) ) };

  Region<3, double> result;
  for ( int axis = 0; axis < 3; ++axis )
  {
    double from, to;
    if ( fastMode )
    {
      from = std::max( 0, g[axis] - 2 ) * this->m_Spacing[axis];
      to = std::min( g[axis], this->m_Dims[axis] - 3 ) * this->m_Spacing[axis];
    }
    else
    {
      from = std::max( 0, g[axis] - 3 ) * this->m_Spacing[axis];
      to = std::min( g[axis] + 1, this->m_Dims[axis] - 2 ) * this->m_Spacing[axis];
    }
    result.From()[axis] = std::min( std::max( from, domain.From()[axis] ), domain.To()[axis] );
    result.To()[axis] = std::max( std::min( to, domain.To()[axis] ), domain.From()[axis] );
  }
  return result;
}

SplineWarpXform*
SplineWarpXform::CloneVirtual() const
{
  SplineWarpXform* const clone = new SplineWarpXform();

  if ( this->m_ParameterVector )
  {
    clone->m_ParameterVector = SmartPointer<Vector<double>>( new Vector<double>( *this->m_ParameterVector ) );
    clone->m_Parameters = clone->m_ParameterVector->Elements;
  }
  clone->m_NumberOfParameters = this->m_NumberOfParameters;

  clone->m_Domain = this->m_Domain;
  clone->m_Spacing = this->m_Spacing;
  clone->m_InverseSpacing = this->m_InverseSpacing;
  clone->m_Offset = this->m_Offset;
  clone->m_Dims = this->m_Dims;
  clone->m_NumberOfControlPoints = this->m_NumberOfControlPoints;
  clone->m_IgnoreEdge = this->m_IgnoreEdge;
  clone->m_FastMode = this->m_FastMode;
  clone->m_GlobalScaling = this->m_GlobalScaling;

  clone->m_NextI = this->m_NextI;
  clone->m_NextJ = this->m_NextJ;
  clone->m_NextIJ = this->m_NextIJ;
  clone->m_NextK = this->m_NextK;
  clone->m_NextIK = this->m_NextIK;
  clone->m_NextJK = this->m_NextJK;
  clone->m_NextIJK = this->m_NextIJK;
  std::copy( this->m_GridPointOffset, this->m_GridPointOffset + 48, clone->m_GridPointOffset );

  if ( this->m_ActiveFlags )
    clone->m_ActiveFlags = SmartPointer<BitVector>( this->m_ActiveFlags->Clone() );
  if ( this->m_InitialAffineXform )
    clone->m_InitialAffineXform = AffineXform::SmartPtr( this->m_InitialAffineXform->CloneVirtual() );

  clone->m_VolumeDims = this->m_VolumeDims;
  clone->m_GridOffset = this->m_GridOffset;
  clone->m_SplineWeight = this->m_SplineWeight;
  clone->m_SplineDerivWeight = this->m_SplineDerivWeight;

  return clone;
}

bool
SplineWarpXform::WriteSection( XformSectionWriter& writer ) const
{
  writer.PutSplineWarp( *this );
  return true;
}

void
SplineWarpXform::RegisterVolumePoints( const FixedVector<3, long long>& dims, const SpaceVectorType& delta,
                                       const SpaceVectorType& origin )
{
  const size_t strides[3] = { static_cast<size_t>( this->m_NextI ), static_cast<size_t>( this->m_NextJ ),
                              static_cast<size_t>( this->m_NextK ) };
  for ( int axis = 0; axis < 3; ++axis )
    RegisterVolumeAxis( dims[axis], delta[axis], origin[axis], this->m_Dims[axis], strides[axis], this->m_InverseSpacing[axis],
                        this->m_GridOffset[axis], this->m_SplineWeight[axis], this->m_SplineDerivWeight[axis] );
  this->m_VolumeDims = dims;
}

void
SplineWarpXform::RegisterVolumeAxis( const long long dim, const double delta, const double origin, const int cpgDim,
                                     const size_t stride, const double invCpgSpacing, std::vector<int>& gOffs,
                                     std::vector<double>& spline, std::vector<double>& dspline )
{
  const size_t n = static_cast<size_t>( std::max( dim, 0LL ) );
  gOffs.resize( n + 1 );
  spline.resize( 4 * n );
  dspline.resize( 4 * n );

  for ( size_t g = 0; g < n; ++g )
  {
    const double r = ( g * delta + origin ) * invCpgSpacing;
    const int cell = SplineWarpKernels::CellIndex( r, cpgDim - 4 );
    gOffs[g] = static_cast<int>( stride * cell );
    const double f = r - cell;
    CubicBSpline::Weights( f, &spline[4 * g] );
    CubicBSpline::DerivWeights( f, &dspline[4 * g] );
  }
  gOffs[n] = -1;
}

void
SplineWarpXform::UnRegisterVolume()
{
  for ( int axis = 0; axis < 3; ++axis )
  {
    this->m_GridOffset[axis].resize( 0 );
    this->m_SplineWeight[axis].resize( 0 );
    this->m_SplineDerivWeight[axis].resize( 0 );
  }
  // No grid points are left: the operations on registered grids find none
  // instead of reading the emptied tables.
  this->m_VolumeDims = FixedVector<3, long long>::Filled( 0 );
}

SplineWarpXform::SpaceVectorType
SplineWarpXform::GetTransformedGrid( const int x, const int y, const int z ) const
{
  assert( ( x < this->m_VolumeDims[0] ) && ( y < this->m_VolumeDims[1] ) && ( z < this->m_VolumeDims[2] ) );

  const double* cp = this->m_Parameters + this->m_GridOffset[0][x] + this->m_GridOffset[1][y] + this->m_GridOffset[2][z];
  return SplineWarpKernels::BlendCell( cp, this->m_NextJ, this->m_NextK, &this->m_SplineWeight[0][4 * x],
                                       &this->m_SplineWeight[1][4 * y], &this->m_SplineWeight[2][4 * z] );
}

void
SplineWarpXform::GetTransformedGridRow( const int n, SpaceVectorType* const v, const int x, const int y, const int z ) const
{
  assert( ( x + n <= this->m_VolumeDims[0] ) && ( y < this->m_VolumeDims[1] ) && ( z < this->m_VolumeDims[2] ) );

  const double* wy = &this->m_SplineWeight[1][4 * y];
  const double* wz = &this->m_SplineWeight[2][4 * z];
  double weights[1][16];
  for ( int k = 0; k < 4; ++k )
    for ( int j = 0; j < 4; ++j )
      weights[0][4 * k + j] = wz[k] * wy[j];

  const double* base = this->m_Parameters + this->m_GridOffset[1][y] + this->m_GridOffset[2][z];
  SplineWarpColumnWindow<1> window( base, this->m_GridPointOffset, weights );
  for ( int m = 0; m < n; ++m )
  {
    window.MoveTo( this->m_GridOffset[0][x + m] );
    window.Blend( 0, &this->m_SplineWeight[0][4 * ( x + m )], v[m].begin() );
  }
}

Matrix3x3<double>
SplineWarpXform::GetGridDerivatives( const int x, const int y, const int z ) const
{
  assert( ( x < this->m_VolumeDims[0] ) && ( y < this->m_VolumeDims[1] ) && ( z < this->m_VolumeDims[2] ) );

  const double* cp = this->m_Parameters + this->m_GridOffset[0][x] + this->m_GridOffset[1][y] + this->m_GridOffset[2][z];
  return SplineWarpKernels::DifferentiateCell( cp, this->m_NextJ, this->m_NextK, &this->m_SplineWeight[0][4 * x],
                                               &this->m_SplineDerivWeight[0][4 * x], &this->m_SplineWeight[1][4 * y],
                                               &this->m_SplineDerivWeight[1][4 * y], &this->m_SplineWeight[2][4 * z],
                                               &this->m_SplineDerivWeight[2][4 * z] );
}

double
SplineWarpXform::GetJacobianDeterminant( const int x, const int y, const int z ) const
{
  return this->GetGridDerivatives( x, y, z ).Determinant() * this->m_InverseSpacing[0] * this->m_InverseSpacing[1] *
         this->m_InverseSpacing[2];
}

void
SplineWarpXform::GetGridDerivativesRow( Matrix3x3<double>* const d, const int x, const int y, const int z, const size_t n ) const
{
  assert( ( x + n <= static_cast<size_t>( this->m_VolumeDims[0] ) ) && ( y < this->m_VolumeDims[1] ) &&
          ( z < this->m_VolumeDims[2] ) );

  // Three y/z weight sets: values (for the x derivative), y derivative, z derivative.
  const double* wy = &this->m_SplineWeight[1][4 * y];
  const double* dwy = &this->m_SplineDerivWeight[1][4 * y];
  const double* wz = &this->m_SplineWeight[2][4 * z];
  const double* dwz = &this->m_SplineDerivWeight[2][4 * z];
  double weights[3][16];
  for ( int k = 0; k < 4; ++k )
    for ( int j = 0; j < 4; ++j )
    {
      weights[0][4 * k + j] = wz[k] * wy[j];
      weights[1][4 * k + j] = wz[k] * dwy[j];
      weights[2][4 * k + j] = dwz[k] * wy[j];
    }

  const double* base = this->m_Parameters + this->m_GridOffset[1][y] + this->m_GridOffset[2][z];
  SplineWarpColumnWindow<3> window( base, this->m_GridPointOffset, weights );
  for ( size_t m = 0; m < n; ++m )
  {
    window.MoveTo( this->m_GridOffset[0][x + m] );
    double column[3][3];
    window.Blend( 0, &this->m_SplineDerivWeight[0][4 * ( x + m )], column[0] );
    window.Blend( 1, &this->m_SplineWeight[0][4 * ( x + m )], column[1] );
    window.Blend( 2, &this->m_SplineWeight[0][4 * ( x + m )], column[2] );
    for ( int c = 0; c < 3; ++c )
      for ( int a = 0; a < 3; ++a )
        d[m][c][a] = column[a][c];
  }
}

void
SplineWarpXform::GetJacobianDeterminantRow( double* const values, const int x, const int y, const int z, const size_t n ) const
{
  const double cellVolume = this->m_InverseSpacing[0] * this->m_InverseSpacing[1] * this->m_InverseSpacing[2];
  // In blocks, so that the derivatives need no allocation.
  Matrix3x3<double> d[64];
  for ( size_t from = 0; from < n; from += 64 )
  {
    const size_t count = std::min<size_t>( 64, n - from );
    this->GetGridDerivativesRow( d, static_cast<int>( x + from ), y, z, count );
    for ( size_t m = 0; m < count; ++m )
      values[from + m] = d[m].Determinant() * cellVolume;
  }
}

void
SplineWarpXform::GetJacobianRow( Matrix3x3<double>* const array, const int x, const int y, const int z, const size_t n ) const
{
  this->GetGridDerivativesRow( array, x, y, z, n );
  for ( size_t m = 0; m < n; ++m )
    array[m] = this->JacobianFromCellDerivatives( array[m] );
}

std::vector<double>
SplineWarpXform::GetPureDeformation( const bool includeScale ) const
{
  const size_t numberOfParameters = this->ParamVectorDim();
  std::vector<double> points( this->m_Parameters, this->m_Parameters + numberOfParameters );

  // Without an initial transformation the deformation started from the identity.
  if ( !this->m_InitialAffineXform )
    return points;

  const AffineXform::SmartPtr inverse( this->m_InitialAffineXform->MakeInverse() );
  if ( includeScale )
  {
    // Unit scales in whichever form the parameters hold them; setting a
    // parameter recomposes the matrix, so the mapping leaves the scale in.
    const double unitScale = inverse->GetUseLogScaleFactors() ? 0.0 : 1.0;
    for ( size_t idx = 6; idx < 9; ++idx )
      inverse->SetParameter( idx, unitScale );
  }

  for ( size_t n = 0; n < numberOfParameters / 3; ++n )
  {
    SpaceVectorType q( points.data() + 3 * n );
    q *= inverse->GetMatrix();
    std::copy( q.begin(), q.end(), points.begin() + 3 * n );
  }

  return points;
}

OrientedBSplineXform*
SplineWarpXform::MakeOrientedBSpline() const
{
  const size_t n = this->m_NumberOfControlPoints;
  std::vector<double> coefficients( 3 * n );
  for ( size_t offset = 0; offset < n; ++offset )
  {
    const SpaceVectorType undeformed = this->GetOriginalControlPointPositionByOffset( offset );
    for ( int c = 0; c < 3; ++c )
      coefficients[c * n + offset] = this->m_Parameters[3 * offset + c] - undeformed[c];
  }
  SpaceVectorType origin;
  Matrix3x3<double> direction;
  for ( int r = 0; r < 3; ++r )
  {
    origin[r] = this->m_Offset[r];
    for ( int c = 0; c < 3; ++c )
      direction[r][c] = ( r == c ) ? 1.0 : 0.0;
  }
  return new OrientedBSplineXform( this->m_Dims, origin, this->m_Spacing, direction, coefficients );
}

} // namespace vexa
