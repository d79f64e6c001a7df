#include "base/SplineWarpXform.h"

#include "base/AffineXform.h"
#include "image/DataGrid.h"
#include "image/UniformVolume.h"
#include "numerics/QRDecomposition.h"
#include "system/ReadThreads.h"
#include "system/ThreadPoolThreads.h"

#include "support/AllocationCounter.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

using vexa::AffineXform;
using vexa::FixedVector;
using vexa::Matrix3x3;
using vexa::QRDecomposition;
using vexa::ReadThreads;
using vexa::Region;
using vexa::SmartPointer;
using vexa::SplineWarpXform;
using vexa::ThreadPoolThreads;
using vexa::UniformVolume;
using vexa::Vector;

using vexa::test::ExpectPointNear;
using vexa::test::MakeAffine;
using vexa::test::MakeDims;
using vexa::test::MakePoint;
using vexa::test::NumericJacobian;

using Point = vexa::test::Point3;
using Dims = vexa::test::Dims3;

namespace
{

// An affine transformation with rotation, unequal scales, shear and translation.
const std::vector<double> GeneralAffine = { 5, -3, 2, 10, -20, 15, 1.1, 0.9, 1.2, 0.05, -0.02, 0.03, 40, 30, 20 };

// Moves every control point by a smooth displacement of a few millimetres.
void
Deform( SplineWarpXform& warp, const double amplitude = 3.0 )
{
  for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
  {
    const Point q = warp.GetOriginalControlPointPositionByOffset( n );
    Point shifted = warp.GetShiftedControlPointPositionByOffset( n );
    shifted[0] += amplitude * std::sin( 0.05 * q[1] + 0.3 ) * std::cos( 0.04 * q[2] );
    shifted[1] += amplitude * std::sin( 0.03 * q[2] + 0.1 * std::cos( 0.05 * q[0] ) );
    shifted[2] += amplitude * std::cos( 0.045 * q[0] - 0.02 * q[1] );
    warp.SetShiftedControlPointPositionByOffset( shifted, n );
  }
}

// The cubic B-spline blend written out plainly: weights from the basis
// formulas, control points by their grid index, sums over x innermost.
Point
ReferenceApply( const SplineWarpXform& warp, const Point& v )
{
  const Dims dims = warp.GetDims();
  int b[3];
  double w[3][4];
  for ( int a = 0; a < 3; ++a )
  {
    const double r = v[a] / warp.GetSpacing()[a];
    b[a] = std::min( static_cast<int>( r ), dims[a] - 4 );
    const double t = r - b[a];
    w[a][0] = ( 1 - t ) * ( 1 - t ) * ( 1 - t ) / 6;
    w[a][1] = ( ( 3 * t - 6 ) * t * t + 4 ) / 6;
    w[a][2] = ( ( ( 3 - 3 * t ) * t + 3 ) * t + 1 ) / 6;
    w[a][3] = t * t * t / 6;
  }
  Point u = MakePoint( 0, 0, 0 );
  for ( int c = 0; c < 3; ++c )
  {
    double sz = 0;
    for ( int k = 0; k < 4; ++k )
    {
      double sy = 0;
      for ( int j = 0; j < 4; ++j )
      {
        double sx = 0;
        for ( int i = 0; i < 4; ++i )
          sx += w[0][i] * warp.GetShiftedControlPointPosition( b[0] + i, b[1] + j, b[2] + k )[c];
        sy += w[1][j] * sx;
      }
      sz += w[2][k] * sy;
    }
    u[c] = sz;
  }
  return u;
}

// Points spread over the whole domain, bounds included.
std::vector<Point>
DomainPoints( const SplineWarpXform& warp )
{
  std::vector<Point> points;
  const Point domain = warp.GetDomain();
  const double fractions[] = { 0.0, 0.013, 0.31, 0.5, 0.777, 0.999, 1.0 };
  for ( const double fx : fractions )
    for ( const double fy : fractions )
      for ( const double fz : { 0.0, 0.42, 1.0 } )
        points.push_back( MakePoint( fx * domain[0], fy * domain[1], fz * domain[2] ) );
  return points;
}

// Gives tests the address of a control point's parameters, which the
// control-point Jacobians take.
class ControlPointAccess : public SplineWarpXform
{
public:
  using SplineWarpXform::SplineWarpXform;

  const double* ControlPoint( const Dims& g ) const
  {
    return this->m_Parameters + 3 * ( g[0] + this->m_Dims[0] * ( g[1] + this->m_Dims[1] * g[2] ) );
  }
};

} // namespace

TEST( SplineWarpXformTest, GridInitialisation )
{
  struct Case
  {
    Point domain;
    double delta;
    bool exact;
    Dims dims;
    Point finalDomain;
    Point spacing;
  };
  const Case cases[] = {
    // Exact spacing grows the domain to the next multiple above the extent.
    { MakePoint( 95, 100, 100 ), 10, true, MakeDims( 13, 14, 14 ), MakePoint( 100, 110, 110 ), MakePoint( 10, 10, 10 ) },
    // Otherwise the spacing divides the domain; at least 4 control points.
    { MakePoint( 100, 50, 5 ), 10, false, MakeDims( 13, 8, 4 ), MakePoint( 100, 50, 5 ), MakePoint( 10, 10, 5 ) },
  };
  for ( const Case& c : cases )
  {
    const SplineWarpXform warp( c.domain, c.delta, nullptr, c.exact );
    EXPECT_EQ( warp.GetDims(), c.dims );
    ExpectPointNear( c.finalDomain, warp.GetDomain(), 1e-12 );
    ExpectPointNear( c.spacing, warp.GetSpacing(), 1e-12 );
    ExpectPointNear( -c.spacing, warp.GetOffset(), 1e-12 );
    EXPECT_EQ( warp.ParamVectorDim(), 3u * c.dims[0] * c.dims[1] * c.dims[2] );
    EXPECT_EQ( warp.GetMetaInfo( "SPACE" ), "RAS" );
  }
}

TEST( SplineWarpXformTest, GridsThatCannotBeEvaluatedAreRejectedInDebugBuilds )
{
  // Fewer than 4 control points per axis, or an empty or non-finite domain,
  // would make Apply read outside the parameters; readers must check first.
  // Without assertions these constructions are undefined: nothing to test.
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#endif
  const double inf = std::numeric_limits<double>::infinity();
  SmartPointer<Vector<double>> none;
  EXPECT_DEATH( SplineWarpXform( MakePoint( 10, 10, 10 ), MakeDims( 3, 4, 4 ), none ), "IsValidGrid" );
  EXPECT_DEATH( SplineWarpXform( MakePoint( 10, 0, 10 ), MakeDims( 4, 4, 4 ), none ), "IsValidGrid" );
  EXPECT_DEATH( SplineWarpXform( MakePoint( 10, 10, inf ), 2.0 ), "domain" );
  EXPECT_DEATH( SplineWarpXform( MakePoint( 10, 10, 10 ), 0.0 ), "delta" );

  // A given parameter vector must hold every control point.
  SmartPointer<Vector<double>> tooShort( new Vector<double>( 3 * 4 * 4 * 4 - 1 ) );
  EXPECT_DEATH( SplineWarpXform( MakePoint( 10, 10, 10 ), MakeDims( 4, 4, 4 ), tooShort ), "Dim" );
}

TEST( SplineWarpXformTest, UndeformedGridReproducesItsInitialAffineTransformation )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  const AffineXform identity;
  for ( const AffineXform* initial : { static_cast<const AffineXform*>( nullptr ), &affine } )
  {
    const AffineXform& expected = initial ? affine : identity;
    for ( const bool exact : { false, true } )
    {
      const SplineWarpXform warp( MakePoint( 100, 80, 60 ), 7.5, initial, exact );
      EXPECT_NEAR( warp.GetGlobalScaling(), expected.GetGlobalScaling(), 1e-12 );
      for ( const Point& x : DomainPoints( warp ) )
      {
        ExpectPointNear( expected.Apply( x ), warp.Apply( x ), 1e-10 );
        EXPECT_NEAR( warp.GetJacobianDeterminant( x ), expected.GetGlobalScaling(), 1e-10 );
      }
    }
  }
}

TEST( SplineWarpXformTest, ApplyFollowsTheBlendFormulaAndTouchesOnlyItsCell )
{
  SplineWarpXform warp( MakePoint( 90, 70, 50 ), 9.0 );
  Deform( warp );
  EXPECT_NE( warp.GetSpacing()[0], warp.GetSpacing()[1] );

  for ( const Point& x : DomainPoints( warp ) )
  {
    const Point expected = ReferenceApply( warp, x );

    // Poison every control point outside the point's 4x4x4 cell: the result
    // must neither change nor become NaN.
    SplineWarpXform poisoned( MakePoint( 90, 70, 50 ), 9.0 );
    poisoned.CopyParamVector( &warp );
    const Dims dims = warp.GetDims();
    int b[3];
    for ( int a = 0; a < 3; ++a )
      b[a] = std::min( static_cast<int>( x[a] / warp.GetSpacing()[a] ), dims[a] - 4 );
    for ( int k = 0; k < dims[2]; ++k )
      for ( int j = 0; j < dims[1]; ++j )
        for ( int i = 0; i < dims[0]; ++i )
          if ( i < b[0] || i > b[0] + 3 || j < b[1] || j > b[1] + 3 || k < b[2] || k > b[2] + 3 )
            poisoned.SetShiftedControlPointPosition( Point::Filled( std::numeric_limits<double>::quiet_NaN() ), i, j, k );

    const long allocations = vexa::test::AllocationCount();
    const Point u = poisoned.Apply( x );
    EXPECT_EQ( vexa::test::AllocationCount() - allocations, 0 );

    for ( int c = 0; c < 3; ++c )
      EXPECT_NEAR( u[c], expected[c], 1e-12 * std::max( 1.0, std::abs( expected[c] ) ) );
  }
}

