/*
 * Tests DisplacementFieldXform, which moves each point by a displacement interpolated trilinearly
 * from per-voxel vectors on a grid. Field supplies an oblique grid with a smooth sine field that
 * differs on each voxel and axis. At turns continuous voxel indices into physical points, and
 * Stored reads back one voxel's vector, so expectations come from the same values the transform
 * was given. The tests cover mapping, the domain border, float storage, the Jacobian, the inverse
 * and its allocations, chains and PointMapper, locality keys, copying and bad grids.
 */
#include "base/DisplacementFieldXform.h"

#include "base/PointMapper.h"
#include "base/XformList.h"
#include "support/AllocationCounter.h"
#include "support/TestPoints.h"
#include "system/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace vexa;
using vexa::test::ExpectPointNear;
using vexa::test::MakeDims;
using vexa::test::MakePoint;
using Point = vexa::test::Point3;

// A field on an oblique grid (see ObliqueGrid) with a smooth displacement
// different on every voxel and axis.
struct Field : vexa::test::ObliqueGrid
{
  // The amplitude scales every displacement: 1.5 by default, and 0.3 or 3.0 in the inverse test.
  explicit Field( const double amplitude = 1.5 )
    : m_Amplitude( amplitude )
  {
  }

  // Values run x fastest, then y, then z, with three components per voxel. Component r of voxel
  // (i, j, k) is amplitude * sin(0.7i + 1.3j - 0.4k + r).
  template<class T>
  std::vector<T> Values() const
  {
    std::vector<T> values;
    for ( int k = 0; k < dims[2]; ++k )
      for ( int j = 0; j < dims[1]; ++j )
        for ( int i = 0; i < dims[0]; ++i )
          for ( int r = 0; r < 3; ++r )
            values.push_back( static_cast<T>( m_Amplitude * std::sin( 0.7 * i + 1.3 * j - 0.4 * k + r ) ) );
    return values;
  }

  // The physical position of a continuous index.
  Point At( const double i, const double j, const double k ) const
  {
    const double index[3] = { i, j, k };
    // The physical point is origin plus, for each axis a, column a of direction scaled by
    // spacing[a] and by the index.
    Point p( origin );
    for ( int r = 0; r < 3; ++r )
      for ( int a = 0; a < 3; ++a )
        p[r] += direction[r][a] * spacing[a] * index[a];
    return p;
  }

  DisplacementFieldXform MakeDouble() const
  {
    return DisplacementFieldXform( dims, origin, spacing, direction, Values<double>() );
  }

  DisplacementFieldXform MakeFloat() const { return DisplacementFieldXform( dims, origin, spacing, direction, Values<float>() ); }

  double m_Amplitude;
};

// The displacement of one voxel as stored.
Point
Stored( const Field& field, const int i, const int j, const int k )
{
  const std::vector<double> values = field.Values<double>();
  // Index of the first component in Values' order: for voxel (2, 3, 1) on 6 x 5 x 7 it is 3 * (2 +
  // 6 * (3 + 5 * 1)) = 150.
  const size_t n = 3 * ( i + field.dims[0] * ( j + field.dims[1] * static_cast<size_t>( k ) ) );
  return MakePoint( values[n], values[n + 1], values[n + 2] );
}

TEST( DisplacementFieldXform, VoxelCentresMoveByTheirOwnDisplacement )
{
  const Field field;
  const DisplacementFieldXform xform = field.MakeDouble();
  const int voxels[][3] = { { 0, 0, 0 }, { 5, 4, 6 }, { 2, 3, 1 }, { 5, 0, 3 } };
  for ( const auto& v : voxels )
  {
    const Point p = field.At( v[0], v[1], v[2] );
    // At a voxel centre the interpolation weight is 1 on that voxel alone, so the point moves by
    // exactly its stored vector.
    ExpectPointNear( p + Stored( field, v[0], v[1], v[2] ), xform.Apply( p ), 1e-12 );
  }
}

TEST( DisplacementFieldXform, InterpolatesTrilinearlyBetweenVoxels )
{
  const Field field;
  const DisplacementFieldXform xform = field.MakeDouble();
  // Halfway along x between two voxels, and a quarter into a cell on all axes.
  const Point mid = field.At( 2.5, 1, 3 );
  ExpectPointNear( mid + 0.5 * ( Stored( field, 2, 1, 3 ) + Stored( field, 3, 1, 3 ) ), xform.Apply( mid ), 1e-12 );

  Point expected = Point::Filled( 0.0 );
  for ( int c = 0; c < 8; ++c )
  {
    // The bits of c choose +1 on each axis. The point lies a quarter into the cell, so the near
    // corner weighs 0.75 and the far one 0.25 per axis, e.g. 0.75³ = 0.421875 for corner (1, 2,
    // 4).
    const int di = c & 1, dj = ( c >> 1 ) & 1, dk = ( c >> 2 ) & 1;
    const double w = ( di ? 0.25 : 0.75 ) * ( dj ? 0.25 : 0.75 ) * ( dk ? 0.25 : 0.75 );
    expected += w * Stored( field, 1 + di, 2 + dj, 4 + dk );
  }
  const Point p = field.At( 1.25, 2.25, 4.25 );
  ExpectPointNear( p + expected, xform.Apply( p ), 1e-12 );
}

