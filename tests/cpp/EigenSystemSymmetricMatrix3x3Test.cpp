/*
 * Tests that EigenSystemSymmetricMatrix3x3 gives the eigenvalues and orthonormal eigenvectors of a
 * real symmetric 3x3 matrix. The second constructor argument selects sorting by signed value or by
 * magnitude. ExpectEigensystem checks A v = lambda v and orthonormality for any result. The tests
 * pin exact values and axes for diagonal input and cross-check random matrices against
 * Matrix3x3::ComputeEigenvalues. They also cover repeated eigenvalues, float, extreme scales and
 * NaN or infinite entries, and call the static tql2 stage directly.
 */
#include "numerics/EigenSystemSymmetricMatrix3x3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vexa
{
namespace
{

// Hands the nine listed values to the Matrix3x3 constructor that takes a pointer. The list must
// hold nine values, and nothing checks that. Every matrix built here is symmetric, so row or
// column order gives the same matrix.
template<class T>
Matrix3x3<T>
MakeMatrix( std::initializer_list<T> values )
{
  return Matrix3x3<T>( values.begin() );
}

// A v = lambda v for every pair, and the eigenvectors are orthonormal.
template<class T>
void
ExpectEigensystem( const Matrix3x3<T>& a, const EigenSystemSymmetricMatrix3x3<T>& eigen, const double tolerance )
{
  // For eigenpair k, each row of A v is compared with lambda_k v_i. Then the dot product of v_k
  // with every v_l must be 1 when l equals k and 0 otherwise.
  for ( int k = 0; k < 3; ++k )
  {
    const FixedVector<3, T>& v = eigen.GetEigenvector( k );
    for ( int i = 0; i < 3; ++i )
    {
      // Row i of A times v, summed in double even when T is float.
      const double av = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
      EXPECT_NEAR( eigen.GetEigenvalue( k ) * v[i], av, tolerance ) << "eigenpair " << k << ", row " << i;
    }
    for ( int l = 0; l < 3; ++l )
      EXPECT_NEAR( ( k == l ) ? 1.0 : 0.0, v * eigen.GetEigenvector( l ), tolerance ) << "eigenvectors " << k << ", " << l;
  }
}

TEST( EigenSystemSymmetricMatrix3x3Test, DiagonalMatrices )
{
  // fromAxis[k] is the coordinate axis whose unit vector (up to sign) must be the k-th
  // eigenvector.
  struct Case
  {
    const char* name;
    double diagonal[3];
    bool sortAbsolute;
    double eigenvalues[3];
    int fromAxis[3];
  };
  // For example, "ascending" sorts {3, 1, 2} to 1, 2, 3, taken from axes 1, 2, 0. "by magnitude"
  // orders -3, 1, 2 by absolute value as 1, 2, -3. In the tied cases "all equal" and "zero", the
  // axes must stay in their order 0, 1, 2.
  const Case cases[] = {
    { "ascending", { 3, 1, 2 }, false, { 1, 2, 3 }, { 1, 2, 0 } },
    { "signed", { -3, 1, 2 }, false, { -3, 1, 2 }, { 0, 1, 2 } },
    { "by magnitude", { -3, 1, 2 }, true, { 1, 2, -3 }, { 1, 2, 0 } },
    { "all equal", { 2, 2, 2 }, false, { 2, 2, 2 }, { 0, 1, 2 } },
    { "zero", { 0, 0, 0 }, true, { 0, 0, 0 }, { 0, 1, 2 } },
  };
  for ( const Case& c : cases )
  {
    const Matrix3x3<double> a = MakeMatrix<double>( { c.diagonal[0], 0, 0, 0, c.diagonal[1], 0, 0, 0, c.diagonal[2] } );
    const EigenSystemSymmetricMatrix3x3<double> eigen( a, c.sortAbsolute );
    for ( int k = 0; k < 3; ++k )
    {
      // Exact equality: a diagonal matrix must come back with its entries unchanged, not merely
      // close.
      EXPECT_EQ( c.eigenvalues[k], eigen.GetEigenvalue( k ) ) << c.name << ", eigenvalue " << k;
      // The eigenvectors are the coordinate axes, up to sign.
      for ( int i = 0; i < 3; ++i )
        EXPECT_EQ( ( i == c.fromAxis[k] ) ? 1.0 : 0.0, fabs( eigen.GetEigenvector( k )[i] ) ) << c.name << ", eigenvector " << k;
    }
  }
}

TEST( EigenSystemSymmetricMatrix3x3Test, RandomSymmetricMatrices )
{
  // A fixed seed makes the 200 trials the same on every run.
  std::mt19937 random( 1234 );
  std::uniform_real_distribution<double> entry( -10, 10 );
  for ( int trial = 0; trial < 200; ++trial )
  {
    const double a00 = entry( random ), a11 = entry( random ), a22 = entry( random );
    const double a01 = entry( random ), a02 = entry( random ), a12 = entry( random );
    const Matrix3x3<double> a = MakeMatrix<double>( { a00, a01, a02, a01, a11, a12, a02, a12, a22 } );

    for ( const bool sortAbsolute : { false, true } )
    {
      const EigenSystemSymmetricMatrix3x3<double> eigen( a, sortAbsolute );
      // Entries up to 10 in magnitude, so the allowed residual is 3e-11.
      ExpectEigensystem( a, eigen, 1e-12 * 30 );
      for ( int k = 1; k < 3; ++k )
        if ( sortAbsolute )
          EXPECT_LE( fabs( eigen.GetEigenvalue( k - 1 ) ), fabs( eigen.GetEigenvalue( k ) ) );
        else
          EXPECT_LE( eigen.GetEigenvalue( k - 1 ), eigen.GetEigenvalue( k ) );
    }

    // The closed form of Matrix3x3 agrees.
    double closedForm[3];
    // The comparison goes index by index, so the test relies on the closed form and the default
    // constructor listing the eigenvalues in the same order.
    a.ComputeEigenvalues( closedForm );
    const EigenSystemSymmetricMatrix3x3<double> eigen( a );
    for ( int k = 0; k < 3; ++k )
      EXPECT_NEAR( closedForm[k], eigen.GetEigenvalue( k ), 1e-9 );
  }
}

TEST( EigenSystemSymmetricMatrix3x3Test, RepeatedEigenvaluesAndFloat )
{
  // Eigenvalues 1, 1, 4: the all-ones matrix plus the identity.
  const Matrix3x3<double> a = MakeMatrix<double>( { 2, 1, 1, 1, 2, 1, 1, 1, 2 } );
  const EigenSystemSymmetricMatrix3x3<double> eigen( a );
  EXPECT_NEAR( 1, eigen.GetEigenvalue( 0 ), 1e-14 );
  EXPECT_NEAR( 1, eigen.GetEigenvalue( 1 ), 1e-14 );
  EXPECT_NEAR( 4, eigen.GetEigenvalue( 2 ), 1e-14 );
  // Within the repeated eigenvalue's plane any orthonormal pair is valid, so only the eigen
  // equation and orthonormality are checked, not particular vectors.
  ExpectEigensystem( a, eigen, 1e-14 );

  // A symmetric float matrix, held to a looser 1e-5 tolerance.
  const Matrix3x3<float> af = MakeMatrix<float>( { 4, -2, 0.5f, -2, 3, 1, 0.5f, 1, -1 } );
  ExpectEigensystem( af, EigenSystemSymmetricMatrix3x3<float>( af ), 1e-5 );
}

TEST( EigenSystemSymmetricMatrix3x3Test, ExtremeAndNonFiniteEntries )
{
  // Large and tiny magnitudes scale the eigenvalues with them.
  for ( const double scale : { 1e300, 1e-300 } )
  {
    // The matrix is scale times the tridiagonal [2 1 0; 1 2 1; 0 1 2], whose eigenvalues are 2 -
    // sqrt2, 2 and 2 + sqrt2. The squares of these entries (1e600, 1e-600) lie outside the double
    // range, so the test fails if they are formed unscaled.
    const Matrix3x3<double> a = MakeMatrix<double>( { 2 * scale, scale, 0, scale, 2 * scale, scale, 0, scale, 2 * scale } );
    const EigenSystemSymmetricMatrix3x3<double> eigen( a );
    EXPECT_NEAR( 2 - M_SQRT2, eigen.GetEigenvalue( 0 ) / scale, 1e-12 ) << scale;
    EXPECT_NEAR( 2, eigen.GetEigenvalue( 1 ) / scale, 1e-12 ) << scale;
    EXPECT_NEAR( 2 + M_SQRT2, eigen.GetEigenvalue( 2 ) / scale, 1e-12 ) << scale;
  }

  // NaN or infinity anywhere: no eigensystem, and no endless iteration.
  for ( const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() } )
  {
    // One bad diagonal entry is used with magnitude sorting on.
    const Matrix3x3<double> a = MakeMatrix<double>( { 1, 2, 3, 2, bad, 4, 3, 4, 5 } );
    const EigenSystemSymmetricMatrix3x3<double> eigen( a, true );
    for ( int k = 0; k < 3; ++k )
    {
      // All three eigenvalues, and the first component of every eigenvector, must be NaN.
      EXPECT_TRUE( std::isnan( eigen.GetEigenvalue( k ) ) );
      EXPECT_TRUE( std::isnan( eigen.GetEigenvector( k )[0] ) );
    }
  }
}

TEST( EigenSystemSymmetricMatrix3x3Test, Tql2StopsOnNaN )
{
  // A tridiagonal matrix with a NaN coupling, as the QL stage could meet it.
  double V[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  // d is the diagonal and e the couplings. Only e[1] is NaN.
  double d[3] = { 1, 2, 3 };
  double e[3] = { 0, std::numeric_limits<double>::quiet_NaN(), 0.5 };
  EigenSystemSymmetricMatrix3x3<double>::tql2( V, d, e, false );
  // The call must return, and at least one diagonal value must then be NaN.
  EXPECT_TRUE( std::isnan( d[0] ) || std::isnan( d[1] ) || std::isnan( d[2] ) );
}

} // namespace
} // namespace vexa