TEST( SplineWarpXformTest, ApplyAtTheUpperBoundIsTheLimitFromInside )
{
  SplineWarpXform warp( MakePoint( 90, 70, 50 ), 9.0 );
  Deform( warp );
  const Point domain = warp.GetDomain();
  const Point inside = domain - Point::Filled( 1e-9 );
  ExpectPointNear( warp.Apply( inside ), warp.Apply( domain ), 1e-7 );
}

TEST( SplineWarpXformTest, NonFiniteAndFarCoordinatesStayInsideTheControlPoints )
{
  // None of these is in the domain; Apply must still read only control points
  // (the sanitizers watch), giving NaN for NaN input.
  SplineWarpXform warp( MakePoint( 90, 70, 50 ), 9.0 );
  Deform( warp );
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for ( const Point& x : { MakePoint( nan, 10, 10 ), MakePoint( 10, nan, 10 ), MakePoint( 10, 10, nan ) } )
  {
    EXPECT_FALSE( warp.InDomain( x ) );
    const Point u = warp.Apply( x );
    EXPECT_TRUE( std::isnan( u[0] ) && std::isnan( u[1] ) && std::isnan( u[2] ) );
  }
  for ( const Point& x :
        { MakePoint( inf, 10, 10 ), MakePoint( 10, -inf, 10 ), MakePoint( -1e300, 1e300, 5 ), MakePoint( -50, -50, -50 ) } )
  {
    EXPECT_FALSE( warp.InDomain( x ) );
    warp.Apply( x );
    warp.GetJacobian( x );
  }
}

TEST( SplineWarpXformTest, DeformedControlPointPosition )
{
  SplineWarpXform undeformed( MakePoint( 100, 80, 60 ), 10.0 );
  ExpectPointNear( MakePoint( 20, 10, 40 ), undeformed.GetDeformedControlPointPosition( 3, 2, 5 ), 1e-12 );

  SplineWarpXform warp( MakePoint( 100, 80, 60 ), 10.0 );
  Deform( warp );
  for ( const Dims& g : { MakeDims( 1, 1, 1 ), MakeDims( 4, 3, 2 ), MakeDims( 11, 9, 7 ) } )
    ExpectPointNear( warp.Apply( warp.GetOriginalControlPointPosition( g[0], g[1], g[2] ) ),
                     warp.GetDeformedControlPointPosition( g[0], g[1], g[2] ), 1e-10 );
}

TEST( SplineWarpXformTest, RefineHalvesTheSpacingAndKeepsTheMapping )
{
  SplineWarpXform warp( MakePoint( 90, 70, 50 ), 9.0, nullptr, false );
  Deform( warp );
  warp.SetIgnoreEdge( 2 );
  warp.SetParametersActive( "x" );
  const SmartPointer<SplineWarpXform> before( warp.CloneVirtual() );

  warp.Refine();

  for ( int a = 0; a < 3; ++a )
  {
    EXPECT_EQ( warp.GetDims()[a], 2 * before->GetDims()[a] - 3 );
    EXPECT_NEAR( warp.GetSpacing()[a], 0.5 * before->GetSpacing()[a], 1e-12 );
    EXPECT_NEAR( warp.GetOffset()[a], -warp.GetSpacing()[a], 1e-12 );
  }
  EXPECT_EQ( warp.GetDomain(), before->GetDomain() );
  EXPECT_EQ( warp.ParamVectorDim(), 3 * warp.GetNumberOfControlPoints() );
  EXPECT_FALSE( warp.GetActiveFlags() );
  EXPECT_EQ( warp.GetIgnoreEdge(), 3u );

  for ( const Point& x : DomainPoints( warp ) )
    ExpectPointNear( before->Apply( x ), warp.Apply( x ), 1e-10 );

  // An ignored edge of 0 stays 0.
  SplineWarpXform plain( MakePoint( 30, 30, 30 ), 10.0 );
  plain.Refine();
  EXPECT_EQ( plain.GetIgnoreEdge(), 0u );
}

TEST( SplineWarpXformTest, RegisteredGridMatchesApply )
{
  SplineWarpXform warp( MakePoint( 90, 70, 50 ), 9.0 );
  Deform( warp );

  struct Grid
  {
    FixedVector<3, long long> dims;
    Point voxel;
    Point origin;
  };
  FixedVector<3, long long> dims1, dims2;
  dims1[0] = 61, dims1[1] = 8, dims1[2] = 5;
  dims2[0] = 7, dims2[1] = 4, dims2[2] = 3;
  // Fine voxels (several per cell), and coarse ones that skip cells.
  const Grid grids[] = { { dims1, MakePoint( 1.5, 9.0, 12.0 ), MakePoint( 0, 3, 1 ) },
                         { dims2, MakePoint( 14.5, 20, 24 ), MakePoint( 1, 0, 0.5 ) } };

  for ( const Grid& grid : grids )
  {
    warp.RegisterVolumePoints( grid.dims, grid.voxel, grid.origin );
    std::vector<Point> row( grid.dims[0] );
    std::vector<double> determinants( grid.dims[0] );
    std::vector<Matrix3x3<double>> jacobians( grid.dims[0] );
    for ( int z = 0; z < grid.dims[2]; ++z )
      for ( int y = 0; y < grid.dims[1]; ++y )
      {
        // Rows from the start and from the middle of the line.
        for ( const int from : { 0, static_cast<int>( grid.dims[0] / 2 ) } )
        {
          const int n = static_cast<int>( grid.dims[0] ) - from;
          warp.GetTransformedGridRow( n, row.data(), from, y, z );
          warp.GetJacobianDeterminantRow( determinants.data(), from, y, z, n );
          warp.GetJacobianRow( jacobians.data(), from, y, z, n );
          for ( int m = 0; m < n; ++m )
          {
            const int x = from + m;
            const Point position = MakePoint( x * grid.voxel[0] + grid.origin[0], y * grid.voxel[1] + grid.origin[1],
                                              z * grid.voxel[2] + grid.origin[2] );
            const Point expected = warp.Apply( position );
            ExpectPointNear( expected, warp.GetTransformedGrid( x, y, z ), 1e-10 );
            ExpectPointNear( expected, row[m], 1e-10 );

            const double determinant = warp.GetJacobianDeterminant( position );
            EXPECT_NEAR( warp.GetJacobianDeterminant( x, y, z ), determinant, 1e-10 );
            EXPECT_NEAR( determinants[m], determinant, 1e-10 );
            const Matrix3x3<double> jacobian = warp.GetJacobian( position );
            for ( int a = 0; a < 3; ++a )
              for ( int c = 0; c < 3; ++c )
                EXPECT_NEAR( jacobians[m][a][c], jacobian[a][c], 1e-10 );
          }
        }
      }
  }

  // The tables survive cloning and are dropped by Refine.
  const SmartPointer<SplineWarpXform> clone( warp.CloneVirtual() );
  ExpectPointNear( warp.GetTransformedGrid( 6, 3, 2 ), clone->GetTransformedGrid( 6, 3, 2 ), 0.0 );
}

TEST( SplineWarpXformTest, JacobianMatchesFiniteDifferences )
{
  // Equal and unequal spacings; the arrangement is J[input][output].
  for ( const Point& domain : { MakePoint( 80, 80, 80 ), MakePoint( 90, 45, 28 ) } )
  {
    SplineWarpXform warp( domain, 10.0 );
    Deform( warp, 6.0 );
    for ( const Point& x : { MakePoint( 13.3, 17.1, 11.9 ), MakePoint( 0.2 * domain[0], 0.7 * domain[1], 0.55 * domain[2] ),
                             MakePoint( 0.93 * domain[0], 0.05 * domain[1], 0.8 * domain[2] ) } )
    {
      const Matrix3x3<double> jacobian = warp.GetJacobian( x );
      const Matrix3x3<double> numeric = NumericJacobian( warp, x, 1e-5 );
      for ( int a = 0; a < 3; ++a )
        for ( int c = 0; c < 3; ++c )
          EXPECT_NEAR( jacobian[a][c], numeric[a][c], 1e-6 ) << a << "," << c;
      EXPECT_NEAR( warp.GetJacobianDeterminant( x ), jacobian.Determinant(), 1e-12 );
    }
  }
}

TEST( SplineWarpXformTest, ApplyWithJacobianGivesTheBitsOfApplyAndGetJacobian )
{
  // Inside cells, on a cell boundary, at the upper domain bound and beyond both ends of the domain
  // (where the derivatives clamp the fraction and the value extrapolates).
  SplineWarpXform warp( MakePoint( 90, 45, 28 ), 10.0 );
  Deform( warp, 6.0 );
  for ( const Point& x : { MakePoint( 13.3, 17.1, 11.9 ), MakePoint( 20, 30, 10 ), MakePoint( 90, 45, 28 ),
                           MakePoint( -0.5, 44, 3 ), MakePoint( 91, 2, 28.5 ) } )
  {
    Point value;
    Matrix3x3<double> jacobian;
    ASSERT_TRUE( warp.ApplyWithJacobian( x, value, jacobian ) );
    EXPECT_EQ( warp.Apply( x ), value );
    const Matrix3x3<double> expected = warp.GetJacobian( x );
    for ( int a = 0; a < 3; ++a )
      for ( int c = 0; c < 3; ++c )
        EXPECT_EQ( expected[a][c], jacobian[a][c] ) << a << "," << c;
  }
}

