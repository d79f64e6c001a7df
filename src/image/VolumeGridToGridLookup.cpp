/*
 * Builds, for each of the three axes separately, a table that pairs every target voxel with the
 * run of consecutive source voxels its extent overlaps. The overlap lengths of all target voxels
 * are stored back to back in one weight array per axis, along with each target voxel's own length.
 */
#include "image/VolumeGridToGridLookup.h"

#include "image/UniformVolume.h"

#include <algorithm>

namespace vexa
{

VolumeGridToGridLookup::VolumeGridToGridLookup( const UniformVolume& fromGrid, const UniformVolume& toGrid )
{
  for ( int axis = 0; axis < 3; ++axis )
  {
    const double a = fromGrid.GetDelta( axis ), S = fromGrid.GetSize( axis );
    const double b = toGrid.GetDelta( axis ), T = toGrid.GetSize( axis );
    const long long sourceDims = fromGrid.GetDims( axis ), targetDims = toGrid.GetDims( axis );

    this->m_SourceCount[axis].resize( targetDims );
    this->m_FromIndex[axis].resize( targetDims );
    this->m_WeightStart[axis].resize( targetDims );
    this->m_Length[axis].resize( targetDims );
    this->m_MaxSourceCount[axis] = 0;

    if ( !( S > 0 ) || !( T > 0 ) )
    {
      // A grid one voxel thick has no extent along the axis, so nothing would
      // overlap: each target voxel takes its nearest source voxel whole.
      for ( long long k = 0; k < targetDims; ++k )
      {
        const double position = ( a > 0 ) ? k * b / a : 0;
        // Rounds to the nearest source index and clamps it into [0, sourceDims − 1]; with no
        // source voxels the index stays 0 and the count below is 0.
        this->m_FromIndex[axis][k] = std::max( 0LL, std::min( sourceDims - 1, static_cast<long long>( position + 0.5 ) ) );
        this->m_SourceCount[axis][k] = ( sourceDims > 0 ) ? 1 : 0;
        this->m_WeightStart[axis][k] = this->m_Weight[axis].size();
        this->m_Weight[axis].push_back( 1 );
        this->m_Length[axis][k] = 1;
      }
      this->m_MaxSourceCount[axis] = 1;
      continue;
    }

    // Target voxels are visited in increasing order, so the first overlapping source voxel never moves back.
    long long first = 0;
    // With a = 1, S = 3 (4 voxels) and b = T = 2 (2 voxels), target 0 spans [0, 1] and takes
    // source voxels 0 and 1 with 0.5 each. Target 1 spans [1, 2] and takes source voxels 1 and 2
    // with 0.5 each, so each target's weights sum to its length.
    for ( long long k = 0; k < targetDims; ++k )
    {
      const double targetFrom = std::max( ( k - 0.5 ) * b, 0.0 );
      const double targetTo = std::min( ( k + 0.5 ) * b, T );
      this->m_Length[axis][k] = targetTo - targetFrom;

      // Skips source voxels whose clipped upper end lies at or before the target voxel's lower
      // end.
      while ( first < sourceDims && !( std::min( ( first + 0.5 ) * a, S ) > targetFrom ) )
        ++first;
      this->m_FromIndex[axis][k] = first;
      this->m_WeightStart[axis][k] = this->m_Weight[axis].size();

      long long count = 0;
      for ( long long j = first; j < sourceDims; ++j )
      {
        const double sourceFrom = std::max( ( j - 0.5 ) * a, 0.0 );
        // Source voxels are in increasing order, so the first one starting at or after the
        // target's upper end ends the run.
        if ( !( sourceFrom < targetTo ) )
          break;
        const double sourceTo = std::min( ( j + 0.5 ) * a, S );
        this->m_Weight[axis].push_back( std::min( sourceTo, targetTo ) - std::max( sourceFrom, targetFrom ) );
        ++count;
      }
      this->m_SourceCount[axis][k] = count;
      this->m_MaxSourceCount[axis] = std::max( this->m_MaxSourceCount[axis], count );
    }
  }
}

} // namespace vexa
