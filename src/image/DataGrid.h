// vexa::DataGrid: a regular 3D grid of voxels with a typed data array.
//
// Voxel (i, j, k) is element i + dims0 * (j + dims1 * k) of the data array
// (x fastest). All sizes, indices and offsets are 64-bit. The crop region is
// a half-open index region, always within the grid once set. The operations
// here need only the index grid; physical geometry is added by Volume and
// UniformVolume. Operations that make a new grid return an object owned by
// the caller; the grid's own data array is shared, not copied, unless said
// otherwise. Meta information: "IMAGE_ORIENTATION" (orientation of the voxel
// axes, default "RAS"), "IMAGE_ORIENTATION_ORIGINAL" and "SPACE".

#pragma once

#include "image/AnatomicalOrientation.h"
#include "image/ScalarImage.h"
#include "image/TypedArray.h"
#include "numerics/FixedVector.h"
#include "numerics/Region.h"
#include "system/MetaInformationObject.h"
#include "system/SmartPointer.h"

namespace vexa
{

class DataGrid : public MetaInformationObject
{
public:
  using Self = DataGrid;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;
  using IndexType = FixedVector<3, long long>;
  using RegionType = Region<3, long long>;

  // A grid of the dims; data (possibly null) is shared. The crop region is the whole grid.
  explicit DataGrid( const IndexType& dims, const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() );

  DataGrid( const DataGrid& ) = delete;
  DataGrid& operator=( const DataGrid& ) = delete;

  ~DataGrid() override = default;

  // Every voxel (x, y, z) of the new grid is the mean of the non-padding voxels of the block
  // [x * f0, x * f0 + f0) x ... (clipped to the grid); padding when the block has none.
  virtual DataGrid* GetDownsampledAndAveraged( const long long ( &downsample )[3] ) const;

  // Every voxel (x, y, z) of the new grid is voxel (x * f0, y * f1, z * f2).
  virtual DataGrid* GetDownsampled( const long long ( &downsample )[3] ) const;

  // A new array of dims0 * dims1 * dims2 elements, cleared to 0 when asked, becomes the grid's data.
  virtual TypedArray::SmartPtr CreateDataArray( const ScalarDataType dataType, const bool setToZero = false );

  // Negative bounds count from the end (adds dims); both are then limited to 0 ... dims.
  virtual void SetCropRegion( const RegionType& region );

  // The value-weighted mean voxel index of the finite non-padding voxels.
  virtual FixedVector<3, double> GetCenterOfMassGrid() const;

  // The same, and per axis the value-weighted mean absolute distance from it.
  virtual FixedVector<3, double> GetCenterOfMassGrid( FixedVector<3, double>& firstOrderMoment ) const;

  // The plane of the axis (0, 1, 2) as a 2D image with its own pixel data; null for a plane outside the grid.
  virtual ScalarImage* GetOrthoSlice( const int axis, const long long plane ) const;

  // Writes the image's pixels into the plane (nothing when image and plane do not fit).
  virtual void SetOrthoSlice( const int axis, const long long plane, const ScalarImage* slice );

  // Same dims and crop region; copyData true: an own copy of the data, false: the data shared.
  virtual DataGrid* CloneVirtual( const bool copyData );
  virtual DataGrid* CloneVirtual() const;

  // Fills the grid increments, the neighbour offsets and the number of voxels from the dims.
  virtual void ComputeGridIncrements();

  const IndexType& GetDims() const { return this->m_Dims; }
  long long GetDims( const int axis ) const { return this->m_Dims[axis]; }

  // Number of voxels; the largest size_t for dims whose product does not fit (no array can be that large).
  size_t GetNumberOfPixels() const { return this->m_NumberOfPixels; }

  TypedArray::SmartPtr GetData() { return this->m_Data; }
  TypedArray::SmartConstPtr GetData() const { return this->m_Data; }
  void SetData( const TypedArray::SmartPtr& data ) { this->m_Data = data; }

  // Linear index of voxel (i, j, k).
  long long GetOffsetFromIndex( const long long i, const long long j, const long long k ) const
  {
    return i + this->m_GridIncrements[1] * j + this->m_GridIncrements[2] * k;
  }

  // Index offset of one step along x, y and z.
  const IndexType& GetGridIncrements() const { return this->m_GridIncrements; }

  // The data value of voxel (i, j, k), or substitute for padding.
  double GetDataAt( const long long i, const long long j, const long long k, const double substitute = 0 ) const
  {
    return this->m_Data->ValueAt( this->GetOffsetFromIndex( i, j, k ), substitute );
  }

  void SetDataAt( const double value, const long long i, const long long j, const long long k )
  {
    this->m_Data->Set( value, this->GetOffsetFromIndex( i, j, k ) );
  }

  const RegionType& GetCropRegion() const { return this->m_CropRegion; }

  // (0, 0, 0) to dims.
  RegionType GetWholeImageRegion() const;

  // The whole region with From[axis] = plane and To[axis] = plane + 1.
  RegionType GetSliceRegion( const int axis, const long long plane ) const;

  // The linear index of the first cropped voxel, the skip at the end of each cropped row and of each cropped plane.
  IndexType GetCropRegionIncrements() const;

  // Crops to the bounding box of the non-padding voxels with value >= threshold (searched in the crop region
  // when recrop, else in the whole grid), widened by margin on every side. Nothing when there is no such voxel.
  void AutoCrop( const double threshold, const bool recrop = false, const long long margin = 0 );

  // Sets every voxel outside the crop region to value.
  void FillCropBackground( const double value );

  // A new array of the data's type with the voxels of the region (within the grid), row by row.
  TypedArray::SmartPtr GetRegionData( const RegionType& region ) const;

  // A new grid with the voxel axes reordered to the orientation (null: "RAS").
  DataGrid* GetReoriented( const char* newOrientation = nullptr ) const;

  // The plane as a grid one voxel thick.
  DataGrid* ExtractSlice( const int axis, const long long plane ) const;

  // Mirrors the data along the axis (in place).
  void MirrorData( const int axis );

  // Trilinear blend of the cell with the lower corner (i, j, k), at location between cellFrom and cellTo;
  // false on the last index of an axis, outside the grid, or when a corner is padding.
  bool TrilinearInterpolation( double& value, const long long i, const long long j, const long long k,
                               const FixedVector<3, double>& location, const FixedVector<3, double>& cellFrom,
                               const FixedVector<3, double>& cellTo ) const;

  // Describes the grid on StdErr.
  void Print() const;

protected:
  // The permutation from the grid's "IMAGE_ORIENTATION" (default "RAS") to newOrientation (null: "RAS");
  // throws ExitException when the codes do not define a permutation.
  AnatomicalOrientation::PermutationMatrix GetPermutationTo( const char* newOrientation ) const;

  // A new array with every voxel at its permuted position in a grid of pm.GetNewDims(); null without data.
  TypedArray::SmartPtr GetPermutedData( const AnatomicalOrientation::PermutationMatrix& pm ) const;

  // The data of the downsampled grid.
  TypedArray::SmartPtr DownsampledData( const long long ( &downsample )[3], const bool average, IndexType& newDims ) const;

  IndexType m_Dims;

  IndexType m_GridIncrements;

  size_t m_NumberOfPixels;

  TypedArray::SmartPtr m_Data;

  // Offsets of the other seven corners of a cell.
  long long m_NextI, m_NextJ, m_NextK, m_NextIJ, m_NextIK, m_NextJK, m_NextIJK;

  RegionType m_CropRegion;
};

} // namespace vexa
