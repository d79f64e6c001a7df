// The regularisation and consistency terms of SplineWarpXform: bending
// energy, Jacobian and rigidity constraints with their parameter differences,
// the sampled inverse consistency error and the unfolding by smoothing.

#include "base/SplineWarpXform.h"

#include "base/CubicBSpline.h"
#include "image/DataGrid.h"
#include "image/UniformVolume.h"
#include "system/ThreadPoolThreads.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace vexa
{

namespace
{

// |ln(det / global scaling)|; a fold (a ratio that is not positive) costs
// the limit towards a vanishing volume.
double
JacobianPenalty( const double determinant, const double globalScaling )
{
  const double ratio = determinant / globalScaling;
  return ( ratio > 0 ) ? std::fabs( std::log( ratio ) ) : std::numeric_limits<double>::infinity();
}

// Tasks of the Jacobian constraint per pool thread. Many more tasks than
// threads, handed out as threads become free, keep all threads busy to the
// end: with as few as 4·threads - 3 equal tasks, two threads share five and
// one of them runs three, so the pair can never be more than 5/3 times as
// fast as one thread.
constexpr size_t JacobianTasksPerThread = 64;

// Weights of N control points along one axis: w[kind][i], kind 0 for the
// basis values, 1 for their first and 2 for their second derivatives.
template<int N>
using AxisWeights = double[3][N];

// The 3 control points around a control point: values, first and second derivatives there.
constexpr double ControlPointWeights[3][3] = {
  { CubicBSpline::AtControlPoint[0], CubicBSpline::AtControlPoint[1], CubicBSpline::AtControlPoint[2] },
  { CubicBSpline::DerivAtControlPoint[0], CubicBSpline::DerivAtControlPoint[1], CubicBSpline::DerivAtControlPoint[2] },
  { CubicBSpline::SecondDerivAtControlPoint[0], CubicBSpline::SecondDerivAtControlPoint[1],
    CubicBSpline::SecondDerivAtControlPoint[2] }
};

// The second derivatives of the bending energy are separable blends of the
// control points: along x, then y, then z, each axis weighted by the basis
// values or their first or second derivatives. A row's blends along x with
// the three kinds of weights, per output coordinate:
struct RowBlends
{
  double m_Value[3];
  double m_First[3];
  double m_Second[3];
};

// The six second derivatives by grid coordinates (xx, yy, zz, xy, yz, xz) per
// output coordinate, or their partial blends over a layer.
struct SecondDerivativeSets
{
  double m_XX[3];
  double m_YY[3];
  double m_ZZ[3];
  double m_XY[3];
  double m_YZ[3];
  double m_XZ[3];
};

// sum[c] += w·value[c]: the sums start at 0 and take their terms in control
// point order, so every form of the energy adds the same numbers alike.
inline void
AddScaled( double ( &sum )[3], const double w, const double* value )
{
  sum[0] += w * value[0];
  sum[1] += w * value[1];
  sum[2] += w * value[2];
}

// Along x: N consecutive control points from cp.
template<int N>
void
BlendAlongX( const double* cp, const AxisWeights<N>& w, RowBlends& out )
{
  out = RowBlends();
  for ( int i = 0; i < N; ++i )
  {
    AddScaled( out.m_Value, w[0][i], cp + 3 * i );
    AddScaled( out.m_First, w[1][i], cp + 3 * i );
    AddScaled( out.m_Second, w[2][i], cp + 3 * i );
  }
}

// Along y: the blends of N consecutive rows.
template<int N>
void
BlendAlongY( const RowBlends* const ( &rows )[N], const AxisWeights<N>& w, SecondDerivativeSets& out )
{
  out = SecondDerivativeSets();
  for ( int j = 0; j < N; ++j )
  {
    const RowBlends& row = *rows[j];
    AddScaled( out.m_XX, w[0][j], row.m_Second );
    AddScaled( out.m_YY, w[2][j], row.m_Value );
    AddScaled( out.m_ZZ, w[0][j], row.m_Value );
    AddScaled( out.m_XY, w[1][j], row.m_First );
    AddScaled( out.m_YZ, w[1][j], row.m_Value );
    AddScaled( out.m_XZ, w[0][j], row.m_First );
  }
}

// Along z: the blends of N consecutive layers.
template<int N>
void
BlendAlongZ( const SecondDerivativeSets* const ( &layers )[N], const AxisWeights<N>& w, SecondDerivativeSets& out )
{
  out = SecondDerivativeSets();
  for ( int k = 0; k < N; ++k )
  {
    const SecondDerivativeSets& layer = *layers[k];
    AddScaled( out.m_XX, w[0][k], layer.m_XX );
    AddScaled( out.m_YY, w[0][k], layer.m_YY );
    AddScaled( out.m_ZZ, w[2][k], layer.m_ZZ );
    AddScaled( out.m_XY, w[0][k], layer.m_XY );
    AddScaled( out.m_YZ, w[1][k], layer.m_YZ );
    AddScaled( out.m_XZ, w[1][k], layer.m_XZ );
  }
}

// The second derivatives from the N x N x N control points from cp.
template<int N>
SecondDerivativeSets
SecondDerivatives( const double* cp, const ptrdiff_t nextJ, const ptrdiff_t nextK, const AxisWeights<N>& wx,
                   const AxisWeights<N>& wy, const AxisWeights<N>& wz )
{
  SecondDerivativeSets layers[N];
  const SecondDerivativeSets* layerPointers[N];
  for ( int k = 0; k < N; ++k )
  {
    RowBlends rows[N];
    const RowBlends* rowPointers[N];
    for ( int j = 0; j < N; ++j )
    {
      BlendAlongX<N>( cp + j * nextJ + k * nextK, wx, rows[j] );
      rowPointers[j] = &rows[j];
    }
    BlendAlongY<N>( rowPointers, wy, layers[k] );
    layerPointers[k] = &layers[k];
  }
  SecondDerivativeSets d;
  BlendAlongZ<N>( layerPointers, wz, d );
  return d;
}

inline double
SumOfSquares( const double ( &v )[3] )
{
  return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// The energy of the second derivatives with the inverse spacings.
double
BendingEnergy( const SecondDerivativeSets& d, const FixedVector<3, double>& inverseSpacing )
{
  const double ix = inverseSpacing[0], iy = inverseSpacing[1], iz = inverseSpacing[2];
  return ix * ix * SumOfSquares( d.m_XX ) + iy * iy * SumOfSquares( d.m_YY ) + iz * iz * SumOfSquares( d.m_ZZ ) +
         2 * ( ix * iy * SumOfSquares( d.m_XY ) + iy * iz * SumOfSquares( d.m_YZ ) + ix * iz * SumOfSquares( d.m_XZ ) );
}

// The values of a weight grid at image grid points: 0 where it has none.
class WeightLookup
{
public:
  explicit WeightLookup( const DataGrid& weights )
    : m_Data( weights.GetData() ),
      m_Array( ( m_Data && ( m_Data->GetDataSize() >= weights.GetNumberOfPixels() ) ) ? m_Data.GetConstPtr() : nullptr ),
      m_Dims( weights.GetDims() ),
      m_Increments( weights.GetGridIncrements() )
  {
  }

  double At( const long long x, const long long y, const long long z ) const
  {
    if ( !this->m_Array || ( x >= this->m_Dims[0] ) || ( y >= this->m_Dims[1] ) || ( z >= this->m_Dims[2] ) )
      return 0;
    return this->m_Array->ValueAt( x + y * this->m_Increments[1] + z * this->m_Increments[2], 0 );
  }

private:
  // Holds the array while it is read.
  const TypedArray::SmartConstPtr m_Data;

  // Null when the grid has no data for all its points.
  const TypedArray* const m_Array;

  const DataGrid::IndexType m_Dims;
  const DataGrid::IndexType m_Increments;
};

// The first sample at or above `from` on the lattice of multiples of
// `stride`, or `from` itself when the lattice misses [from, to).
long long
FirstSample( const long long from, const long long to, const long long stride )
{
  const long long first = from + ( stride - from % stride ) % stride;
  return ( first < to ) ? first : from;
}

} // namespace

double
SplineWarpXform::GetGridEnergy( const double* cp ) const
{
  const AxisWeights<3>& w = ControlPointWeights;
  return BendingEnergy( SecondDerivatives<3>( cp - this->m_NextIJK, this->m_NextJ, this->m_NextK, w, w, w ),
                        this->m_InverseSpacing );
}

double
SplineWarpXform::GetGridEnergy( const SpaceVectorType& v ) const
{
  int cell[3];
  double t[3];
  this->GetCell( v, cell, t );

  double w[3][3][4];
  for ( int axis = 0; axis < 3; ++axis )
  {
    const double fraction = std::min( std::max( t[axis], 0.0 ), 1.0 );
    CubicBSpline::Weights( fraction, w[axis][0] );
    CubicBSpline::DerivWeights( fraction, w[axis][1] );
    CubicBSpline::SecondDerivWeights( fraction, w[axis][2] );
  }

  const double* cp = this->m_Parameters + 3 * cell[0] + static_cast<ptrdiff_t>( cell[1] ) * this->m_NextJ +
                     static_cast<ptrdiff_t>( cell[2] ) * this->m_NextK;
  return BendingEnergy( SecondDerivatives<4>( cp, this->m_NextJ, this->m_NextK, w[0], w[1], w[2] ), this->m_InverseSpacing );
}

double
SplineWarpXform::GetGridEnergy() const
{
  // The blends of all inside control points at once, a z layer at a time:
  // the x blends of a layer, its y blends, and the z blends from the y
  // blends of three consecutive layers (kept in a ring). Each control point
  // gets the very sums GetGridEnergy( cp ) forms, at a third of the work.
  const long long dimsX = this->m_Dims[0], dimsY = this->m_Dims[1], dimsZ = this->m_Dims[2];
  const size_t layerSize = static_cast<size_t>( dimsX * dimsY );
  std::vector<RowBlends> xBlends( layerSize );
  std::vector<SecondDerivativeSets> yBlends( 3 * layerSize );
  const AxisWeights<3>& w = ControlPointWeights;

  double energy = 0;
  for ( long long k = 0; k < dimsZ; ++k )
  {
    const double* layer = this->m_Parameters + k * this->m_NextK;
    for ( long long j = 0; j < dimsY; ++j )
      for ( long long i = 1; i + 1 < dimsX; ++i )
        BlendAlongX<3>( layer + j * this->m_NextJ + 3 * ( i - 1 ), w, xBlends[j * dimsX + i] );

    SecondDerivativeSets* yLayer = &yBlends[( k % 3 ) * layerSize];
    for ( long long j = 1; j + 1 < dimsY; ++j )
      for ( long long i = 1; i + 1 < dimsX; ++i )
      {
        const RowBlends* const rows[3] = { &xBlends[( j - 1 ) * dimsX + i], &xBlends[j * dimsX + i],
                                           &xBlends[( j + 1 ) * dimsX + i] };
        BlendAlongY<3>( rows, w, yLayer[j * dimsX + i] );
      }

    if ( k < 2 )
      continue;
    // The inside control points of layer k - 1.
    for ( long long j = 1; j + 1 < dimsY; ++j )
      for ( long long i = 1; i + 1 < dimsX; ++i )
      {
        const size_t at = j * dimsX + i;
        const SecondDerivativeSets* const layers[3] = { &yBlends[( ( k - 2 ) % 3 ) * layerSize + at],
                                                        &yBlends[( ( k - 1 ) % 3 ) * layerSize + at], &yLayer[at] };
        SecondDerivativeSets d;
        BlendAlongZ<3>( layers, w, d );
        energy += BendingEnergy( d, this->m_InverseSpacing );
      }
  }
  return energy / ( ( dimsX - 2 ) * ( dimsY - 2 ) * ( dimsZ - 2 ) );
}

size_t
SplineWarpXform::GetDependentControlPoints( const size_t idx, const double* ( &controlPoints )[27] ) const
{
  const size_t controlPoint = idx / 3;
  const size_t dimsX = this->m_Dims[0], dimsY = this->m_Dims[1];
  const long long g[3] = { static_cast<long long>( controlPoint % dimsX ),
                           static_cast<long long>( ( controlPoint / dimsX ) % dimsY ),
                           static_cast<long long>( controlPoint / ( dimsX * dimsY ) ) };

  // A control point enters the blends at the control points one step away
  // and at itself; of those, the inside ones (1 ... dims - 2) have terms.
  long long from[3], to[3];
  for ( int axis = 0; axis < 3; ++axis )
  {
    from[axis] = std::max( -1LL, 1 - g[axis] );
    to[axis] = std::min( 1LL, this->m_Dims[axis] - 2 - g[axis] );
  }

  size_t count = 0;
  for ( long long k = from[2]; k <= to[2]; ++k )
    for ( long long j = from[1]; j <= to[1]; ++j )
      for ( long long i = from[0]; i <= to[0]; ++i )
        controlPoints[count++] = this->m_Parameters + 3 * ( ( g[0] + i ) + dimsX * ( ( g[1] + j ) + dimsY * ( g[2] + k ) ) );
  return count;
}

void
SplineWarpXform::GetGridEnergyDerivative( double& lower, double& upper, const size_t idx, const double step )
{
  const double* controlPoints[27];
  const size_t count = this->GetDependentControlPoints( idx, controlPoints );
  this->ParameterStepDifferences( lower, upper, idx, step,
                                  [&]()
                                  {
                                    double sum = 0;
                                    for ( size_t n = 0; n < count; ++n )
                                      sum += this->GetGridEnergy( controlPoints[n] );
                                    return sum;
                                  } );

  const double insideControlPoints =
    static_cast<double>( this->m_Dims[0] - 2 ) * ( this->m_Dims[1] - 2 ) * ( this->m_Dims[2] - 2 );
  lower /= insideControlPoints;
  upper /= insideControlPoints;
}

double
SplineWarpXform::GetJacobianConstraint() const
{
  return this->GetJacobianConstraint( ThreadPoolThreads::GetGlobalThreadPool() );
}

double
SplineWarpXform::GetJacobianConstraint( ThreadPoolThreads& pool ) const
{
  std::vector<double> rowSums( static_cast<size_t>( this->m_VolumeDims[1] * this->m_VolumeDims[2] ) );

  // A grid without control points along z makes no task, and so the pool's
  // zero-tasks error.
  const size_t rows = rowSums.size();
  const size_t numberOfTasks =
    ( this->m_Dims[2] > 0 ) ? std::min( std::max<size_t>( rows, 1 ), JacobianTasksPerThread * pool.GetNumberOfThreads() ) : 0;
  std::vector<double> scratch( pool.GetNumberOfThreads() * static_cast<size_t>( std::max( this->m_VolumeDims[0], 0LL ) ) );
  JacobianConstraintThreadInfo info;
  info.m_ThisObject = this;
  info.m_RowSums = rowSums.data();
  info.m_Scratch = scratch.data();
  std::vector<JacobianConstraintThreadInfo> taskInfo( numberOfTasks, info );
  pool.Run( GetJacobianConstraintThread, taskInfo, numberOfTasks );

  double sum = 0;
  for ( const double rowSum : rowSums )
    sum += rowSum;
  return sum / static_cast<double>( this->m_VolumeDims[0] * this->m_VolumeDims[1] * this->m_VolumeDims[2] );
}

void
SplineWarpXform::GetJacobianConstraintThread( void* const args, const size_t taskIdx, const size_t taskCnt,
                                              const size_t threadIdx, const size_t )
{
  const JacobianConstraintThreadInfo& info = *static_cast<const JacobianConstraintThreadInfo*>( args );
  const SplineWarpXform& self = *info.m_ThisObject;

  const size_t dimsX = self.m_VolumeDims[0], dimsY = self.m_VolumeDims[1];
  const size_t rows = dimsY * self.m_VolumeDims[2];
  const size_t rowsPerTask = rows / taskCnt;
  const size_t from = taskIdx * rowsPerTask;
  const size_t to = ( taskIdx + 1 == taskCnt ) ? rows : from + rowsPerTask;

  double* const values = info.m_Scratch + threadIdx * dimsX;
  size_t y = from % std::max<size_t>( dimsY, 1 ), z = from / std::max<size_t>( dimsY, 1 );
  for ( size_t row = from; row < to; ++row )
  {
    self.GetJacobianDeterminantRow( values, 0, static_cast<int>( y ), static_cast<int>( z ), dimsX );
    double sum = 0;
    for ( size_t x = 0; x < dimsX; ++x )
      sum += JacobianPenalty( values[x], self.m_GlobalScaling );
    info.m_RowSums[row] = sum;

    if ( ++y == dimsY )
    {
      y = 0;
      ++z;
    }
  }
}

Region<3, long long>
SplineWarpXform::ClipToRegisteredVolume( const Region<3, long long>& region ) const
{
  Region<3, long long> clipped( region );
  for ( int axis = 0; axis < 3; ++axis )
  {
    clipped.From()[axis] = std::min( std::max( region.From()[axis], 0LL ), this->m_VolumeDims[axis] );
    clipped.To()[axis] = std::min( std::max( region.To()[axis], clipped.From()[axis] ), this->m_VolumeDims[axis] );
  }
  return clipped;
}

double
SplineWarpXform::GetJacobianPenaltySum( const Region<3, long long>& region, std::vector<double>& row ) const
{
  const long long width = region.To()[0] - region.From()[0];
  row.resize( static_cast<size_t>( std::max( width, 0LL ) ) );
  double sum = 0;
  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
    {
      this->GetJacobianDeterminantRow( row.data(), static_cast<int>( region.From()[0] ), static_cast<int>( y ),
                                       static_cast<int>( z ), row.size() );
      for ( const double value : row )
        sum += JacobianPenalty( value, this->m_GlobalScaling );
    }
  return sum;
}

void
SplineWarpXform::GetJacobianConstraintDerivative( double& lower, double& upper, const size_t idx, const Region<3, long long>& voi,
                                                  const double step )
{
  const Region<3, long long> region = this->ClipToRegisteredVolume( voi );
  const long long numberOfPoints = region.Size();
  if ( !numberOfPoints )
  {
    lower = upper = 0;
    return;
  }

  std::vector<double> row;
  this->ParameterStepDifferences( lower, upper, idx, step, [&]() { return this->GetJacobianPenaltySum( region, row ); } );
  lower /= numberOfPoints;
  upper /= numberOfPoints;
}

void
SplineWarpXform::GetJacobianConstraintDerivative( double& lower, double& upper, const size_t idx, const double step )
{
  const double* controlPoints[27];
  const size_t count = this->GetDependentControlPoints( idx, controlPoints );
  this->ParameterStepDifferences( lower, upper, idx, step,
                                  [&]()
                                  {
                                    double sum = 0;
                                    for ( size_t n = 0; n < count; ++n )
                                      sum += JacobianPenalty( this->GetJacobianAtControlPoint( controlPoints[n] ).Determinant(),
                                                              this->m_GlobalScaling );
                                    return sum;
                                  } );
  lower /= this->m_NumberOfControlPoints;
  upper /= this->m_NumberOfControlPoints;
}

double
SplineWarpXform::GetRigidityConstraint( const Matrix3x3<double>& j )
{
  // J = QR orthogonalises the columns a0, a1, a2 of J: R00 = |a0|, R01 and R02
  // are the projections of a1 and a2 on a0 / |a0|, R11 = |v1| with v1 = a1
  // minus its part along a0, and R12 the projection of a2 on v1 / |v1|. So
  // R01/R00 = a0·a1 / |a0|², R02/R00 = a0·a2 / |a0|², R12/R11 = v1·a2 / |v1|²
  // (the signs a reflection gives to a row of R cancel in the ratios).
  double a[3][3];
  for ( int row = 0; row < 3; ++row )
    for ( int column = 0; column < 3; ++column )
      a[column][row] = j[row][column];
  const auto dot = []( const double* u, const double* v ) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };

  const double a0a0 = dot( a[0], a[0] );
  const double r01 = dot( a[0], a[1] ) / a0a0;
  const double r02 = dot( a[0], a[2] ) / a0a0;
  const double v1[3] = { a[1][0] - r01 * a[0][0], a[1][1] - r01 * a[0][1], a[1][2] - r01 * a[0][2] };
  const double r12 = dot( v1, a[2] ) / dot( v1, v1 );
  return r01 * r01 + r02 * r02 + r12 * r12;
}

double
SplineWarpXform::GetRigiditySum( const Region<3, long long>& region, const DataGrid* weights,
                                 std::vector<Matrix3x3<double>>& row ) const
{
  const long long width = region.To()[0] - region.From()[0];
  row.resize( static_cast<size_t>( std::max( width, 0LL ) ) );
  std::optional<WeightLookup> lookup;
  if ( weights )
    lookup.emplace( *weights );

  double sum = 0;
  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
    {
      this->GetJacobianRow( row.data(), static_cast<int>( region.From()[0] ), static_cast<int>( y ), static_cast<int>( z ),
                            row.size() );
      for ( size_t m = 0; m < row.size(); ++m )
      {
        const double constraint = GetRigidityConstraint( row[m] );
        sum += lookup ? constraint * lookup->At( region.From()[0] + m, y, z ) : constraint;
      }
    }
  return sum;
}

double
SplineWarpXform::GetRigidityConstraint() const
{
  return this->GetRigidityConstraint( nullptr );
}

double
SplineWarpXform::GetRigidityConstraint( const DataGrid* weights ) const
{
  const Region<3, long long> volume( FixedVector<3, long long>::Filled( 0 ), this->m_VolumeDims );
  std::vector<Matrix3x3<double>> row;
  return this->GetRigiditySum( volume, weights, row ) /
         static_cast<double>( this->m_VolumeDims[0] * this->m_VolumeDims[1] * this->m_VolumeDims[2] );
}

void
SplineWarpXform::GetRigidityConstraintDerivative( double& lower, double& upper, const size_t idx, const Region<3, long long>& voi,
                                                  const double step )
{
  this->GetRigidityConstraintDerivative( lower, upper, idx, voi, step, nullptr );
}

void
SplineWarpXform::GetRigidityConstraintDerivative( double& lower, double& upper, const size_t idx, const Region<3, long long>& voi,
                                                  const double step, const DataGrid* weights )
{
  const Region<3, long long> region = this->ClipToRegisteredVolume( voi );
  const long long numberOfPoints = region.Size();
  if ( !numberOfPoints )
  {
    lower = upper = 0;
    return;
  }

  std::vector<Matrix3x3<double>> row;
  this->ParameterStepDifferences( lower, upper, idx, step, [&]() { return this->GetRigiditySum( region, weights, row ); } );
  lower /= numberOfPoints;
  upper /= numberOfPoints;
}

void
SplineWarpXform::GetRigidityConstraintDerivative( double& lower, double& upper, const size_t idx, const double step )
{
  const double* controlPoints[27];
  const size_t count = this->GetDependentControlPoints( idx, controlPoints );
  this->ParameterStepDifferences( lower, upper, idx, step,
                                  [&]()
                                  {
                                    double sum = 0;
                                    for ( size_t n = 0; n < count; ++n )
                                      sum += GetRigidityConstraint( this->GetJacobianAtControlPoint( controlPoints[n] ) );
                                    return sum;
                                  } );
  lower /= this->m_NumberOfControlPoints;
  upper /= this->m_NumberOfControlPoints;
}

double
SplineWarpXform::GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume,
                                             const Region<3, long long>* voi ) const
{
  const Region<3, long long> whole = volume->GetWholeImageRegion();
  const Region<3, long long>& region = voi ? *voi : whole;
  if ( region.IsEmpty() )
    return 0;

  // A coarse sample: about two points per control point spacing and axis.
  long long stride[3], first[3];
  for ( int axis = 0; axis < 3; ++axis )
  {
    stride[axis] = static_cast<long long>( 0.5 * this->m_Spacing[axis] / volume->GetDelta( axis ) ) + 1;
    first[axis] = FirstSample( region.From()[axis], region.To()[axis], stride[axis] );
  }

  // The registered tables serve only a volume of their dimensions, and only
  // inside it.
  bool registered = ( volume->GetDims() == this->m_VolumeDims );
  for ( int axis = 0; axis < 3; ++axis )
    registered = registered && ( region.From()[axis] >= 0 ) && ( region.To()[axis] <= this->m_VolumeDims[axis] );

  const long long rowLength = region.To()[0] - first[0];
  std::vector<SpaceVectorType> row( registered ? static_cast<size_t>( rowLength ) : 0 );

  double sum = 0;
  size_t count = 0;
  for ( long long z = first[2]; z < region.To()[2]; z += stride[2] )
    for ( long long y = first[1]; y < region.To()[1]; y += stride[1] )
    {
      if ( registered )
        this->GetTransformedGridRow( static_cast<int>( rowLength ), row.data(), static_cast<int>( first[0] ),
                                     static_cast<int>( y ), static_cast<int>( z ) );
      for ( long long x = first[0]; x < region.To()[0]; x += stride[0] )
      {
        const SpaceVectorType location = volume->GetGridLocation( x, y, z );
        const SpaceVectorType mapped = registered ? row[x - first[0]] : this->Apply( location );
        if ( inverse->InDomain( mapped ) )
        {
          sum += ( inverse->Apply( mapped ) - location ).RootSumOfSquares();
          ++count;
        }
      }
    }
  return count ? sum / count : 0.0;
}

