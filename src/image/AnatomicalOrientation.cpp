/*
 * Relates three-letter anatomical orientation codes to matrices. GetImageToSpaceAxesPermutation
 * builds a signed 3×3 permutation between an image's letters and a space's letters.
 * GetOrientationFromDirections names each direction row by its dominant space axis not yet taken.
 * PermutationMatrix turns a reorientation into a source axis, sign and offset per new axis, and
 * into the inverse of the matching homogeneous matrix. A failed inversion prints an error and
 * throws ExitException(1).
 */
#include "image/AnatomicalOrientation.h"

#include "system/Console.h"
#include "system/ExitException.h"

#include <cmath>

namespace vexa
{

void
AnatomicalOrientation::GetImageToSpaceAxesPermutation( long long ( &P )[3][3], const char* orientation, const char* space )
{
  for ( int j = 0; j < 3; ++j )
    for ( int i = 0; i < 3; ++i )
    {
      // An entry is 1 where the letters are equal, -1 where they differ but OnSameAxis holds, and
      // 0 otherwise.
      if ( orientation[j] == space[i] )
        P[j][i] = 1;
      else if ( OnSameAxis( orientation[j], space[i] ) )
        P[j][i] = -1;
      else
        P[j][i] = 0;
    }
}

void
AnatomicalOrientation::GetOrientationFromDirections( char* orientation, const Matrix4x4<double>& directions,
                                                     const char* spaceAxes )
{
  bool used[3] = { false, false, false };
  for ( int i = 0; i < 3; ++i )
  {
    const double n =
      sqrt( directions[i][0] * directions[i][0] + directions[i][1] * directions[i][1] + directions[i][2] * directions[i][2] );
    const double x = fabs( directions[i][0] ) / n;
    const double y = fabs( directions[i][1] ) / n;
    const double z = fabs( directions[i][2] ) / n;

    int k = -1;
    // Picks the largest normalized component whose axis is still free. For example, direction
    // (0.2, 0.9, 0.1) with no axis used: y > x, z is not above y and differs from it, so k = 1.
    // Some ties leave k at -1.
    if ( y > x && !used[1] )
    {
      if ( z > y )
        k = !used[2] ? 2 : 1;
      else if ( !( z == y ) )
        k = 1;
    }
    else if ( y == x )
    {
      if ( z > x && !used[2] )
        k = 2;
    }
    else
    {
      if ( z > x && !used[2] )
        k = 2;
      else if ( !( z == x ) )
      {
        for ( int free = 0; free < 3 && k < 0; ++free )
          if ( !used[free] )
            k = free;
      }
    }

    if ( k < 0 )
    {
      StdErr << "WARNING: image seems to have an oblique orientation. This is not going to end well...\n";
      // Still name an axis: the first free one keeps the three letters distinct.
      for ( int free = 0; free < 3 && k < 0; ++free )
        if ( !used[free] )
          k = free;
    }

    // The sign of the chosen component picks the letter or its opposite. Marking the axis used
    // keeps later rows from taking it, and the caller's buffer needs a fourth char for the
    // terminator.
    orientation[i] = ( directions[i][k] > 0 ) ? spaceAxes[k] : OppositeDirection( spaceAxes[k] );
    used[k] = true;
  }
  orientation[3] = 0;
}

AnatomicalOrientation::PermutationMatrix::PermutationMatrix( const FixedVector<3, long long>& dims,
                                                             const std::string& currentOrientation, const char* newOrientation )
{
  for ( int i = 0; i < 3; ++i )
  {
    // Codes without a matching old axis are outside the contract; the axis
    // then keeps its own position so that the indices stay in range.
    this->m_Axes[i] = i;
    this->m_Multipliers[i] = 1;
    this->m_Offsets[i] = 0;
    bool found = false;
    for ( int j = 0; j < 3 && !found; ++j )
      if ( newOrientation[i] == currentOrientation[j] )
      {
        this->m_Axes[i] = j;
        found = true;
      }
    for ( int j = 0; j < 3 && !found; ++j )
      if ( OnSameAxis( newOrientation[i], currentOrientation[j] ) )
      {
        this->m_Axes[i] = j;
        this->m_Multipliers[i] = -1;
        // A flipped axis reads from the far end, so for dims[j] = 256 the offset is 255 and new
        // index 0 reads old index 255.
        this->m_Offsets[i] = dims[j] - 1;
        found = true;
      }
    this->m_NewDims[i] = dims[this->m_Axes[i]];
  }
}

Matrix4x4<double>
AnatomicalOrientation::PermutationMatrix::GetMatrix() const
{
  Matrix4x4<double> Q = Matrix4x4<double>::Identity();
  for ( int i = 0; i < 3; ++i )
  {
    for ( int row = 0; row < 3; ++row )
      Q[row][i] = 0;
  }
  for ( int i = 0; i < 3; ++i )
  {
    // The offsets go in the fourth row, so the matrix is laid out with its translation in the last
    // row; its inverse is returned.
    Q[this->m_Axes[i]][i] = this->m_Multipliers[i];
    Q[3][i] = static_cast<double>( this->m_Offsets[i] );
  }

  try
  {
    return Q.GetInverse();
  }
  catch ( const Matrix4x4<double>::SingularMatrixException& )
  {
    StdErr << "ERROR: orientation permutation matrix connot be inverted.\n";
    throw ExitException( 1 );
  }
}

} // namespace vexa