TEST( DisplacementFieldXform, DomainReachesHalfAVoxelBeyondTheOuterCentres )
{
  const Field field;
  const DisplacementFieldXform xform = field.MakeDouble();
  struct Case
  {
    double i, j, k;
    bool inside;
  } cases[] = {
    { -0.5, 0, 0, true },        { -0.5001, 0, 0, false }, { 5.49, 4, 6, true }, { 5.5, 4, 6, false },
    { 2, 4.4999, 6.4999, true }, { 2, -0.6, 3, false },    { 2, 2, 6.5, false },
  };
  // On each index axis the domain runs from -0.5, included, to n - 0.5, excluded: -0.5 is inside,
  // while 5.5 on a 6-voxel axis is not.
  for ( const Case& c : cases )
    EXPECT_EQ( c.inside, xform.InDomain( field.At( c.i, c.j, c.k ) ) ) << c.i << " " << c.j << " " << c.k;

  // The outer half voxel repeats the border voxel's displacement.
  const Point edge = field.At( -0.4, 4.3, 6.2 );
  ExpectPointNear( edge + Stored( field, 0, 4, 6 ), xform.Apply( edge ), 1e-12 );

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE( xform.InDomain( MakePoint( nan, 0, 0 ) ) );
  // A NaN point is outside the domain, and Apply passes the NaN through.
  EXPECT_TRUE( std::isnan( xform.Apply( MakePoint( nan, 0, 0 ) )[0] ) );
}

TEST( DisplacementFieldXform, FloatFieldMapsAsItsValuesRoundedToFloat )
{
  const Field field;
  const DisplacementFieldXform single = field.MakeFloat();
  const DisplacementFieldXform dbl = field.MakeDouble();
  EXPECT_TRUE( single.IsSinglePrecision() );
  EXPECT_FALSE( dbl.IsSinglePrecision() );
  const Point p = field.At( 3.3, 1.7, 2.2 );
  // Storing as float changes values by about 1e-7 relative, well under the 1e-6 tolerance for
  // displacements of at most 1.5.
  ExpectPointNear( dbl.Apply( p ), single.Apply( p ), 1e-6 );
}

TEST( DisplacementFieldXform, JacobianIsTheDerivativeOfTheInterpolant )
{
  const Field field;
  for ( const DisplacementFieldXform& xform : { field.MakeDouble(), field.MakeFloat() } )
  {
    // Inside cells (away from voxel planes) and in the clamped outer half voxel.
    const Point points[] = { field.At( 1.3, 2.6, 3.7 ), field.At( 4.8, 0.2, 5.4 ), field.At( -0.3, 4.2, 6.3 ) };
    for ( const Point& p : points )
    {
      // jacobian[r][c] is the derivative of output c by input r, checked by central differences
      // with h = 1e-5.
      const Matrix3x3<double> jacobian = xform.GetJacobian( p );
      const double h = 1e-5;
      for ( int r = 0; r < 3; ++r )
      {
        Point lower( p ), upper( p );
        lower[r] -= h;
        upper[r] += h;
        const Point difference = ( xform.Apply( upper ) - xform.Apply( lower ) ) * ( 1 / ( 2 * h ) );
        for ( int c = 0; c < 3; ++c )
          EXPECT_NEAR( difference[c], jacobian[r][c], 1e-6 ) << "input " << r << " output " << c;
      }
      // GetJacobianDeterminant must agree with the determinant of GetJacobian.
      EXPECT_NEAR( jacobian.Determinant(), xform.GetJacobianDeterminant( p ), 1e-12 );
    }
  }
}

TEST( DisplacementFieldXform, InverseRoundTripsWithAndWithoutThePreparedStart )
{
  // A mild field (bound below 1, prepared start) and a strong one.
  for ( const double amplitude : { 0.3, 3.0 } )
  {
    const Field field( amplitude );
    const DisplacementFieldXform xform = field.MakeDouble();
    // After PrepareInverse the gradient bound is below 1 exactly when the amplitude is, and the
    // inverse must round-trip to 1e-8 in both cases.
    xform.PrepareInverse();
    EXPECT_EQ( amplitude < 1, xform.GetDisplacementGradientBound() < 1 ) << amplitude;
    const Point points[] = { field.At( 1.3, 2.6, 3.7 ), field.At( 4.1, 0.9, 5.2 ), field.At( 2.5, 2.5, 2.5 ) };
    for ( const Point& p : points )
    {
      const Point target = xform.Apply( p );
      Point u;
      ASSERT_TRUE( xform.ApplyInverse( target, u, 1e-8 ) ) << amplitude;
      ExpectPointNear( target, xform.Apply( u ), 1e-8 );
    }
  }
}

