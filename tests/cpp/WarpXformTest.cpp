/*
 * Exercises the grid logic that WarpXform gives SplineWarpXform: which grids are valid, the domain
 * test and projection, and how control points map to parameter indices. It also covers edge steps,
 * activity flags, the landmark derivative, changes to the initial affine transformation, and the
 * inverse consistency error with its derivative. GridProbe exposes the protected index strides,
 * and MakeGrid builds the shared 10x8x6 test grid. EveryPointConsistency sends the consistency
 * error to the WarpXform version. Bump moves every control point by a fixed smooth amount, so a
 * deformed grid is the same in each test.
 */
#include "base/WarpXform.h"

#include "base/AffineXform.h"
#include "base/SplineWarpXform.h"
#include "image/LandmarkPairList.h"
#include "image/UniformVolume.h"

#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using vexa::AffineXform;
using vexa::LandmarkPair;
using vexa::LandmarkPairList;
using vexa::Region;
using vexa::SmartPointer;
using vexa::SplineWarpXform;
using vexa::UniformVolume;
using vexa::Vector;
using vexa::WarpXform;

using vexa::test::ExpectPointNear;
using vexa::test::MakeAffine;
using vexa::test::MakeDims;
using vexa::test::MakePoint;

using Point = vexa::test::Point3;
using Dims = vexa::test::Dims3;

namespace
{

// The grid-level state that only subclasses see.
class GridProbe : public SplineWarpXform
{
public:
  using SplineWarpXform::SplineWarpXform;

  // These are parameter-index strides for three parameters per control point. On the 10x8x6 grid,
  // NextI is 3, NextJ is 3*10 = 30, NextK is 30*8 = 240, and NextIJK is their sum, 273.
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
  // An empty parameter pointer gives the undeformed grid. With spacing 10, control point index i
  // sits at (i-1)*10, so 10 points span the 70 mm domain as 7 intervals plus one point before the
  // start and two after the end.
  return GridProbe( MakePoint( 70, 50, 30 ), MakeDims( 10, 8, 6 ), none, initial );
}

// The deformation with the inverse consistency error of the WarpXform
// level: every grid point of the region.
class EveryPointConsistency : public GridProbe
{
public:
  using GridProbe::GridProbe;

  double GetInverseConsistencyError( const WarpXform* inverse, const UniformVolume* volume,
                                     const Region<3, long long>* voi ) const override
  {
    // The qualified call skips the SplineWarpXform override and runs the generic per-grid-point
    // loop that the test recomputes by hand.
    return this->WarpXform::GetInverseConsistencyError( inverse, volume, voi );
  }
};

// Two affine transformations that do not commute: translation in x, rotation
// about y, scale in y, about the centre (20, 0, 0).
const std::vector<double> FirstAffine = { 3, 0, 0, 0, 10, 0, 1, 1.1, 1, 0, 0, 0, 20, 0, 0 };
// Both vectors use the 15-parameter order: translation, rotation, scale, shear, centre.
const std::vector<double> SecondAffine = { -7, 0, 0, 0, -25, 0, 1, 0.8, 1, 0, 0, 0, 20, 0, 0 };

// Shifts x by 2 sin(0.1 y) and z by -1.5 cos(0.07 x). The z shift uses the x that was just moved,
// so the changes are at most 2 and 1.5 mm and vary smoothly over the grid.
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
  // A valid grid needs at least 4 control points on each axis and a finite, positive domain. So 3,
  // 0 and -5 points fail, and so do a zero, negative, infinite or NaN extent.
  const Case cases[] = {
    { MakePoint( 10, 10, 10 ), MakeDims( 4, 4, 4 ), true },   { MakePoint( 10, 10, 10 ), MakeDims( 3, 4, 4 ), false },
    { MakePoint( 10, 10, 10 ), MakeDims( 4, 4, 0 ), false },  { MakePoint( 10, 10, 10 ), MakeDims( 4, -5, 4 ), false },
    { MakePoint( 0, 10, 10 ), MakeDims( 4, 4, 4 ), false },   { MakePoint( 10, -1, 10 ), MakeDims( 4, 4, 4 ), false },
    { MakePoint( 10, 10, inf ), MakeDims( 4, 4, 4 ), false }, { MakePoint( nan, 10, 10 ), MakeDims( 4, 4, 4 ), false },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( WarpXform::IsValidGrid( c.domain, c.dims ), c.valid ) << c.domain[0] << " " << c.dims[0];
}

TEST( WarpXformTest, DomainTestAndProjection )
{
  // Built from a domain and a spacing of 10 rather than from control point counts.
  const SplineWarpXform warp( MakePoint( 100, 80, 60 ), 10.0 );
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    Point v;
    bool inside;
  };
  // The domain test includes both ends on every axis: 0 and the extent itself are inside, 0.001
  // beyond either end is not, and NaN is never inside.
  const Case cases[] = {
    { MakePoint( 0, 0, 0 ), true },         { MakePoint( 100, 80, 60 ), true },     { MakePoint( 50, 0, 60 ), true },
    { MakePoint( -0.001, 10, 10 ), false }, { MakePoint( 10, 80.001, 10 ), false }, { MakePoint( 10, 10, nan ), false },
  };
  for ( const Case& c : cases )
    EXPECT_EQ( warp.InDomain( c.v ), c.inside ) << c.v[0] << " " << c.v[1] << " " << c.v[2];

