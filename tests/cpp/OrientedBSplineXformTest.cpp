/*
 * Checks the B-spline displacement transform on an oblique grid against a direct evaluation of its
 * definition. Grid converts between physical points and continuous grid indices, and it computes
 * the reference value by blending four control points per axis. The tests cover mapping, the
 * identity for zero coefficients, and the domain [1, dims − 2] in index space. They also cover
 * inversion with and without PrepareInverse, the Jacobian against central differences, use inside
 * an XformList, cloning, and the exact messages for grids that cannot be built.
 */
#include "base/OrientedBSplineXform.h"

#include "base/XformList.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakeDims;
using vexa::test::MakePoint;
using Point = vexa::test::Point3;

// Coefficients on an oblique grid (see ObliqueGrid).
struct Grid : vexa::test::ObliqueGrid
{
  // The values form three blocks of n, one per displacement component: component c of control
  // point at lies at c·n + at.
  std::vector<double> coefficients;

  Grid()
  {
    // A smooth but uneven field, different on every control point and axis.
    const size_t n = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
    coefficients.resize( 3 * n );
    for ( size_t i = 0; i < coefficients.size(); ++i )
      coefficients[i] = 0.8 * std::sin( 0.7 * static_cast<double>( i ) + 0.3 * static_cast<double>( i / n ) );
  }

  OrientedBSplineXform Make() const { return OrientedBSplineXform( dims, origin, spacing, direction, coefficients ); }

  // The continuous grid index of x: (direction · diag(spacing))⁻¹ (x − origin),
  // here through the transpose, since the direction is orthonormal.
  Point Index( const Point& x ) const
  {
    Point index;
    for ( int a = 0; a < 3; ++a )
    {
      double sum = 0;
      for ( int r = 0; r < 3; ++r )
        sum += direction[r][a] * ( x[r] - origin[r] );
      index[a] = sum / spacing[a];
    }
    return index;
  }

  // The physical point of a continuous grid index.
  Point Physical( const Point& index ) const
  {
    Point x = origin;
    for ( int r = 0; r < 3; ++r )
      for ( int a = 0; a < 3; ++a )
        x[r] += direction[r][a] * spacing[a] * index[a];
    return x;
  }

  // x plus the B-spline blend of the displacements, computed directly from
  // the definition: window from floor(index) − 1, four points per axis (the
  // upper domain bound takes the last window, at fraction 1).
  Point Reference( const Point& x ) const
  {
    const Point index = this->Index( x );
    int first[3];
    double weight[3][4];
    for ( int a = 0; a < 3; ++a )
    {
      // The clamp handles the upper bound: at index dims − 2, floor gives dims − 2, which is
      // clamped to dims − 3, so t = 1 and the window ends at the last control point, dims − 1.
      const double f = std::min( std::floor( index[a] ), dims[a] - 3.0 );
      // The window starts one below the floor; at the lower bound, index 1, it starts at control
      // point 0, which is why the domain begins at 1.
      first[a] = static_cast<int>( f ) - 1;
      const double t = index[a] - f;
      weight[a][0] = ( 1 - t ) * ( 1 - t ) * ( 1 - t ) / 6;
      weight[a][1] = ( 3 * t * t * t - 6 * t * t + 4 ) / 6;
      weight[a][2] = ( -3 * t * t * t + 3 * t * t + 3 * t + 1 ) / 6;
      // These are the uniform cubic B-spline weights; they sum to 1 for every t, e.g. 1/6, 4/6,
      // 1/6, 0 at t = 0.
      weight[a][3] = t * t * t / 6;
    }
    const size_t n = static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
    Point result = x;
    for ( int k = 0; k < 4; ++k )
      for ( int j = 0; j < 4; ++j )
        for ( int i = 0; i < 4; ++i )
        {
          // The x index varies fastest, then y, then z, matching the coefficient layout in Grid.
          const size_t at = ( first[0] + i ) + dims[0] * ( ( first[1] + j ) + static_cast<size_t>( dims[1] ) * ( first[2] + k ) );
          const double w = weight[0][i] * weight[1][j] * weight[2][k];
          for ( int c = 0; c < 3; ++c )
            result[c] += w * coefficients[c * n + at];
        }
    return result;
  }
};

// Grid indices inside the domain [1, dims − 2] of the grid above.
const Point InsideIndices[] = {
  MakePoint( 1, 1, 1 ),        MakePoint( 4, 3, 5 ), // both domain corners
  MakePoint( 2.5, 1.75, 3.2 ), MakePoint( 1.01, 2.99, 4.5 ), MakePoint( 3.999, 2.0, 1.5 ),
};

