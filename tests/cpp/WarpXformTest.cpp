#include "base/WarpXform.h"

#include "base/AffineXform.h"
#include "base/SplineWarpXform.h"
#include "image/LandmarkPairList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vexa::AffineXform;
using vexa::FixedVector;
using vexa::LandmarkPair;
using vexa::LandmarkPairList;
using vexa::SmartPointer;
using vexa::SplineWarpXform;
using vexa::Vector;
using vexa::WarpXform;

typedef FixedVector<3, double> Point;
typedef FixedVector<3, int> Dims;

namespace
{

Point
P( const double x, const double y, const double z )
{
  Point p;
  p[0] = x;
  p[1] = y;
  p[2] = z;
  return p;
}

Dims
D( const int x, const int y, const int z )
{
  Dims d;
  d[0] = x;
  d[1] = y;
  d[2] = z;
  return d;
}

// The grid-level state that only subclasses see.
class GridProbe : public SplineWarpXform
{
public:
  using SplineWarpXform::SplineWarpXform;

  int NextI() const { return this->m_NextI; }
  int NextJ() const { return this->m_NextJ; }
  int NextK() const { return this->m_NextK; }
  int NextIJK() const { return this->m_NextIJK; }
};

// A 10x8x6 grid of spacing 10: domain (70, 50, 30).
GridProbe
MakeGrid( const AffineXform* initial = nullptr )
{
  SmartPointer<Vector<double>> none;
  return GridProbe( P( 70, 50, 30 ), D( 10, 8, 6 ), none, initial );
}

AffineXform
MakeAffine( const double tx, const double angle, const double scale )
{
  AffineXform affine;
  affine.SetParameter( 0, tx );
  affine.SetParameter( 4, angle );
  affine.SetParameter( 7, scale );
  affine.SetParameter( 12, 20 );
  return affine;
}

void
ExpectNearPoint( const Point& actual, const Point& expected, const double tolerance )
{
  for ( int i = 0; i < 3; ++i )
    EXPECT_NEAR( actual[i], expected[i], tolerance ) << "coordinate " << i;
}

void
Bump( WarpXform& warp )
{
  for ( size_t n = 0; n < warp.GetNumberOfControlPoints(); ++n )
    {
    Point q = warp.GetShiftedControlPointPositionByOffset( n );
    q[0] += 2 * std::sin( 0.1 * q[1] );
    q[2] -= 1.5 * std::cos( 0.07 * q[0] );
    warp.SetShiftedControlPointPositionByOffset( q, n );
    }
}

} // namespace

TEST( WarpXformTest, ValidGrids )
{
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    Point domain;
    Dims dims;
    bool valid;
  };
  const Case cases[] = {
    { P( 10, 10, 10 ), D( 4, 4, 4 ), true },   { P( 10, 10, 10 ), D( 3, 4, 4 ), false },
    { P( 10, 10, 10 ), D( 4, 4, 0 ), false },  { P( 10, 10, 10 ), D( 4, -5, 4 ), false },
    { P( 0, 10, 10 ), D( 4, 4, 4 ), false },   { P( 10, -1, 10 ), D( 4, 4, 4 ), false },
    { P( 10, 10, inf ), D( 4, 4, 4 ), false }, { P( nan, 10, 10 ), D( 4, 4, 4 ), false },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( WarpXform::IsValidGrid( c.domain, c.dims ), c.valid ) << c.domain[0] << " " << c.dims[0];
}

TEST( WarpXformTest, DomainTestAndProjection )
{
  const SplineWarpXform warp( P( 100, 80, 60 ), 10.0 );
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    Point v;
    bool inside;
  };
  const Case cases[] = {
    { P( 0, 0, 0 ), true },           { P( 100, 80, 60 ), true },      { P( 50, 0, 60 ), true },
    { P( -0.001, 10, 10 ), false },   { P( 10, 80.001, 10 ), false },  { P( 10, 10, nan ), false },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( warp.InDomain( c.v ), c.inside ) << c.v[0] << " " << c.v[1] << " " << c.v[2];

  Point v = P( -5, 200, nan );
  warp.ProjectToDomain( v );
  EXPECT_EQ( v, P( 0, 80, 0 ) );
  v = P( -0.0, 12.5, 60 );
  warp.ProjectToDomain( v );
  EXPECT_EQ( v, P( 0, 12.5, 60 ) );
  EXPECT_FALSE( std::signbit( v[0] ) );
}