TEST( SplineWarpXformTest, JacobianAtControlPoints )
{
  const ControlPointAccess undeformed( MakePoint( 80, 60, 40 ), 10.0 );
  const Matrix3x3<double> identity = undeformed.GetJacobianAtControlPoint( undeformed.ControlPoint( MakeDims( 2, 3, 1 ) ) );
  for ( int a = 0; a < 3; ++a )
    for ( int c = 0; c < 3; ++c )
      EXPECT_NEAR( identity[a][c], a == c ? 1.0 : 0.0, 1e-12 );

  ControlPointAccess warp( MakePoint( 90, 45, 28 ), 10.0 );
  Deform( warp, 6.0 );
  const Dims dims = warp.GetDims();
  for ( const Dims& g : { MakeDims( 1, 1, 1 ), MakeDims( 4, 3, 2 ), MakeDims( dims[0] - 2, dims[1] - 2, dims[2] - 2 ) } )
  {
    const double* cp = warp.ControlPoint( g );
    const Matrix3x3<double> atControlPoint = warp.GetJacobianAtControlPoint( cp );
    const Matrix3x3<double> atPosition = warp.GetJacobian( warp.GetOriginalControlPointPosition( g[0], g[1], g[2] ) );
    for ( int a = 0; a < 3; ++a )
      for ( int c = 0; c < 3; ++c )
        EXPECT_NEAR( atControlPoint[a][c], atPosition[a][c], 1e-10 );
    EXPECT_NEAR( warp.JacobianDeterminant( cp ), atPosition.Determinant(), 1e-10 );
  }
}

TEST( SplineWarpXformTest, SmallHelpers )
{
  SmartPointer<Vector<double>> none;
  const SplineWarpXform warp( MakePoint( 70, 50, 30 ), MakeDims( 10, 8, 6 ), none );
  const Region<3, int> inside = warp.GetInsideControlPointsRegion();
  EXPECT_EQ( inside.From(), MakeDims( 1, 1, 1 ) );
  EXPECT_EQ( inside.To(), MakeDims( 9, 7, 5 ) );

  const size_t interior = 3 * ( 4 + 10 * ( 3 + 8 * 2 ) ) + 1;
  EXPECT_EQ( warp.GetParamStep( interior, MakePoint( 1, 1, 1 ), 1.0 ), 4.0 );
  EXPECT_EQ( warp.MakeInverse(), nullptr );
}

TEST( SplineWarpXformTest, VolumeOfInfluence )
{
  // Spacing 10 on every axis, dims 10x8x6; control point (4, 0, 5).
  SmartPointer<Vector<double>> none;
  SplineWarpXform warp( MakePoint( 70, 50, 30 ), MakeDims( 10, 8, 6 ), none );
  const size_t idx = 3 * ( 4 + 10 * ( 0 + 8 * 5 ) ) + 2;
  const Region<3, double> everything( MakePoint( -1000, -1000, -1000 ), MakePoint( 1000, 1000, 1000 ) );

  const Region<3, double> full = warp.GetVolumeOfInfluence( idx, everything, false );
  EXPECT_EQ( full.From(), MakePoint( 10, 0, 20 ) );
  EXPECT_EQ( full.To(), MakePoint( 50, 10, 40 ) );

  const Region<3, double> fast = warp.GetVolumeOfInfluence( idx, everything, true );
  EXPECT_EQ( fast.From(), MakePoint( 20, 0, 30 ) );
  EXPECT_EQ( fast.To(), MakePoint( 40, 0, 30 ) );

  // Clipped to the given region, and the fast-mode setting picks the form.
  const Region<3, double> clipped =
    warp.GetVolumeOfInfluence( idx, Region<3, double>( MakePoint( 15, 5, 0 ), MakePoint( 45, 8, 25 ) ), false );
  EXPECT_EQ( clipped.From(), MakePoint( 15, 5, 20 ) );
  EXPECT_EQ( clipped.To(), MakePoint( 45, 8, 25 ) );
  warp.SetFastMode( true );
  EXPECT_EQ( warp.GetVolumeOfInfluence( idx, everything ).To(), fast.To() );
}

TEST( SplineWarpXformTest, CloneIsIndependent )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  SplineWarpXform warp( MakePoint( 60, 50, 40 ), 10.0, &affine );
  Deform( warp );
  warp.SetParameterInactive( 7 );
  warp.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );

  const SmartPointer<SplineWarpXform> clone( warp.CloneVirtual() );
  const Point x = MakePoint( 21, 33, 17 );
  ExpectPointNear( warp.Apply( x ), clone->Apply( x ), 0.0 );
  EXPECT_EQ( clone->GetGlobalScaling(), warp.GetGlobalScaling() );
  EXPECT_FALSE( clone->GetParameterActive( 7 ) );
  EXPECT_EQ( clone->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ), "" );
  EXPECT_NE( clone->GetInitialAffineXform().GetPtr(), warp.GetInitialAffineXform().GetPtr() );

  clone->SetParameter( 0, 1e6 );
  clone->SetParameterActive( 7 );
  EXPECT_NE( warp.GetParameter( 0 ), 1e6 );
  EXPECT_FALSE( warp.GetParameterActive( 7 ) );
}

TEST( SplineWarpXformTest, ConstructionFromGivenParametersSharesThem )
{
  const Dims dims = MakeDims( 5, 4, 4 );
  SmartPointer<Vector<double>> parameters( new Vector<double>( 3 * 5 * 4 * 4 ) );
  {
    // Fill with an undeformed grid of spacing 10 through a second deformation.
    SmartPointer<Vector<double>> none;
    const SplineWarpXform grid( MakePoint( 20, 10, 10 ), dims, none );
    grid.GetParamVector( *parameters );
  }
  const AffineXform affine = MakeAffine( GeneralAffine );
  const SplineWarpXform warp( MakePoint( 20, 10, 10 ), dims, parameters, &affine );

  // The given positions are used as they are (the affine transformation is not applied to them).
  ExpectPointNear( MakePoint( 12, 3, 7 ), warp.Apply( MakePoint( 12, 3, 7 ) ), 1e-12 );
  EXPECT_NEAR( warp.GetGlobalScaling(), affine.GetGlobalScaling(), 1e-12 );

  ( *parameters )[3 * ( 2 + 5 * ( 1 + 4 * 1 ) )] += 6.0;
  EXPECT_GT( warp.Apply( MakePoint( 10, 0, 0 ) )[0], 10.5 );
}

TEST( SplineWarpXformTest, PureDeformationUndoesTheInitialAffineTransformation )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  SplineWarpXform warp( MakePoint( 60, 50, 40 ), 10.0, &affine );
  std::vector<double> pure = warp.GetPureDeformation();
  ASSERT_EQ( warp.ParamVectorDim(), pure.size() );
  for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
    ExpectPointNear( warp.GetOriginalControlPointPositionByOffset( n ), Point( pure.data() + 3 * n ), 1e-9 );

  // A pure scaling is kept with includeScale.
  AffineXform scaling;
  scaling.SetParameter( 6, 2.0 );
  scaling.SetParameter( 7, 0.5 );
  scaling.SetParameter( 8, 1.5 );
  SplineWarpXform scaled( MakePoint( 60, 50, 40 ), 10.0, &scaling );
  pure = scaled.GetPureDeformation( true );
  for ( size_t n = 0; n < scaled.GetNumberOfControlPoints(); ++n )
    ExpectPointNear( scaling.Apply( scaled.GetOriginalControlPointPositionByOffset( n ) ), Point( pure.data() + 3 * n ), 1e-9 );
}

TEST( SplineWarpXformTest, InverseOfAnUndeformedAffineGrid )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  const SplineWarpXform warp( MakePoint( 100, 80, 60 ), 10.0, &affine );
  for ( const Point& x : DomainPoints( warp ) )
  {
    Point u;
    const Point target = affine.Apply( x );
    ASSERT_TRUE( warp.ApplyInverse( target, u, 1e-6 ) );
    EXPECT_LE( ( warp.Apply( u ) - target ).RootSumOfSquares(), 1e-6 );
    ExpectPointNear( x, u, 1e-5 );
  }
}

TEST( SplineWarpXformTest, InverseOfASmoothDeformation )
{
  // Unequal spacings: the Newton step must use the transposed Jacobian.
  for ( const Point& domain : { MakePoint( 100, 100, 100 ), MakePoint( 117, 64, 39 ) } )
  {
    SplineWarpXform warp( domain, 10.0 );
    Deform( warp, 4.0 );
    for ( const double fx : { 0.1, 0.35, 0.5, 0.72, 0.9 } )
      for ( const double fy : { 0.15, 0.5, 0.85 } )
        for ( const double fz : { 0.2, 0.6, 0.95 } )
        {
          const Point x = MakePoint( fx * domain[0], fy * domain[1], fz * domain[2] );
          const Point target = warp.Apply( x );
          Point u;
          ASSERT_TRUE( warp.ApplyInverse( target, u, 1e-6 ) ) << x[0] << " " << x[1] << " " << x[2];
          EXPECT_LE( ( warp.Apply( u ) - target ).RootSumOfSquares(), 1e-6 );
          ExpectPointNear( x, u, 1e-4 );
        }
  }
}

TEST( SplineWarpXformTest, InverseFailures )
{
  SplineWarpXform warp( MakePoint( 100, 80, 60 ), 10.0 );
  Deform( warp );
  Point u;

  // The preimage lies outside the domain: the best point is inside it.
  EXPECT_FALSE( warp.ApplyInverse( MakePoint( -30, 40, 30 ), u, 1e-6 ) );
  EXPECT_TRUE( warp.InDomain( u ) );

  // A negative accuracy is never met, from any start (accuracy 0 may be met
  // exactly, by rounding, from one of the retried starts).
  EXPECT_FALSE( warp.ApplyInverse( warp.Apply( MakePoint( 33.3, 44.4, 22.2 ) ), u, -1.0 ) );

  // Accuracy 0 asks for an exact hit, which rounding may or may not allow
  // (optimised builds often reach it): success exactly when the residual is
  // zero, and the best point is the preimage either way.
  const Point target = warp.Apply( MakePoint( 33.3, 44.4, 22.2 ) ) + MakePoint( 1e-7, 0, 0 );
  const bool exact = warp.ApplyInverse( target, u, 0.0 );
  EXPECT_EQ( exact, ( warp.Apply( u ) - target ).RootSumOfSquares() == 0.0 );
  EXPECT_LT( ( warp.Apply( u ) - target ).RootSumOfSquares(), 1e-9 );

  // A NaN target is not inverted and does not hang.
  EXPECT_FALSE( warp.ApplyInverse( MakePoint( std::numeric_limits<double>::quiet_NaN(), 1, 1 ), u, 1e-6 ) );
}

