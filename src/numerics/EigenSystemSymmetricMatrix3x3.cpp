#include "numerics/EigenSystemSymmetricMatrix3x3.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexa
{

template<class T>
EigenSystemSymmetricMatrix3x3<T>::EigenSystemSymmetricMatrix3x3( const Matrix3x3<T>& matrix, const bool sortAbsolute )
{
  double V[3][3];
  bool finite = true;
  double maxAbs = 0;
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
    {
      V[i][j] = matrix[i][j];
      finite = finite && std::isfinite( V[i][j] );
      maxAbs = std::max( maxAbs, fabs( V[i][j] ) );
    }

  // The QL iteration converges for finite input only; anything else has no
  // meaningful eigensystem.
  if ( !finite )
  {
    this->m_Eigenvalues.Fill( std::numeric_limits<T>::quiet_NaN() );
    for ( int k = 0; k < 3; ++k )
      this->m_Eigenvectors[k].Fill( std::numeric_limits<T>::quiet_NaN() );
    return;
  }

  // The iteration forms products of two matrix entries, which overflow or
  // underflow for entries far from 1. Scaling by a power of two brings the
  // largest entry to [0.5, 1) without any rounding, so results for ordinary
  // magnitudes are unchanged.
  int exponent = 0;
  frexp( maxAbs, &exponent );
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      V[i][j] = ldexp( V[i][j], -exponent );

  double d[3], e[3];
  tred2( V, d, e );
  tql2( V, d, e, sortAbsolute );

  for ( int k = 0; k < 3; ++k )
  {
    this->m_Eigenvalues[k] = static_cast<T>( ldexp( d[k], exponent ) );
    for ( int i = 0; i < 3; ++i )
      this->m_Eigenvectors[k][i] = static_cast<T>( V[i][k] );
  }
}

template<class T>
void
EigenSystemSymmetricMatrix3x3<T>::tred2( double V[3][3], double d[3], double e[3] )
{
  for ( int j = 0; j < 3; ++j )
    d[j] = V[2][j];

  // Householder reduction, last row first.
  for ( int i = 2; i > 0; --i )
  {
    double scale = 0.0;
    double h = 0.0;
    for ( int k = 0; k < i; ++k )
      scale += fabs( d[k] );

    if ( scale == 0.0 )
    {
      e[i] = d[i - 1];
      for ( int j = 0; j < i; ++j )
      {
        d[j] = V[i - 1][j];
        V[i][j] = 0.0;
        V[j][i] = 0.0;
      }
    }
    else
    {
      for ( int k = 0; k < i; ++k )
      {
        d[k] /= scale;
        h += d[k] * d[k];
      }

      double f = d[i - 1];
      double g = sqrt( h );
      if ( f > 0 )
        g = -g;
      e[i] = scale * g;
      h = h - f * g;
      d[i - 1] = f - g;
      for ( int j = 0; j < i; ++j )
        e[j] = 0.0;

      // Apply the similarity transformation to the remaining columns.
      for ( int j = 0; j < i; ++j )
      {
        f = d[j];
        V[j][i] = f;
        g = e[j] + V[j][j] * f;
        for ( int k = j + 1; k <= i - 1; ++k )
        {
          g += V[k][j] * d[k];
          e[k] += V[k][j] * f;
        }
        e[j] = g;
      }

      f = 0.0;
      for ( int j = 0; j < i; ++j )
      {
        e[j] /= h;
        f += e[j] * d[j];
      }

      const double hh = f / ( h + h );
      for ( int j = 0; j < i; ++j )
        e[j] -= hh * d[j];

      for ( int j = 0; j < i; ++j )
      {
        f = d[j];
        g = e[j];
        for ( int k = j; k <= i - 1; ++k )
          V[k][j] -= ( f * e[k] + g * d[k] );
        d[j] = V[i - 1][j];
        V[i][j] = 0.0;
      }
    }
    d[i] = h;
  }

  // Accumulate the transformations.
  for ( int i = 0; i < 2; ++i )
  {
    V[2][i] = V[i][i];
    V[i][i] = 1.0;
    const double h = d[i + 1];
    if ( h != 0.0 )
    {
      for ( int k = 0; k <= i; ++k )
        d[k] = V[k][i + 1] / h;
      for ( int j = 0; j <= i; ++j )
      {
        double g = 0.0;
        for ( int k = 0; k <= i; ++k )
          g += V[k][i + 1] * V[k][j];
        for ( int k = 0; k <= i; ++k )
          V[k][j] -= g * d[k];
      }
    }
    for ( int k = 0; k <= i; ++k )
      V[k][i + 1] = 0.0;
  }

  for ( int j = 0; j < 3; ++j )
  {
    d[j] = V[2][j];
    V[2][j] = 0.0;
  }
  V[2][2] = 1.0;
  e[0] = 0.0;
}

template<class T>
void
EigenSystemSymmetricMatrix3x3<T>::tql2( double V[3][3], double d[3], double e[3], const bool sortAbsolute )
{
  e[0] = e[1];
  e[1] = e[2];
  e[2] = 0.0;

  double f = 0.0;
  double tst1 = 0.0;
  const double eps = std::numeric_limits<double>::epsilon();

  for ( int l = 0; l < 3; ++l )
  {
    tst1 = std::max( tst1, fabs( d[l] ) + fabs( e[l] ) );

    // Find a negligible subdiagonal element. The search stops at the last
    // index and the iteration below ends on a NaN test, so a non-finite
    // value that arises in the arithmetic can neither run past the arrays
    // nor loop forever.
    int m = l;
    while ( m < 2 && !( fabs( e[m] ) <= eps * tst1 ) )
      ++m;

    if ( m > l )
    {
      do
      {
        // Implicit shift.
        double g = d[l];
        double p = ( d[l + 1] - g ) / ( 2.0 * e[l] );
        double r = hypot( p, 1.0 );
        if ( p < 0 )
          r = -r;
        d[l] = e[l] / ( p + r );
        d[l + 1] = e[l] * ( p + r );
        const double dl1 = d[l + 1];
        double h = g - d[l];
        for ( int i = l + 2; i < 3; ++i )
          d[i] -= h;
        f += h;

        // QL transformation.
        p = d[m];
        double cs = 1.0;
        double cs2 = cs;
        double cs3 = cs;
        const double el1 = e[l + 1];
        double sn = 0.0;
        double sn2 = 0.0;
        for ( int i = m - 1; i >= l; --i )
        {
          cs3 = cs2;
          cs2 = cs;
          sn2 = sn;
          g = cs * e[i];
          h = cs * p;
          r = hypot( p, e[i] );
          e[i + 1] = sn * r;
          sn = e[i] / r;
          cs = p / r;
          p = cs * d[i] - sn * g;
          d[i + 1] = h + sn * ( cs * g + sn * d[i] );

          // Accumulate the rotation into the eigenvectors.
          for ( int k = 0; k < 3; ++k )
          {
            h = V[k][i + 1];
            V[k][i + 1] = sn * V[k][i] + cs * h;
            V[k][i] = cs * V[k][i] - sn * h;
          }
        }
        p = -sn * sn2 * cs3 * el1 * e[l] / dl1;
        e[l] = sn * p;
        d[l] = cs * p;
      } while ( fabs( e[l] ) > eps * tst1 );
    }
    d[l] = d[l] + f;
    e[l] = 0.0;
  }

  // Selection sort of eigenvalues and eigenvectors; strict comparisons keep
  // equal values in their order.
  for ( int i = 0; i < 2; ++i )
  {
    int k = i;
    double p = d[i];
    for ( int j = i + 1; j < 3; ++j )
    {
      if ( sortAbsolute ? ( fabs( d[j] ) < fabs( p ) ) : ( d[j] < p ) )
      {
        k = j;
        p = d[j];
      }
    }
    if ( k != i )
    {
      d[k] = d[i];
      d[i] = p;
      for ( int j = 0; j < 3; ++j )
        std::swap( V[j][i], V[j][k] );
    }
  }
}

template class EigenSystemSymmetricMatrix3x3<double>;
template class EigenSystemSymmetricMatrix3x3<float>;

} // namespace vexa
