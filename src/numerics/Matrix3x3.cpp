/*
 * Implements the 3x3 matrix as a homogeneous 2D transform of row vectors: building it from eight
 * parameters and reading them back, the determinant, an adjugate inverse with a singularity test
 * that ignores overall scale, and closed-form eigenvalues of a symmetric matrix. The parameter
 * array holds translation in [0] and [1], an angle in degrees in [2], row scales in [3] and [4], a
 * shear in [5] and a centre in [6] and [7]. Only the double and float instantiations exist.
 */
#include "numerics/Matrix3x3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vexa
{

namespace
{
const double DegreesToRadians = 0.017453292519943295;
const double TwoPiOverThree = 2.0943951023931953;

// The largest magnitude of the three values of a row, and of the nine of
// three rows (written without loops: it runs once per point where used).
template<typename T>
T
LargestMagnitude( const T* row )
{
  return std::max( std::abs( row[0] ), std::max( std::abs( row[1] ), std::abs( row[2] ) ) );
}

template<typename T>
T
LargestMagnitude( const T* row0, const T* row1, const T* row2 )
{
  return std::max( LargestMagnitude( row0 ), std::max( LargestMagnitude( row1 ), LargestMagnitude( row2 ) ) );
}

} // namespace

template<typename T>
Matrix3x3<T>::Matrix3x3( const T* const values )
{
  // A null pointer leaves the elements uninitialised.
  if ( values )
    for ( size_t i = 0; i < 9; ++i )
      ( *this )[i / 3][i % 3] = values[i];
}

template<typename T>
Matrix3x3<T>&
Matrix3x3<T>::Compose( const T params[8] )
{
  const double angle = params[2] * DegreesToRadians;
  const double co = cos( angle );
  const double si = sin( angle );

  Matrix3x3 rotationScale;
  rotationScale[0][0] = static_cast<T>( params[3] * co );
  rotationScale[0][1] = static_cast<T>( -params[3] * si );
  rotationScale[0][2] = 0;
  rotationScale[1][0] = static_cast<T>( params[4] * si );
  rotationScale[1][1] = static_cast<T>( params[4] * co );
  rotationScale[1][2] = 0;
  rotationScale[2][0] = rotationScale[2][1] = 0;
  rotationScale[2][2] = 1;

  // With row vectors, rotationScale * shear applies the rotation and scaling first, then adds
  // params[5] times the new x to the new y.
  Matrix3x3 shear( Superclass::Identity() );
  shear[0][1] = params[5];

  *this = rotationScale * shear;

  const T cx = params[6];
  const T cy = params[7];
  Matrix3x3& self = *this;
  // The translation row makes the centre c map to c plus (params[0], params[1]). For an identity
  // linear part and c = (10, 20), it is (params[0], params[1]) itself.
  self[2][0] = params[0] - ( self[0][0] * cx + self[1][0] * cy ) + cx;
  self[2][1] = params[1] - ( self[0][1] * cx + self[1][1] * cy ) + cy;
  return *this;
}

template<typename T>
bool
Matrix3x3<T>::Decompose( T params[8], const T* const center ) const
{
  const Matrix3x3& self = *this;
  if ( center )
  {
    const T cx = center[0];
    const T cy = center[1];
    // The inverse of the translation step in Compose: the displacement the matrix gives the
    // centre.
    params[0] = self[0][0] * cx + self[1][0] * cy - cx + self[2][0];
    params[1] = self[0][1] * cx + self[1][1] * cy - cy + self[2][1];
    params[6] = cx;
    params[7] = cy;
  }
  else
  {
    params[0] = self[2][0];
    params[1] = self[2][1];
    params[6] = params[7] = 0;
  }

  const T epsilon = std::numeric_limits<T>::epsilon();
  // The scales are the lengths of the first two rows of the linear part; a row shorter than
  // epsilon throws.
  params[3] = sqrt( self[0][0] * self[0][0] + self[0][1] * self[0][1] );
  if ( params[3] < epsilon )
    throw typename Superclass::SingularMatrixException();

  params[4] = sqrt( self[1][0] * self[1][0] + self[1][1] * self[1][1] );
  if ( params[4] < epsilon )
    throw typename Superclass::SingularMatrixException();

  double co = self[0][0] / params[3];
  double si = -self[0][1] / params[3];
  const double length = sqrt( co * co + si * si );
  // A normalised (co, si) pair that is near zero falls back to angle 0 rather than dividing by it.
  if ( length < 1e-8 )
  {
    co = 1;
    si = 0;
  }
  else
  {
    co /= length;
    si /= length;
  }

  // atan2 returns (-pi, pi], so the angle lies in (-180, 180] degrees.
  params[2] = static_cast<T>( atan2( si, co ) / DegreesToRadians );
  return true;
}

template<typename T>
T
Matrix3x3<T>::Determinant() const
{
  const Matrix3x3& m = *this;
  return m[0][0] * m[1][1] * m[2][2] + m[0][1] * m[1][2] * m[2][0] + m[0][2] * m[1][0] * m[2][1] - m[1][1] * m[0][2] * m[2][0] -
         m[0][0] * m[1][2] * m[2][1] - m[0][1] * m[1][0] * m[2][2];
}

template<typename T>
bool
Matrix3x3<T>::GetClosedFormInverse( Matrix3x3& inverse ) const
{
  const Matrix3x3& m = *this;
  // The adjugate: element [r][c] is the cofactor of m[c][r]. Written out, as
  // it runs once per point in the loops that use it.
  const T adjugate[9] = { m[1][1] * m[2][2] - m[1][2] * m[2][1], m[0][2] * m[2][1] - m[0][1] * m[2][2],
                          m[0][1] * m[1][2] - m[0][2] * m[1][1], m[1][2] * m[2][0] - m[1][0] * m[2][2],
                          m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2],
                          m[1][0] * m[2][1] - m[1][1] * m[2][0], m[0][1] * m[2][0] - m[0][0] * m[2][1],
                          m[0][0] * m[1][1] - m[0][1] * m[1][0] };
  // Expanded along the first column, whose cofactors are the adjugate's first row.
  const T det = m[0][0] * adjugate[0] + m[1][0] * adjugate[1] + m[2][0] * adjugate[2];

  // Scaling m by s scales det by s^3, the entries by s and the cofactors by s^2, so the test gives
  // the same answer at any overall scale. For 1e-6 times the identity, det = 1e-18 equals 1e-6 *
  // 1e-12, and the matrix inverts.
  const T largestEntry = LargestMagnitude( m[0], m[1], m[2] );
  const T largestCofactor = LargestMagnitude( adjugate, adjugate + 3, adjugate + 6 );
  if ( !std::isfinite( det ) || !( std::abs( det ) > Superclass::SingularTolerance * largestEntry * largestCofactor ) )
    return false;

  const T inverseDet = 1 / det;
  for ( int r = 0; r < 3; ++r )
  {
    inverse[r][0] = adjugate[3 * r] * inverseDet;
    inverse[r][1] = adjugate[3 * r + 1] * inverseDet;
    inverse[r][2] = adjugate[3 * r + 2] * inverseDet;
  }
  return true;
}