namespace
{

// The start search written out without shortcuts: every candidate of every
// pass is evaluated.
Point
ReferenceClosestControlPoint( const SplineWarpXform& warp, const Point& v )
{
  Point g;
  for ( int a = 0; a < 3; ++a )
    g[a] = 0.5 * warp.GetDims()[a];
  double step = 0.25 * std::min( g[0], std::min( g[1], g[2] ) );
  double best = 3.4028234663852886e38;
  while ( step > 0.01 )
  {
    int bestAxis = -1;
    double bestDirection = 0;
    for ( int a = 0; a < 3; ++a )
      for ( const double direction : { -1.0, 1.0 } )
      {
        Point q( g );
        q[a] += direction * step;
        if ( q[a] > 0 && q[a] <= warp.GetDims()[a] - 2 )
        {
          const double d = ( warp.Apply( warp.GetOriginalControlPointPosition( q[0], q[1], q[2] ) ) - v ).RootSumOfSquares();
          if ( best > d )
          {
            best = d;
            bestAxis = a;
            bestDirection = direction;
          }
        }
      }
    if ( bestAxis >= 0 )
      g[bestAxis] += bestDirection * step;
    else
      step *= 0.5;
  }
  return warp.GetOriginalControlPointPosition( g[0], g[1], g[2] );
}

} // namespace

TEST( SplineWarpXformTest, ClosestControlPointSearchEvaluatesLikeTheFullSearch )
{
  // Targets whose best first move leads away from a start that would have
  // been better, and ordinary ones; the results must be identical.
  SplineWarpXform warp( MakePoint( 117, 64, 39 ), 10.0 );
  Deform( warp, 8.0 );
  const Point centre =
    warp.GetOriginalControlPointPosition( 0.5 * warp.GetDims()[0], 0.5 * warp.GetDims()[1], 0.5 * warp.GetDims()[2] );
  std::vector<Point> targets = { warp.Apply( centre ), warp.Apply( centre ) + MakePoint( 0.3, -0.2, 0.1 ) };
  for ( const Point& x : DomainPoints( warp ) )
    targets.push_back( warp.Apply( x ) + MakePoint( 0.7, -1.1, 0.4 ) );
  targets.push_back( MakePoint( -50, 300, 20 ) );
  for ( const Point& target : targets )
    EXPECT_EQ( warp.FindClosestControlPoint( target ), ReferenceClosestControlPoint( warp, target ) )
      << target[0] << " " << target[1] << " " << target[2];
}

TEST( SplineWarpXformTest, ClosestControlPointSearch )
{
  // On an undeformed grid the search walks towards the target in steps of a
  // quarter of the half grid, halving down to 0.01 grid units.
  const SplineWarpXform warp( MakePoint( 100, 100, 100 ), 10.0 );
  for ( const Point& target : { MakePoint( 23.4, 71.2, 50.0 ), MakePoint( 0, 0, 0 ), MakePoint( 100, 3, 97 ) } )
    ExpectPointNear( target, warp.FindClosestControlPoint( target ), 0.01 * 10.0 );

  // 4x4x4 control points: the search starts at grid (2, 2, 2), the upper
  // domain corner, with steps of 0.5 grid units.
  SmartPointer<Vector<double>> none;
  const SplineWarpXform small( MakePoint( 10, 10, 10 ), MakeDims( 4, 4, 4 ), none );
  ExpectPointNear( MakePoint( 5, 5, 5 ), small.FindClosestControlPoint( MakePoint( 5, 5, 5 ) ), 0.01 * 10.0 );
}

namespace
{

// Shifts every control point by independent pseudo-random amounts of up to
// `amplitude` mm per coordinate; with amplitudes near the spacing the
// deformation folds in many places. The raw generator output is fixed by the
// standard, so the fixture is the same with every standard library.
void
Shake( SplineWarpXform& warp, const double amplitude )
{
  std::mt19937 random( 3 );
  for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
  {
    Point shifted = warp.GetShiftedControlPointPositionByOffset( n );
    for ( int a = 0; a < 3; ++a )
      shifted[a] += amplitude * ( 2.0 * random() / std::mt19937::max() - 1 );
    warp.SetShiftedControlPointPositionByOffset( shifted, n );
  }
}

// Points spread pseudo-randomly over the interior of the domain.
std::vector<Point>
RandomDomainPoints( const SplineWarpXform& warp, const int count )
{
  std::mt19937 random( 7 );
  std::vector<Point> points( count );
  for ( Point& p : points )
    for ( int a = 0; a < 3; ++a )
      p[a] = warp.GetDomain()[a] * ( 0.001 + 0.998 * random() / std::mt19937::max() );
  return points;
}

// The inverse without the fast start and the retries: Newton from the
// hill-climbing start.
bool
StartSearchInverse( const SplineWarpXform& warp, const Point& target, Point& u, const double accuracy )
{
  return warp.ApplyInverseWithInitial( target, u, warp.FindClosestControlPoint( target ), accuracy );
}

// Frobenius norm of the displacement gradient at x: the Jacobian with the
// initial affine transformation's linear part undone, minus the identity.
double
DisplacementGradientNorm( const SplineWarpXform& warp, const Point& x )
{
  const Matrix3x3<double> jacobian = warp.GetJacobian( x );
  Matrix3x3<double> undo = Matrix3x3<double>::Identity();
  if ( warp.GetInitialAffineXform() )
    for ( int r = 0; r < 3; ++r )
      for ( int c = 0; c < 3; ++c )
        undo[r][c] = warp.GetInitialAffineXform()->GetMatrix().GetInverse()[r][c];
  double sumOfSquares = 0;
  for ( int a = 0; a < 3; ++a )
    for ( int c = 0; c < 3; ++c )
    {
      double g = -( a == c );
      for ( int m = 0; m < 3; ++m )
        g += jacobian[a][m] * undo[m][c];
      sumOfSquares += g * g;
    }
  return std::sqrt( sumOfSquares );
}

} // namespace

TEST( SplineWarpXformTest, DisplacementGradientBound )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  struct Case
  {
    const char* name;
    const AffineXform* initial;
    double smooth, shake;
    double lowest, highest;
  };
  for ( const Case& c : { Case{ "undeformed", nullptr, 0, 0, 0, 1e-12 }, Case{ "affine", &affine, 0, 0, 0, 1e-9 },
                          Case{ "smooth", nullptr, 3, 0, 0.05, 1 }, Case{ "smooth, affine", &affine, 3, 0, 0.05, 1 },
                          Case{ "folding", nullptr, 0, 16, 1, 100 } } )
  {
    SplineWarpXform warp( MakePoint( 117, 64, 39 ), 10.0, c.initial );
    if ( c.smooth )
      Deform( warp, c.smooth );
    if ( c.shake )
      Shake( warp, c.shake );
    const double bound = warp.GetDisplacementGradientBound();
    EXPECT_GE( bound, c.lowest ) << c.name;
    EXPECT_LT( bound, c.highest ) << c.name;
    for ( const Point& x : DomainPoints( warp ) )
      EXPECT_LE( DisplacementGradientNorm( warp, x ), bound + 1e-9 ) << c.name;
  }

  SplineWarpXform broken( MakePoint( 50, 50, 50 ), 10.0 );
  broken.SetParameter( 7, std::numeric_limits<double>::quiet_NaN() );
  EXPECT_EQ( std::numeric_limits<double>::infinity(), broken.GetDisplacementGradientBound() );
}

TEST( SplineWarpXformTest, DisplacementGradientBoundOnAnyNumberOfThreads )
{
  // A grid large enough for the read's threads to share, with a steep step
  // (or a NaN) in its first plane, a middle one or its last one: every
  // number of threads finds the serial bound.
  const auto makeGrid = [] { return SplineWarpXform( MakePoint( 430, 430, 430 ), 10.0 ); };
  const SplineWarpXform flat = makeGrid();
  ASSERT_GE( flat.GetNumberOfControlPoints(), size_t( 1 ) << 16 );
  const double flatBound = flat.GetDisplacementGradientBound();
  const auto dims = flat.GetDims();
  for ( const int plane : { 0, dims[2] / 2, dims[2] - 1 } )
  {
    for ( const double change : { 4.0, std::numeric_limits<double>::quiet_NaN() } )
    {
      SplineWarpXform warp = makeGrid();
      const size_t at = 3 * ( ( static_cast<size_t>( plane ) * dims[1] + 1 ) * dims[0] + 1 );
      warp.SetParameter( at, warp.GetParameter( at ) + change );
      double serial;
      {
        const ReadThreads scope( 1 );
        serial = warp.GetDisplacementGradientBound();
      }
      if ( std::isnan( change ) )
        EXPECT_EQ( std::numeric_limits<double>::infinity(), serial ) << plane;
      else
        EXPECT_GT( serial, flatBound + 0.3 ) << plane;
      for ( const int threads : { 2, 8 } )
      {
        const ReadThreads scope( threads );
        EXPECT_EQ( serial, warp.GetDisplacementGradientBound() ) << plane << ", " << change << ", " << threads;
      }
    }
  }
}

