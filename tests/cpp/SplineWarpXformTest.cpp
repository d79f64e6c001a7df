#include "base/SplineWarpXform.h"

#include "base/AffineXform.h"

#include "support/AllocationCounter.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

using vexa::AffineXform;
using vexa::FixedVector;
using vexa::Matrix3x3;
using vexa::Region;
using vexa::SmartPointer;
using vexa::SplineWarpXform;
using vexa::Vector;

using vexa::test::ExpectPointNear;
using vexa::test::MakeAffine;
using vexa::test::MakeDims;
using vexa::test::MakePoint;
using vexa::test::NumericJacobian;

typedef vexa::test::Point3 Point;
typedef vexa::test::Dims3 Dims;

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
  double* pure = warp.GetPureDeformation();
  for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
    ExpectPointNear( warp.GetOriginalControlPointPositionByOffset( n ), Point( pure + 3 * n ), 1e-9 );
  free( pure );

  // A pure scaling is kept with includeScale.
  AffineXform scaling;
  scaling.SetParameter( 6, 2.0 );
  scaling.SetParameter( 7, 0.5 );
  scaling.SetParameter( 8, 1.5 );
  SplineWarpXform scaled( MakePoint( 60, 50, 40 ), 10.0, &scaling );
  pure = scaled.GetPureDeformation( true );
  for ( size_t n = 0; n < scaled.GetNumberOfControlPoints(); ++n )
    ExpectPointNear( scaling.Apply( scaled.GetOriginalControlPointPositionByOffset( n ) ), Point( pure + 3 * n ), 1e-9 );
  free( pure );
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
