#include "base/PointMapper.h"

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/RowOrder.h"
#include "base/SplineWarpXform.h"
#include "support/AllocationCounter.h"
#include "support/TestPoints.h"
#include "support/TestXforms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using vexa::PointMapper;
using vexa::XformList;
using vexa::test::MakeDims;
using vexa::test::MakePoint;
using vexa::test::MakeSharedAffine;
using Point = PointMapper::SpaceVectorType;

namespace
{

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A deformation of a 100 mm cube on a grid of n x n x n control points
// (n - 3 cells per axis), wavy enough that every cell maps differently,
// after a small rotation.
vexa::SplineWarpXform::SmartPtr
MakeWarp( const int n )
{
  const vexa::AffineXform::SmartPtr initial = MakeSharedAffine( { 1, -2, 0.5, 3, -2, 1, 1.02, 0.98, 1, 0, 0, 0, 50, 50, 50 } );
  vexa::SmartPointer<vexa::Vector<double>> noParameters;
  vexa::SplineWarpXform::SmartPtr warp(
    new vexa::SplineWarpXform( MakePoint( 100, 100, 100 ), MakeDims( n, n, n ), noParameters, initial.GetConstPtr() ) );
  const double amplitude = 16.0 / ( n - 3 );
  for ( size_t p = 0; p < warp->ParamVectorDim(); ++p )
    warp->SetParameter( p, warp->GetParameter( p ) + amplitude * std::sin( 0.37 * p ) );
  return warp;
}

// Large enough (53^3 cells) that the mapper orders its points.
constexpr int OrderedGrid = 56;

// The chains a call maps through: a forward deformation, an affine entry and
// an inverse deformation (solved numerically), and a forward deformation
// after an affine entry, whose points take their key after that entry.
struct ChainCase
{
  std::string m_Name;
  std::function<XformList()> m_Make;
  double m_Accuracy;
};

std::vector<ChainCase>
Chains()
{
  const vexa::Xform::SmartConstPtr warp( MakeWarp( OrderedGrid ) );
  const vexa::AffineXform::SmartPtr shift = MakeSharedAffine( { 4, -3, 2, 0, 0, 5, 1, 1, 1, 0, 0, 0, 50, 50, 50 } );
  return {
    { "forward",
      [=]
      {
        XformList c;
        c.Add( warp );
        return c;
      },
      0.0 },
    { "affine, inverse",
      [=]
      {
        XformList c;
        c.Add( shift );
        c.Add( warp, true );
        return c;
      },
      1e-6 },
    { "affine, forward",
      [=]
      {
        XformList c;
        c.Add( shift, true );
        c.Add( warp );
        return c;
      },
      0.0 },
  };
}

// Point sets of more points than PointMapper::MinOrderedPoints, so that the
// mapper orders them.
struct PointCase
{
  std::string m_Name;
  std::vector<Point> m_Points;
};

std::vector<PointCase>
PointSets()
{
  const size_t n = PointMapper::MinOrderedPoints + 1000;
  std::mt19937_64 random( 7 );
  std::uniform_real_distribution<double> inside( -5, 105 );
  std::vector<Point> scattered( n );
  for ( Point& p : scattered )
    p = MakePoint( inside( random ), inside( random ), inside( random ) );

  // The same points in image order: z slices, then y rows, then x.
  std::vector<Point> sorted = scattered;
  std::sort( sorted.begin(), sorted.end(),
             []( const Point& a, const Point& b )
             {
               for ( int axis = 2; axis >= 0; --axis )
                 if ( std::floor( a[axis] ) != std::floor( b[axis] ) )
                   return std::floor( a[axis] ) < std::floor( b[axis] );
               return a[0] < b[0];
             } );
  // Reversed: every bucket's points come last to first.
  const std::vector<Point> reversed( sorted.rbegin(), sorted.rend() );

  std::uniform_real_distribution<double> cell( 43.5, 45.0 );
  std::vector<Point> oneCell( n );
  for ( Point& p : oneCell )
    p = MakePoint( cell( random ), cell( random ), cell( random ) );

  // Rows of NA (NaN) coordinates, whole or in part, and infinities between
  // the others.
  std::vector<Point> withNA = scattered;
  for ( size_t i = 0; i < n; i += 3 )
    withNA[i][i % 9 == 0 ? 0 : 2] = NaN;
  for ( size_t i = 1; i < n; i += 17 )
    withNA[i] = MakePoint( NaN, NaN, NaN );
  for ( size_t i = 2; i < n; i += 101 )
    withNA[i][1] = -std::numeric_limits<double>::infinity();

  // Points far outside the grid on every side, between points inside.
  std::uniform_real_distribution<double> wide( -400, 500 );
  std::vector<Point> outside = scattered;
  for ( size_t i = 0; i < n; i += 2 )
    outside[i] = MakePoint( wide( random ), wide( random ), wide( random ) );

  return { { "random", scattered }, { "image order", sorted }, { "reversed image order", reversed },
           { "one cell", oneCell }, { "NA rows", withNA },     { "outside the grid", outside } };
}

// Same bits (NaN payloads included), so a wrong row or a differently
// rounded result fails.
void
ExpectSameBits( const std::vector<Point>& expected, const std::vector<Point>& actual, const std::string& what )
{
  ASSERT_EQ( expected.size(), actual.size() ) << what;
  size_t differing = 0;
  for ( size_t i = 0; i < expected.size(); ++i )
    if ( std::memcmp( &expected[i], &actual[i], sizeof( Point ) ) )
      ++differing;
  EXPECT_EQ( 0u, differing ) << what;
}

} // namespace