TEST( SplineWarpXformTest, PreparedInverseOfADeformationThatCannotFold )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  for ( const AffineXform* initial : { static_cast<const AffineXform*>( nullptr ), &affine } )
  {
    SplineWarpXform warp( MakePoint( 117, 64, 39 ), 10.0, initial );
    Deform( warp, 4.0 );
    ASSERT_LT( warp.GetDisplacementGradientBound(), 1 );
    const SplineWarpXform::SmartPtr prepared( warp.CloneVirtual() );
    prepared->PrepareInverse();

    const double accuracy = 1e-6;
    for ( const Point& x : RandomDomainPoints( warp, 300 ) )
    {
      const Point target = warp.Apply( x );
      Point expected, u;
      ASSERT_TRUE( StartSearchInverse( warp, target, expected, accuracy ) );
      const long allocations = vexa::test::AllocationCount();
      ASSERT_TRUE( prepared->ApplyInverse( target, u, accuracy ) );
      EXPECT_EQ( vexa::test::AllocationCount() - allocations, 0 );
      EXPECT_LE( ( prepared->Apply( u ) - target ).RootSumOfSquares(), accuracy );
      ExpectPointNear( expected, u, 10 * accuracy );
    }

    // Targets without a preimage in the domain fail from the fast start, then
    // from every other start; in place, each search must still aim at the
    // target rather than at the last search's best point.
    for ( const Point& target : { MakePoint( 500, 30, 20 ), MakePoint( 60, -30, 20 ) } )
    {
      Point u = target;
      EXPECT_FALSE( prepared->ApplyInverse( u, u, accuracy ) );
    }
  }
}

TEST( SplineWarpXformTest, PreparedInverseOfAFoldingDeformationIsTheStartSearch )
{
  // Each change makes a prepared deformation fold; the preparation must not
  // survive it, so every row is inverted exactly as by the start search.
  struct Change
  {
    const char* name;
    void ( *apply )( SplineWarpXform& );
  };
  for ( const Change& change : { Change{ "control points", []( SplineWarpXform& w ) { Shake( w, 16 ); } },
                                 Change{ "parameter vector",
                                         []( SplineWarpXform& w )
                                         {
                                           SplineWarpXform shaken( w.GetDomain(), 10.0 );
                                           Shake( shaken, 16 );
                                           Vector<double> parameters;
                                           w.SetParamVector( shaken.GetParamVector( parameters ) );
                                         } },
                                 Change{ "parameters", []( SplineWarpXform& w )
                                         {
                                           SplineWarpXform shaken( w.GetDomain(), 10.0 );
                                           Shake( shaken, 16 );
                                           for ( size_t p = 0; p < w.ParamVectorDim(); ++p )
                                             w.SetParameter( p, shaken.GetParameter( p ) );
                                         } } } )
  {
    SplineWarpXform warp( MakePoint( 100, 100, 100 ), 10.0 );
    warp.PrepareInverse();
    change.apply( warp );
    ASSERT_GT( warp.GetDisplacementGradientBound(), 1 ) << change.name;

    int inverted = 0;
    for ( const Point& x : RandomDomainPoints( warp, 200 ) )
    {
      const Point target = warp.Apply( x );
      Point expected, u;
      if ( !StartSearchInverse( warp, target, expected, 1e-4 ) )
        continue;
      ++inverted;
      ASSERT_TRUE( warp.ApplyInverse( target, u, 1e-4 ) ) << change.name;
      EXPECT_EQ( expected, u ) << change.name;
    }
    EXPECT_GT( inverted, 150 ) << change.name;
  }
}

TEST( SplineWarpXformTest, InverseRetriesRowsTheStartSearchMisses )
{
  // A deformation that folds in many places; targets whose preimage is well
  // conditioned (Jacobian determinant 0.5 to 1.3 there). The start search
  // ends on the wrong side of a fold for a few of them.
  SplineWarpXform warp( MakePoint( 100, 100, 100 ), 10.0 );
  Shake( warp, 16 );
  warp.PrepareInverse();
  const double accuracy = 1e-4;

  int missed = 0, found = 0;
  for ( const Point& x : RandomDomainPoints( warp, 2000 ) )
  {
    const double determinant = warp.GetJacobianDeterminant( x );
    if ( !( determinant > 0.5 && determinant < 1.3 ) )
      continue;
    const Point target = warp.Apply( x );
    Point expected, u;
    const bool inverted = StartSearchInverse( warp, target, expected, accuracy );
    const bool retried = warp.ApplyInverse( target, u, accuracy );

    // The chain passes one point as target and result.
    Point inPlace = target;
    EXPECT_EQ( retried, warp.ApplyInverse( inPlace, inPlace, accuracy ) );
    if ( retried )
      EXPECT_EQ( u, inPlace );

    if ( inverted )
    {
      // Rows the start search inverts do not change.
      EXPECT_TRUE( retried );
      EXPECT_EQ( expected, u );
      continue;
    }
    ++missed;
    if ( retried )
    {
      ++found;
      EXPECT_LE( ( warp.Apply( u ) - target ).RootSumOfSquares(), accuracy );
    }
  }
  EXPECT_GT( missed, 0 );
  EXPECT_GT( found, 0 );
}

namespace
{

// A volume of the given points and voxel size at offset 0, registered with
// the deformation.
std::unique_ptr<UniformVolume>
RegisteredVolume( SplineWarpXform& warp, const long long nx, const long long ny, const long long nz, const Point& voxel )
{
  const long long values[3] = { nx, ny, nz };
  const FixedVector<3, long long> dims( values );
  std::unique_ptr<UniformVolume> volume( new UniformVolume( dims, voxel[0], voxel[1], voxel[2] ) );
  warp.RegisterVolumePoints( dims, voxel, volume->GetOffset() );
  return volume;
}

// |ln(det / global scaling)|, infinite for a fold.
double
ReferencePenalty( const double determinant, const double globalScaling )
{
  const double ratio = determinant / globalScaling;
  return ratio > 0 ? std::fabs( std::log( ratio ) ) : std::numeric_limits<double>::infinity();
}

// The rigidity constraint from the R of the general QR decomposition.
double
ReferenceRigidity( const Matrix3x3<double>& j )
{
  QRDecomposition<double> qr( j );
  const vexa::Matrix2D<double>& r = qr.GetR();
  const double r01 = r[0][1] / r[0][0], r02 = r[0][2] / r[0][0], r12 = r[1][2] / r[1][1];
  return r01 * r01 + r02 * r02 + r12 * r12;
}

// Calls f( x, y, z ) for every grid point of the region, x fastest.
template<class F>
void
ForEachGridPoint( const Region<3, long long>& region, F f )
{
  for ( long long z = region.From()[2]; z < region.To()[2]; ++z )
    for ( long long y = region.From()[1]; y < region.To()[1]; ++y )
      for ( long long x = region.From()[0]; x < region.To()[0]; ++x )
        f( static_cast<int>( x ), static_cast<int>( y ), static_cast<int>( z ) );
}

// Calls f( control point ) for every inside control point.
template<class F>
void
ForEachInsideControlPoint( const ControlPointAccess& warp, F f )
{
  const Dims dims = warp.GetDims();
  for ( int k = 1; k + 1 < dims[2]; ++k )
    for ( int j = 1; j + 1 < dims[1]; ++j )
      for ( int i = 1; i + 1 < dims[0]; ++i )
        f( warp.ControlPoint( MakeDims( i, j, k ) ) );
}

Region<3, long long>
MakeRegion( const long long x0, const long long y0, const long long z0, const long long x1, const long long y1,
            const long long z1 )
{
  const long long from[3] = { x0, y0, z0 }, to[3] = { x1, y1, z1 };
  return Region<3, long long>( FixedVector<3, long long>( from ), FixedVector<3, long long>( to ) );
}

std::vector<double>
Parameters( const SplineWarpXform& warp )
{
  Vector<double> v;
  warp.GetParamVector( v );
  return std::vector<double>( v.Elements, v.Elements + v.Dim );
}

bool
SameBits( const std::vector<double>& a, const std::vector<double>& b )
{
  return ( a.size() == b.size() ) && !std::memcmp( a.data(), b.data(), a.size() * sizeof( double ) );
}

// Whether any grid point of the registered volume has a determinant <= 0
// (from the point form, not the row form the deformation uses).
bool
AnyFold( const SplineWarpXform& warp, const UniformVolume& volume )
{
  bool fold = false;
  ForEachGridPoint( volume.GetWholeImageRegion(), [&]( const int x, const int y, const int z )
                    { fold = fold || !( warp.GetJacobianDeterminant( x, y, z ) > 0 ); } );
  return fold;
}

} // namespace

