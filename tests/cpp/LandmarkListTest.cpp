/*
 * Tests that LandmarkList::FindByName, through both its const and non-const forms, returns the
 * first landmark whose name equals the argument in full, returns end() when none does, and returns
 * an iterator that erase accepts.
 */
#include "image/LandmarkList.h"

#include <gtest/gtest.h>

using vexa::Landmark;
using vexa::LandmarkList;

namespace
{

Landmark
MakeLandmark( const std::string& name, const double x )
{
  // Only x varies, and it tags each landmark so the test can tell which of two equal names was
  // found.
  const double values[] = { x, 0, 0 };
  return Landmark( name, Landmark::SpaceVectorType( values ) );
}

} // namespace

TEST( LandmarkList, FindByNameMatchesWholeNamesOnly )
{
  LandmarkList list;
  list.push_back( MakeLandmark( "ac", 1 ) );
  list.push_back( MakeLandmark( "acx", 2 ) );
  list.push_back( MakeLandmark( "ac", 3 ) ); // a later duplicate is not found first

  struct Case
  {
    const char* name;
    bool found;
    double x;
  };
  // The prefix "a", the longer "acxy" and the empty name must all miss. "ac" must give x = 1, the
  // earlier of the two.
  for ( const Case c :
        { Case{ "ac", true, 1 }, Case{ "acx", true, 2 }, Case{ "a", false, 0 }, Case{ "acxy", false, 0 }, Case{ "", false, 0 } } )
  {
    // Searching through a const reference exercises the const overload.
    const LandmarkList& constList = list;
    const auto it = constList.FindByName( c.name );
    ASSERT_EQ( c.found, it != constList.end() ) << c.name;
    if ( c.found )
      EXPECT_EQ( c.x, it->GetLocation()[0] ) << c.name;
  }

  const LandmarkList::iterator it = list.FindByName( "acx" );
  ASSERT_NE( list.end(), it );
  list.erase( it );
  EXPECT_EQ( list.end(), list.FindByName( "acx" ) );
  // Three landmarks minus the erased one; both "ac" entries remain.
  EXPECT_EQ( 2u, list.size() );
}