bool
SplineWarpXform::RelaxToUnfold()
{
  AffineXform::MatrixType inverse;
  if ( !this->GetInitialAffineInverse( inverse ) )
    return false;
  const AffineXform::MatrixType forward =
    this->m_InitialAffineXform ? this->m_InitialAffineXform->GetMatrix() : AffineXform::MatrixType::Identity();

  const long long dims[3] = { this->m_Dims[0], this->m_Dims[1], this->m_Dims[2] };
  const size_t numberOfControlPoints = this->m_NumberOfControlPoints;

  // Gaussian weights of grid offsets -3 ... 3 along one axis; the weight of
  // an offset is their product.
  constexpr int Reach = 3;
  double gauss[2 * Reach + 1];
  for ( int d = -Reach; d <= Reach; ++d )
    gauss[d + Reach] = std::exp( -static_cast<double>( d * d ) );

  enum : unsigned char
  {
    Unmarked = 0,
    Folded = 1,
    NearFold = 2
  };
  std::vector<unsigned char> marks( numberOfControlPoints );
  std::vector<double> determinants( static_cast<size_t>( std::max( this->m_VolumeDims[0], 0LL ) ) );
  std::vector<SpaceVectorType> displacement( numberOfControlPoints );
  std::vector<SpaceVectorType> smoothed( numberOfControlPoints );

  // Passes go on while they reduce the number of folded grid points now and
  // then; smoothing that cannot remove the folds stalls.
  size_t fewestFolded = std::numeric_limits<size_t>::max();
  unsigned int passesWithoutProgress = 0;
  for ( unsigned int pass = 0;; ++pass )
  {
    // Mark the control points of the cells of folded grid points.
    std::fill( marks.begin(), marks.end(), Unmarked );
    size_t folded = 0;
    for ( long long z = 0; z < this->m_VolumeDims[2]; ++z )
      for ( long long y = 0; y < this->m_VolumeDims[1]; ++y )
      {
        this->GetJacobianDeterminantRow( determinants.data(), 0, static_cast<int>( y ), static_cast<int>( z ),
                                         determinants.size() );
        for ( size_t x = 0; x < determinants.size(); ++x )
          if ( determinants[x] <= 0 )
          {
            marks[( this->m_GridOffset[0][x] + this->m_GridOffset[1][y] + this->m_GridOffset[2][z] ) / 3] = Folded;
            ++folded;
          }
      }
    if ( !folded )
      return true;

    if ( folded < fewestFolded )
    {
      fewestFolded = folded;
      passesWithoutProgress = 0;
    }
    else if ( ++passesWithoutProgress == RelaxStallPasses )
      return false;
    if ( pass == MaxRelaxPasses )
      return false;

    // Their neighbourhoods.
    for ( long long k = 0; k < dims[2]; ++k )
      for ( long long j = 0; j < dims[1]; ++j )
        for ( long long i = 0; i < dims[0]; ++i )
        {
          if ( marks[i + dims[0] * ( j + dims[1] * k )] != Folded )
            continue;
          for ( long long kk = std::max( k - Reach, 0LL ); kk <= std::min( k + Reach, dims[2] - 1 ); ++kk )
            for ( long long jj = std::max( j - Reach, 0LL ); jj <= std::min( j + Reach, dims[1] - 1 ); ++jj )
              for ( long long ii = std::max( i - Reach, 0LL ); ii <= std::min( i + Reach, dims[0] - 1 ); ++ii )
              {
                unsigned char& mark = marks[ii + dims[0] * ( jj + dims[1] * kk )];
                if ( mark == Unmarked )
                  mark = NearFold;
              }
        }

    // Displacements from the undeformed grid, with the affine part undone.
    for ( size_t n = 0; n < numberOfControlPoints; ++n )
    {
      SpaceVectorType q( this->m_Parameters + 3 * n );
      q *= inverse;
      displacement[n] = q - this->GetOriginalControlPointPositionByOffset( n );
    }

    // The Gaussian mean of the displacements around each marked control point.
    bool changed = false;
    for ( long long k = 0; k < dims[2]; ++k )
      for ( long long j = 0; j < dims[1]; ++j )
        for ( long long i = 0; i < dims[0]; ++i )
        {
          const size_t n = i + dims[0] * ( j + dims[1] * k );
          if ( marks[n] == Unmarked )
            continue;
          SpaceVectorType sum = SpaceVectorType::Filled( 0 );
          double weights = 0;
          for ( long long kk = std::max( k - Reach, 0LL ); kk <= std::min( k + Reach, dims[2] - 1 ); ++kk )
            for ( long long jj = std::max( j - Reach, 0LL ); jj <= std::min( j + Reach, dims[1] - 1 ); ++jj )
              for ( long long ii = std::max( i - Reach, 0LL ); ii <= std::min( i + Reach, dims[0] - 1 ); ++ii )
              {
                const double w = gauss[ii - i + Reach] * gauss[jj - j + Reach] * gauss[kk - k + Reach];
                sum += w * displacement[ii + dims[0] * ( jj + dims[1] * kk )];
                weights += w;
              }
          smoothed[n] = sum / weights;
          changed = changed || !( smoothed[n] == displacement[n] );
        }
    if ( !changed )
      return false;

    // Marked control points move to their smoothed displacements; the
    // others keep their positions exactly.
    for ( size_t n = 0; n < numberOfControlPoints; ++n )
      if ( marks[n] != Unmarked )
      {
        SpaceVectorType q = this->GetOriginalControlPointPositionByOffset( n ) + smoothed[n];
        q *= forward;
        std::copy( q.begin(), q.end(), this->m_Parameters + 3 * n );
      }
    this->DropInversePreparation();
  }
}

} // namespace vexa