TEST( DisplacementFieldXform, InverseAllocatesNothingPerPoint )
{
  const Field field( 0.3 );
  const DisplacementFieldXform xform = field.MakeFloat();
  xform.PrepareInverse();
  const Point target = xform.Apply( field.At( 2.2, 1.1, 3.3 ) );
  Point u;
  // Counting starts after the target is computed; ApplyInverse, Apply and GetJacobian must then
  // make no heap allocation.
  const long before = vexa::test::AllocationCount();
  EXPECT_TRUE( xform.ApplyInverse( target, u, 1e-6 ) );
  xform.Apply( u );
  xform.GetJacobian( u );
  EXPECT_EQ( before, vexa::test::AllocationCount() );
}

TEST( DisplacementFieldXform, ChainLeavesPointsOutsideTheGridUnmapped )
{
  const Field field;
  XformList chain;
  chain.Add( Xform::SmartConstPtr( new DisplacementFieldXform( field.MakeDouble() ) ) );
  // Index x = 7 lies past 5.5 on the 6-voxel axis, so the forward chain leaves the point unmapped.
  Point outside = field.At( 7, 2, 2 );
  EXPECT_FALSE( chain.ApplyInPlace( outside ) );

  XformList inverse;
  inverse.Add( Xform::SmartConstPtr( new DisplacementFieldXform( field.MakeDouble() ) ), true );
  // Far beyond anything the field reaches: no preimage in the grid.
  Point far = field.At( 40, 40, 40 );
  EXPECT_FALSE( inverse.ApplyInPlace( far ) );

  // The affine part, which the fallback uses, is the identity.
  const Point p = MakePoint( 1, 2, 3 );
  // With tolerance 0, the affine part must return the point exactly.
  ExpectPointNear( p, field.MakeDouble().MakeAffinePart()->Apply( p ), 0 );
}

TEST( DisplacementFieldXform, LocalityKeyIsTheVoxelXFastest )
{
  const Field field; // 6 x 5 x 7 voxels
  const DisplacementFieldXform xform = field.MakeDouble();
  ASSERT_EQ( 6u * 5u * 7u, xform.GetLocalityKeyCount() );
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct
  {
    Point m_Point;
    size_t m_Key;
  } cases[] = {
    { field.At( 0.2, 0.2, 0.2 ), 0 },
    { field.At( 1.5, 0.2, 0.2 ), 1 },
    { field.At( 0.2, 2.7, 3.1 ), 0 + 6 * ( 2 + 5 * 3 ) },
    { field.At( 5.4, 4.4, 6.4 ), 6 * 5 * 7 - 1 },
    // Outside the grid: the nearest voxel; NaN: the first.
    { field.At( -3, 10, 0.5 ), 6 * 4 },
    { field.At( 100, -100, 100 ), 5 + 6 * 5 * 6 },
    { MakePoint( nan, nan, nan ), 0 },
  };
  // The key is i + 6 * (j + 5 * k) of the voxel index, each index rounded down and clamped to the
  // grid. So (0.2, 2.7, 3.1) gives 102, (-3, 10, 0.5) becomes (0, 4, 0) = 24, and (100, -100, 100)
  // becomes (5, 0, 6) = 185. The inverse flag leaves the key unchanged.
  for ( const auto& c : cases )
    for ( const bool inverse : { false, true } )
      EXPECT_EQ( c.m_Key, xform.GetLocalityKey( c.m_Point, inverse ) )
        << c.m_Point[0] << " " << c.m_Point[1] << " " << c.m_Point[2];
}