  Point v = MakePoint( -5, 200, nan );
  // Projection clamps each coordinate to [0, extent]: -5 goes to 0, 200 to 80, and NaN to 0.
  warp.ProjectToDomain( v );
  EXPECT_EQ( v, MakePoint( 0, 80, 0 ) );
  v = MakePoint( -0.0, 12.5, 60 );
  warp.ProjectToDomain( v );
  EXPECT_EQ( v, MakePoint( 0, 12.5, 60 ) );
  // A negative zero must come out as positive zero, which EXPECT_EQ alone cannot tell apart.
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
  EXPECT_EQ( warp.GetAllControlPointsRegion().To(), MakeDims( 10, 8, 6 ) );

  for ( int c = 0; c < 3; ++c )
    warp.SetParameter( 783 + c, 100.0 + c );
  EXPECT_EQ( warp.GetShiftedControlPointPosition( 1, 2, 3 ), MakePoint( 100, 101, 102 ) );

  // Point (9, 7, 5) is offset 9 + 10*(7 + 8*5) = 479, the last of the 480 points, so its x is
  // parameter 3*479.
  warp.SetShiftedControlPointPosition( MakePoint( 7, 8, 9 ), 9, 7, 5 );
  EXPECT_EQ( warp.GetParameter( 3 * 479 ), 7.0 );
  EXPECT_EQ( warp.GetShiftedControlPointPositionByOffset( 479 ), MakePoint( 7, 8, 9 ) );

  for ( const Dims& g : { MakeDims( 0, 0, 0 ), MakeDims( 3, 5, 2 ), MakeDims( 9, 7, 5 ) } )
  {
    // The offset runs fastest in i: i + 10*(j + 8*k).
    const size_t n = g[0] + 10 * ( g[1] + 8 * g[2] );
    EXPECT_EQ( warp.GetOriginalControlPointPositionByOffset( n ), warp.GetOriginalControlPointPosition( g[0], g[1], g[2] ) );
  }
  // Fractional grid indices are accepted: (1.5-1)*10 = 5, (0-1)*10 = -10, (2-1)*10 = 10.
  EXPECT_EQ( warp.GetOriginalControlPointPosition( 1.5, 0, 2 ), MakePoint( 5, -10, 10 ) );
}

TEST( WarpXformTest, ParameterStepsAtTheEdge )
{
  GridProbe warp = MakeGrid();
  // With an ignored edge of 1, control points in the outermost layer of any axis get step 0. These
  // are index 0 and index 9, 7 or 5, the last on each axis. The first and last interior points,
  // (1,1,1) and (8,6,4), keep the requested step of 2.5 on all three coordinates.
  warp.SetIgnoreEdge( 1 );
  struct Case
  {
    Dims g;
    double step;
  };
  const Case cases[] = {
    { MakeDims( 0, 3, 3 ), 0 }, { MakeDims( 9, 3, 3 ), 0 }, { MakeDims( 4, 0, 3 ), 0 },   { MakeDims( 4, 7, 3 ), 0 },
    { MakeDims( 4, 3, 0 ), 0 }, { MakeDims( 4, 3, 5 ), 0 }, { MakeDims( 1, 1, 1 ), 2.5 }, { MakeDims( 8, 6, 4 ), 2.5 },
  };
  for ( const Case& c : cases )
    for ( int coordinate = 0; coordinate < 3; ++coordinate )
    {
      const size_t idx = 3 * ( c.g[0] + 10 * ( c.g[1] + 8 * c.g[2] ) ) + coordinate;
      // The qualified call measures WarpXform's own step rule, with a voxel size of (1,1,1) and a
      // requested step of 2.5.
      EXPECT_EQ( warp.WarpXform::GetParamStep( idx, MakePoint( 1, 1, 1 ), 2.5 ), c.step ) << c.g[0] << c.g[1] << c.g[2];
    }
}