TEST( PointMapper, OrderedBlocksGiveTheResultsOfPointsMappedOneByOne )
{
  // With and without the fallback through the affine parts for the forward
  // chain; the inverse, slow in a sanitizer build, with it only.
  for ( const ChainCase& chainCase : Chains() )
    for ( const bool fallback : { true, false } )
    {
      if ( !fallback && chainCase.m_Accuracy > 0 )
        continue;
      const PointMapper mapper( chainCase.m_Make(), chainCase.m_Accuracy, false, fallback, NaN );
      for ( const PointCase& pointCase : PointSets() )
      {
        const std::string what = chainCase.m_Name + ", " + pointCase.m_Name + ( fallback ? ", fallback" : "" );
        PointMapper::Workspace workspace;
        std::vector<Point> oneByOne = pointCase.m_Points;
        PointMapper::Counts expectedCounts;
        for ( Point& p : oneByOne )
          expectedCounts += mapper.Map( &p, 1, workspace );

        std::vector<Point> whole = pointCase.m_Points;
        const PointMapper::Counts counts = mapper.Map( whole.data(), whole.size(), workspace );
        ExpectSameBits( oneByOne, whole, what );
        EXPECT_EQ( expectedCounts.m_Unmapped, counts.m_Unmapped ) << what;
        EXPECT_EQ( expectedCounts.m_Fallbacks, counts.m_Fallbacks ) << what;
      }
    }
}

TEST( PointMapper, PointsInTheGridAreMapped )
{
  // The bit-for-bit comparison above means something only if most points
  // are actually mapped, forward and inversely (some of the shifted ones
  // leave the grid).
  for ( const ChainCase& chainCase : Chains() )
  {
    const PointMapper mapper( chainCase.m_Make(), chainCase.m_Accuracy, false, false, NaN );
    std::vector<Point> points = PointSets()[0].m_Points;
    PointMapper::Workspace workspace;
    const PointMapper::Counts counts = mapper.Map( points.data(), points.size(), workspace );
    EXPECT_LT( counts.m_Unmapped, points.size() / 3 ) << chainCase.m_Name;
  }
}