TEST( DisplacementFieldXform, LargeFieldMapsPointsInAnyOrderAsOneByOne )
{
  // Enough voxels that the mapper orders points by voxel, and enough points.
  Field field( 2.0 );
  // 64 voxels per axis give 262144 locality keys, at least PointMapper::MinOrderedKeys.
  field.dims = MakeDims( 64, 64, 64 );
  const Xform::SmartConstPtr xform( new DisplacementFieldXform( field.MakeDouble() ) );
  ASSERT_GE( xform->GetLocalityKeyCount(), PointMapper::MinOrderedKeys );

  std::mt19937_64 random( 11 );
  std::uniform_real_distribution<double> index( -2, 66 );
  // Every point with i % 7 == 3 is NaN, and the others draw each index from -2 to 66, past the
  // domain -0.5 to 63.5. About 1/7 + 6/7 * (1 - (64/68)³) ≈ 0.29 of the points therefore lie
  // outside the grid, under the third the test allows.
  std::vector<Point> points( PointMapper::MinOrderedPoints + 500 );
  for ( size_t i = 0; i < points.size(); ++i )
    points[i] = ( i % 7 == 3 ) ? MakePoint( std::numeric_limits<double>::quiet_NaN(), 1, 2 )
                               : field.At( index( random ), index( random ), index( random ) );

  for ( const bool inverse : { false, true } )
  {
    XformList chain;
    chain.Add( xform, inverse );
    const PointMapper mapper( chain, 1e-6, false, false, std::numeric_limits<double>::quiet_NaN() );
    ASSERT_TRUE( mapper.HasLocalityKeys() );
    PointMapper::Workspace workspace;
    // Mapping point by point is the reference. Mapping all at once must give the same unmapped
    // count and the same bytes.
    std::vector<Point> oneByOne = points;
    size_t unmapped = 0;
    for ( Point& p : oneByOne )
      unmapped += mapper.Map( &p, 1, workspace ).m_Unmapped;
    // Most points lie in the grid and map.
    EXPECT_LT( unmapped, points.size() / 3 ) << inverse;

    std::vector<Point> whole = points;
    EXPECT_EQ( unmapped, mapper.Map( whole.data(), whole.size(), workspace ).m_Unmapped ) << inverse;
    // memcmp compares bits, so NaN results must match as well, where == would fail.
    EXPECT_EQ( 0, std::memcmp( oneByOne.data(), whole.data(), whole.size() * sizeof( Point ) ) ) << inverse;
  }
}

TEST( DisplacementFieldXform, CopiesShareTheDisplacements )
{
  const Field field;
  const DisplacementFieldXform xform = field.MakeFloat();
  const long before = vexa::test::AllocationCount();
  const Xform::SmartPtr copy = xform.Clone();
  // The copy, its annotations and its pointer counter, but no field.
  EXPECT_LT( vexa::test::AllocationCount() - before, 16 );
  const Point p = field.At( 3.3, 1.7, 2.2 );
  // The clone must map exactly as the original, with tolerance 0.
  ExpectPointNear( xform.Apply( p ), copy->Apply( p ), 0 );
}

TEST( DisplacementFieldXform, RejectsBadGridsWithTheReason )
{
  const Field field;
  struct Case
  {
    DisplacementFieldXform::IndexType dims;
    Point spacing;
    size_t values;
    const char* message;
  } cases[] = {
    { MakeDims( 0, 5, 7 ), field.spacing, 0, "the grid of 0 x 5 x 7 voxels is empty" },
    { field.dims, MakePoint( 4, -1, 3 ), 630, "the grid spacing must be positive and finite" },
    { field.dims, MakePoint( 4, std::numeric_limits<double>::quiet_NaN(), 3 ), 630,
      "the grid spacing must be positive and finite" },
    { field.dims, field.spacing, 629, "the field of 6 x 5 x 7 voxels needs 630 displacement values, but there are 629" },
    { MakeDims( 2000000000, 2000000000, 2000000000 ), field.spacing, 3,
      "the field of 2000000000 x 2000000000 x 2000000000 voxels is too large to address" },
  };
  // 630 is 6 * 5 * 7 voxels times 3 components. Each case must throw Exception with exactly the
  // given message.
  for ( const Case& c : cases )
  {
    try
    {
      DisplacementFieldXform( c.dims, field.origin, c.spacing, field.direction, std::vector<double>( c.values ) );
      ADD_FAILURE() << c.message;
    }
    catch ( const Exception& ex )
    {
      EXPECT_EQ( std::string( c.message ), ex.what() );
    }
  }

  // More than the machine's memory, refused before anything is allocated.
  try
  {
    // CheckGrid validates without building a field. With 4 bytes per value, 100000 * 100000 * 1000
    // voxels * 3 * 4 = 1.2e14 bytes, the 120 TB of the failure message.
    DisplacementFieldXform::CheckGrid( MakeDims( 100000, 100000, 1000 ), field.origin, field.spacing, field.direction, 4 );
    ADD_FAILURE() << "a field of 120 TB";
  }
  catch ( const Exception& ex )
  {
    EXPECT_NE( std::string::npos, std::string( ex.what() ).find( "more than this machine's memory" ) ) << ex.what();
  }

  Matrix3x3<double> singular( FixedSquareMatrix<3, double>::Zero() );
  // An all-zero direction matrix is singular and must be refused.
  EXPECT_THROW( DisplacementFieldXform::CheckGrid( field.dims, field.origin, field.spacing, singular, 8 ), Exception );
}

} // namespace