template<typename T>
void
Matrix3x3<T>::ComputeEigenvalues( T ( &lambda )[3] ) const
{
  const Matrix3x3& m = *this;
  // Only the diagonal and the upper triangle are read, and all arithmetic is in double, also for
  // float.
  const double M00 = m[0][0], M11 = m[1][1], M22 = m[2][2];
  const double M01 = m[0][1], M02 = m[0][2], M12 = m[1][2];

  // b1 is the sum of the principal 2x2 minors and b0 is minus the determinant. The roots are
  // shifted by h = -trace/3 so that p and q describe a depressed cubic centred on the mean
  // eigenvalue.
  const double b1 = M00 * M22 + M00 * M11 + M11 * M22 - M01 * M01 - M02 * M02 - M12 * M12;
  const double h = -( M00 + M11 + M22 ) / 3;
  const double b0 = M00 * M12 * M12 + M22 * M01 * M01 + M11 * M02 * M02 - 2 * M01 * M02 * M12 - M00 * M11 * M22;
  const double q = -( M00 + M11 + M22 ) * b1 / 6 - h * h * h - b0 / 2;
  const double p = h * h - b1 / 3;

  double values[3];
  // A multiple of the identity lands here. For 2I, h = -2, b1 = 12 and b0 = -8, so p = q = 0 and
  // all three values are 2.
  if ( q == 0 && p == 0 )
  {
    values[0] = values[1] = values[2] = -h;
  }
  else
  {
    const double r = sqrt( p );
    // At p^3 <= q^2 two roots coincide, or rounding has pushed acos out of range. The sign of q
    // decides whether the single root lies below the double root or above it.
    if ( p * p * p <= q * q )
    {
      if ( q < 0 )
      {
        values[0] = -2 * r - h;
        values[1] = values[2] = r - h;
      }
      else
      {
        values[0] = values[1] = -r - h;
        values[2] = 2 * r - h;
      }
    }
    else
    {
      const double phi = acos( q / ( -r * r * r ) ) / 3;
      values[0] = -2 * r * cos( phi ) - h;
      values[1] = -2 * r * cos( phi + TwoPiOverThree ) - h;
      values[2] = -2 * r * cos( phi - TwoPiOverThree ) - h;
      // Three compare-and-swaps sort the trigonometric roots ascending.
      if ( values[0] > values[1] )
        std::swap( values[0], values[1] );
      if ( values[1] > values[2] )
        std::swap( values[1], values[2] );
      if ( values[0] > values[1] )
        std::swap( values[0], values[1] );
    }
  }

  for ( int i = 0; i < 3; ++i )
    lambda[i] = static_cast<T>( values[i] );
}

template class Matrix3x3<double>;
template class Matrix3x3<float>;

} // namespace vexa
