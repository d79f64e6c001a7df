/*
 * Tests the text form of LandmarkPair: operator<< writes source and target coordinates and the
 * name, and operator>> reads them back. A read that fails leaves the pair as it was.
 */
#include "image/LandmarkPair.h"

#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <sstream>

using vexa::LandmarkPair;
using Point = LandmarkPair::SpaceVectorType;
using vexa::test::MakePoint;

TEST( LandmarkPair, WritesCoordinatesTabsAndName )
{
  std::ostringstream stream;
  stream << LandmarkPair( "ac", MakePoint( 1, 2.5, -3 ), MakePoint( 4, 5, 6 ) );
  // Each coordinate is followed by a space; a tab separates source, target and name, and a newline
  // ends the line.
  EXPECT_EQ( "1 2.5 -3 \t4 5 6 \tac\n", stream.str() );
}

TEST( LandmarkPair, RoundTripThroughText )
{
  struct Case
  {
    const char* name;
    const char* readName;
  };
  // A name with a space reads back as its first word only, so "left eye" comes back as "left".
  for ( const Case c : { Case{ "pc", "pc" }, Case{ "left eye", "left" } } )
  {
    std::stringstream stream;
    // Seventeen significant digits make values such as 0.1 read back bit for bit, which the exact
    // comparisons below need.
    stream.precision( 17 );
    stream << LandmarkPair( c.name, MakePoint( 0.1, -2, 1e-3 ), MakePoint( 7, 8.25, -9 ) );

    LandmarkPair read( "", MakePoint( 0, 0, 0 ), MakePoint( 0, 0, 0 ) );
    ASSERT_TRUE( stream >> read ) << c.name;
    EXPECT_EQ( c.readName, read.GetName() );
    EXPECT_EQ( MakePoint( 0.1, -2, 1e-3 ), read.GetLocation() );
    EXPECT_EQ( MakePoint( 7, 8.25, -9 ), read.GetTargetLocation() );
  }
}

TEST( LandmarkPair, TruncatedTextLeavesThePairUnchanged )
{
  // Five numbers: the sixth coordinate and the name are missing, so the read must fail.
  std::istringstream stream( "1 2 3 4 5" );
  LandmarkPair read( "old", MakePoint( 9, 9, 9 ), MakePoint( 8, 8, 8 ) );
  EXPECT_FALSE( stream >> read );
  EXPECT_EQ( "old", read.GetName() );
  EXPECT_EQ( MakePoint( 9, 9, 9 ), read.GetLocation() );
  EXPECT_EQ( MakePoint( 8, 8, 8 ), read.GetTargetLocation() );
}