TEST( SplineWarpXformTest, RegularisationTermsVanishOnUndeformedAffineGrids )
{
  // Rotation about three axes with equal scales: the Jacobian is a scaled
  // rotation, so rigidity vanishes too.
  const std::vector<double> similarity = { 4, -2, 3, 12, -25, 40, 1.2, 1.2, 1.2, 0, 0, 0, 30, 20, 25 };
  const struct
  {
    const char* name;
    const std::vector<double>* affine;
    bool rigid;
  } cases[] = { { "no affine transformation", nullptr, true },
                { "similarity", &similarity, true },
                { "general affine", &GeneralAffine, false } };

  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    const AffineXform affine =
      MakeAffine( c.affine ? *c.affine : std::vector<double>{ 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
    ControlPointAccess warp( MakePoint( 60, 50, 40 ), 10.0, c.affine ? &affine : nullptr );
    RegisteredVolume( warp, 13, 11, 9, MakePoint( 5, 5, 5 ) );

    EXPECT_NEAR( 0.0, warp.GetJacobianConstraint(), 1e-12 );
    EXPECT_NEAR( 0.0, warp.GetGridEnergy(), 1e-20 );
    EXPECT_NEAR( 0.0, warp.GetGridEnergy( warp.ControlPoint( MakeDims( 3, 2, 2 ) ) ), 1e-20 );
    EXPECT_NEAR( 0.0, warp.GetGridEnergy( MakePoint( 17, 33, 4 ) ), 1e-20 );

    // Everywhere the Jacobian is the affine transformation's linear part.
    Matrix3x3<double> linear;
    for ( int a = 0; a < 3; ++a )
      for ( int b = 0; b < 3; ++b )
        linear[a][b] = affine.GetMatrix()[a][b];
    const double rigidity = SplineWarpXform::GetRigidityConstraint( linear );
    EXPECT_EQ( c.rigid, rigidity < 1e-20 ) << rigidity;
    EXPECT_NEAR( rigidity, warp.GetRigidityConstraint(), 1e-12 );
    ForEachInsideControlPoint(
      warp, [&]( const double* cp )
      { EXPECT_NEAR( rigidity, SplineWarpXform::GetRigidityConstraint( warp.GetJacobianAtControlPoint( cp ) ), 1e-12 ); } );
  }
}

TEST( SplineWarpXformTest, RigidityConstraintOfMatrices )
{
  const double shear[9] = { 1, 0.5, 0, 0, 1, 0, 0, 0, 1 };
  EXPECT_NEAR( 0.25, SplineWarpXform::GetRigidityConstraint( Matrix3x3<double>( shear ) ), 1e-15 );

  // Rotations times diagonal scalings (reflections among them) have
  // orthogonal columns: no shear.
  const double angles[][3] = { { 0, 0, 0 }, { 30, 0, 0 }, { 10, -70, 25 }, { 170, 45, -95 } };
  const double scales[][3] = { { 1, 1, 1 }, { 1.5, 0.7, 2 }, { -1, 1, 1 }, { 0.2, -3, 0.9 } };
  for ( const auto& angle : angles )
    for ( const auto& scale : scales )
    {
      const AffineXform rotation = MakeAffine( { 0, 0, 0, angle[0], angle[1], angle[2], 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
      Matrix3x3<double> j;
      for ( int a = 0; a < 3; ++a )
        for ( int c = 0; c < 3; ++c )
          j[a][c] = rotation.GetMatrix()[a][c] * scale[c];
      EXPECT_NEAR( 0.0, SplineWarpXform::GetRigidityConstraint( j ), 1e-24 ) << angle[0] << " " << scale[0];
    }

  // Any other matrix: the ratios of the general QR decomposition.
  const double general[][9] = { { 1, 0.5, 0, 0, 1, 0, 0, 0, 1 },
                                { 2, -1, 0.3, 0.4, 1.5, -0.2, 0.1, 0.7, 0.9 },
                                { -0.3, 0.2, 1.1, 1.4, 0.1, 0.5, 0.2, -1.2, 0.3 },
                                { 1, 1, 1, 0, 1, 1, 0, 0, 1 } };
  for ( const auto& values : general )
  {
    const Matrix3x3<double> j( values );
    const double expected = ReferenceRigidity( j );
    EXPECT_GT( expected, 0.01 );
    EXPECT_NEAR( expected, SplineWarpXform::GetRigidityConstraint( j ), 1e-12 * expected );
  }
}

TEST( SplineWarpXformTest, BendingEnergyOfQuadraticControlPoints )
{
  // Control points moved by α·i² in x, β·i·j in y and γ·k² in z (grid
  // indices) make the spline's second derivatives by grid coordinates u_xx =
  // 2α (x), u_xy = β (y) and u_zz = 2γ (z) everywhere, all others 0. Unequal
  // spacings (10, 11, 13.5) test the weights of the energy.
  ControlPointAccess warp( MakePoint( 50, 44, 27 ), 10.0, nullptr );
  ASSERT_EQ( MakeDims( 8, 7, 5 ), warp.GetDims() );
  const double alpha = 0.7, beta = -1.3, gamma = 0.4;
  const Dims dims = warp.GetDims();
  for ( int k = 0; k < dims[2]; ++k )
    for ( int j = 0; j < dims[1]; ++j )
      for ( int i = 0; i < dims[0]; ++i )
      {
        Point p = warp.GetShiftedControlPointPosition( i, j, k );
        p[0] += alpha * i * i;
        p[1] += beta * i * j;
        p[2] += gamma * k * k;
        warp.SetShiftedControlPointPosition( p, i, j, k );
      }

  const Point inverseSpacing = MakePoint( 1 / 10.0, 1 / 11.0, 1 / 13.5 );
  const double expected = inverseSpacing[0] * inverseSpacing[0] * 4 * alpha * alpha +
                          2 * inverseSpacing[0] * inverseSpacing[1] * beta * beta +
                          inverseSpacing[2] * inverseSpacing[2] * 4 * gamma * gamma;

  EXPECT_NEAR( expected, warp.GetGridEnergy(), 1e-12 * expected );
  ForEachInsideControlPoint( warp,
                             [&]( const double* cp ) { EXPECT_NEAR( expected, warp.GetGridEnergy( cp ), 1e-12 * expected ); } );
  for ( const Point& x : DomainPoints( warp ) )
    EXPECT_NEAR( expected, warp.GetGridEnergy( x ), 1e-12 * expected );
}

TEST( SplineWarpXformTest, BendingEnergyFormsAgree )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  ControlPointAccess warp( MakePoint( 50, 44, 27 ), 10.0, &affine );
  Deform( warp, 4 );

  // The whole-grid energy is the mean of the control points' energies, and
  // the energy at a control point's undeformed position is its own.
  double sum = 0;
  ForEachInsideControlPoint( warp, [&]( const double* cp ) { sum += warp.GetGridEnergy( cp ); } );
  const Dims dims = warp.GetDims();
  const double mean = sum / ( ( dims[0] - 2 ) * ( dims[1] - 2 ) * ( dims[2] - 2 ) );
  EXPECT_GT( mean, 1e-4 );
  EXPECT_NEAR( mean, warp.GetGridEnergy(), 1e-12 * mean );

  for ( int k = 1; k + 1 < dims[2]; ++k )
    for ( int j = 1; j + 1 < dims[1]; ++j )
      for ( int i = 1; i + 1 < dims[0]; ++i )
      {
        const double atControlPoint = warp.GetGridEnergy( warp.ControlPoint( MakeDims( i, j, k ) ) );
        EXPECT_NEAR( atControlPoint, warp.GetGridEnergy( warp.GetOriginalControlPointPosition( i, j, k ) ), 1e-12 * mean );
      }
}

TEST( SplineWarpXformTest, DerivativesAreDifferencesOfTheirTermsAndRestoreTheParameters )
{
  const AffineXform affine = MakeAffine( GeneralAffine );
  ControlPointAccess warp( MakePoint( 50, 40, 30 ), 10.0, &affine );
  Deform( warp, 4 );
  const std::unique_ptr<UniformVolume> volume = RegisteredVolume( warp, 21, 17, 13, MakePoint( 2.5, 2.5, 2.5 ) );
  const Region<3, long long> whole = volume->GetWholeImageRegion();
  // A region within the volume, and one reaching past it (clipped).
  const Region<3, long long> part = MakeRegion( 3, 2, 1, 15, 12, 9 );
  const Region<3, long long> beyond = MakeRegion( 10, -4, 5, 40, 12, 30 );

  // Weights: 1 + x / 10 inside a grid shorter than the volume along z (the
  // points past it weigh nothing).
  const long long weightDims[3] = { 21, 17, 10 };
  vexa::DataGrid weights( FixedVector<3, long long>( weightDims ), vexa::TypedArray::Create( vexa::TYPE_DOUBLE, 21 * 17 * 10 ) );
  ForEachGridPoint( MakeRegion( 0, 0, 0, 21, 17, 10 ),
                    [&]( const int x, const int y, const int z ) { weights.SetDataAt( 1 + x / 10.0, x, y, z ); } );

  // The inverse: an undeformed grid of the inverse affine transformation.
  const AffineXform::SmartPtr inverseAffine( affine.MakeInverse() );
  const SplineWarpXform inverse( MakePoint( 200, 200, 200 ), 20.0, inverseAffine.GetPtr() );

  const auto jacobianMean = [&]( const Region<3, long long>& region )
  {
    const Region<3, long long> clipped =
      MakeRegion( std::max( region.From()[0], 0LL ), std::max( region.From()[1], 0LL ), std::max( region.From()[2], 0LL ),
                  std::min( region.To()[0], 21LL ), std::min( region.To()[1], 17LL ), std::min( region.To()[2], 13LL ) );
    double sum = 0;
    ForEachGridPoint( clipped, [&]( const int x, const int y, const int z )
                      { sum += ReferencePenalty( warp.GetJacobianDeterminant( x, y, z ), warp.GetGlobalScaling() ); } );
    return sum / clipped.Size();
  };
  const auto rigidityMean = [&]( const Region<3, long long>& region, const bool weighted )
  {
    double sum = 0;
    ForEachGridPoint( region,
                      [&]( const int x, const int y, const int z )
                      {
                        const double weight = !weighted ? 1 : ( z < 10 ) ? 1 + x / 10.0 : 0;
                        sum += weight * ReferenceRigidity( warp.GetJacobian( volume->GetGridLocation( x, y, z ) ) );
                      } );
    return sum / region.Size();
  };
  const auto atControlPoints = [&]( const auto term )
  {
    double sum = 0;
    ForEachInsideControlPoint( warp, [&]( const double* cp ) { sum += term( warp.GetJacobianAtControlPoint( cp ) ); } );
    return sum / warp.GetNumberOfControlPoints();
  };

  using Derivative = std::function<void( size_t, double, double&, double& )>;
  const struct
  {
    const char* name;
    Derivative derivative;
    std::function<double()> term;
  } cases[] = {
    { "bending energy", [&]( size_t p, double h, double& lo, double& up ) { warp.GetGridEnergyDerivative( lo, up, p, h ); },
      [&]() { return warp.GetGridEnergy(); } },
    { "Jacobian constraint, whole volume",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetJacobianConstraintDerivative( lo, up, p, whole, h ); },
      [&]() { return warp.GetJacobianConstraint(); } },
    { "Jacobian constraint, region",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetJacobianConstraintDerivative( lo, up, p, part, h ); },
      [&]() { return jacobianMean( part ); } },
    { "Jacobian constraint, region past the volume",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetJacobianConstraintDerivative( lo, up, p, beyond, h ); },
      [&]() { return jacobianMean( beyond ); } },
    { "Jacobian constraint, control points",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetJacobianConstraintDerivative( lo, up, p, h ); },
      [&]()
      {
        return atControlPoints( [&]( const Matrix3x3<double>& j )
                                { return ReferencePenalty( j.Determinant(), warp.GetGlobalScaling() ); } );
      } },
    { "rigidity, whole volume",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetRigidityConstraintDerivative( lo, up, p, whole, h ); },
      [&]() { return warp.GetRigidityConstraint(); } },
    { "rigidity, region",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetRigidityConstraintDerivative( lo, up, p, part, h ); },
      [&]() { return rigidityMean( part, false ); } },
    { "weighted rigidity, whole volume",
      [&]( size_t p, double h, double& lo, double& up )
      { warp.GetRigidityConstraintDerivative( lo, up, p, whole, h, &weights ); },
      [&]() { return warp.GetRigidityConstraint( &weights ); } },
    { "weighted rigidity, region",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetRigidityConstraintDerivative( lo, up, p, part, h, &weights ); },
      [&]() { return rigidityMean( part, true ); } },
    { "rigidity, control points",
      [&]( size_t p, double h, double& lo, double& up ) { warp.GetRigidityConstraintDerivative( lo, up, p, h ); },
      [&]() { return atControlPoints( []( const Matrix3x3<double>& j ) { return ReferenceRigidity( j ); } ); } },
    { "inverse consistency",
      [&]( size_t p, double h, double& lo, double& up )
      { warp.GetDerivativeInverseConsistencyError( lo, up, &inverse, volume.get(), &part, static_cast<unsigned int>( p ), h ); },
      [&]() { return warp.GetInverseConsistencyError( &inverse, volume.get(), &part ); } },
  };

  // Parameters of an inside control point, of the first and the last control
  // points (whose terms are those of their inside neighbours) and of one at
  // the upper x edge.
  const Dims dims = warp.GetDims();
  const size_t last = 3 * warp.GetNumberOfControlPoints() - 1;
  const size_t parameters[] = { 3 * static_cast<size_t>( 2 + dims[0] * ( 2 + dims[1] * 2 ) ), 1, 0, last,
                                3 * static_cast<size_t>( dims[0] - 1 + dims[0] * ( 3 + dims[1] * 1 ) ) + 2 };
  const double step = 0.25;
  for ( const auto& c : cases )
    for ( const size_t p : parameters )
    {
      SCOPED_TRACE( testing::Message() << c.name << ", parameter " << p );
      const std::vector<double> before = Parameters( warp );
      double lower = -1, upper = -1;
      c.derivative( p, step, lower, upper );
      EXPECT_TRUE( SameBits( before, Parameters( warp ) ) );

      const double value = warp.GetParameter( p );
      const double atValue = c.term();
      warp.SetParameter( p, value + step );
      const double above = c.term();
      warp.SetParameter( p, value - step );
      const double below = c.term();
      warp.SetParameter( p, value );
      ASSERT_TRUE( SameBits( before, Parameters( warp ) ) );

      const double tolerance = 1e-11 * std::fabs( atValue );
      EXPECT_NEAR( above - atValue, upper, tolerance );
      EXPECT_NEAR( below - atValue, lower, tolerance );
      if ( p == parameters[0] )
        EXPECT_GT( std::fabs( upper - lower ), 1e-6 * std::fabs( atValue ) ) << "the term depends on the parameter";
    }
}

