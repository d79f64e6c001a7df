#include "numerics/Matrix4x4.h"

#include "numerics/QRDecomposition.h"

#include <cmath>
#include <limits>

namespace vexa
{

namespace
{
const double DegreesToRadians = 0.017453292519943295;

// Below this, a direction is too short to give an angle; the angle is then 0.
const double AngleTolerance = 1e-8;
}

template<class T>
Matrix4x4<T>::Matrix4x4( const T* const values )
{
  if ( values )
    for ( size_t i = 0; i < 16; ++i )
      ( *this )[i / 4][i % 4] = values[i];
}

template<class T>
Matrix4x4<T>::Matrix4x4( const Matrix3x3<T>& linear )
  : Superclass( Superclass::Identity() )
{
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      ( *this )[i][j] = linear[i][j];
}

template<class T>
Matrix3x3<T>
Matrix4x4<T>::GetTopLeft3x3() const
{
  Matrix3x3<T> result;
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      result[i][j] = ( *this )[i][j];
  return result;
}

template<class T>
Matrix3x3<T>
Matrix4x4<T>::RotationBlock( const T params[15] )
{
  const double alpha = params[3] * DegreesToRadians;
  const double beta = params[4] * DegreesToRadians;
  const double gamma = params[5] * DegreesToRadians;
  const double cosAlpha = cos( alpha ), sinAlpha = sin( alpha );
  const double cosBeta = cos( beta ), sinBeta = sin( beta );
  const double cosGamma = cos( gamma ), sinGamma = sin( gamma );

  Matrix3x3<T> rotation;
  rotation[0][0] = cosBeta * cosGamma;
  rotation[0][1] = -cosBeta * sinGamma;
  rotation[0][2] = -sinBeta;
  rotation[1][0] = sinAlpha * sinBeta * cosGamma + cosAlpha * sinGamma;
  rotation[1][1] = -sinAlpha * sinBeta * sinGamma + cosAlpha * cosGamma;
  rotation[1][2] = sinAlpha * cosBeta;
  rotation[2][0] = cosAlpha * sinBeta * cosGamma - sinAlpha * sinGamma;
  rotation[2][1] = -cosAlpha * sinBeta * sinGamma - sinAlpha * cosGamma;
  rotation[2][2] = cosAlpha * cosBeta;
  return rotation;
}

template<class T>
void
Matrix4x4<T>::SetLinearAboutCenter( const Matrix3x3<T>& linear, const T params[15] )
{
  Matrix4x4& self = *this;
  for ( int i = 0; i < 3; ++i )
  {
    for ( int j = 0; j < 3; ++j )
      self[i][j] = linear[i][j];
    self[i][3] = 0;
  }
  self[3][3] = 1;

  const T cx = params[12];
  const T cy = params[13];
  const T cz = params[14];
  for ( int j = 0; j < 3; ++j )
    self[3][j] = params[j] - ( self[0][j] * cx + self[1][j] * cy + self[2][j] * cz ) + params[12 + j];
}

template<class T>
Matrix4x4<T>&
Matrix4x4<T>::Compose( const T params[15], const bool logScale )
{
  Matrix3x3<T> scaleShear( Matrix3x3<T>::Zero() );
  for ( int i = 0; i < 3; ++i )
    scaleShear[i][i] = ScaleFactor( params, i, logScale );
  scaleShear[1][0] = params[9];
  scaleShear[2][0] = params[10];
  scaleShear[2][1] = params[11];

  this->SetLinearAboutCenter( scaleShear * RotationBlock( params ), params );
  return *this;
}

template<class T>
bool
Matrix4x4<T>::Decompose( T params[15], const T* const center, const bool logScale ) const
{
  const Matrix4x4& self = *this;

  if ( center )
  {
    const T c[3] = { center[0], center[1], center[2] };
    for ( int j = 0; j < 3; ++j )
      params[j] = self[0][j] * c[0] + self[1][j] * c[1] + self[2][j] * c[2] - c[j] + self[3][j];
    if ( center != params + 12 )
      for ( int j = 0; j < 3; ++j )
        params[12 + j] = c[j];
  }
  else
  {
    for ( int j = 0; j < 3; ++j )
    {
      params[j] = self[3][j];
      params[12 + j] = 0;
    }
  }

  // Sarrus' rule gives exactly zero for a zero row or column, whose QR factor
  // may still carry a rounding residue above the tolerance on its diagonal.
  const Matrix3x3<T> linear = this->GetTopLeft3x3();
  const T determinant = linear.Determinant();
  if ( determinant == 0 )
    throw typename Superclass::SingularMatrixException();

  // With A the transpose of the linear block, A = Q R has Q = rotation^T and
  // R = scale-shear^T (upper triangular) once R's diagonal is made positive.
  QRDecomposition<T> qr( Matrix3x3<T>( linear.GetTranspose() ) );
  Matrix2D<T> R = qr.GetR();
  Matrix2D<T> Q = qr.GetQ();

  const int shearRow[3] = { 0, 0, 1 };
  const int shearColumn[3] = { 1, 2, 2 };
  for ( int i = 0; i < 3; ++i )
  {
    if ( R[i][i] < 0 )
    {
      for ( int j = 0; j < 3; ++j )
      {
        R[i][j] = -R[i][j];
        Q[j][i] = -Q[j][i];
      }
    }

    params[6 + i] = R[i][i];
    if ( params[6 + i] < std::numeric_limits<double>::epsilon() )
      throw typename Superclass::SingularMatrixException();

    params[9 + i] = R[shearRow[i]][shearColumn[i]];
  }

  // Q is a rotation only for a positive determinant; a reflection goes into
  // the x scale and the shears of the first row instead, and the first column
  // of Q changes sign with it.
  double reflection = 1;
  if ( determinant < 0 )
  {
    params[6] = -params[6];
    params[9] = -params[9];
    params[10] = -params[10];
    reflection = -1;
  }

  // The angles from the first and last columns of Q, the transposed rotation
  // block. They are unit vectors, so the tolerances below mean the same for
  // every scale.
  const double U = Q[1][0] * reflection;
  const double V = Q[0][0] * reflection;
  const double W = Q[2][0] * reflection;
  const double X = sqrt( U * U + V * V );

  double Z = 0, Y = 1;
  if ( !( X < AngleTolerance ) )
  {
    Z = U / X;
    Y = V / X;
  }
  params[5] = -atan2( Z, Y ) / DegreesToRadians;

  const double t = sqrt( W * W + U * U + V * V );
  double a = 0, b = 1;
  if ( !( t < AngleTolerance ) )
  {
    a = W / t;
    b = ( X < std::numeric_limits<double>::epsilon() ) ? V / t : ( U * U + V * V ) / ( X * t );
  }
  params[4] = -atan2( a, b ) / DegreesToRadians;

  const double q02 = Q[0][2];
  const double q12 = Q[1][2];
  const double q22 = Q[2][2];
  const double e = Y * q12 - Z * q02;
  const double f = b * q22 - a * Z * q12 - a * Y * q02;
  const double r = sqrt( e * e + f * f );
  if ( r < AngleTolerance )
    params[3] = -atan2( 0.0, 1.0 ) / DegreesToRadians;
  else
    params[3] = -atan2( e / r, f / r ) / DegreesToRadians;

  if ( logScale )
    for ( int i = 0; i < 3; ++i )
      params[6 + i] = log( params[6 + i] );

  return true;
}

template<class T>
Matrix4x4<T>
Matrix4x4<T>::PlaneRotation( const int a, const int b, const Units::Radians angle )
{
  Matrix4x4 result( Superclass::Identity() );
  result[a][a] = result[b][b] = cos( angle.Value() );
  result[a][b] = -sin( angle.Value() );
  result[b][a] = sin( angle.Value() );
  return result;
}

template<class T>
Matrix4x4<T>
Matrix4x4<T>::RotateX( const Units::Radians angle )
{
  return PlaneRotation( 1, 2, angle );
}

template<class T>
Matrix4x4<T>
Matrix4x4<T>::RotateY( const Units::Radians angle )
{
  return PlaneRotation( 0, 2, angle );
}

template<class T>
Matrix4x4<T>
Matrix4x4<T>::RotateZ( const Units::Radians angle )
{
  return PlaneRotation( 0, 1, angle );
}

template class Matrix4x4<double>;

} // namespace vexa
