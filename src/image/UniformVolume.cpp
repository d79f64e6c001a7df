/*
 * Implements a volume on a regular grid with per-axis spacing m_Delta, an offset m_Offset and an
 * index-to-physical matrix whose first three rows are kept scaled by the spacing. Constructors
 * derive spacing from size or size from spacing and build the default matrix; most builders of
 * derived volumes (clone, downsample, reorient, interleave, resample) construct the new grid, copy
 * geometry through CopyGeometryTo and then adjust every matrix through ForEachMatrix. Physical
 * positions become indices through ClampedTrunc. Resample cuts the target's rows into many
 * thread-pool tasks, each taking grey means or label votes over a VolumeGridToGridLookup and
 * writing its own rows of the result.
 */
#include "image/UniformVolume.h"

#include "image/TemplateArray.h"
#include "image/VolumeGridToGridLookup.h"
#include "numerics/EigenSystemSymmetricMatrix3x3.h"
#include "system/Console.h"
#include "system/ThreadPoolThreads.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace vexa
{

namespace
{

Volume::CoordinateVectorType
SizeFromDeltas( const DataGrid::IndexType& dims, const double deltaX, const double deltaY, const double deltaZ )
{
  // Grid points sit at both ends of an axis, so size = (dims - 1) * delta: 5 points at 2 mm span 8
  // mm.
  const double deltas[3] = { deltaX, deltaY, deltaZ };
  Volume::CoordinateVectorType size;
  for ( int axis = 0; axis < 3; ++axis )
    size[axis] = ( dims[axis] - 1 ) * deltas[axis];
  return size;
}

// trunc(t) limited to [lower, upper]; NaN gives lower.
long long
ClampedTrunc( const double t, const long long lower, const long long upper )
{
  // The negated comparisons send NaN to lower; a value at or beyond a bound returns that bound, so
  // the cast below only sees values strictly between the bounds.
  if ( !( t > static_cast<double>( lower ) ) )
    return lower;
  if ( !( t < static_cast<double>( upper ) ) )
    return upper;
  return static_cast<long long>( t );
}

// The number of grid points of an axis of steps (a whole number) spacings.
long long
GridPoints( const double steps )
{
  // steps 4 gives 5 points, negative or NaN steps give 1; the upper limit keeps the + 1 within
  // long long.
  return ClampedTrunc( steps, 0, std::numeric_limits<long long>::max() - 1 ) + 1;
}

} // namespace

UniformVolume::UniformVolume( const IndexType& dims, const CoordinateVectorType& size, const TypedArray::SmartPtr& data )
  : Volume( dims, size, data )
{
  // delta = size / (dims - 1), e.g. 5 points over 8 mm give 2 mm; an axis with fewer than 2 points
  // or a non-positive size gets delta 1, so later divisions by delta stay defined.
  for ( int axis = 0; axis < 3; ++axis )
    this->m_Delta[axis] = ( dims[axis] >= 2 && size[axis] > 0 ) ? size[axis] / ( dims[axis] - 1 ) : 1;
  this->CreateDefaultIndexToPhysicalMatrix();
}

// The size is worked out in the initializer because the base constructor needs it before the body
// sets the deltas.
UniformVolume::UniformVolume( const IndexType& dims, const double deltaX, const double deltaY, const double deltaZ,
                              const TypedArray::SmartPtr& data )
  : Volume( dims, SizeFromDeltas( dims, deltaX, deltaY, deltaZ ), data )
{
  this->m_Delta[0] = deltaX;
  this->m_Delta[1] = deltaY;
  this->m_Delta[2] = deltaZ;
  this->CreateDefaultIndexToPhysicalMatrix();
}

void
UniformVolume::CreateDefaultIndexToPhysicalMatrix()
{
  // Identity with each of the first three rows scaled by its axis's delta, so index (i, j, k) maps
  // to (i * dx, j * dy, k * dz) with no translation.
  this->m_IndexToPhysicalMatrix = Matrix4x4<double>::Identity();
  for ( int axis = 0; axis < 3; ++axis )
    for ( int col = 0; col < 3; ++col )
      this->m_IndexToPhysicalMatrix[axis][col] *= this->m_Delta[axis];
}

Matrix4x4<double>
UniformVolume::GetImageToPhysicalMatrix() const
{
  // The stored matrix with the delta scaling divided out of each row; a row whose delta is not
  // positive is left as stored.
  Matrix4x4<double> matrix = this->m_IndexToPhysicalMatrix;
  for ( int axis = 0; axis < 3; ++axis )
    if ( this->m_Delta[axis] > 0 )
      for ( int col = 0; col < 3; ++col )
        matrix[axis][col] /= this->m_Delta[axis];
  return matrix;
}

void
UniformVolume::SetImageToPhysicalMatrix( const Matrix4x4<double>& matrix )
{
  // The inverse of GetImageToPhysicalMatrix: the given matrix times the deltas, so the deltas must
  // already be set.
  this->m_IndexToPhysicalMatrix = matrix;
  for ( int axis = 0; axis < 3; ++axis )
    for ( int col = 0; col < 3; ++col )
      this->m_IndexToPhysicalMatrix[axis][col] *= this->m_Delta[axis];
}

void
UniformVolume::CopyGeometryTo( UniformVolume& target ) const
{
  // Offset, both kinds of matrices, a deep copy of the physical crop region and the meta
  // information are copied; dimensions, deltas, size and data are not.
  target.m_Offset = this->m_Offset;
  target.m_IndexToPhysicalMatrix = this->m_IndexToPhysicalMatrix;
  target.m_AlternativeIndexToPhysicalMatrices = this->m_AlternativeIndexToPhysicalMatrices;
  if ( this->m_HighResCropRegion )
    target.m_HighResCropRegion = SmartPointer<CoordinateRegionType>( new CoordinateRegionType( *this->m_HighResCropRegion ) );
  // An index crop region only fits a grid of the same dimensions, so it is copied only then.
  if ( target.m_Dims == this->m_Dims )
    target.m_CropRegion = this->m_CropRegion;
  // Assigning through the MetaInformationObject base copies only that base's part.
  static_cast<MetaInformationObject&>( target ) = *this;
}

UniformVolume*
UniformVolume::CloneGridVirtual() const
{
  // The constructor from deltas recomputes the size, so m_Size is then overwritten with this
  // volume's own; the caller attaches data.
  UniformVolume* const clone = new UniformVolume( this->m_Dims, this->m_Delta[0], this->m_Delta[1], this->m_Delta[2] );
  clone->m_Size = this->m_Size;
  this->CopyGeometryTo( *clone );
  return clone;
}

UniformVolume*
UniformVolume::CloneVirtual( const bool copyData )
{
  // copyData gives a deep copy through the const overload; otherwise the clone shares this
  // volume's data array.
  if ( copyData )
    return static_cast<const UniformVolume*>( this )->CloneVirtual();
  UniformVolume* const clone = this->CloneGridVirtual();
  clone->m_Data = this->m_Data;
  return clone;
}

UniformVolume*
UniformVolume::CloneVirtual() const
{
  UniformVolume* const clone = this->CloneGridVirtual();
  // Null data stays null; otherwise the array is cloned so the two volumes do not share elements.
  if ( this->m_Data )
    clone->m_Data = this->m_Data->Clone();
  return clone;
}

void
UniformVolume::SetCropRegion( const RegionType& region )
{
  // Setting an index region drops the physical one, so GetHighResCropRegion then derives its
  // answer from the index region.
  this->m_HighResCropRegion = SmartPointer<CoordinateRegionType>::Null();
  DataGrid::SetCropRegion( region );
}

void
UniformVolume::SetHighResCropRegion( const CoordinateRegionType& region )
{
  RegionType indexRegion;
  for ( int axis = 0; axis < 3; ++axis )
  {
    const long long last = this->m_Dims[axis] - 1;
    // From is trunc((start - offset) / delta) clamped to [0, dims]; To is the truncated end index
    // plus one, at most dims. Example: offset 0, delta 2 and region 3 ... 9 give From 1 and To 5.
    indexRegion.From()[axis] =
      ClampedTrunc( ( region.From()[axis] - this->m_Offset[axis] ) / this->m_Delta[axis], 0, this->m_Dims[axis] );
    indexRegion.To()[axis] =
      std::min( last, ClampedTrunc( ( region.To()[axis] - this->m_Offset[axis] ) / this->m_Delta[axis], -1, last ) ) + 1;
  }
  DataGrid::SetCropRegion( indexRegion );
  // DataGrid::SetCropRegion is called directly instead of this class's override, which would clear
  // the physical region stored here.
  this->m_HighResCropRegion = SmartPointer<CoordinateRegionType>( new CoordinateRegionType( region ) );
}

UniformVolume::CoordinateRegionType
UniformVolume::GetHighResCropRegion() const
{
  // Without a stored physical region, From maps to its grid point and the exclusive To to the last
  // included point: (1, 5) at delta 2 gives 2 ... 8.
  if ( this->m_HighResCropRegion )
    return *this->m_HighResCropRegion;
  CoordinateRegionType region;
  for ( int axis = 0; axis < 3; ++axis )
  {
    region.From()[axis] = this->m_CropRegion.From()[axis] * this->m_Delta[axis] + this->m_Offset[axis];
    region.To()[axis] = ( this->m_CropRegion.To()[axis] - 1 ) * this->m_Delta[axis] + this->m_Offset[axis];
  }
  return region;
}

DataGrid::RegionType
UniformVolume::GetGridRange( const CoordinateRegionType& region ) const
{
  // Unlike SetHighResCropRegion, the end gets + 1 before truncation: end 9 at delta 2 gives
  // trunc(5.5) = 5 and To 6, so the grid point just past the end (10) is included.
  RegionType range;
  for ( int axis = 0; axis < 3; ++axis )
  {
    const long long last = this->m_Dims[axis] - 1;
    range.From()[axis] =
      ClampedTrunc( ( region.From()[axis] - this->m_Offset[axis] ) / this->m_Delta[axis], 0, this->m_Dims[axis] );
    range.To()[axis] = ClampedTrunc( ( region.To()[axis] - this->m_Offset[axis] ) / this->m_Delta[axis] + 1, -1, last ) + 1;
  }
  return range;
}

UniformVolume*
UniformVolume::MakeDownsampled( const long long ( &downsample )[3], const bool average ) const
{
  // Factors below 1 become 1, so the data reduction and the new spacing never see a zero or
  // negative factor.
  long long factor[3];
  for ( int axis = 0; axis < 3; ++axis )
    factor[axis] = std::max( 1LL, downsample[axis] );

  IndexType newDims;
  // DownsampledData also writes the new dimensions into newDims; the spacing grows by the factor
  // on each axis.
  const TypedArray::SmartPtr data = this->DownsampledData( factor, average, newDims );
  UniformVolume* const result =
    new UniformVolume( newDims, this->m_Delta[0] * factor[0], this->m_Delta[1] * factor[1], this->m_Delta[2] * factor[2], data );
  // The dimensions differ, so CopyGeometryTo leaves the result's index crop region at its default.
  this->CopyGeometryTo( *result );

  // Index axis r of the new grid advances factor[r] old voxels; an averaged
  // voxel sits at the centre of its block, (factor - 1) / 2 old voxels on.
  result->ForEachMatrix(
    [&]( Matrix4x4<double>& M )
    {
      for ( int r = 0; r < 3; ++r )
        for ( int c = 0; c < 3; ++c )
        {
          if ( average )
            M[3][c] += ( factor[r] - 1 ) * M[r][c] / 2;
          M[r][c] *= factor[r];
        }
    } );
  return result;
}

UniformVolume*
UniformVolume::GetDownsampledAndAveraged( const long long ( &downsample )[3] ) const
{
  return this->MakeDownsampled( downsample, true );
}

UniformVolume*
UniformVolume::GetDownsampled( const long long ( &downsample )[3] ) const
{
  return this->MakeDownsampled( downsample, false );
}

namespace
{

// One factor for all axes, or with approxIsotropic per axis scaled by minDelta / delta (at least 1).
void
DownsampleFactors( long long ( &factors )[3], const long long downsample, const bool approxIsotropic,
                   const Volume::CoordinateVectorType& delta )
{
  // Example: deltas (1, 1, 3), downsample 3 and approxIsotropic give factors (3, 3, 1), since 3 *
  // 1 / 3 + 0.5 = 1.5 truncates to 1.
  const double minDelta = delta.MinValue();
  for ( int axis = 0; axis < 3; ++axis )
  {
    factors[axis] = downsample;
    if ( approxIsotropic && delta[axis] > 0 )
      factors[axis] = std::max( 1LL, ClampedTrunc( downsample * minDelta / delta[axis] + 0.5, 1, downsample ) );
  }
}

} // namespace

UniformVolume*
UniformVolume::GetDownsampledAndAveraged( const long long downsample, const bool approxIsotropic ) const
{
  long long factors[3];
  // Averaging variant; the factors are worked out as in GetDownsampled.
  DownsampleFactors( factors, downsample, approxIsotropic, this->m_Delta );
  return this->MakeDownsampled( factors, true );
}

UniformVolume*
UniformVolume::GetDownsampled( const long long downsample, const bool approxIsotropic ) const
{
  long long factors[3];
  DownsampleFactors( factors, downsample, approxIsotropic, this->m_Delta );
  return this->MakeDownsampled( factors, false );
}

ScalarImage*
UniformVolume::GetOrthoSlice( const int axis, const long long plane ) const
{
  // The base class supplies the pixels; here the slice gets its in-plane spacing, origin,
  // directions and slice position.
  ScalarImage* const slice = DataGrid::GetOrthoSlice( axis, plane );
  if ( !slice )
    return slice;
  // The in-plane axes are the two others in ascending order: axis 0 -> (1, 2), 1 -> (0, 2), 2 ->
  // (0, 1).
  const int axisX = ( axis == 0 ) ? 1 : 0;
  const int axisY = ( axis == 2 ) ? 1 : 2;
  slice->SetPixelSize( this->m_Delta[axisX], this->m_Delta[axisY] );

  CoordinateVectorType origin = this->m_Offset;
  // The origin is this volume's offset with the sliced axis replaced by the plane's coordinate.
  origin[axis] = this->GetPlaneCoord( axis, plane );
  slice->SetImageOrigin( origin );
  // The directions are the grid axes themselves, not rows of the index-to-physical matrix.
  CoordinateVectorType directionX = CoordinateVectorType::Filled( 0 ), directionY = CoordinateVectorType::Filled( 0 );
  directionX[axisX] = 1;
  directionY[axisY] = 1;
  slice->SetImageDirectionX( directionX );
  slice->SetImageDirectionY( directionY );
  slice->SetImageSlicePosition( origin[axis] );
  return slice;
}

ScalarImage*
UniformVolume::GetNearestOrthoSlice( const int axis, const double x ) const
{
  // GetCoordIndex truncates and clamps, so this takes the plane at or below x within the grid.
  return this->GetOrthoSlice( axis, this->GetCoordIndex( axis, x ) );
}

ScalarImage*
UniformVolume::GetOrthoSliceInterp( const int axis, const double x ) const
{
  // A single plane leaves nothing to interpolate between.
  if ( this->m_Dims[axis] < 2 )
    return this->GetOrthoSlice( axis, 0 );
  // upper is the plane above x, kept in [1, dims - 1] so that lower = upper - 1 is a valid plane.
  // Example: planes at 0, 2, 4 and x = 3 give index 1, upper 2, lower 1.
  const long long upper = std::min( this->m_Dims[axis] - 1, std::max( 1LL, this->GetCoordIndex( axis, x ) + 1 ) );
  const long long lower = upper - 1;
  const double zl = this->GetPlaneCoord( axis, lower ), zu = this->GetPlaneCoord( axis, upper );

  // Within 1% of the spacing of either plane, that plane is returned without interpolation.
  if ( ( x - zl ) / ( zu - zl ) < 0.01 )
    return this->GetOrthoSlice( axis, lower );
  // f is the weight of the lower plane: 0.5 for x = 3 between planes at 2 and 4.
  const double f = ( zu - x ) / ( zu - zl );
  if ( f < 0.01 )
    return this->GetOrthoSlice( axis, upper );

  std::unique_ptr<ScalarImage> result( this->GetOrthoSlice( axis, upper ) );
  const std::unique_ptr<const ScalarImage> lowerSlice( this->GetOrthoSlice( axis, lower ) );
  // A failed slice or one without pixels gives null; the unique_ptrs delete whatever was made.
  if ( !result || !lowerSlice || !result->GetPixelData() || !lowerSlice->GetPixelData() )
    return nullptr;
  const TypedArray::SmartPtr upperPixels = result->GetPixelData();
  const TypedArray::SmartConstPtr lowerPixels = lowerSlice->GetPixelData();
  for ( size_t n = 0; n < result->GetNumberOfPixels(); ++n )
  {
    double u, l;
    // A pixel that Get reports as missing in either slice becomes padding instead of a mix.
    if ( upperPixels->Get( u, n ) && lowerPixels->Get( l, n ) )
      upperPixels->Set( ( 1 - f ) * u + f * l, n );
    else
      upperPixels->SetPaddingAt( n );
  }
  // Origin and slice position are blended with the same weights as the pixels.
  result->SetImageOrigin( ( 1 - f ) * result->GetImageOrigin() + f * lowerSlice->GetImageOrigin() );
  result->SetImageSlicePosition( ( 1 - f ) * zu + f * zl );
  return result.release();
}

long long
UniformVolume::GetCoordIndex( const int axis, const double x ) const
{
  // trunc((x - offset) / delta), clamped to [0, dims - 1]; NaN gives 0.
  return ClampedTrunc( ( x - this->m_Offset[axis] ) / this->m_Delta[axis], 0, this->m_Dims[axis] - 1 );
}

long long
UniformVolume::GetClosestCoordIndex( const int axis, const double x ) const
{
  // floor(t + 0.5) rounds to the nearest grid index before clamping.
  return ClampedTrunc( floor( ( x - this->m_Offset[axis] ) / this->m_Delta[axis] + 0.5 ), 0, this->m_Dims[axis] - 1 );
}

bool
UniformVolume::GetClosestGridPointIndex( const CoordinateVectorType v, IndexType& index ) const
{
  for ( int axis = 0; axis < 3; ++axis )
  {
    const double t = floor( ( v[axis] - this->m_Offset[axis] ) / this->m_Delta[axis] + 0.5 );
    // The negated test also rejects NaN; on false, entries of earlier axes may already have been
    // written to index.
    if ( !( t >= 0 && t <= this->m_Dims[axis] - 1 ) )
      return false;
    index[axis] = static_cast<long long>( t );
  }
  return true;
}

bool
UniformVolume::GetTruncGridPointIndex( const CoordinateVectorType v, IndexType& index ) const
{
  for ( int axis = 0; axis < 3; ++axis )
  {
    // trunc rounds toward zero, so positions up to one spacing below the first grid point still
    // give index 0.
    const double t = trunc( ( v[axis] - this->m_Offset[axis] ) / this->m_Delta[axis] );
    if ( !( t >= 0 && t <= this->m_Dims[axis] - 1 ) )
      return false;
    index[axis] = static_cast<long long>( t );
  }
  return true;
}

Volume::CoordinateVectorType
UniformVolume::GetGridLocation( const long long i, const long long j, const long long k ) const
{
  CoordinateVectorType location;
  location[0] = this->m_Offset[0] + i * this->m_Delta[0];
  location[1] = this->m_Offset[1] + j * this->m_Delta[1];
  location[2] = this->m_Offset[2] + k * this->m_Delta[2];
  return location;
}

Volume::CoordinateVectorType
UniformVolume::GetGridLocation( const CoordinateVectorType& v ) const
{
  // v may hold fractional indices; each is scaled by its axis's delta.
  return this->m_Offset + v.ComponentProduct( this->m_Delta );
}

Volume::CoordinateVectorType
UniformVolume::GetGridLocation( const long long offset ) const
{
  // The linear offset runs with x fastest: dims (4, 3, n) and offset 17 give (1, 1, 1).
  const long long planeSize = this->m_Dims[0] * this->m_Dims[1];
  return this->GetGridLocation( offset % this->m_Dims[0], ( offset % planeSize ) / this->m_Dims[0], offset / planeSize );
}

Volume::CoordinateVectorType
UniformVolume::IndexToPhysical( const CoordinateVectorType& v ) const
{
  CoordinateVectorType result = v;
  // The matrix's row 3 holds the translation, as the downsample and crop code in this class also
  // assumes.
  return result *= this->m_IndexToPhysicalMatrix;
}

Volume::CoordinateVectorType
UniformVolume::PhysicalToIndex( const CoordinateVectorType& v ) const
{
  CoordinateVectorType result = v;
  // The inverse is computed anew on each call.
  return result *= Matrix4x4<double>( this->m_IndexToPhysicalMatrix.GetInverse() );
}

Volume::CoordinateVectorType
UniformVolume::GetCenterOfMass() const
{
  // The grid centre of mass is mapped with offset and deltas, not through the index-to-physical
  // matrix.
  return this->GetGridLocation( this->GetCenterOfMassGrid() );
}

Volume::CoordinateVectorType
UniformVolume::GetCenterOfMass( CoordinateVectorType& firstOrderMoment ) const
{
  const CoordinateVectorType center = this->GetGridLocation( this->GetCenterOfMassGrid( firstOrderMoment ) );
  // The moment is scaled by the deltas only; no offset is added.
  firstOrderMoment = firstOrderMoment.ComponentProduct( this->m_Delta );
  return center;
}

void
UniformVolume::GetPrincipalAxes( Matrix3x3<double>& directions, CoordinateVectorType& centerOfMass ) const
{
  centerOfMass = this->GetCenterOfMass();
  double inertia[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  // Without data the axes are the identity, while centerOfMass has already been set.
  if ( !this->m_Data )
  {
    directions = Matrix3x3<double>( Matrix3x3<double>::Identity() );
    return;
  }
  // With the loops in k, j, i order, offset equals the linear voxel index.
  size_t offset = 0;
  for ( long long k = 0; k < this->m_Dims[2]; ++k )
    for ( long long j = 0; j < this->m_Dims[1]; ++j )
      for ( long long i = 0; i < this->m_Dims[0]; ++i, ++offset )
      {
        double w;
        // Padding and non-finite values are skipped; every other voxel is weighted by its value.
        if ( !this->m_Data->Get( w, offset ) || !std::isfinite( w ) )
          continue;
        const CoordinateVectorType d = this->GetGridLocation( i, j, k ) - centerOfMass;
        // Inertia tensor about the centre of mass: each diagonal entry sums w times the squared
        // distance from that axis, each off-diagonal entry minus w times the product of the two
        // coordinates.
        inertia[0][0] += w * ( d[1] * d[1] + d[2] * d[2] );
        inertia[1][1] += w * ( d[0] * d[0] + d[2] * d[2] );
        inertia[2][2] += w * ( d[0] * d[0] + d[1] * d[1] );
        inertia[0][1] -= w * d[0] * d[1];
        inertia[0][2] -= w * d[0] * d[2];
        inertia[1][2] -= w * d[1] * d[2];
      }
  // The tensor is symmetric, so the lower half copies the upper.
  inertia[1][0] = inertia[0][1];
  inertia[2][0] = inertia[0][2];
  inertia[2][1] = inertia[1][2];

  const Matrix3x3<double> inertiaMatrix( &inertia[0][0] );
  const EigenSystemSymmetricMatrix3x3<double> eigensystem( inertiaMatrix, true );
  // Row r of directions takes the components of eigenvector r.
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      directions[r][c] = eigensystem.GetEigenvector( r )[c];

  // A right-handed system: the third axis takes the sign that makes the determinant positive.
  const double determinant = directions.Determinant();
  // Multiplying the third row by the determinant flips its sign when the determinant is negative
  // and also scales it; the normalisation below removes the scaling.
  for ( int c = 0; c < 3; ++c )
    directions[2][c] *= determinant;
  for ( int r = 0; r < 3; ++r )
  {
    const double length =
      sqrt( directions[r][0] * directions[r][0] + directions[r][1] * directions[r][1] + directions[r][2] * directions[r][2] );
    for ( int c = 0; c < 3; ++c )
      directions[r][c] /= length;
  }
}

std::string
UniformVolume::GetOrientationFromDirections() const
{
  // A SPACE meta value that is not three characters long is replaced by the library's default
  // space.
  std::string space = this->GetMetaInfo( "SPACE" );
  if ( space.length() != 3 )
    space = AnatomicalOrientationBase::SPACE_VEXA;
  char orientation[4];
  AnatomicalOrientation::GetOrientationFromDirections( orientation, this->m_IndexToPhysicalMatrix, space.c_str() );
  return orientation;
}

void
UniformVolume::ChangeCoordinateSpace( const std::string& newSpace )
{
  const std::string currentSpace = this->GetMetaInfo( "SPACE" );
  // With no current space the matrices are left unchanged and only a warning is written.
  if ( currentSpace.empty() )
  {
    StdErr << "WARNING: trying to change image coordinate space, but no current space is defined. Coordinate system "
              "of the resulting image is very likely incorrect.\n";
    return;
  }
  // Same space or a code that is not three characters long: nothing changes.
  if ( currentSpace == newSpace || newSpace.length() != 3 || currentSpace.length() != 3 )
    return;

  long long P[3][3];
  AnatomicalOrientation::GetImageToSpaceAxesPermutation( P, newSpace.c_str(), currentSpace.c_str() );
  this->ForEachMatrix(
    [&P]( Matrix4x4<double>& M )
    {
      // Column j of the new matrix is column b of the old one times P[j][b], for each non-zero
      // entry; all four rows are taken, so the translation is permuted too.
      Matrix4x4<double> changed = Matrix4x4<double>::Identity();
      for ( int j = 0; j < 3; ++j )
        for ( int b = 0; b < 3; ++b )
          if ( P[j][b] )
            for ( int row = 0; row < 4; ++row )
              changed[row][j] = M[row][b] * P[j][b];
      M = changed;
    } );
  // The meta space is updated after all matrices have been converted.
  this->SetMetaInfo( "SPACE", newSpace );
}

void
UniformVolume::Mirror( const int axis )
{
  if ( axis < 0 || axis > 2 )
    return;
  // The mirrored data needs a mirrored crop region: [from, to) becomes [dims - to, dims - from),
  // so dims 10 and (2, 5) give (5, 8). This class's SetCropRegion also drops the physical crop
  // region.
  this->MirrorData( axis );
  RegionType region = this->m_CropRegion;
  region.From()[axis] = this->m_Dims[axis] - this->m_CropRegion.To()[axis];
  region.To()[axis] = this->m_Dims[axis] - this->m_CropRegion.From()[axis];
  this->SetCropRegion( region );
}

FixedVector<3, double>
UniformVolume::GetGradientAt( const long long i, const long long j, const long long k )
{
  // Central differences need one voxel on each side, so the point must be at least one voxel from
  // every border; the grid increments give the neighbours' linear offsets.
  assert( i >= 1 && j >= 1 && k >= 1 && i < this->m_Dims[0] - 1 && j < this->m_Dims[1] - 1 && k < this->m_Dims[2] - 1 );
  const size_t offset = this->GetOffsetFromIndex( i, j, k );
  const TypedArray& data = *this->m_Data;
  FixedVector<3, double> gradient;
  for ( int axis = 0; axis < 3; ++axis )
  {
    const long long step = this->m_GridIncrements[axis];
    // (f(+1) - f(-1)) / (2 * delta) per axis.
    gradient[axis] = ( data.ValueAt( offset + step ) - data.ValueAt( offset - step ) ) / ( 2 * this->m_Delta[axis] );
  }
  return gradient;
}

Matrix3x3<double>
UniformVolume::GetHessianAt( const long long i, const long long j, const long long k )
{
  // Needs two voxels from every border: the diagonal uses the five-point stencil (-1, 16, -30, 16,
  // -1) / (12 * delta^2), the mixed terms the four corners / (4 * delta_a * delta_b).
  assert( i >= 2 && j >= 2 && k >= 2 && i < this->m_Dims[0] - 2 && j < this->m_Dims[1] - 2 && k < this->m_Dims[2] - 2 );
  const long long offset = this->GetOffsetFromIndex( i, j, k );
  const TypedArray& data = *this->m_Data;
  const auto v = [&]( const long long delta ) { return data.ValueAt( offset + delta ); };

  Matrix3x3<double> hessian;
  for ( int a = 0; a < 3; ++a )
  {
    const long long sa = this->m_GridIncrements[a];
    hessian[a][a] =
      ( -v( -2 * sa ) + 16 * v( -sa ) - 30 * v( 0 ) + 16 * v( sa ) - v( 2 * sa ) ) / ( 12 * this->m_Delta[a] * this->m_Delta[a] );
    for ( int b = a + 1; b < 3; ++b )
    {
      const long long sb = this->m_GridIncrements[b];
      // Each mixed derivative is written to both halves, so the result is symmetric.
      hessian[a][b] = hessian[b][a] =
        ( v( sa + sb ) - v( sa - sb ) - v( -sa + sb ) + v( -sa - sb ) ) / ( 4 * this->m_Delta[a] * this->m_Delta[b] );
    }
  }
  return hessian;
}

UniformVolume*
UniformVolume::GetReoriented( const char* newOrientation ) const
{
  const AnatomicalOrientation::PermutationMatrix pm = this->GetPermutationTo( newOrientation );
  CoordinateVectorType deltas, offset;
  for ( int axis = 0; axis < 3; ++axis )
  {
    // Each new axis takes the spacing and offset of the old axis it is permuted from.
    deltas[axis] = this->m_Delta[pm.GetPermutedAxis( axis )];
    offset[axis] = this->m_Offset[pm.GetPermutedAxis( axis )];
  }

  UniformVolume* const result =
    new UniformVolume( pm.GetNewDims(), deltas[0], deltas[1], deltas[2], this->GetPermutedData( pm ) );
  this->CopyGeometryTo( *result );
  // The offset is set after CopyGeometryTo, which would otherwise leave the unpermuted one.
  result->m_Offset = offset;
  // The old crop region is in the old axis order, and CopyGeometryTo copies it when the dimensions
  // happen to match, so it is reset to the whole image.
  result->m_CropRegion = result->GetWholeImageRegion();
  result->ForEachMatrix( [&pm]( Matrix4x4<double>& M ) { M = pm.GetPermutedMatrix( M ); } );
  // A null orientation is recorded as the standard one.
  result->SetMetaInfo( "IMAGE_ORIENTATION", newOrientation ? newOrientation : AnatomicalOrientationBase::ORIENTATION_STANDARD );
  return result;
}

UniformVolume*
UniformVolume::GetCroppedVolume( const RegionType& requested ) const
{
  RegionType region = requested;
  for ( int axis = 0; axis < 3; ++axis )
  {
    // Bounds are clamped to [0, dims] with To at least From, so dims 10 and (-3, 12) give (0, 10),
    // and (7, 4) gives the empty (7, 7).
    region.From()[axis] = std::max( 0LL, std::min( this->m_Dims[axis], region.From()[axis] ) );
    region.To()[axis] = std::max( region.From()[axis], std::min( this->m_Dims[axis], region.To()[axis] ) );
  }
  const IndexType dims = region.To() - region.From();

  UniformVolume* const result = new UniformVolume( dims, this->m_Delta[0], this->m_Delta[1], this->m_Delta[2],
                                                   this->m_Data ? this->GetRegionData( region ) : TypedArray::SmartPtr::Null() );
  // Matrices are copied directly rather than through CopyGeometryTo, then translated so the new
  // index 0 maps to the old index From: row 3 gains From[r] times row r.
  result->m_IndexToPhysicalMatrix = this->m_IndexToPhysicalMatrix;
  result->m_AlternativeIndexToPhysicalMatrices = this->m_AlternativeIndexToPhysicalMatrices;
  result->ForEachMatrix(
    [&region]( Matrix4x4<double>& M )
    {
      for ( int c = 0; c < 3; ++c )
        for ( int r = 0; r < 3; ++r )
          M[3][c] += region.From()[r] * M[r][c];
    } );
  // The offset moves by From times the spacing, matching the matrix translation.
  result->m_Offset = this->m_Offset + CoordinateVectorType( region.From() ).ComponentProduct( this->m_Delta );
  if ( this->m_HighResCropRegion )
    result->m_HighResCropRegion = SmartPointer<CoordinateRegionType>( new CoordinateRegionType( *this->m_HighResCropRegion ) );
  // Only these three meta entries are copied.
  result->CopyMetaInfo( *this, "IMAGE_ORIENTATION" );
  result->CopyMetaInfo( *this, "IMAGE_ORIENTATION_ORIGINAL" );
  result->CopyMetaInfo( *this, "SPACE" );
  return result;
}

UniformVolume*
UniformVolume::GetInterleavedSubVolume( const int axis, const long long factor, const long long index ) const
{
  // An axis outside 0 ... 2, a factor below 1 or an index outside [0, factor) gives null.
  if ( axis < 0 || axis > 2 || factor < 1 || index < 0 || index >= factor )
    return nullptr;
  IndexType dims = this->m_Dims;
  // The planes are index, index + factor, ...; their count is dims / factor plus one when index <
  // dims % factor. Dims 10, factor 3: index 0 gets 4 planes (0, 3, 6, 9), index 1 gets 3.
  dims[axis] = this->m_Dims[axis] / factor + ( ( index < this->m_Dims[axis] % factor ) ? 1 : 0 );
  CoordinateVectorType deltas = this->m_Delta;
  deltas[axis] *= factor;

  UniformVolume* const result = new UniformVolume( dims, deltas[0], deltas[1], deltas[2] );
  this->CopyGeometryTo( *result );
  // Offset and matrices move by index planes, and the axis's row is scaled by factor, so new plane
  // n sits where old plane index + n * factor was.
  result->m_Offset[axis] += index * this->m_Delta[axis];
  result->ForEachMatrix(
    [axis, factor, index]( Matrix4x4<double>& M )
    {
      for ( int c = 0; c < 3; ++c )
      {
        M[3][c] += index * M[axis][c];
        M[axis][c] *= factor;
      }
    } );

  if ( this->m_Data )
  {
    result->m_Data = TypedArray::Create( this->m_Data->GetType(), result->GetNumberOfPixels() );
    // When the array cannot be allocated at full size the planes are not copied.
    if ( result->m_Data && result->m_Data->GetDataSize() == result->GetNumberOfPixels() )
    {
      result->m_Data->SetDataClass( this->m_Data->GetDataClass() );
      if ( this->m_Data->GetPaddingFlag() )
        result->m_Data->SetPaddingPtr( this->m_Data->GetPaddingPtr() );
      for ( long long plane = 0; plane < dims[axis]; ++plane )
      {
        // Each selected plane is copied through a temporary slice that is deleted right after use.
        ScalarImage* const slice = this->GetOrthoSlice( axis, index + plane * factor );
        result->SetOrthoSlice( axis, plane, slice );
        delete slice;
      }
    }
  }
  return result;
}

UniformVolume*
UniformVolume::GetInterleavedPaddedSubVolume( const int axis, const long long factor, const long long index ) const
{
  if ( axis < 0 || axis > 2 || factor < 1 || index < 0 || index >= factor )
    return nullptr;
  // The result keeps this volume's full grid; planes outside the subset stay 0.
  UniformVolume* const result = this->CloneGridVirtual();
  if ( this->m_Data )
  {
    result->m_Data = TypedArray::Create( this->m_Data->GetType(), this->GetNumberOfPixels() );
    if ( result->m_Data && result->m_Data->GetDataSize() == this->GetNumberOfPixels() )
    {
      // Zero-filled first, so that every plane the loop skips holds 0.
      result->m_Data->Fill( 0 );
      for ( long long plane = index; plane < this->m_Dims[axis]; plane += factor )
      {
        ScalarImage* const slice = this->GetOrthoSlice( axis, plane );
        result->SetOrthoSlice( axis, plane, slice );
        delete slice;
      }
    }
  }
  return result;
}

UniformVolume*
UniformVolume::ResampledTo( const IndexType& dims, const CoordinateVectorType& size ) const
{
  // Resample may throw (no memory for the result): the new volume must not leak then.
  std::unique_ptr<UniformVolume> result( new UniformVolume( dims, size ) );
  // A pixel count equal to the largest size_t is treated as a grid that cannot be built and gives
  // null.
  if ( result->GetNumberOfPixels() == std::numeric_limits<size_t>::max() )
    return nullptr;
  // The data is resampled before the geometry is copied; Resample gives null when it cannot build
  // an array.
  result->m_Data = result->Resample( *this );

  // The image-to-physical matrix (deltas divided out) is read before CopyGeometryTo overwrites the
  // result's matrix, then applied again with the result's deltas, so the orientation is kept while
  // the index scaling follows the new spacing.
  const Matrix4x4<double> imageToPhysical = this->GetImageToPhysicalMatrix();
  AffineXformMapType alternatives = this->m_AlternativeIndexToPhysicalMatrices;
  this->CopyGeometryTo( *result );
  result->SetImageToPhysicalMatrix( imageToPhysical );
  // Each row of every alternative matrix is scaled by new delta / old delta: 1 mm to 2 mm doubles
  // the row.
  for ( auto& entry : result->m_AlternativeIndexToPhysicalMatrices )
    for ( int r = 0; r < 3; ++r )
      for ( int c = 0; c < 3; ++c )
        if ( this->m_Delta[r] > 0 )
          entry.second[r][c] *= result->m_Delta[r] / this->m_Delta[r];
  // The grid changed, so the index crop region is reset to the whole image.
  result->m_CropRegion = result->GetWholeImageRegion();
  // A copied physical crop region is applied again to work out the index region on the new grid.
  if ( result->m_HighResCropRegion )
    result->SetHighResCropRegion( *result->m_HighResCropRegion );
  return result.release();
}

UniformVolume*
UniformVolume::GetResampled( const double resolution, const bool allowUpsampling ) const
{
  // A resolution that is not positive, or NaN, gives null.
  if ( !( resolution > 0 ) )
    return nullptr;
  IndexType dims;
  CoordinateVectorType size;
  for ( int axis = 0; axis < 3; ++axis )
  {
    const double steps = trunc( this->m_Size[axis] / resolution );
    // Without upsampling an axis only takes the requested resolution when it already has enough
    // points; otherwise it keeps its own spacing, cut to whole steps. Size 100, delta 2 (51
    // points), resolution 1: 101 points would be needed, so it keeps 51 points over 100.
    if ( allowUpsampling || this->m_Dims[axis] >= steps + 1 )
    {
      dims[axis] = GridPoints( steps );
      size[axis] = this->m_Size[axis];
    }
    else if ( this->m_Dims[axis] == 1 )
    {
      dims[axis] = 1;
      size[axis] = this->m_Size[axis];
    }
    else
    {
      const double ownSteps = trunc( this->m_Size[axis] / this->m_Delta[axis] );
      dims[axis] = GridPoints( ownSteps );
      size[axis] = ownSteps * this->m_Delta[axis];
    }
  }
  return this->ResampledTo( dims, size );
}

UniformVolume*
UniformVolume::GetResampledExact( const double resolution ) const
{
  if ( !( resolution > 0 ) )
    return nullptr;
  IndexType dims;
  CoordinateVectorType size;
  for ( int axis = 0; axis < 3; ++axis )
  {
    const double steps = trunc( this->m_Size[axis] / resolution );
    // The extent becomes whole steps of the resolution and may shrink: size 10, resolution 3 gives
    // 3 steps, 4 points over 9.
    dims[axis] = GridPoints( steps );
    size[axis] = steps * resolution;
  }
  return this->ResampledTo( dims, size );
}

namespace
{

// The source side of one resampling task: the typed source data and the
// traversal of the source voxels that overlap a target voxel.
template<class T>
class ResampleSource
{
public:
  // The static_cast is only valid because the task function was chosen by the source's element
  // type; lookup and increments are held by reference and must outlive the tasks.
  explicit ResampleSource( const UniformVolume::ResampleTaskInfo& info )
    : m_Lookup( *info.m_Lookup ),
      m_Data( static_cast<const TemplateArray<T>&>( *info.m_SourceData ).GetDataPtrTemplate() ),
      m_PaddingFlag( info.m_SourceData->GetPaddingFlag() ),
      m_Padding( *static_cast<const T*>( info.m_SourceData->GetPaddingPtr() ) ),
      m_Increments( info.m_Source->GetGridIncrements() )
  {
  }

  // An element counts as padding only while the source's padding flag is set.
  bool IsPadding( const T value ) const { return this->m_PaddingFlag && value == this->m_Padding; }

  // The physical volume of target voxel (x, y, z) within its grid.
  double TargetVolume( const long long x, const long long y, const long long z ) const
  {
    // The target voxel's physical volume: the product of its three per-axis lengths in the lookup.
    return this->m_Lookup.GetLength( 0, x ) * this->m_Lookup.GetLength( 1, y ) * this->m_Lookup.GetLength( 2, z );
  }

  // Calls visit(value, weight) for the source voxels overlapping target voxel (x, y, z), z slowest, with the
  // product of their overlap lengths; stops early, returning false, when visit returns false.
  template<class Visit>
  bool ForEachOverlap( const long long x, const long long y, const long long z, Visit visit ) const
  {
    const VolumeGridToGridLookup& lookup = this->m_Lookup;
    const long long countX = lookup.GetSourceCount( 0, x ), countY = lookup.GetSourceCount( 1, y ),
                    countZ = lookup.GetSourceCount( 2, z );
    const long long fromX = lookup.GetFromIndex( 0, x ), fromY = lookup.GetFromIndex( 1, y ), fromZ = lookup.GetFromIndex( 2, z );
    for ( long long k = 0; k < countZ; ++k )
    {
      const double weightZ = lookup.GetWeight( 2, z, k );
      for ( long long j = 0; j < countY; ++j )
      {
        const double weightY = lookup.GetWeight( 1, y, j );
        // x is contiguous, so a row's start is fromX plus the y and z offsets through the grid
        // increments.
        const T* const row = this->m_Data + fromX + ( fromY + j ) * this->m_Increments[1] + ( fromZ + k ) * this->m_Increments[2];
        for ( long long i = 0; i < countX; ++i )
          if ( !visit( row[i], lookup.GetWeight( 0, x, i ) * weightY * weightZ ) )
            return false;
      }
    }
    return true;
  }

private:
  const VolumeGridToGridLookup& m_Lookup;

  const T* m_Data;

  bool m_PaddingFlag;

  T m_Padding;

  const DataGrid::IndexType& m_Increments;
};

// Many more tasks than threads: the pool hands them out as threads become
// free, so a thread that gets less processor time (another process on the
// machine, a slower part of the volume) takes fewer of them, and all threads
// finish within about one task of each other. A task costs a lock (and, for
// labels, one small allocation).
const long long ResampleTasksPerThread = 64;

// The (x, y, z) loop over the target voxels of one task, storing voxel(x, y,
// z) converted to T (NaN: the padding value, when there is one) in the result
// array. The target's rows along x, counted through y and then z, are cut
// into tasks contiguous ranges of nearly equal length; task k takes the k-th.
// Each voxel's value depends only on the lookup and the source, so the result
// is the same for any number of tasks and threads. The tasks convert and
// store their own rows, so no part of the work is left to the calling thread.
template<class T, class VoxelFunction>
void
ForEachTaskVoxel( const UniformVolume::ResampleTaskInfo& info, const size_t task, const size_t tasks, VoxelFunction voxel )
{
  const DataGrid::IndexType& dims = info.m_Target->GetDims();
  // Task k takes rows [rows * k / tasks, rows * (k + 1) / tasks): 10 rows in 4 tasks give 0-2,
  // 2-5, 5-7 and 7-10.
  const unsigned long long rows = dims[1] * dims[2];
  const long long fromRow = static_cast<long long>( rows * task / tasks );
  const long long toRow = static_cast<long long>( rows * ( task + 1 ) / tasks );
  TemplateArray<T>& resultArray = static_cast<TemplateArray<T>&>( *info.m_Result );
  // Writing starts at the first voxel of fromRow, and the rows follow each other in memory.
  T* result = resultArray.GetDataPtrTemplate( fromRow * dims[0] );
  for ( long long row = fromRow; row < toRow; ++row )
  {
    const long long y = row % dims[1], z = row / dims[1];
    for ( long long x = 0; x < dims[0]; ++x )
      *result++ = resultArray.ConvertItem( voxel( x, y, z ) );
  }
}

// Grey values: the overlap-weighted mean; NaN when any overlapping voxel is padding.
template<class T>
void
ResampleGreyTask( void* const arg, const size_t task, const size_t tasks, const size_t, const size_t )
{
  const UniformVolume::ResampleTaskInfo& info = *static_cast<const UniformVolume::ResampleTaskInfo*>( arg );
  const ResampleSource<T> source( info );
  ForEachTaskVoxel<T>( info, task, tasks,
                       [&source]( const long long x, const long long y, const long long z )
                       {
                         double sum = 0;
                         const bool complete = source.ForEachOverlap( x, y, z,
                                                                      [&]( const T value, const double weight )
                                                                      {
                                                                        // The padding value is added before the check, but
                                                                        // returning false stops the walk and the voxel
                                                                        // becomes NaN, so the sum is never used.
                                                                        sum += weight * value;
                                                                        return !source.IsPadding( value );
                                                                      } );
                         // Divided by the target voxel's volume: source values 10 and 20, each
                         // overlapping half of it, give 15.
                         return complete ? sum / source.TargetVolume( x, y, z ) : std::numeric_limits<double>::signaling_NaN();
                       } );
}

// Labels: the label with the largest overlap, the lower one of equal totals;
// padding does not vote, and a voxel without votes is NaN.
template<class T>
void
ResampleLabelTask( void* const arg, const size_t task, const size_t tasks, const size_t, const size_t )
{
  const UniformVolume::ResampleTaskInfo& info = *static_cast<const UniformVolume::ResampleTaskInfo*>( arg );
  const ResampleSource<T> source( info );

  // (label, total weight) of the labels seen in one target voxel; room for
  // every source voxel that can overlap one, reserved once per task.
  std::vector<std::pair<double, double>> votes;
  const VolumeGridToGridLookup& lookup = *info.m_Lookup;
  // Capped, so that a grid many times coarser than the source does not ask for
  // a huge block up front; more distinct labels than that grow it, once.
  long long capacity = 1;
  // The reserve is the product of the largest per-axis overlap counts, capped at 4096.
  for ( int axis = 0; axis < 3; ++axis )
    capacity = std::min<long long>( 4096, capacity * std::max( 1LL, lookup.GetMaxSourceCount( axis ) ) );
  votes.reserve( capacity );

  ForEachTaskVoxel<T>( info, task, tasks,
                       [&]( const long long x, const long long y, const long long z )
                       {
                         votes.clear();
                         source.ForEachOverlap( x, y, z,
                                                [&]( const T value, const double weight )
                                                {
                                                  // Labels are integers: a floating-point value is truncated, and one that is not finite has no label.
                                                  const double label = std::is_floating_point<T>::value
                                                                         ? std::trunc( static_cast<double>( value ) )
                                                                         : value;
                                                  // Padding and values without a label are skipped;
                                                  // returning true keeps the traversal going.
                                                  if ( source.IsPadding( value ) || !std::isfinite( label ) )
                                                    return true;
                                                  // Linear search, since one target voxel sees only a
                                                  // few distinct labels.
                                                  auto vote = votes.begin();
                                                  while ( vote != votes.end() && vote->first != label )
                                                    ++vote;
                                                  if ( vote != votes.end() )
                                                    vote->second += weight;
                                                  else
                                                    votes.emplace_back( label, weight );
                                                  return true;
                                                } );
                         if ( votes.empty() )
                           return std::numeric_limits<double>::signaling_NaN();
                         // Ties go to the lower label: totals 0.5 for label 3 and 0.5 for label 1
                         // give 1.
                         std::pair<double, double> best = votes.front();
                         for ( const auto& vote : votes )
                           if ( vote.second > best.second || ( vote.second == best.second && vote.first < best.first ) )
                             best = vote;
                         return best.first;
                       } );
}

template<class T>
ThreadPoolThreads::TaskFunction
ResampleTaskFunction( const bool labels )
{
  // The data class picks voting or averaging once per call, for all tasks.
  return labels ? &ResampleLabelTask<T> : &ResampleGreyTask<T>;
}

} // namespace

TypedArray::SmartPtr
UniformVolume::Resample( const UniformVolume& source ) const
{
  // Runs on the global thread pool.
  return this->Resample( source, ThreadPoolThreads::GetGlobalThreadPool() );
}

TypedArray::SmartPtr
UniformVolume::Resample( const UniformVolume& source, ThreadPoolThreads& pool ) const
{
  const TypedArray::SmartConstPtr sourceData = source.GetData();
  // Missing source data, or data whose size does not match the source grid, gives null.
  if ( !sourceData || sourceData->GetDataSize() != source.GetNumberOfPixels() )
    return TypedArray::SmartPtr::Null();

  // The result has the source's type, data class and padding value; a voxel
  // that resamples to NaN (padding in its overlap, no label vote) becomes the
  // padding value.
  TypedArray::SmartPtr data = TypedArray::Create( sourceData->GetType(), this->GetNumberOfPixels() );
  // A failed or short allocation gives null before any task is started.
  if ( !data || data->GetDataSize() != this->GetNumberOfPixels() )
    return TypedArray::SmartPtr::Null();
  data->SetDataClass( sourceData->GetDataClass() );
  if ( sourceData->GetPaddingFlag() )
    data->SetPaddingPtr( sourceData->GetPaddingPtr() );

  // 64 tasks per thread, but no more than there are rows, so each task gets at least one row: 8
  // threads and 100 rows give 100 tasks.
  const size_t numberOfTasks = static_cast<size_t>(
    std::min<long long>( this->m_Dims[1] * this->m_Dims[2], ResampleTasksPerThread * pool.GetNumberOfThreads() ) );
  // A grid without rows makes no task, which the pool refuses with its
  // zero-tasks error.
  const VolumeGridToGridLookup lookup( source, *this );
  // The tasks reach the lookup, source and result through these raw pointers, so all of them must
  // stay alive until pool.Run returns.
  ResampleTaskInfo info;
  info.m_Target = this;
  info.m_Result = data.GetPtr();
  info.m_Lookup = &lookup;
  info.m_Source = &source;
  info.m_SourceData = sourceData.GetConstPtr();
  // Every task gets its own copy of the same info.
  std::vector<ResampleTaskInfo> taskInfo( numberOfTasks, info );

  const bool labels = ( sourceData->GetDataClass() == DATACLASS_LABEL );
  ThreadPoolThreads::TaskFunction taskFunction = nullptr;
  // The source's element type picks the task function's template argument.
  DispatchOnType( *sourceData,
                  [&]( const auto& array )
                  {
                    using T = typename std::remove_reference<decltype( array )>::type::ValueType;
                    taskFunction = ResampleTaskFunction<T>( labels );
                  } );
  // Each task writes only its own rows, so the result is complete once Run has finished every
  // task.
  pool.Run( taskFunction, taskInfo, numberOfTasks );
  return data;
}

} // namespace vexa