TEST( SplineWarpXformTest, JacobianConstraintTasksSplitTheRows )
{
  // 12 control points along z, a volume of 10x10x10 points: 100 rows.
  SplineWarpXform warp( MakePoint( 90, 90, 90 ), 10.0 );
  Deform( warp, 5 );
  const std::unique_ptr<UniformVolume> volume = RegisteredVolume( warp, 10, 10, 10, MakePoint( 10, 10, 10 ) );

  std::vector<double> expectedRowSums( 100, 0.0 );
  double expectedSum = 0;
  ForEachGridPoint( volume->GetWholeImageRegion(),
                    [&]( const int x, const int y, const int z )
                    {
                      const double penalty = ReferencePenalty( warp.GetJacobianDeterminant( x, y, z ), 1.0 );
                      expectedRowSums[y + 10 * z] += penalty;
                      expectedSum += penalty;
                    } );
  ASSERT_GT( expectedSum, 1.0 );

  // However many tasks share the rows (5 tasks of 20 rows, 7 uneven ones, one
  // per row, more tasks than rows), each row is written by exactly one task,
  // with its sum.
  const double unwritten = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> scratch( 2 * 10 );
  for ( const size_t tasks : { 1, 5, 7, 100, 128 } )
  {
    std::vector<int> writes( 100, 0 );
    for ( size_t task = 0; task < tasks; ++task )
    {
      std::vector<double> rowSums( 100, unwritten );
      SplineWarpXform::JacobianConstraintThreadInfo info;
      info.m_ThisObject = &warp;
      info.m_RowSums = rowSums.data();
      info.m_Scratch = scratch.data();
      SplineWarpXform::GetJacobianConstraintThread( &info, task, tasks, task % 2, 2 );
      for ( size_t row = 0; row < 100; ++row )
      {
        if ( std::isnan( rowSums[row] ) )
          continue;
        ++writes[row];
        EXPECT_NEAR( expectedRowSums[row], rowSums[row], 1e-12 * expectedRowSums[row] )
          << tasks << " tasks, task " << task << ", row " << row;
      }
    }
    EXPECT_EQ( std::vector<int>( 100, 1 ), writes ) << tasks << " tasks";
  }

  // The result is the mean, the same bits on any number of threads.
  ThreadPoolThreads onePool( 1 ), twoPool( 2 ), eightPool( 8 );
  const double onOne = warp.GetJacobianConstraint( onePool );
  EXPECT_NEAR( expectedSum / 1000, onOne, 1e-12 * onOne );
  EXPECT_EQ( onOne, warp.GetJacobianConstraint( twoPool ) );
  EXPECT_EQ( onOne, warp.GetJacobianConstraint( eightPool ) );
  EXPECT_EQ( onOne, warp.GetJacobianConstraint() );

  // Fewer rows than tasks: the last task takes them all.
  const std::unique_ptr<UniformVolume> small = RegisteredVolume( warp, 7, 2, 1, MakePoint( 10, 10, 10 ) );
  double smallSum = 0;
  ForEachGridPoint( small->GetWholeImageRegion(), [&]( const int x, const int y, const int z )
                    { smallSum += ReferencePenalty( warp.GetJacobianDeterminant( x, y, z ), 1.0 ); } );
  EXPECT_NEAR( smallSum / 14, warp.GetJacobianConstraint( eightPool ), 1e-12 * smallSum );
}

TEST( SplineWarpXformTest, JacobianConstraintPenalisesFoldsWithoutEnd )
{
  SplineWarpXform warp( MakePoint( 60, 60, 60 ), 10.0 );
  const std::unique_ptr<UniformVolume> volume = RegisteredVolume( warp, 13, 13, 13, MakePoint( 5, 5, 5 ) );
  Point p = warp.GetShiftedControlPointPosition( 4, 4, 4 );
  p[0] += 50;
  warp.SetShiftedControlPointPosition( p, 4, 4, 4 );
  ASSERT_TRUE( AnyFold( warp, *volume ) );
  EXPECT_EQ( std::numeric_limits<double>::infinity(), warp.GetJacobianConstraint() );
}

TEST( SplineWarpXformTest, JacobianConstraintWithoutControlPointsIsThePoolsZeroTaskError )
{
  const SplineWarpXform warp;
  try
  {
    warp.GetJacobianConstraint();
    FAIL() << "no exception";
  }
  catch ( const ThreadPoolThreads::PoolException& e )
  {
    EXPECT_STREQ( "ERROR: trying to run zero tasks on thread pool. Did you forget to resize the parameter vector?", e.what() );
  }
}

TEST( SplineWarpXformTest, RelaxToUnfold )
{
  const std::vector<double> identity = { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 };
  const std::vector<double> reflection = { 0, 0, 0, 0, 0, 0, -1, 1, 1, 0, 0, 0, 50, 50, 50 };
  const std::vector<double> flattening = { 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 };
  // Folds near control point (3, 3, 3) of 13 per axis: the last control
  // points are out of reach of every pass.
  const auto push = []( SplineWarpXform& warp )
  {
    Point p = warp.GetShiftedControlPointPosition( 3, 3, 3 );
    p[0] += 50;
    p[1] -= 8;
    warp.SetShiftedControlPointPosition( p, 3, 3, 3 );
  };
  enum Outcome
  {
    Untouched,       // nothing folds: true, parameters as they were
    UnfoldsLocally,  // true, the far control points as they were
    Unfolds,         // true
    KeepsReflection, // false, parameters as they were to rounding
    Fails,           // false
    CannotStart      // false, parameters as they were
  };
  const struct
  {
    const char* name;
    const std::vector<double>& affine;
    std::function<void( SplineWarpXform& )> deform;
    Outcome outcome;
  } cases[] = {
    { "smooth deformation", GeneralAffine, []( SplineWarpXform& warp ) { Deform( warp, 3 ); }, Untouched },
    { "pushed control point", identity, push, UnfoldsLocally },
    { "pushed control point, general affine", GeneralAffine, push, UnfoldsLocally },
    { "shaken grid", identity, []( SplineWarpXform& warp ) { Shake( warp, 15 ); }, Unfolds },
    { "reflection", reflection, []( SplineWarpXform& ) {}, KeepsReflection },
    { "deformed reflection", reflection, push, Fails },
    { "singular affine transformation", flattening, push, CannotStart },
  };

  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    const AffineXform affine = MakeAffine( c.affine );
    SplineWarpXform warp( MakePoint( 100, 100, 100 ), 10.0, &affine );
    const std::unique_ptr<UniformVolume> volume = RegisteredVolume( warp, 26, 26, 26, MakePoint( 4, 4, 4 ) );
    c.deform( warp );
    ASSERT_EQ( c.outcome != Untouched, AnyFold( warp, *volume ) );
    const std::vector<double> before = Parameters( warp );

    const bool unfolded = warp.RelaxToUnfold();
    const std::vector<double> after = Parameters( warp );
    EXPECT_EQ( unfolded, !AnyFold( warp, *volume ) );
    switch ( c.outcome )
    {
      case Untouched:
        EXPECT_TRUE( unfolded );
        EXPECT_TRUE( SameBits( before, after ) );
        break;
      case UnfoldsLocally:
        EXPECT_TRUE( unfolded );
        for ( size_t idx = before.size() - 30; idx < before.size(); ++idx )
          EXPECT_EQ( before[idx], after[idx] ) << idx;
        break;
      case Unfolds:
        EXPECT_TRUE( unfolded );
        break;
      case KeepsReflection:
        EXPECT_FALSE( unfolded );
        for ( size_t idx = 0; idx < before.size(); ++idx )
          EXPECT_NEAR( before[idx], after[idx], 1e-9 ) << idx;
        break;
      case Fails:
        EXPECT_FALSE( unfolded );
        break;
      case CannotStart:
        EXPECT_FALSE( unfolded );
        EXPECT_TRUE( SameBits( before, after ) );
        break;
    }
  }
}