TEST( OrientedBSplineXform, MapsAsTheSplineOfDisplacementsOnTheOrientedGrid )
{
  const Grid grid;
  const OrientedBSplineXform xform = grid.Make();
  for ( const Point& index : InsideIndices )
  {
    const Point x = grid.Physical( index );
    SCOPED_TRACE( index[0] );
    EXPECT_TRUE( xform.InDomain( x ) );
    ExpectPointNear( grid.Reference( x ), xform.Apply( x ), 1e-9 );
  }
}

TEST( OrientedBSplineXform, ZeroDisplacementsReproduceTheIdentity )
{
  Grid grid;
  // With every coefficient zero the blend adds nothing, so Apply must return x itself.
  std::fill( grid.coefficients.begin(), grid.coefficients.end(), 0.0 );
  const OrientedBSplineXform xform = grid.Make();
  for ( const Point& index : InsideIndices )
  {
    const Point x = grid.Physical( index );
    ExpectPointNear( x, xform.Apply( x ), 1e-9 );
  }
}

TEST( OrientedBSplineXform, DomainIsTheGridIndexRangeOneToDimsMinusTwo )
{
  const Grid grid;
  const OrientedBSplineXform xform = grid.Make();
  const struct
  {
    Point index;
    bool inside;
  } cases[] = {
    { MakePoint( 0.999, 2, 2 ), false }, { MakePoint( 4.001, 2, 2 ), false },      { MakePoint( 2, 0.99, 2 ), false },
    { MakePoint( 2, 3.01, 2 ), false },  { MakePoint( 2, 2, 5.01 ), false },       { MakePoint( -3, 20, 2 ), false },
    { MakePoint( 1.001, 2, 2 ), true },  { MakePoint( 3.999, 2.99, 4.99 ), true },
  };
  // From the corners (1, 1, 1) and (4, 3, 5), the grid has 6 × 5 × 7 control points. Indices just
  // past each bound, by 0.001 or 0.01, must be outside, and a NaN coordinate is outside too.
  for ( const auto& c : cases )
    EXPECT_EQ( c.inside, xform.InDomain( grid.Physical( c.index ) ) ) << c.index[0] << " " << c.index[1] << " " << c.index[2];
  const double nan = std::nan( "" );
  EXPECT_FALSE( xform.InDomain( MakePoint( nan, 0, 0 ) ) );
}

TEST( OrientedBSplineXform, InverseReturnsThePreimage )
{
  const Grid grid;
  const OrientedBSplineXform xform = grid.Make();
  for ( const bool prepared : { false, true } )
  {
    if ( prepared )
      xform.PrepareInverse();
    for ( const Point& index : { MakePoint( 2.5, 1.75, 3.2 ), MakePoint( 1.5, 2.5, 4.5 ), MakePoint( 3.2, 2.2, 2.2 ) } )
    {
      const Point x = grid.Physical( index );
      Point u;
      // 1e-8 is the accuracy asked of the inversion, and the result is checked at the looser 1e-6.
      ASSERT_TRUE( xform.ApplyInverse( xform.Apply( x ), u, 1e-8 ) ) << "prepared " << prepared;
      ExpectPointNear( x, u, 1e-6 );
    }
  }
}

TEST( OrientedBSplineXform, JacobianMatchesDifferencesOfTheMapping )
{
  const Grid grid;
  const OrientedBSplineXform xform = grid.Make();
  const Point x = grid.Physical( MakePoint( 2.4, 1.7, 3.3 ) );
  const Matrix3x3<double> jacobian = xform.GetJacobian( x );
  const double h = 1e-5;
  for ( int a = 0; a < 3; ++a )
  {
    Point lower = x, upper = x;
    lower[a] -= h;
    upper[a] += h;
    // This is a central difference with h = 1e-5 along input axis a; its error is of order h², far
    // below the 1e-6 tolerance.
    const Point difference = ( xform.Apply( upper ) - xform.Apply( lower ) ) * ( 1 / ( 2 * h ) );
    for ( int c = 0; c < 3; ++c )
      EXPECT_NEAR( difference[c], jacobian[a][c], 1e-6 ) << "input " << a << ", output " << c;
  }
  EXPECT_NEAR( jacobian.Determinant(), xform.GetJacobianDeterminant( x ), 1e-12 );
}

