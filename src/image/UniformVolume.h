// vexa::UniformVolume: a volume with equal spacing per axis (deltas), an
// index-to-physical matrix and resampling onto other grids.
//
// The index-to-physical matrix maps a voxel index, as a row vector, to
// physical coordinates (row-vector convention: translation in row 3). The
// alternative matrices (one per integer key) travel with the image: every
// operation that changes the main matrix changes each of them the same way.
// The high-resolution crop region is the crop region in physical
// coordinates, kept when one was set that way. Operations that make a new
// volume return an object owned by the caller.
//
// Resampling runs on a thread pool (the global pool unless one is given);
// its result does not depend on the number of threads. Grey data are
// averaged over the overlap of source and target voxels; label data
// (DATACLASS_LABEL) take the label with the largest overlap, the lower label
// on ties. Target voxels whose overlap includes padding become padding.

#pragma once

#include "image/Volume.h"
#include "numerics/Matrix4x4.h"

#include <map>
#include <string>

namespace vexa
{

class ThreadPoolThreads;
class VolumeGridToGridLookup;

class UniformVolume : public Volume
{
public:
  using Self = UniformVolume;
  using Superclass = Volume;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;
  using CoordinateRegionType = Region<3, double>;
  using AffineXformMapType = std::map<int, Matrix4x4<double>>;

  // delta[i] = size[i] / (dims[i] - 1) when dims[i] >= 2 and size[i] > 0, else 1.
  UniformVolume( const IndexType& dims, const CoordinateVectorType& size,
                 const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() );

  // size[i] = (dims[i] - 1) * delta[i].
  UniformVolume( const IndexType& dims, const double deltaX, const double deltaY, const double deltaZ,
                 const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() );

  // Downsampling multiplies the deltas by the factors and keeps the physical position of each new voxel's block centre.
  UniformVolume* GetDownsampledAndAveraged( const long long ( &downsample )[3] ) const override;
  UniformVolume* GetDownsampled( const long long ( &downsample )[3] ) const override;

  // Drops the high-resolution crop region, then as DataGrid::SetCropRegion.
  void SetCropRegion( const RegionType& region ) override;

  // The plane as a 2D image with pixel size and placement in 3D.
  ScalarImage* GetOrthoSlice( const int axis, const long long plane ) const override;

  UniformVolume* CloneVirtual( const bool copyData ) override;
  UniformVolume* CloneVirtual() const override;

  // A new volume with about the given spacing (see the algorithm notes in the source), filled by resampling.
  virtual UniformVolume* GetResampled( const double resolution, const bool allowUpsampling = false ) const;

  // A new volume with exactly the given spacing, filled by resampling.
  virtual UniformVolume* GetResampledExact( const double resolution ) const;

  // Re-expresses the index-to-physical matrices in another physical space
  // (three-letter code); the meta key "SPACE" names the current one.
  virtual void ChangeCoordinateSpace( const std::string& newSpace );

  // The diagonal matrix of the deltas.
  virtual void CreateDefaultIndexToPhysicalMatrix();

  // The index-to-physical matrix with the linear rows divided by the deltas (grid-scaled to physical).
  virtual Matrix4x4<double> GetImageToPhysicalMatrix() const;
  virtual void SetImageToPhysicalMatrix( const Matrix4x4<double>& matrix );

  virtual double GetDelta( const int axis ) const { return this->m_Delta[axis]; }
  virtual double GetMinDelta() const { return this->m_Delta.MinValue(); }
  virtual double GetMaxDelta() const { return this->m_Delta.MaxValue(); }
  const CoordinateVectorType& GetDeltas() const { return this->m_Delta; }

  // The data of this grid resampled from source (on the global thread pool); the caller owns the new array.
  virtual TypedArray::SmartPtr Resample( const UniformVolume& source ) const;

  // The same on the given pool.
  TypedArray::SmartPtr Resample( const UniformVolume& source, ThreadPoolThreads& pool ) const;

  // One factor for all axes; with approxIsotropic each axis' factor is scaled so that the new deltas come out
  // about equal (at least 1).
  virtual UniformVolume* GetDownsampledAndAveraged( const long long downsample, const bool approxIsotropic = false ) const;
  virtual UniformVolume* GetDownsampled( const long long downsample, const bool approxIsotropic = false ) const;

  // Mirrors the data along the axis; the crop region is mapped to the same voxels after mirroring.
  virtual void Mirror( const int axis = 0 );

  // The slice at physical coordinate x along the axis, interpolated between the two planes around it.
  virtual ScalarImage* GetOrthoSliceInterp( const int axis, const double x ) const;

  // The slice of the plane GetCoordIndex(axis, x).
  virtual ScalarImage* GetNearestOrthoSlice( const int axis, const double x ) const;

  // Central-difference gradient at voxel (i, j, k); padding neighbours count as 0.
  // Precondition: 1 <= i < dims0 - 1 (likewise j, k); checked in debug builds.
  virtual FixedVector<3, double> GetGradientAt( const long long i, const long long j, const long long k );

  // Hessian at voxel (i, j, k) (fourth-order diagonal, central mixed differences); padding neighbours count as 0.
  // Precondition: 2 <= i < dims0 - 2 (likewise j, k); checked in debug builds.
  virtual Matrix3x3<double> GetHessianAt( const long long i, const long long j, const long long k );

  // offset[axis] + index * delta[axis].
  virtual double GetPlaneCoord( const int axis, const long long index ) const
  {
    return this->m_Offset[axis] + index * this->m_Delta[axis];
  }