namespace
{

// The mean inverse consistency error over the sample lattice: every third
// grid point per axis (half a spacing of 10 mm in voxels of 2.5 mm, plus
// one) at the multiples of 3 inside the region, or its first index where
// there is none. `sampled` receives the number of samples, `counted` the
// number of points in the mean.
double
ReferenceSampledError( const SplineWarpXform& warp, const SplineWarpXform& inverse, const UniformVolume& volume,
                       const Region<3, long long>& region, size_t& sampled, size_t& counted )
{
  long long first[3];
  for ( int a = 0; a < 3; ++a )
  {
    first[a] = ( region.From()[a] + 2 ) / 3 * 3;
    if ( first[a] >= region.To()[a] )
      first[a] = region.From()[a];
  }
  double sum = 0;
  sampled = counted = 0;
  for ( long long z = first[2]; z < region.To()[2]; z += 3 )
    for ( long long y = first[1]; y < region.To()[1]; y += 3 )
      for ( long long x = first[0]; x < region.To()[0]; x += 3 )
      {
        ++sampled;
        const Point location = volume.GetGridLocation( x, y, z );
        const Point mapped = warp.Apply( location );
        if ( inverse.InDomain( mapped ) )
        {
          sum += ( inverse.Apply( mapped ) - location ).RootSumOfSquares();
          ++counted;
        }
      }
  return counted ? sum / counted : 0;
}

} // namespace

TEST( SplineWarpXformTest, SampledInverseConsistencyError )
{
  const AffineXform affine = MakeAffine( { 60, 60, 60, 8, -6, 10, 1.1, 1.1, 1.1, 0, 0, 0, 40, 35, 30 } );
  SplineWarpXform warp( MakePoint( 80, 70, 60 ), 10.0, &affine );
  const std::unique_ptr<UniformVolume> volume = RegisteredVolume( warp, 33, 29, 25, MakePoint( 2.5, 2.5, 2.5 ) );
  const AffineXform::SmartPtr inverseAffine( affine.MakeInverse() );
  const SplineWarpXform inverse( MakePoint( 200, 200, 200 ), 20.0, inverseAffine.GetPtr() );

  // Against its exact inverse.
  EXPECT_NEAR( 0.0, warp.GetInverseConsistencyError( &inverse, volume.get() ), 1e-10 );

  // Deformed, against inverses whose domain holds all or some of the images,
  // and moved far from the domain of the inverse.
  Deform( warp, 4 );
  const SplineWarpXform partialInverse( MakePoint( 100, 100, 100 ), 20.0, inverseAffine.GetPtr() );
  const AffineXform far = MakeAffine( { 1000, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
  SplineWarpXform farWarp( MakePoint( 80, 70, 60 ), 10.0, &far );
  RegisteredVolume( farWarp, 33, 29, 25, MakePoint( 2.5, 2.5, 2.5 ) );
  // A volume of other dimensions is evaluated point by point.
  const long long otherDims[3] = { 30, 20, 25 };
  const UniformVolume other( FixedVector<3, long long>( otherDims ), 2.5, 2.5, 2.5 );

  const Region<3, long long> whole = volume->GetWholeImageRegion();
  const Region<3, long long> part = MakeRegion( 4, 5, 2, 20, 17, 11 );
  const Region<3, long long> narrow = MakeRegion( 4, 4, 4, 5, 8, 5 );
  enum Images
  {
    All,
    Some,
    None
  };
  const struct
  {
    const char* name;
    const SplineWarpXform& forward;
    const SplineWarpXform& inverse;
    const UniformVolume& volume;
    const Region<3, long long>* region;
    const Region<3, long long>& reference;
    Images inDomain;
  } cases[] = {
    { "whole volume", warp, inverse, *volume, nullptr, whole, All },
    { "region", warp, inverse, *volume, &part, part, All },
    { "region narrower than the stride", warp, inverse, *volume, &narrow, narrow, All },
    { "some images in the domain", warp, partialInverse, *volume, nullptr, whole, Some },
    { "no image in the domain", farWarp, inverse, *volume, nullptr, whole, None },
    { "unregistered volume", warp, inverse, other, &part, part, All },
  };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    size_t samples, counted;
    const double expected = ReferenceSampledError( c.forward, c.inverse, c.volume, c.reference, samples, counted );
    const double error = c.forward.GetInverseConsistencyError( &c.inverse, &c.volume, c.region );
    if ( c.region == &narrow )
      EXPECT_EQ( 1u, samples ) << "(4, 6, 4)";
    switch ( c.inDomain )
    {
      case All:
        EXPECT_EQ( samples, counted );
        break;
      case Some:
        EXPECT_GT( counted, 0u );
        EXPECT_LT( counted, samples );
        break;
      case None:
        EXPECT_EQ( 0u, counted );
        EXPECT_EQ( 0.0, error );
        continue;
    }
    EXPECT_GT( expected, 0.1 );
    EXPECT_NEAR( expected, error, 1e-10 * expected );
  }
}

TEST( SplineWarpXformTest, RegularisationAllocatesPerCallNotPerPoint )
{
  // Each call allocates as often on a large grid and volume as on a small
  // one; the control-point forms allocate nothing.
  ThreadPoolThreads pool( 2 );
  std::vector<long> counts[2];
  const Point domains[2] = { MakePoint( 40, 40, 40 ), MakePoint( 90, 80, 70 ) };
  for ( int size = 0; size < 2; ++size )
  {
    ControlPointAccess warp( domains[size], 10.0 );
    Deform( warp, 2 );
    const std::unique_ptr<UniformVolume> volume =
      RegisteredVolume( warp, 5 + 5 * size, 7 + 4 * size, 6 + 6 * size, MakePoint( 5, 5, 5 ) );
    const SplineWarpXform inverse( MakePoint( 100, 100, 100 ), 10.0 );
    const Region<3, long long> region = MakeRegion( 1, 1, 1, 4 + 3 * size, 5, 5 );
    warp.GetJacobianConstraint( pool ); // starts the workers

    const double* cp = warp.ControlPoint( MakeDims( 2, 2, 2 ) );
    double lower, upper;
    const std::function<void()> calls[] = {
      [&]() { warp.GetJacobianConstraint( pool ); },
      [&]() { warp.GetRigidityConstraint(); },
      [&]() { warp.GetGridEnergy(); },
      [&]() { warp.GetInverseConsistencyError( &inverse, volume.get() ); },
      [&]() { warp.GetJacobianConstraintDerivative( lower, upper, 40, region, 0.1 ); },
      [&]() { warp.GetRigidityConstraintDerivative( lower, upper, 40, region, 0.1 ); },
      [&]() { warp.RelaxToUnfold(); },
    };
    for ( const auto& call : calls )
    {
      const long before = vexa::test::AllocationCount();
      call();
      counts[size].push_back( vexa::test::AllocationCount() - before );
    }

    const long before = vexa::test::AllocationCount();
    warp.GetGridEnergy( cp );
    warp.GetGridEnergy( MakePoint( 12, 13, 14 ) );
    warp.GetGridEnergyDerivative( lower, upper, 40, 0.1 );
    warp.GetJacobianConstraintDerivative( lower, upper, 40, 0.1 );
    warp.GetRigidityConstraintDerivative( lower, upper, 40, 0.1 );
    EXPECT_EQ( 0, vexa::test::AllocationCount() - before );
  }
  EXPECT_EQ( counts[0], counts[1] );
}

TEST( SplineWarpXformTest, RegularisationWithoutARegisteredVolume )
{
  // Refine drops the registered volume: no grid points are left.
  SplineWarpXform warp( MakePoint( 40, 40, 40 ), 10.0 );
  Shake( warp, 9 );
  RegisteredVolume( warp, 9, 9, 9, MakePoint( 5, 5, 5 ) );
  ASSERT_GT( warp.GetJacobianConstraint(), 0 );
  warp.Refine();

  EXPECT_TRUE( std::isnan( warp.GetJacobianConstraint() ) );
  EXPECT_TRUE( std::isnan( warp.GetRigidityConstraint() ) );
  double lower = -1, upper = -1;
  warp.GetJacobianConstraintDerivative( lower, upper, 40, MakeRegion( 0, 0, 0, 9, 9, 9 ), 0.1 );
  EXPECT_EQ( 0.0, lower );
  EXPECT_EQ( 0.0, upper );
  const std::vector<double> before = Parameters( warp );
  EXPECT_TRUE( warp.RelaxToUnfold() );
  EXPECT_TRUE( SameBits( before, Parameters( warp ) ) );
}