TEST( OrientedBSplineXform, IsOneChainEntryWhoseAffinePartIsTheIdentity )
{
  const Grid grid;
  XformList chain;
  // With the second argument true, the chain applies the inverse of the spline: the forward image
  // Reference(x) is mapped back to x.
  chain.Add( Xform::SmartConstPtr( new OrientedBSplineXform( grid.Make() ) ), true );
  ASSERT_EQ( 1u, chain.Size() );
  EXPECT_FALSE( chain.AllAffine() );

  const Point x = grid.Physical( MakePoint( 2.5, 1.75, 3.2 ) );
  Point mapped = grid.Reference( x );
  chain.SetInversionAccuracy( 1e-8 );
  ASSERT_TRUE( chain.ApplyInPlace( mapped ) );
  ExpectPointNear( x, mapped, 1e-6 );

  // The spline's affine part is the identity, so the all-affine list leaves x unchanged to 1e-12.
  const XformList affine = chain.MakeAllAffine();
  EXPECT_TRUE( affine.AllAffine() );
  Point unchanged = x;
  ASSERT_TRUE( affine.ApplyInPlace( unchanged ) );
  ExpectPointNear( x, unchanged, 1e-12 );
}

TEST( OrientedBSplineXform, CopyIsIndependentAndMapsAlike )
{
  const Grid grid;
  // grid.Make() is a temporary destroyed at the end of this statement, so the later Apply shows
  // that the clone maps on its own.
  const Xform::SmartPtr copy( grid.Make().CloneVirtual() );
  const Point x = grid.Physical( MakePoint( 2.5, 1.75, 3.2 ) );
  ExpectPointNear( grid.Reference( x ), copy->Apply( x ), 1e-9 );
}

TEST( OrientedBSplineXform, RejectsGridsItCannotEvaluateWithAMessage )
{
  const struct
  {
    const char* what;
    void ( *change )( Grid& );
    std::string message;
  } cases[] = {
    { "three points", []( Grid& g ) { g.dims[1] = 3; }, "the grid needs at least 4 control points per axis, but has 3" },
    { "zero spacing", []( Grid& g ) { g.spacing[2] = 0; }, "the grid spacing must be positive and finite" },
    { "negative spacing", []( Grid& g ) { g.spacing[0] = -1; }, "the grid spacing must be positive and finite" },
    { "huge spacing", []( Grid& g ) { g.spacing[0] = 1e308; },
      "the grid's extent (control points times spacing) must be finite" },
    { "infinite origin", []( Grid& g ) { g.origin[1] = HUGE_VAL; }, "the grid origin must be finite" },
    { "singular direction",
      []( Grid& g )
      {
        // Copying column 0 into column 2 gives two equal columns, so the direction determinant is
        // zero.
        for ( int r = 0; r < 3; ++r )
          g.direction[r][2] = g.direction[r][0];
      },
      "the grid direction matrix is singular" },
    { "nan direction", []( Grid& g ) { g.direction[1][1] = std::nan( "" ); }, "the grid direction matrix must be finite" },
    { "too few coefficients", []( Grid& g ) { g.coefficients.pop_back(); },
      "the grid of 210 control points needs 630 coefficients, but there are 629" },
    { "nan coefficient", []( Grid& g ) { g.coefficients[17] = std::nan( "" ); }, "the B-spline coefficients must be finite" },
    // 3 x 2^64 coefficients: a count that wraps to 0 must not match none.
    { "count beyond size_t",
      []( Grid& g )
      {
        // 2^21 · 2^21 · 2^22 = 2^64 control points, one more than a 64-bit size_t can hold.
        g.dims[0] = g.dims[1] = 1 << 21;
        g.dims[2] = 1 << 22;
        g.coefficients.clear();
      },
      "the grid of 2097152 x 2097152 x 4194304 control points is too large" },
  };
  for ( const auto& c : cases )
  {
    Grid grid;
    // Each case changes one property of an otherwise valid grid, so each message is triggered
    // alone; in the huge-spacing case, 1e308 times the 6 points along x exceeds the largest
    // double.
    c.change( grid );
    try
    {
      grid.Make();
      // This line is reached only when Make returns instead of throwing.
      ADD_FAILURE() << c.what << ": no exception";
    }
    catch ( const Exception& ex )
    {
      // The whole message must match, including counts such as 210 control points (6 × 5 × 7) and
      // 630 coefficients (three per point).
      EXPECT_EQ( c.message, ex.what() ) << c.what;
    }
  }
}

} // namespace