  // trunc((x - offset) / delta), limited to 0 ... dims - 1.
  virtual long long GetCoordIndex( const int axis, const double x ) const;

  // floor((x - offset) / delta + 0.5), limited to 0 ... dims - 1.
  virtual long long GetClosestCoordIndex( const int axis, const double x ) const;

  // Per axis the rounded index; false as soon as one lies outside the grid.
  virtual bool GetClosestGridPointIndex( const CoordinateVectorType v, IndexType& index ) const;

  // trunc((x - offset) / delta), limited to 0 ... dims - 1.
  virtual long long GetTruncCoordIndex( const int axis, const double x ) const { return this->GetCoordIndex( axis, x ); }

  // Per axis the truncated index; false as soon as one lies outside the grid.
  virtual bool GetTruncGridPointIndex( const CoordinateVectorType v, IndexType& index ) const;

  // offset + index * delta.
  virtual CoordinateVectorType GetGridLocation( const long long i, const long long j, const long long k ) const;
  virtual CoordinateVectorType GetGridLocation( const CoordinateVectorType& v ) const;

  // v times the index-to-physical matrix, and back.
  virtual CoordinateVectorType IndexToPhysical( const CoordinateVectorType& v ) const;
  virtual CoordinateVectorType PhysicalToIndex( const CoordinateVectorType& v ) const;

  // offset + index * delta of the voxel with the linear index.
  virtual CoordinateVectorType GetGridLocation( const long long offset ) const;

  // The value-weighted centre of the finite non-padding voxels, in physical coordinates (offset + index * delta).
  virtual CoordinateVectorType GetCenterOfMass() const;
  virtual CoordinateVectorType GetCenterOfMass( CoordinateVectorType& firstOrderMoment ) const;

  // Same geometry (dims, deltas, offset, matrices, crop regions, meta information) without data.
  virtual UniformVolume* CloneGridVirtual() const;

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  // Principal axes of the value distribution (rows of directions, unit length, right-handed) and the centre of mass.
  void GetPrincipalAxes( Matrix3x3<double>& directions, CoordinateVectorType& centerOfMass ) const;

  // The orientation code of the index axes in the space of the meta key "SPACE".
  std::string GetOrientationFromDirections() const;

  const Matrix4x4<double>& GetIndexToPhysicalMatrix() const { return this->m_IndexToPhysicalMatrix; }
  void SetIndexToPhysicalMatrix( const Matrix4x4<double>& matrix ) { this->m_IndexToPhysicalMatrix = matrix; }

  const AffineXformMapType& GetAlternativeIndexToPhysicalMatrices() const { return this->m_AlternativeIndexToPhysicalMatrices; }
  void SetAlternativeIndexToPhysicalMatrix( const int key, const Matrix4x4<double>& matrix )
  {
    this->m_AlternativeIndexToPhysicalMatrices[key] = matrix;
  }

  // Stores the physical region and sets the index crop region to the voxels inside it.
  void SetHighResCropRegion( const CoordinateRegionType& region );

  // The stored physical crop region, or the one of the index crop region.
  CoordinateRegionType GetHighResCropRegion() const;

  // The index region of the voxels within a physical region.
  RegionType GetGridRange( const CoordinateRegionType& region ) const;

  // A new volume with the voxel axes reordered to the orientation (null: "RAS"); same physical positions.
  UniformVolume* GetReoriented( const char* newOrientation = nullptr ) const;

  // The voxels of the region as a new volume at their physical position.
  UniformVolume* GetCroppedVolume( const RegionType& region ) const;
  UniformVolume* GetCroppedVolume() const { return this->GetCroppedVolume( this->m_CropRegion ); }

  // The planes index, index + factor, ... along the axis as a volume.
  UniformVolume* GetInterleavedSubVolume( const int axis, const long long factor, const long long index ) const;

  // The same planes at their own positions in a volume of the full size whose other planes are 0.
  UniformVolume* GetInterleavedPaddedSubVolume( const int axis, const long long factor, const long long index ) const;

  // Single-thread state of one resampling task.
  class ResampleTaskInfo
  {
  public:
    const UniformVolume* m_Target;

    // The new data array (the source's element type); each task writes its own rows.
    TypedArray* m_Result;

    const VolumeGridToGridLookup* m_Lookup;

    const UniformVolume* m_Source;

    const TypedArray* m_SourceData;
  };

protected:
  // Applies f to the main and every alternative index-to-physical matrix.
  template<class F>
  void ForEachMatrix( F f )
  {
    f( this->m_IndexToPhysicalMatrix );
    for ( auto& entry : this->m_AlternativeIndexToPhysicalMatrices )
      f( entry.second );
  }

  // The downsampled volume from DataGrid's data, with geometry and matrices adjusted.
  UniformVolume* MakeDownsampled( const long long ( &downsample )[3], const bool average ) const;

  // The new volume of GetResampled/GetResampledExact filled from this one.
  UniformVolume* ResampledTo( const IndexType& dims, const CoordinateVectorType& size ) const;

  // Copies matrices, crop regions, offset and meta information of this volume to a new one of other dims.
  void CopyGeometryTo( UniformVolume& target ) const;

  CoordinateVectorType m_Delta;

  Matrix4x4<double> m_IndexToPhysicalMatrix;

  AffineXformMapType m_AlternativeIndexToPhysicalMatrices;

  SmartPointer<CoordinateRegionType> m_HighResCropRegion;
};

} // namespace vexa
