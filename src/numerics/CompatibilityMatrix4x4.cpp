/*
 * Builds the 4x4 matrix for 15 affine parameters under the older rule. Each row of the rotation
 * block is scaled, the result is multiplied on the right by three elementary shear matrices, and
 * SetLinearAboutCenter places it about the centre.
 */
#include "numerics/CompatibilityMatrix4x4.h"

#include "system/Exception.h"

namespace vexa
{

template<class T>
CompatibilityMatrix4x4<T>::CompatibilityMatrix4x4( const Vector<T>& params, const bool logScale )
{
  if ( params.Dim < 15 )
    throw Exception( "CompatibilityMatrix4x4: fewer than 15 affine parameters" );

  const T* const p = params.Elements;
  Matrix3x3<T> linear = Superclass::RotationBlock( p );
  for ( int i = 0; i < 3; ++i )
  {
    const T scale = Superclass::ScaleFactor( p, i, logScale );
    for ( int j = 0; j < 3; ++j )
      linear[i][j] *= scale;
  }

  // Each shear adds a multiple of one column to a later one.
  const int fromColumn[3] = { 1, 0, 0 };
  const int toColumn[3] = { 2, 2, 1 };
  const T shear[3] = { p[11], p[10], p[9] };
  for ( int s = 0; s < 3; ++s )
  {
    Matrix3x3<T> elementary( Matrix3x3<T>::Identity() );
    // The loop runs s = 0, 1, 2, so the product is H(1,2) * H(0,2) * H(0,1) in the header's order.
    elementary[fromColumn[s]][toColumn[s]] = shear[s];
    linear = linear * elementary;
  }

  this->SetLinearAboutCenter( linear, p );
}

template class CompatibilityMatrix4x4<double>;

} // namespace vexa
