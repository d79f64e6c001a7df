// vexa::AnatomicalOrientation: orientations of index axes derived from
// direction matrices, signed axis permutations between two orientations, and
// (PermutationMatrix) the reordering of a voxel grid and its index-to-physical
// matrix from one orientation to another.
//
// Matrices follow the row-vector convention: row i (columns 0-2) of an
// index-to-physical matrix is the physical direction of index axis i.

#pragma once

#include "image/AnatomicalOrientationBase.h"
#include "numerics/FixedVector.h"
#include "numerics/Matrix4x4.h"

#include <string>

namespace vexa
{

class AnatomicalOrientation : public AnatomicalOrientationBase
{
public:
  // P[j][i] = +1 when orientation[j] = space[i], -1 when they are opposite letters, else 0.
  static void GetImageToSpaceAxesPermutation( long long ( &P )[3][3], const char* orientation, const char* space );

  // Writes the three letters (and a terminating zero) of the index axes whose
  // directions are the rows 0-2 of directions, in the space spaceAxes. Each
  // axis takes the space axis of its largest direction component that is
  // still free; an axis without a clear one is reported as oblique on StdErr.
  static void GetOrientationFromDirections( char* orientation, const Matrix4x4<double>& directions, const char* spaceAxes );

  // The signed permutation of voxel axes from one orientation to another.
  class PermutationMatrix
  {
  public:
    // For each new axis, the first old axis with the same letter, or else the first with the opposite letter (reversed).
    PermutationMatrix( const FixedVector<3, long long>& dims, const std::string& currentOrientation, const char* newOrientation );

    // The map from a new voxel index (row vector) to the old one. Throws
    // ExitException when the orientations do not define a permutation.
    Matrix4x4<double> GetMatrix() const;

    // GetMatrix() * M: the index-to-physical matrix of the reoriented grid.
    Matrix4x4<double> GetPermutedMatrix( const Matrix4x4<double>& M ) const { return this->GetMatrix() * M; }

    const FixedVector<3, long long>& GetNewDims() const { return this->m_NewDims; }

    // The old axis that new axis i comes from.
    int GetPermutedAxis( const int i ) const { return this->m_Axes[i]; }

    // +1 when new axis i runs like its old axis, -1 when reversed.
    int GetMultiplier( const int i ) const { return this->m_Multipliers[i]; }

    // 0, or the old dims - 1 for a reversed axis.
    long long GetOffset( const int i ) const { return this->m_Offsets[i]; }

    // The new index of an old voxel index.
    FixedVector<3, long long> NewIndex( const FixedVector<3, long long>& oldIndex ) const
    {
      FixedVector<3, long long> result;
      for ( int i = 0; i < 3; ++i )
        result[i] = this->m_Multipliers[i] * oldIndex[this->m_Axes[i]] + this->m_Offsets[i];
      return result;
    }

  private:
    int m_Axes[3];

    int m_Multipliers[3];

    FixedVector<3, long long> m_NewDims;

    long long m_Offsets[3];
  };
};

} // namespace vexa