TEST( WarpXformTest, ControlPointAddressing )
{
  GridProbe warp = MakeGrid();
  EXPECT_EQ( warp.NextI(), 3 );
  EXPECT_EQ( warp.NextJ(), 30 );
  EXPECT_EQ( warp.NextK(), 240 );
  EXPECT_EQ( warp.NextIJK(), 273 );
  EXPECT_EQ( warp.GetNumberOfControlPoints(), 480u );
  EXPECT_EQ( warp.GetAllControlPointsRegion().To(), D( 10, 8, 6 ) );

  for ( int c = 0; c < 3; ++c )
    warp.SetParameter( 783 + c, 100.0 + c );
  EXPECT_EQ( warp.GetShiftedControlPointPosition( 1, 2, 3 ), P( 100, 101, 102 ) );

  warp.SetShiftedControlPointPosition( P( 7, 8, 9 ), 9, 7, 5 );
  EXPECT_EQ( warp.GetParameter( 3 * 479 ), 7.0 );
  EXPECT_EQ( warp.GetShiftedControlPointPositionByOffset( 479 ), P( 7, 8, 9 ) );

  for ( const Dims& g : { D( 0, 0, 0 ), D( 3, 5, 2 ), D( 9, 7, 5 ) } )
    {
    const size_t n = g[0] + 10 * ( g[1] + 8 * g[2] );
    EXPECT_EQ( warp.GetOriginalControlPointPositionByOffset( n ), warp.GetOriginalControlPointPosition( g[0], g[1], g[2] ) );
    }
  EXPECT_EQ( warp.GetOriginalControlPointPosition( 1.5, 0, 2 ), P( 5, -10, 10 ) );
}

TEST( WarpXformTest, ParameterStepsAtTheEdge )
{
  GridProbe warp = MakeGrid();
  warp.SetIgnoreEdge( 1 );
  struct Case
  {
    Dims g;
    double step;
  };
  const Case cases[] = {
    { D( 0, 3, 3 ), 0 }, { D( 9, 3, 3 ), 0 }, { D( 4, 0, 3 ), 0 }, { D( 4, 7, 3 ), 0 },
    { D( 4, 3, 0 ), 0 }, { D( 4, 3, 5 ), 0 }, { D( 1, 1, 1 ), 2.5 }, { D( 8, 6, 4 ), 2.5 },
  };
  for ( const Case& c : cases )
    for ( int coordinate = 0; coordinate < 3; ++coordinate )
      {
      const size_t idx = 3 * ( c.g[0] + 10 * ( c.g[1] + 8 * c.g[2] ) ) + coordinate;
      EXPECT_EQ( warp.WarpXform::GetParamStep( idx, P( 1, 1, 1 ), 2.5 ), c.step ) << c.g[0] << c.g[1] << c.g[2];
      }
}

TEST( WarpXformTest, ActivityFlags )
{
  GridProbe warp = MakeGrid();
  EXPECT_TRUE( warp.GetParameterActive( 4 ) );
  EXPECT_FALSE( warp.GetActiveFlags() );

  // Naming axes on a deformation without flags activates exactly those.
  warp.SetParametersActive( "xZ" );
  for ( size_t idx = 0; idx < 9; ++idx )
    EXPECT_EQ( warp.GetParameterActive( idx ), idx % 3 != 1 ) << idx;
  EXPECT_EQ( warp.GetParamStep( 3 * 100 + 1, P( 1, 1, 1 ), 1 ), 0.0 );

  warp.SetParametersActive( 0, false );
  EXPECT_FALSE( warp.GetParameterActive( 3 ) );
  EXPECT_TRUE( warp.GetParameterActive( 5 ) );
  warp.SetParameterActive( 3 );
  warp.SetParameterInactive( size_t( 5 ) );
  EXPECT_TRUE( warp.GetParameterActive( 3 ) );
  EXPECT_FALSE( warp.GetParameterActive( 5 ) );

  warp.SetParametersActive();
  EXPECT_TRUE( warp.GetParameterActive( 5 ) );
  warp.SetParameterInactive( size_t( 5 ) );
  warp.DeleteParameterActiveFlags();
  EXPECT_TRUE( warp.GetParameterActive( 5 ) );

  // A null axis string names nothing: new flags stay all inactive.
  warp.SetParametersActive( static_cast<const char*>( nullptr ) );
  EXPECT_FALSE( warp.GetParameterActive( 0 ) );

  // Flags made by other operations start all active.
  warp.DeleteParameterActiveFlags();
  warp.SetParameterInactive( size_t( 1 ) );
  EXPECT_TRUE( warp.GetParameterActive( 0 ) );
  EXPECT_FALSE( warp.GetParameterActive( 1 ) );
}

