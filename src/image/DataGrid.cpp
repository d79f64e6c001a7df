/*
 * Holds a 3D voxel grid as dims plus a typed data array laid out x fastest, then y, then z, and
 * derives strides and neighbour offsets from the dims. Built on this are a crop region kept
 * clamped to the dims, region and slice extraction, downsampling, centre-of-mass moments,
 * reorientation by a signed axis permutation, mirroring and trilinear interpolation. Type-specific
 * loops run through DispatchOnType, whose lambda receives the concrete TemplateArray. Result
 * arrays come from CreateLikeArray with the source's scalar type, which is why the static_cast to
 * TemplateArray<T> on them matches.
 */
#include "image/DataGrid.h"

#include "image/TemplateArray.h"
#include "system/Console.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vexa
{

namespace
{

DataGrid::IndexType
MakeIndex( const long long x, const long long y, const long long z )
{
  DataGrid::IndexType index;
  index[0] = x;
  index[1] = y;
  index[2] = z;
  return index;
}

// A new array of the source's type, data class and padding value with size elements; null when that fails.
TypedArray::SmartPtr
CreateLikeArray( const TypedArray& source, const size_t size )
{
  TypedArray::SmartPtr array = TypedArray::Create( source.GetType(), size );
  // A short allocation counts as failure, so callers may write all size elements into a returned
  // array.
  if ( !array || array->GetDataSize() != size )
    return TypedArray::SmartPtr::Null();
  array->SetDataClass( source.GetDataClass() );
  if ( source.GetPaddingFlag() )
    array->SetPaddingPtr( source.GetPaddingPtr() );
  return array;
}

} // namespace

DataGrid::DataGrid( const IndexType& dims, const TypedArray::SmartPtr& data )
  : m_Dims( dims ),
    m_Data( data )
{
  // Must come first: ComputeGridIncrements clamps negative dims to 0, and GetWholeImageRegion
  // reads the clamped dims for the initial crop region.
  this->ComputeGridIncrements();
  this->m_CropRegion = this->GetWholeImageRegion();
}

void
DataGrid::ComputeGridIncrements()
{
  // Absurd dims must not overflow the products below: a negative axis counts
  // as empty, and a grid too large to index has "too many" voxels.
  long long numberOfPixels = 1;
  for ( int axis = 0; axis < 3; ++axis )
    this->m_Dims[axis] = std::max( 0LL, this->m_Dims[axis] );
  for ( int axis = 0; axis < 3; ++axis )
  {
    // If the running product would overflow long long, numberOfPixels becomes -1 and the loop
    // stops; that case is handled below.
    if ( __builtin_mul_overflow( numberOfPixels, this->m_Dims[axis], &numberOfPixels ) )
      numberOfPixels = -1;
    if ( numberOfPixels < 0 )
      break;
  }
  // An overflowing grid reports SIZE_MAX voxels and zeroes every stride and neighbour offset, so
  // no offset is derived from a wrapped product.
  this->m_NumberOfPixels = ( numberOfPixels < 0 ) ? std::numeric_limits<size_t>::max() : static_cast<size_t>( numberOfPixels );
  if ( numberOfPixels < 0 )
  {
    this->m_GridIncrements = MakeIndex( 0, 0, 0 );
    this->m_NextI = this->m_NextJ = this->m_NextK = this->m_NextIJ = this->m_NextIK = this->m_NextJK = this->m_NextIJK = 0;
    return;
  }

  // For example, dims 4x3x2 give strides 1, 4 and 12.
  this->m_GridIncrements = MakeIndex( 1, this->m_Dims[0], this->m_Dims[0] * this->m_Dims[1] );
  this->m_NextI = 1;
  this->m_NextJ = this->m_Dims[0];
  this->m_NextK = this->m_Dims[0] * this->m_Dims[1];
  // These are the offsets from a voxel to its +i, +j, +k neighbours and their combinations; with
  // dims 4x3x2 they are IJ 5, IK 13, JK 16 and IJK 17. TrilinearInterpolation uses them to reach
  // the cell corners.
  this->m_NextIJ = this->m_NextI + this->m_NextJ;
  this->m_NextIK = this->m_NextI + this->m_NextK;
  this->m_NextJK = this->m_NextJ + this->m_NextK;
  this->m_NextIJK = this->m_NextI + this->m_NextJ + this->m_NextK;
}

TypedArray::SmartPtr
DataGrid::CreateDataArray( const ScalarDataType dataType, const bool setToZero )
{
  // Replaces m_Data, so other holders of the old array keep it. The result is null when Create
  // fails, and it is cleared only on request.
  this->m_Data = TypedArray::Create( dataType, this->GetNumberOfPixels() );
  if ( setToZero && this->m_Data )
    this->m_Data->ClearArray();
  return this->m_Data;
}

DataGrid::RegionType
DataGrid::GetWholeImageRegion() const
{
  return RegionType( MakeIndex( 0, 0, 0 ), this->m_Dims );
}

DataGrid::RegionType
DataGrid::GetSliceRegion( const int axis, const long long plane ) const
{
  RegionType region = this->GetWholeImageRegion();
  // For example, axis 2 with plane 5 gives z from 5 to 6 and the full x and y ranges.
  region.From()[axis] = plane;
  region.To()[axis] = plane + 1;
  return region;
}

void
DataGrid::SetCropRegion( const RegionType& region )
{
  this->m_CropRegion = region;
  for ( int axis = 0; axis < 3; ++axis )
  {
    long long& from = this->m_CropRegion.From()[axis];
    long long& to = this->m_CropRegion.To()[axis];
    // Negative bounds count back from the end: with dims 10, a bound of -2 becomes 8. Both bounds
    // are then clamped to [0, dims].
    if ( from < 0 )
      from += this->m_Dims[axis];
    if ( to < 0 )
      to += this->m_Dims[axis];
    from = std::max( 0LL, std::min( this->m_Dims[axis], from ) );
    to = std::max( 0LL, std::min( this->m_Dims[axis], to ) );
  }
}

DataGrid::IndexType
DataGrid::GetCropRegionIncrements() const
{
  const IndexType& from = this->m_CropRegion.From();
  const IndexType& to = this->m_CropRegion.To();
  // The first component is the linear offset of the crop start. The second is the jump from the
  // end of one cropped row to the start of the next. The third is the extra jump to the next
  // plane, added after the last row's jump. With dims 10x10, x 2..8 and y 3..7, these are 4 and 10
  // * 6 = 60.
  return MakeIndex( from[0] + this->m_Dims[0] * ( this->m_Dims[1] * from[2] + from[1] ), this->m_Dims[0] + from[0] - to[0],
                    this->m_Dims[0] * ( this->m_Dims[1] + from[1] - to[1] ) );
}

void
DataGrid::AutoCrop( const double threshold, const bool recrop, const long long margin )
{
  if ( !this->m_Data )
    return;
  // With recrop, the search stays inside the current crop, so the region can only shrink.
  const RegionType search = recrop ? this->m_CropRegion : this->GetWholeImageRegion();
  // The bounds start inverted (from at the far end, to at the near end), so the first voxel found
  // sets both.
  IndexType from = search.To(), to = search.From();
  bool found = false;
  for ( long long k = search.From()[2]; k < search.To()[2]; ++k )
    for ( long long j = search.From()[1]; j < search.To()[1]; ++j )
      for ( long long i = search.From()[0]; i < search.To()[0]; ++i )
      {
        double value;
        // Written as !(value >= threshold) so that NaN values are also skipped, as are voxels
        // whose Get fails.
        if ( !this->m_Data->Get( value, this->GetOffsetFromIndex( i, j, k ) ) || !( value >= threshold ) )
          continue;
        const IndexType index = MakeIndex( i, j, k );
        for ( int axis = 0; axis < 3; ++axis )
        {
          from[axis] = std::min( from[axis], index[axis] );
          to[axis] = std::max( to[axis], index[axis] + 1 );
        }
        found = true;
      }
  // When no voxel reaches the threshold, the crop region is left as it was.
  if ( !found )
    return;

  for ( int axis = 0; axis < 3; ++axis )
  {
    // The margin widens the box on each side but never past the grid.
    from[axis] = std::max( 0LL, from[axis] - margin );
    to[axis] = std::min( this->m_Dims[axis], to[axis] + margin );
  }
  this->SetCropRegion( RegionType( from, to ) );
}

void
DataGrid::FillCropBackground( const double value )
{
  if ( !this->m_Data )
    return;
  const IndexType& from = this->m_CropRegion.From();
  const IndexType& to = this->m_CropRegion.To();
  const long long dimsX = this->m_Dims[0];
  for ( long long k = 0; k < this->m_Dims[2]; ++k )
    for ( long long j = 0; j < this->m_Dims[1]; ++j )
    {
      const size_t row = this->GetOffsetFromIndex( 0, j, k );
      // Rows outside the crop in y or z, and every row when the crop is empty in x, are filled
      // completely.
      if ( k < from[2] || k >= to[2] || j < from[1] || j >= to[1] || from[0] >= to[0] )
      {
        this->m_Data->BlockSet( value, row, row + dimsX );
      }
      else
      {
        // Inside the crop, only the parts of the row before from[0] and from to[0] onward are
        // filled.
        this->m_Data->BlockSet( value, row, row + from[0] );
        this->m_Data->BlockSet( value, row + to[0], row + dimsX );
      }
    }
}

TypedArray::SmartPtr
DataGrid::GetRegionData( const RegionType& requested ) const
{
  if ( !this->m_Data )
    return TypedArray::SmartPtr::Null();
  RegionType region = requested;
  for ( int axis = 0; axis < 3; ++axis )
  {
    region.From()[axis] = std::max( 0LL, std::min( this->m_Dims[axis], region.From()[axis] ) );
    // To is clamped to at least From, so a reversed or out-of-range request gives an empty region
    // instead of a negative size.
    region.To()[axis] = std::max( region.From()[axis], std::min( this->m_Dims[axis], region.To()[axis] ) );
  }

  const long long rowLength = region.To()[0] - region.From()[0];
  TypedArray::SmartPtr result = CreateLikeArray( *this->m_Data, region.Size() );
  // An empty region yields an empty array of the source type, or null if allocation failed.
  if ( !result || !rowLength )
    return result;

  // Rows are packed one after another in the result, x fastest, then y, then z.
  size_t toOffset = 0;
  for ( long long k = region.From()[2]; k < region.To()[2]; ++k )
    for ( long long j = region.From()[1]; j < region.To()[1]; ++j, toOffset += rowLength )
      this->m_Data->BlockCopy( *result, toOffset, this->GetOffsetFromIndex( region.From()[0], j, k ), rowLength );
  return result;
}

TypedArray::SmartPtr
DataGrid::DownsampledData( const long long ( &downsample )[3], const bool average, IndexType& newDims ) const
{
  long long factor[3];
  for ( int axis = 0; axis < 3; ++axis )
  {
    factor[axis] = std::max( 1LL, downsample[axis] );
    // Each new size is ceil(dims / factor): dims 10 with factor 3 gives 9 / 3 + 1 = 4, sampling x
    // = 0, 3, 6, 9. Factors below 1 are treated as 1.
    newDims[axis] = ( this->m_Dims[axis] - 1 ) / factor[axis] + 1;
  }

  if ( !this->m_Data )
    return TypedArray::SmartPtr::Null();
  // newDims is filled in even when there is no data, so callers get the new size either way.
  TypedArray::SmartPtr result = CreateLikeArray( *this->m_Data, static_cast<size_t>( newDims[0] * newDims[1] * newDims[2] ) );
  if ( !result )
    return result;

  DispatchOnType( *this->m_Data,
                  [&]( const auto& source )
                  {
                    using T = typename std::remove_reference<decltype( source )>::type::ValueType;
                    auto& target = static_cast<TemplateArray<T>&>( *result );
                    size_t toOffset = 0;
                    for ( long long z = 0; z < newDims[2]; ++z )
                      for ( long long y = 0; y < newDims[1]; ++y )
                        for ( long long x = 0; x < newDims[0]; ++x, ++toOffset )
                        {
                          // Without averaging, each output voxel copies the first voxel of its
                          // block.
                          if ( !average )
                          {
                            *target.GetDataPtrTemplate( toOffset ) = *source.GetDataPtrTemplate(
                              this->GetOffsetFromIndex( x * factor[0], y * factor[1], z * factor[2] ) );
                            continue;
                          }
                          double sum = 0;
                          size_t count = 0;
                          // Blocks at the far edge are clipped to the grid, so they average fewer
                          // voxels.
                          for ( long long k = z * factor[2]; k < std::min( this->m_Dims[2], ( z + 1 ) * factor[2] ); ++k )
                            for ( long long j = y * factor[1]; j < std::min( this->m_Dims[1], ( y + 1 ) * factor[1] ); ++j )
                              for ( long long i = x * factor[0]; i < std::min( this->m_Dims[0], ( x + 1 ) * factor[0] ); ++i )
                              {
                                const size_t offset = this->GetOffsetFromIndex( i, j, k );
                                if ( !source.IsPaddingAt( offset ) )
                                {
                                  sum += *source.GetDataPtrTemplate( offset );
                                  ++count;
                                }
                              }
                          // A block made only of padding becomes padding, not zero.
                          if ( count )
                            target.Set( sum / count, toOffset );
                          else
                            target.SetPaddingAt( toOffset );
                        }
                  } );
  return result;
}

DataGrid*
DataGrid::GetDownsampledAndAveraged( const long long ( &downsample )[3] ) const
{
  IndexType newDims;
  const TypedArray::SmartPtr data = this->DownsampledData( downsample, true, newDims );
  DataGrid* const result = new DataGrid( newDims, data );
  // Only the two orientation entries are carried over; the constructor resets the crop region to
  // the whole new grid.
  result->CopyMetaInfo( *this, "IMAGE_ORIENTATION" );
  result->CopyMetaInfo( *this, "IMAGE_ORIENTATION_ORIGINAL" );
  return result;
}

DataGrid*
DataGrid::GetDownsampled( const long long ( &downsample )[3] ) const
{
  IndexType newDims;
  const TypedArray::SmartPtr data = this->DownsampledData( downsample, false, newDims );
  DataGrid* const result = new DataGrid( newDims, data );
  // Same as GetDownsampledAndAveraged, but the data is subsampled rather than averaged.
  result->CopyMetaInfo( *this, "IMAGE_ORIENTATION" );
  result->CopyMetaInfo( *this, "IMAGE_ORIENTATION_ORIGINAL" );
  return result;
}

FixedVector<3, double>
DataGrid::GetCenterOfMassGrid() const
{
  FixedVector<3, double> firstOrderMoment;
  return this->GetCenterOfMassGrid( firstOrderMoment );
}

FixedVector<3, double>
DataGrid::GetCenterOfMassGrid( FixedVector<3, double>& firstOrderMoment ) const
{
  FixedVector<3, double> center = FixedVector<3, double>::Filled( 0 );
  firstOrderMoment = FixedVector<3, double>::Filled( 0 );
  if ( !this->m_Data )
    return center;

  // Two passes: the moments need the centre.
  double sumOfValues = 0;
  // Visits every voxel that is neither padding nor non-finite, in storage order, giving op its
  // value and index.
  const auto forEachVoxel = [this]( auto op )
  {
    DispatchOnType( *this->m_Data,
                    [&]( const auto& data )
                    {
                      size_t offset = 0;
                      for ( long long k = 0; k < this->m_Dims[2]; ++k )
                        for ( long long j = 0; j < this->m_Dims[1]; ++j )
                          for ( long long i = 0; i < this->m_Dims[0]; ++i, ++offset )
                          {
                            const double value = *data.GetDataPtrTemplate( offset );
                            if ( !data.IsPaddingAt( offset ) && std::isfinite( value ) )
                              op( value, i, j, k );
                          }
                    } );
  };

  forEachVoxel(
    [&]( const double value, const long long i, const long long j, const long long k )
    {
      sumOfValues += value;
      center[0] += value * i;
      center[1] += value * j;
      center[2] += value * k;
    } );
  // The centre is the value-weighted mean index. For example, values 1 at i = 0 and 3 at i = 2
  // give 6 / 4 = 1.5.
  center /= sumOfValues;

  forEachVoxel(
    [&]( const double value, const long long i, const long long j, const long long k )
    {
      // The moment is the value-weighted mean distance from the centre along each axis. In the
      // example above it is (1 * 1.5 + 3 * 0.5) / 4 = 0.75.
      firstOrderMoment[0] += value * fabs( i - center[0] );
      firstOrderMoment[1] += value * fabs( j - center[1] );
      firstOrderMoment[2] += value * fabs( k - center[2] );
    } );
  firstOrderMoment /= sumOfValues;
  return center;
}

ScalarImage*
DataGrid::GetOrthoSlice( const int axis, const long long plane ) const
{
  if ( axis < 0 || axis > 2 || plane < 0 || plane >= this->m_Dims[axis] || !this->m_Data )
    return nullptr;
  // The two remaining axes keep their order: axis 0 gives (1, 2), axis 1 gives (0, 2), axis 2
  // gives (0, 1).
  const int axisX = ( axis == 0 ) ? 1 : 0;
  const int axisY = ( axis == 2 ) ? 1 : 2;

  ScalarImage* const slice = new ScalarImage( static_cast<int>( this->m_Dims[axisX] ), static_cast<int>( this->m_Dims[axisY] ) );
  TypedArray::SmartPtr pixels = CreateLikeArray( *this->m_Data, this->m_Dims[axisX] * this->m_Dims[axisY] );
  if ( pixels )
  {
    size_t toOffset = 0;
    for ( long long y = 0; y < this->m_Dims[axisY]; ++y )
    {
      IndexType index;
      index[axis] = plane;
      index[axisY] = y;
      index[axisX] = 0;
      const size_t rowStart = this->GetOffsetFromIndex( index[0], index[1], index[2] );
      // When x runs along the slice, each slice row is one contiguous block in the grid.
      if ( axisX == 0 )
      {
        this->m_Data->BlockCopy( *pixels, toOffset, rowStart, this->m_Dims[0] );
        toOffset += this->m_Dims[0];
      }
      else
      {
        // Otherwise voxels are copied one at a time, stepping by the stride of axisX.
        for ( long long x = 0; x < this->m_Dims[axisX]; ++x, ++toOffset )
          this->m_Data->BlockCopy( *pixels, toOffset, rowStart + x * this->m_GridIncrements[axisX], 1 );
      }
    }
  }
  // The slice is returned even if the pixel array could not be created; it then carries that null
  // array.
  slice->SetPixelData( pixels );
  return slice;
}

void
DataGrid::SetOrthoSlice( const int axis, const long long plane, const ScalarImage* slice )
{
  if ( axis < 0 || axis > 2 || plane < 0 || plane >= this->m_Dims[axis] || !slice || !this->m_Data )
    return;
  const int axisX = ( axis == 0 ) ? 1 : 0;
  const int axisY = ( axis == 2 ) ? 1 : 2;
  const TypedArray::SmartConstPtr pixels = slice->GetPixelData();
  // A slice whose size does not match the two in-plane dims, or that holds too few pixels, is
  // ignored without an error.
  if ( !pixels || slice->GetDims()[0] != this->m_Dims[axisX] || slice->GetDims()[1] != this->m_Dims[axisY] ||
       pixels->GetDataSize() < slice->GetNumberOfPixels() )
    return;

  size_t fromOffset = 0;
  for ( long long y = 0; y < this->m_Dims[axisY]; ++y )
    for ( long long x = 0; x < this->m_Dims[axisX]; ++x, ++fromOffset )
    {
      IndexType index;
      index[axis] = plane;
      index[axisY] = y;
      index[axisX] = x;
      pixels->BlockCopy( *this->m_Data, this->GetOffsetFromIndex( index[0], index[1], index[2] ), fromOffset, 1 );
    }
}

DataGrid*
DataGrid::ExtractSlice( const int axis, const long long plane ) const
{
  if ( axis < 0 || axis > 2 || plane < 0 || plane >= this->m_Dims[axis] )
    return nullptr;
  IndexType dims = this->m_Dims;
  // The extracted grid has size 1 along the cut axis. It takes the metadata but not the crop
  // region.
  dims[axis] = 1;
  DataGrid* const slice = new DataGrid( dims, this->m_Data ? this->GetRegionData( this->GetSliceRegion( axis, plane ) )
                                                           : TypedArray::SmartPtr::Null() );
  static_cast<MetaInformationObject&>( *slice ) = *this;
  return slice;
}

DataGrid*
DataGrid::CloneVirtual( const bool copyData )
{
  if ( copyData )
    return static_cast<const DataGrid*>( this )->CloneVirtual();
  // Without copyData the clone shares the same data array, so writes through either grid show in
  // both.
  DataGrid* const clone = new DataGrid( this->m_Dims, this->m_Data );
  clone->m_CropRegion = this->m_CropRegion;
  static_cast<MetaInformationObject&>( *clone ) = *this;
  return clone;
}

DataGrid*
DataGrid::CloneVirtual() const
{
  // The data array is cloned here, so the new grid does not share voxels with this one.
  DataGrid* const clone = new DataGrid( this->m_Dims, this->m_Data ? this->m_Data->Clone() : TypedArray::SmartPtr::Null() );
  clone->m_CropRegion = this->m_CropRegion;
  static_cast<MetaInformationObject&>( *clone ) = *this;
  return clone;
}

AnatomicalOrientation::PermutationMatrix
DataGrid::GetPermutationTo( const char* newOrientation ) const
{
  std::string current = this->GetMetaInfo( "IMAGE_ORIENTATION" );
  // A missing or malformed IMAGE_ORIENTATION entry is read as the standard orientation.
  if ( current.length() != 3 )
    current = AnatomicalOrientationBase::ORIENTATION_STANDARD;
  const AnatomicalOrientation::PermutationMatrix pm(
    this->m_Dims, current, newOrientation ? newOrientation : AnatomicalOrientationBase::ORIENTATION_STANDARD );
  // GetMatrix throws ExitException for codes that are not a permutation, so a bad code fails here,
  // before any data is moved.
  pm.GetMatrix(); // refuses codes that do not define a permutation
  return pm;
}

TypedArray::SmartPtr
DataGrid::GetPermutedData( const AnatomicalOrientation::PermutationMatrix& pm ) const
{
  if ( !this->m_Data )
    return TypedArray::SmartPtr::Null();
  TypedArray::SmartPtr result = CreateLikeArray( *this->m_Data, this->GetNumberOfPixels() );
  if ( !result )
    return result;

  // The new linear index is base + i * step[0] + j * step[1] + k * step[2].
  const IndexType& newDims = pm.GetNewDims();
  const long long newIncrements[3] = { 1, newDims[0], newDims[0] * newDims[1] };
  long long base = 0, step[3] = { 0, 0, 0 };
  for ( int axis = 0; axis < 3; ++axis )
  {
    base += pm.GetOffset( axis ) * newIncrements[axis];
    // Each old axis b gets the summed stride of the new axis built from it, signed by that axis's
    // multiplier. For dims 4x3x2 and RAS to LAS, the new strides are 1, 4, 12; base is 3 and step
    // is (-1, 4, 12). Old x = 0 lands at 3 and old x = 3 at 0.
    step[pm.GetPermutedAxis( axis )] += pm.GetMultiplier( axis ) * newIncrements[axis];
  }

  DispatchOnType( *this->m_Data,
                  [&]( const auto& source )
                  {
                    using T = typename std::remove_reference<decltype( source )>::type::ValueType;
                    T* const to = static_cast<TemplateArray<T>&>( *result ).GetDataPtrTemplate();
                    const T* from = source.GetDataPtrTemplate();
                    for ( long long k = 0; k < this->m_Dims[2]; ++k )
                      for ( long long j = 0; j < this->m_Dims[1]; ++j )
                      {
                        // The source is read in storage order while writes are scattered to the
                        // permuted offsets.
                        long long offset = base + j * step[1] + k * step[2];
                        for ( long long i = 0; i < this->m_Dims[0]; ++i, offset += step[0] )
                          to[offset] = *from++;
                      }
                  } );
  return result;
}

DataGrid*
DataGrid::GetReoriented( const char* newOrientation ) const
{
  const AnatomicalOrientation::PermutationMatrix pm = this->GetPermutationTo( newOrientation );
  DataGrid* const result = new DataGrid( pm.GetNewDims(), this->GetPermutedData( pm ) );
  static_cast<MetaInformationObject&>( *result ) = *this;
  // The metadata is copied first and the orientation entry then overwritten, so the result names
  // its new orientation.
  result->SetMetaInfo( "IMAGE_ORIENTATION", newOrientation ? newOrientation : AnatomicalOrientationBase::ORIENTATION_STANDARD );
  return result;
}

void
DataGrid::MirrorData( const int axis )
{
  if ( !this->m_Data )
    return;
  const long long* dims = &this->m_Dims[0];
  // Axis 0 reverses each row in place; axes 1 and 2 swap mirrored rows or planes pairwise, leaving
  // the middle one of an odd count in place. Any other axis does nothing.
  switch ( axis )
  {
    case 0:
      for ( long long k = 0; k < dims[2]; ++k )
        for ( long long j = 0; j < dims[1]; ++j )
          this->m_Data->BlockReverse( this->GetOffsetFromIndex( 0, j, k ), dims[0] );
      break;
    case 1:
      for ( long long k = 0; k < dims[2]; ++k )
        for ( long long j = 0; j < dims[1] / 2; ++j )
          this->m_Data->BlockSwap( this->GetOffsetFromIndex( 0, j, k ), this->GetOffsetFromIndex( 0, dims[1] - 1 - j, k ),
                                   dims[0] );
      break;
    case 2:
      for ( long long k = 0; k < dims[2] / 2; ++k )
        this->m_Data->BlockSwap( this->GetOffsetFromIndex( 0, 0, k ), this->GetOffsetFromIndex( 0, 0, dims[2] - 1 - k ),
                                 dims[0] * dims[1] );
      break;
    default:
      break;
  }
}

bool
DataGrid::TrilinearInterpolation( double& value, const long long i, const long long j, const long long k,
                                  const FixedVector<3, double>& location, const FixedVector<3, double>& cellFrom,
                                  const FixedVector<3, double>& cellTo ) const
{
  if ( !this->m_Data )
    return false;
  // The cell from (i, j, k) to (i+1, j+1, k+1) must lie inside the grid, so each index may be at
  // most dims - 2.
  if ( i < 0 || j < 0 || k < 0 || i >= this->m_Dims[0] - 1 || j >= this->m_Dims[1] - 1 || k >= this->m_Dims[2] - 1 )
    return false;

  const size_t offset = this->GetOffsetFromIndex( i, j, k );
  // Corners in the order (0,0,0), +i, +j, +ij, +k, +ik, +jk, +ijk. Interpolation fails if Get
  // fails at any corner.
  const long long corners[8] = {
    0, this->m_NextI, this->m_NextJ, this->m_NextIJ, this->m_NextK, this->m_NextIK, this->m_NextJK, this->m_NextIJK
  };
  double v[8];
  for ( int c = 0; c < 8; ++c )
    if ( !this->m_Data->Get( v[c], offset + corners[c] ) )
      return false;

  double f[3];
  for ( int axis = 0; axis < 3; ++axis )
    f[axis] = ( location[axis] - cellFrom[axis] ) / ( cellTo[axis] - cellFrom[axis] );

  // Interpolates along x on the four cell edges, then along y, then along z.
  const double x00 = ( 1 - f[0] ) * v[0] + f[0] * v[1];
  const double x10 = ( 1 - f[0] ) * v[2] + f[0] * v[3];
  const double x01 = ( 1 - f[0] ) * v[4] + f[0] * v[5];
  const double x11 = ( 1 - f[0] ) * v[6] + f[0] * v[7];
  value = ( 1 - f[2] ) * ( ( 1 - f[1] ) * x00 + f[1] * x10 ) + f[2] * ( ( 1 - f[1] ) * x01 + f[1] * x11 );
  return true;
}

void
DataGrid::Print() const
{
  // Prints the grid's address, dims and data array address to StdErr.
  StdErr.printf( "DataGrid at %p\n", static_cast<const void*>( this ) );
  StdErr.printf( "\tthis->m_Dims: [%lld,%lld,%lld])\n", this->m_Dims[0], this->m_Dims[1], this->m_Dims[2] );
  StdErr.printf( "\tData array at %p\n", static_cast<const void*>( this->m_Data.GetConstPtr() ) );
}

} // namespace vexa