TEST( WarpXformTest, ActivityFlags )
{
  GridProbe warp = MakeGrid();
  // Without flags, every parameter counts as active and no flag array exists.
  EXPECT_TRUE( warp.GetParameterActive( 4 ) );
  EXPECT_FALSE( warp.GetActiveFlags() );

  // Naming axes on a deformation without flags activates exactly those.
  warp.SetParametersActive( "xZ" );
  // The upper-case Z counts as the z axis. Indices 0, 2, 3, 5, 6 and 8 are active, and every y
  // index (idx % 3 == 1) is not.
  for ( size_t idx = 0; idx < 9; ++idx )
    EXPECT_EQ( warp.GetParameterActive( idx ), idx % 3 != 1 ) << idx;
  // Parameter 301 is the y of control point 100; an inactive parameter gets step 0.
  EXPECT_EQ( warp.GetParamStep( 3 * 100 + 1, MakePoint( 1, 1, 1 ), 1 ), 0.0 );

  // This deactivates axis 0 everywhere, so parameter 3 (x of point 1) turns off while parameter 5
  // (z) stays on. Single parameters can then be switched on their own.
  warp.SetParametersActive( 0, false );
  EXPECT_FALSE( warp.GetParameterActive( 3 ) );
  EXPECT_TRUE( warp.GetParameterActive( 5 ) );
  warp.SetParameterActive( 3 );
  warp.SetParameterInactive( size_t( 5 ) );
  EXPECT_TRUE( warp.GetParameterActive( 3 ) );
  EXPECT_FALSE( warp.GetParameterActive( 5 ) );

  // With no argument, every parameter becomes active again.
  warp.SetParametersActive();
  EXPECT_TRUE( warp.GetParameterActive( 5 ) );
  warp.SetParameterInactive( size_t( 5 ) );
  warp.DeleteParameterActiveFlags();
  // Dropping the flags means all parameters count as active, whatever was switched off before.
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
  // Both bounds start at -1, so the zeros checked below show they were written.
  double lower = -1, upper = -1;
  const double before = warp.GetParameter( 600 );
  // With no landmarks, both bounds are 0 and the parameter is left unchanged.
  warp.GetDerivativeLandmarksMSD( lower, upper, LandmarkPairList(), 600, 1.0 );
  EXPECT_EQ( lower, 0.0 );
  EXPECT_EQ( upper, 0.0 );
  EXPECT_EQ( warp.GetParameter( 600 ), before );

  LandmarkPairList list;
  list.push_back( LandmarkPair( "a", MakePoint( 30, 20, 10 ), MakePoint( 31, 20, 10 ) ) );
  list.push_back( LandmarkPair( "b", MakePoint( 35, 25, 12 ), MakePoint( 36, 25, 12 ) ) );
  // Control point (4, 3, 2) influences both landmarks; move its x coordinate.
  const unsigned int idx = 3 * ( 4 + 10 * ( 3 + 8 * 2 ) );
  const double value = warp.GetParameter( idx );
  // The call restores the parameter. Lower and upper are the mean squared distances themselves at
  // value-0.5 and value+0.5, not differences, as the recomputation below shows.
  warp.GetDerivativeLandmarksMSD( lower, upper, list, idx, 0.5 );
  EXPECT_EQ( warp.GetParameter( idx ), value );

  warp.SetParameter( idx, value + 0.5 );
  EXPECT_DOUBLE_EQ( upper, warp.GetLandmarksMSD( list ) );
  warp.SetParameter( idx, value - 0.5 );
  EXPECT_DOUBLE_EQ( lower, warp.GetLandmarksMSD( list ) );
  // Unequal bounds show the control point really affects the landmarks.
  EXPECT_NE( lower, upper );
}