TEST( PointMapper, OrdersByTheKeysOfLargeDeformationsOnly )
{
  // Small grids stay in the processor's caches: their points are mapped in
  // the order given.
  for ( const int n : { 24, OrderedGrid } )
  {
    XformList chain;
    chain.Add( vexa::Xform::SmartConstPtr( MakeWarp( n ) ) );
    EXPECT_EQ( n == OrderedGrid, PointMapper( chain, 0.0, false, false, NaN ).HasLocalityKeys() ) << n;
  }
  // A chain whose first transformation that is not affine has no keys.
  XformList chain;
  chain.Add( MakeSharedAffine( { 4, -3, 2, 0, 0, 5, 1, 1, 1, 0, 0, 0, 50, 50, 50 } ) );
  chain.Add( vexa::Xform::SmartConstPtr( new vexa::PolynomialXform( vexa::test::MakeQuartic( MakePoint( 50, 50, 50 ), 50 ) ) ) );
  chain.Add( vexa::Xform::SmartConstPtr( MakeWarp( OrderedGrid ) ) );
  EXPECT_FALSE( PointMapper( chain, 0.0, false, false, NaN ).HasLocalityKeys() );
}

TEST( RowOrder, SortsRowsByKeyInTheirGivenOrderForAnyNumberOfTasks )
{
  // Rows by key, rows of one key in the order given, whatever the number of
  // tasks the passes are shared among (more than the pool's threads too) and
  // however many rounds they take; rows given as columns and as points.
  const PointMapper mapper( Chains()[1].m_Make(), 1e-6, false, false, NaN );
  ASSERT_TRUE( mapper.HasLocalityKeys() );
  std::vector<PointCase> sets = PointSets();
  // More rows than two tasks take in one round.
  std::vector<Point> many( 2 * vexa::RowOrder::RoundRows + 123 );
  for ( size_t i = 0; i < many.size(); ++i )
    many[i] = sets[4].m_Points[( i * 7919 ) % sets[4].m_Points.size()];
  sets.push_back( { "several rounds", many } );

  for ( const PointCase& pointCase : sets )
  {
    const std::vector<Point>& points = pointCase.m_Points;
    const size_t n = points.size();
    std::vector<uint32_t> expected( n );
    std::vector<uint32_t> keys( n );
    for ( size_t i = 0; i < n; ++i )
    {
      expected[i] = static_cast<uint32_t>( i );
      keys[i] = mapper.Key( points[i] );
    }
    std::sort( expected.begin(), expected.end(),
               [&keys]( uint32_t a, uint32_t b ) { return keys[a] < keys[b] || ( keys[a] == keys[b] && a < b ); } );

    std::vector<double> columns( 3 * n );
    for ( size_t i = 0; i < n; ++i )
      for ( int c = 0; c < 3; ++c )
        columns[c * n + i] = points[i][c];
    const vexa::RowOrder::Rows byColumns{ { columns.data(), columns.data() + n, columns.data() + 2 * n }, 1, n };
    const vexa::RowOrder::Rows byPoints{ { &points[0][0], &points[0][1], &points[0][2] }, 3, n };
    // Rows that the sort also copies into columns of their own.
    std::vector<double> copies( 3 * n );
    vexa::RowOrder::Rows copied = byPoints;
    copied.m_CopyTo = { copies.data(), copies.data() + n, copies.data() + 2 * n };
    for ( const size_t tasks : { 1, 2, 3, 8 } )
      for ( const vexa::RowOrder::Rows& rows : { byColumns, byPoints, copied } )
      {
        vexa::RowOrder::Workspace workspace;
        size_t checkpoints = 0;
        std::fill( copies.begin(), copies.end(), -1.0 );
        vexa::RowOrder::Sort( mapper, rows, tasks, workspace, [&checkpoints] { ++checkpoints; } );
        const std::string what = pointCase.m_Name + ", " + std::to_string( tasks ) + " tasks, stride " +
                                 std::to_string( rows.m_Stride ) + ( rows.m_CopyTo[0] ? ", copied" : "" );
        EXPECT_EQ( expected, workspace.m_Order ) << what;
        // Bit for bit, NaN rows too: compared as bytes.
        if ( rows.m_CopyTo[0] )
          EXPECT_EQ( 0, std::memcmp( columns.data(), copies.data(), 3 * n * sizeof( double ) ) ) << what;
        // Four passes, each in rounds of at most RoundRows rows per task.
        const size_t partRows = ( n + tasks - 1 ) / tasks;
        EXPECT_EQ( 4 * ( ( partRows + vexa::RowOrder::RoundRows - 1 ) / vexa::RowOrder::RoundRows ), checkpoints ) << what;
      }
  }
}

