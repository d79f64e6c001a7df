// vexa::VolumeGridToGridLookup: for resampling one uniform grid onto another,
// axis by axis, the source voxels that overlap each target voxel and the
// lengths of the overlaps.
//
// Both grids start at 0 in their own coordinates; a voxel's extent is half a
// spacing to either side of its centre, clipped to the grid's extent [0, size].
// For target voxel k of an axis: the first overlapping source voxel, their
// number, the overlap length with each in order, and the target voxel's own
// (clipped) length. Built once per resampling; read by all tasks.

#pragma once

#include <cstddef>
#include <vector>

namespace vexa
{

class UniformVolume;

class VolumeGridToGridLookup
{
public:
  VolumeGridToGridLookup( const UniformVolume& fromGrid, const UniformVolume& toGrid );

  long long GetSourceCount( const int axis, const long long k ) const { return this->m_SourceCount[axis][k]; }
  long long GetFromIndex( const int axis, const long long k ) const { return this->m_FromIndex[axis][k]; }
  double GetWeight( const int axis, const long long k, const long long n ) const
  {
    return this->m_Weight[axis][this->m_WeightStart[axis][k] + n];
  }
  double GetLength( const int axis, const long long k ) const { return this->m_Length[axis][k]; }

  // The largest number of source voxels that overlap one target voxel along the axis.
  long long GetMaxSourceCount( const int axis ) const { return this->m_MaxSourceCount[axis]; }

private:
  std::vector<long long> m_SourceCount[3];

  std::vector<long long> m_FromIndex[3];

  // The overlap lengths of all target voxels of an axis, one after the other, starting at m_WeightStart.
  std::vector<double> m_Weight[3];

  std::vector<size_t> m_WeightStart[3];

  std::vector<double> m_Length[3];

  long long m_MaxSourceCount[3];
};

} // namespace vexa