TEST( WarpXformTest, ConcatAffineAppendsToTheInitialTransformation )
{
  const AffineXform initial = MakeAffine( FirstAffine );
  const AffineXform next = MakeAffine( SecondAffine );

  GridProbe warp = MakeGrid( &initial );
  Bump( warp );
  // This clone keeps the old mapping as the reference for the concatenated one.
  const SmartPointer<SplineWarpXform> before( warp.CloneVirtual() );

  // Share the initial transformation, as a chain does: the sharer keeps the old one.
  const AffineXform::SmartPtr shared = warp.GetInitialAffineXform();
  const Point probe = MakePoint( 10, 20, 30 );
  const Point sharedBefore = shared->Apply( probe );

  warp.ConcatAffine( &next );

  for ( const Point& x : { MakePoint( 0, 0, 0 ), MakePoint( 33, 12, 27 ), MakePoint( 70, 50, 30 ) } )
    ExpectPointNear( next.Apply( before->Apply( x ) ), warp.Apply( x ), 1e-9 );
  ExpectPointNear( next.Apply( initial.Apply( probe ) ), warp.GetInitialAffineXform()->Apply( probe ), 1e-9 );
  EXPECT_EQ( shared->Apply( probe ), sharedBefore );
  // The global scaling multiplies: initial times next.
  EXPECT_NEAR( warp.GetGlobalScaling(), initial.GetGlobalScaling() * next.GetGlobalScaling(), 1e-12 );

  // Without an initial transformation the deformation started from the identity.
  GridProbe plain = MakeGrid();
  // Plain has no initial transformation and is undeformed, so after concatenation both its initial
  // part and the whole warp map like next alone.
  plain.ConcatAffine( &next );
  ExpectPointNear( next.Apply( probe ), plain.GetInitialAffineXform()->Apply( probe ), 1e-9 );
  ExpectPointNear( next.Apply( probe ), plain.Apply( probe ), 1e-9 );
}

TEST( WarpXformTest, ReplaceInitialAffineKeepsTheDeformationRelativeToIt )
{
  // O and N do not commute, so the composition order shows.
  const AffineXform oldInitial = MakeAffine( FirstAffine );
  AffineXform newInitial = MakeAffine( SecondAffine );
  // This meta entry must survive the replacement.
  newInitial.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", "kept.nii" );

  // An undeformed grid made from O maps like N afterwards.
  GridProbe undeformed = MakeGrid( &oldInitial );
  // This entry belongs to the warp's current initial transformation and must be carried over to
  // the new one.
  undeformed.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "fixed.nii" );
  // An undeformed grid carries only its initial transformation, so after the replacement it maps
  // exactly like newInitial.
  undeformed.ReplaceInitialAffine( &newInitial );
  for ( const Point& x : { MakePoint( 0, 0, 0 ), MakePoint( 33, 12, 27 ), MakePoint( 70, 50, 30 ) } )
    ExpectPointNear( newInitial.Apply( x ), undeformed.Apply( x ), 1e-9 );
  EXPECT_NEAR( undeformed.GetGlobalScaling(), newInitial.GetGlobalScaling(), 1e-12 );
  // The resulting initial transformation keeps the old fixed-image entry and the new moving-image
  // entry.
  EXPECT_EQ( undeformed.GetInitialAffineXform()->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ), "fixed.nii" );
  EXPECT_EQ( undeformed.GetInitialAffineXform()->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ), "kept.nii" );

  // A deformed grid: every mapped point goes through O⁻¹, then N.
  GridProbe warp = MakeGrid( &oldInitial );
  Bump( warp );
  const SmartPointer<SplineWarpXform> before( warp.CloneVirtual() );
  warp.ReplaceInitialAffine( &newInitial );
  const AffineXform::SmartPtr oldInverse( oldInitial.MakeInverse() );
  for ( const Point& x : { MakePoint( 5, 5, 5 ), MakePoint( 33, 12, 27 ) } )
    ExpectPointNear( newInitial.Apply( oldInverse->Apply( before->Apply( x ) ) ), warp.Apply( x ), 1e-9 );

  // Null means the identity.
  warp.ReplaceInitialAffine( nullptr );
  // Null installs the identity, scaling 1. The mapping becomes O⁻¹ after the old deformation.
  EXPECT_EQ( warp.GetInitialAffineXform()->GetGlobalScaling(), 1.0 );
  ExpectPointNear( oldInverse->Apply( before->Apply( MakePoint( 5, 5, 5 ) ) ), warp.Apply( MakePoint( 5, 5, 5 ) ), 1e-9 );
}