TEST( RowOrder, ACheckpointThatThrowsEndsTheSort )
{
  // As an interrupt does: the exception leaves Sort after the round, and the
  // pool takes the next batch.
  const PointMapper mapper( Chains()[0].m_Make(), 0.0, false, false, NaN );
  const std::vector<Point> points = PointSets()[0].m_Points;
  const vexa::RowOrder::Rows rows{ { &points[0][0], &points[0][1], &points[0][2] }, 3, points.size() };
  vexa::RowOrder::Workspace workspace;
  size_t checkpoints = 0;
  try
  {
    vexa::RowOrder::Sort( mapper, rows, 2, workspace,
                          [&checkpoints]
                          {
                            if ( ++checkpoints == 2 )
                              throw std::runtime_error( "interrupted" );
                          } );
    ADD_FAILURE() << "the sort went on";
  }
  catch ( const std::runtime_error& e )
  {
    EXPECT_STREQ( "interrupted", e.what() );
  }
  EXPECT_EQ( 2u, checkpoints );
  // The workspace and the pool serve the next sort.
  vexa::RowOrder::Sort( mapper, rows, 2, workspace );
  vexa::RowOrder::Workspace alone;
  vexa::RowOrder::Sort( mapper, rows, 1, alone );
  EXPECT_EQ( alone.m_Order, workspace.m_Order );
}

TEST( PointMapper, WorkspaceIsReusedWithoutAllocating )
{
  const PointMapper mapper( Chains()[0].m_Make(), 0.0, false, false, NaN );
  std::vector<Point> points = PointSets()[0].m_Points;
  PointMapper::Workspace workspace;
  mapper.Map( points.data(), points.size(), workspace );

  points = PointSets()[0].m_Points;
  const long before = vexa::test::AllocationCount();
  mapper.Map( points.data(), points.size(), workspace );
  EXPECT_EQ( before, vexa::test::AllocationCount() );
}

TEST( SplineWarpXform, LocalityKeyIsTheCellXFastest )
{
  const vexa::SplineWarpXform::SmartPtr warp = MakeWarp( 24 );
  ASSERT_EQ( 21u * 21u * 21u, warp->GetLocalityKeyCount() );
  const double cell = 100.0 / 21;
  const struct
  {
    Point m_Point;
    size_t m_Key;
  } cases[] = {
    { MakePoint( 0, 0, 0 ), 0 },
    { MakePoint( 1.5 * cell, 0, 0 ), 1 },
    { MakePoint( 0, 1.5 * cell, 0 ), 21 },
    { MakePoint( 0.5 * cell, 2.5 * cell, 3.5 * cell ), 0 + 21 * ( 2 + 21 * 3 ) },
    { MakePoint( 100, 100, 100 ), 21 * 21 * 21 - 1 },
    // Outside the grid: the nearest cell; NaN: the last.
    { MakePoint( -50, 1000, 0 ), 21 * 20 },
    { MakePoint( NaN, NaN, NaN ), 21 * 21 * 21 - 1 },
  };
  for ( const auto& c : cases )
    EXPECT_EQ( c.m_Key, warp->GetLocalityKey( c.m_Point, false ) ) << c.m_Point[0] << " " << c.m_Point[1] << " " << c.m_Point[2];
}

TEST( SplineWarpXform, InverseLocalityKeyIsTheCellOfTheSearchStart )
{
  // Prepared (a deformation that cannot fold), the search starts at the target
  // mapped back by the initial affine transformation: the key is that cell's.
  const vexa::SplineWarpXform::SmartPtr warp = MakeWarp( 24 );
  warp->PrepareInverse();
  const Point target = MakePoint( 30, 60, 20 );
  Point start = target;
  start *= warp->GetInitialAffineXform()->GetMatrix().GetInverse();
  EXPECT_EQ( warp->GetLocalityKey( start, false ), warp->GetLocalityKey( target, true ) );
  EXPECT_NE( warp->GetLocalityKey( target, false ), warp->GetLocalityKey( target, true ) );
}