TEST( WarpXformTest, DerivativeOfTheLandmarkError )
{
  GridProbe warp = MakeGrid();
  Bump( warp );
  double lower = -1, upper = -1;
  const double before = warp.GetParameter( 600 );
  warp.GetDerivativeLandmarksMSD( lower, upper, LandmarkPairList(), 600, 1.0 );
  EXPECT_EQ( lower, 0.0 );
  EXPECT_EQ( upper, 0.0 );
  EXPECT_EQ( warp.GetParameter( 600 ), before );

  LandmarkPairList list;
  list.push_back( LandmarkPair( "a", P( 30, 20, 10 ), P( 31, 20, 10 ) ) );
  list.push_back( LandmarkPair( "b", P( 35, 25, 12 ), P( 36, 25, 12 ) ) );
  // Control point (4, 3, 2) influences both landmarks; move its x coordinate.
  const unsigned int idx = 3 * ( 4 + 10 * ( 3 + 8 * 2 ) );
  const double value = warp.GetParameter( idx );
  warp.GetDerivativeLandmarksMSD( lower, upper, list, idx, 0.5 );
  EXPECT_EQ( warp.GetParameter( idx ), value );

  warp.SetParameter( idx, value + 0.5 );
  EXPECT_DOUBLE_EQ( upper, warp.GetLandmarksMSD( list ) );
  warp.SetParameter( idx, value - 0.5 );
  EXPECT_DOUBLE_EQ( lower, warp.GetLandmarksMSD( list ) );
  EXPECT_NE( lower, upper );
}

TEST( WarpXformTest, ConcatAffineAppendsToTheInitialTransformation )
{
  const AffineXform initial = MakeAffine( 3, 10, 1.1 );
  const AffineXform next = MakeAffine( -7, -25, 0.8 );

  GridProbe warp = MakeGrid( &initial );
  Bump( warp );
  const SmartPointer<SplineWarpXform> before( warp.CloneVirtual() );

  // Share the initial transformation, as a chain does: the sharer keeps the old one.
  const AffineXform::SmartPtr shared = warp.GetInitialAffineXform();
  const Point probe = P( 10, 20, 30 );
  const Point sharedBefore = shared->Apply( probe );

  warp.ConcatAffine( &next );

  for ( const Point& x : { P( 0, 0, 0 ), P( 33, 12, 27 ), P( 70, 50, 30 ) } )
    ExpectNearPoint( warp.Apply( x ), next.Apply( before->Apply( x ) ), 1e-9 );
  ExpectNearPoint( warp.GetInitialAffineXform()->Apply( probe ), next.Apply( initial.Apply( probe ) ), 1e-9 );
  EXPECT_EQ( shared->Apply( probe ), sharedBefore );
  EXPECT_NEAR( warp.GetGlobalScaling(), initial.GetGlobalScaling() * next.GetGlobalScaling(), 1e-12 );

  // Without an initial transformation the deformation started from the identity.
  GridProbe plain = MakeGrid();
  plain.ConcatAffine( &next );
  ExpectNearPoint( plain.GetInitialAffineXform()->Apply( probe ), next.Apply( probe ), 1e-9 );
  ExpectNearPoint( plain.Apply( probe ), next.Apply( probe ), 1e-9 );
}

TEST( WarpXformTest, ReplaceInitialAffineKeepsTheDeformationRelativeToIt )
{
  // O and N do not commute, so the composition order shows.
  const AffineXform oldInitial = MakeAffine( 3, 10, 1.1 );
  AffineXform newInitial = MakeAffine( -7, -25, 0.8 );
  newInitial.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "kept.nii" );

  // An undeformed grid made from O maps like N afterwards.
  GridProbe undeformed = MakeGrid( &oldInitial );
  undeformed.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );
  undeformed.ReplaceInitialAffine( &newInitial );
  for ( const Point& x : { P( 0, 0, 0 ), P( 33, 12, 27 ), P( 70, 50, 30 ) } )
    ExpectNearPoint( undeformed.Apply( x ), newInitial.Apply( x ), 1e-9 );
  EXPECT_NEAR( undeformed.GetGlobalScaling(), newInitial.GetGlobalScaling(), 1e-12 );
  EXPECT_EQ( undeformed.GetInitialAffineXform()->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ), "fixed.nii" );
  EXPECT_EQ( undeformed.GetInitialAffineXform()->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ), "kept.nii" );

  // A deformed grid: every mapped point goes through O⁻¹, then N.
  GridProbe warp = MakeGrid( &oldInitial );
  Bump( warp );
  const SmartPointer<SplineWarpXform> before( warp.CloneVirtual() );
  warp.ReplaceInitialAffine( &newInitial );
  const AffineXform::SmartPtr oldInverse( oldInitial.MakeInverse() );
  for ( const Point& x : { P( 5, 5, 5 ), P( 33, 12, 27 ) } )
    ExpectNearPoint( warp.Apply( x ), newInitial.Apply( oldInverse->Apply( before->Apply( x ) ) ), 1e-9 );

  // Null means the identity.
  warp.ReplaceInitialAffine( nullptr );
  EXPECT_EQ( warp.GetInitialAffineXform()->GetGlobalScaling(), 1.0 );
  ExpectNearPoint( warp.Apply( P( 5, 5, 5 ) ), oldInverse->Apply( before->Apply( P( 5, 5, 5 ) ) ), 1e-9 );
}