TEST( WarpXformTest, InverseConsistencyErrorOverEveryGridPoint )
{
  // The 10x8x6 grid under an affine transformation that keeps its images
  // well inside a (200, 200, 200) domain, over a volume of 15x11x7 points
  // (5 mm) on its domain.
  const AffineXform affine = MakeAffine( { 50, 50, 50, 5, 10, -5, 1.05, 0.95, 1.1, 0, 0, 0, 35, 25, 15 } );
  SmartPointer<Vector<double>> none;
  EveryPointConsistency warp( MakePoint( 70, 50, 30 ), MakeDims( 10, 8, 6 ), none, &affine );
  const long long dims[3] = { 15, 11, 7 };
  // At 5 mm, 15x11x7 points cover 0..70, 0..50 and 0..30, exactly the warp's domain.
  const UniformVolume volume( vexa::FixedVector<3, long long>( dims ), 5, 5, 5 );
  const AffineXform::SmartPtr inverseAffine( affine.MakeInverse() );
  // Undeformed warps that carry only the inverse affine. With a 200 mm domain every image falls
  // inside, with 90 mm only some do, and with 20 mm none does.
  const SplineWarpXform inverse( MakePoint( 200, 200, 200 ), 20.0, inverseAffine.GetPtr() );
  const SplineWarpXform partialInverse( MakePoint( 90, 90, 90 ), 20.0, inverseAffine.GetPtr() );
  const SplineWarpXform farInverse( MakePoint( 20, 20, 20 ), 20.0, inverseAffine.GetPtr() );

  // An undeformed warp against its exact affine inverse has zero error up to rounding.
  EXPECT_NEAR( 0.0, warp.GetInverseConsistencyError( &inverse, &volume, nullptr ), 1e-10 );

  Bump( warp );
  // The upper bounds are exclusive, so the region holds 9*8*4 = 288 points.
  const long long from[3] = { 2, 1, 3 }, to[3] = { 11, 9, 7 };
  const Region<3, long long> part( ( vexa::FixedVector<3, long long>( from ) ), vexa::FixedVector<3, long long>( to ) );
  const Region<3, long long> whole = volume.GetWholeImageRegion();
  const struct
  {
    const char* name;
    const SplineWarpXform& inverse;
    const Region<3, long long>* region;
    const Region<3, long long>& reference;
  } cases[] = { { "whole volume", inverse, nullptr, whole },
                { "region", inverse, &part, part },
                { "some images in the domain", partialInverse, nullptr, whole },
                { "no image in the domain", farInverse, nullptr, whole } };
  for ( const auto& c : cases )
  {
    SCOPED_TRACE( c.name );
    double sum = 0;
    long long counted = 0;
    // The reference: the mean distance between x and inverse(warp(x)), over those grid points
    // whose image lies in the inverse's domain.
    for ( long long k = c.reference.From()[2]; k < c.reference.To()[2]; ++k )
      for ( long long j = c.reference.From()[1]; j < c.reference.To()[1]; ++j )
        for ( long long i = c.reference.From()[0]; i < c.reference.To()[0]; ++i )
        {
          const Point x = MakePoint( 5.0 * i, 5.0 * j, 5.0 * k );
          const Point y = warp.Apply( x );
          if ( c.inverse.InDomain( y ) )
          {
            sum += ( c.inverse.Apply( y ) - x ).RootSumOfSquares();
            ++counted;
          }
        }
    const double error = warp.GetInverseConsistencyError( &c.inverse, &volume, c.region );
    // When no image lands in the domain, the error must be 0, not the 0/0 of a mean over nothing.
    if ( &c.inverse == &farInverse )
    {
      EXPECT_EQ( 0, counted );
      EXPECT_EQ( 0.0, error );
      continue;
    }
    if ( &c.inverse == &partialInverse )
      EXPECT_LT( counted, c.reference.Size() );
    else
      EXPECT_EQ( counted, c.reference.Size() );
    // The bump must make the error large enough that the relative tolerance below means something.
    EXPECT_GT( sum / counted, 0.1 );
    // The tolerance scales with the error, so it is a relative check.
    EXPECT_NEAR( sum / counted, error, 1e-12 * error );
  }

  // The derivative: differences of the error, the parameters left as they were.
  Vector<double> before, after;
  warp.GetParamVector( before );
  // 3*194 + 1 = 583 is the y of control point (4, 3, 2).
  const unsigned int idx = 3 * ( 4 + 10 * ( 3 + 8 * 2 ) ) + 1;
  double lower = 0, upper = 0;
  warp.GetDerivativeInverseConsistencyError( lower, upper, &inverse, &volume, &part, idx, 0.5 );
  warp.GetParamVector( after );
  // Compared bit for bit: the call must restore each parameter exactly, not just nearly.
  EXPECT_EQ( 0, std::memcmp( before.Elements, after.Elements, before.Dim * sizeof( double ) ) );

  const double value = warp.GetParameter( idx );
  const double atValue = warp.GetInverseConsistencyError( &inverse, &volume, &part );
  warp.SetParameter( idx, value + 0.5 );
  EXPECT_NEAR( warp.GetInverseConsistencyError( &inverse, &volume, &part ) - atValue, upper, 1e-12 * atValue );
  warp.SetParameter( idx, value - 0.5 );
  EXPECT_NEAR( warp.GetInverseConsistencyError( &inverse, &volume, &part ) - atValue, lower, 1e-12 * atValue );
  // The two sides must differ, so the moved point really affects the region.
  EXPECT_GT( std::fabs( upper - lower ), 1e-4 );
}
