#include "io/files/MountPoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using vexa::MountPoints;

namespace
{

// Sets both rule variables for one test and clears them afterwards; a null
// value leaves the variable unset.
class MountPointsTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    unsetenv( "VEXA_MOUNTPOINTS" );
    unsetenv( "QOR_MOUNTPOINTS" );
  }

  static void SetRules( const char* vexa, const char* qor = nullptr )
  {
    unsetenv( "VEXA_MOUNTPOINTS" );
    unsetenv( "QOR_MOUNTPOINTS" );
    if ( vexa )
      setenv( "VEXA_MOUNTPOINTS", vexa, 1 );
    if ( qor )
      setenv( "QOR_MOUNTPOINTS", qor, 1 );
  }
};

} // namespace

TEST_F( MountPointsTest, RulesRewriteThePath )
{
  struct Case
  {
    const char* rules;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
    { "/data=/mnt/data", "/data/x/data/y", "/mnt/data/x/mnt/data/y" },
    { "^/data=/mnt/data", "/data/x/data/y", "/mnt/data/x/data/y" },
    { "^/data=/mnt/data", "/other/data", "/other/data" },
    { "^/a=/b,^/b=/c", "/a/x", "/c/x" },
    { "x=xx", "x", "xx" },
    { "^=/prefix", "rel/path", "/prefixrel/path" },
    { "a,b=c", "a,b", "c" },                   // the pattern runs to the first "="
    { "/a=/b,", "/a", "/b" },                  // a trailing comma ends the rules
    { "", "/a", "/a" },                        // set but empty
    { "/a=/b,no-equals-sign", "/a", "/b" },    // a rest without "=" is ignored
    { "=x,/a=/b", "/a", "/a" },                // an empty pattern ends the rules
    { "^/a/very/long/anchor=/b", "/a", "/a" }, // anchor longer than the path
  };
  for ( const Case& c : cases )
  {
    SetRules( c.rules );
    EXPECT_EQ( c.expected, MountPoints::Translate( c.path ) ) << c.rules;
  }
}

TEST_F( MountPointsTest, RulesNameTheVariableInForce )
{
  SetRules( nullptr );
  EXPECT_EQ( "", MountPoints::Rules() );
  SetRules( nullptr, "^/data=/qor" );
  EXPECT_EQ( "QOR_MOUNTPOINTS=\"^/data=/qor\"", MountPoints::Rules() );
  SetRules( "", "^/data=/qor" );
  EXPECT_EQ( "VEXA_MOUNTPOINTS=\"\"", MountPoints::Rules() );
}

TEST_F( MountPointsTest, TheSecondVariableIsUsedOnlyWhenTheFirstIsUnset )
{
  SetRules( nullptr );
  EXPECT_EQ( "/data/x", MountPoints::Translate( "/data/x" ) );

  SetRules( nullptr, "^/data=/qor" );
  EXPECT_EQ( "/qor/x", MountPoints::Translate( "/data/x" ) );

  SetRules( "^/data=/vexa", "^/vexa=/qor" );
  EXPECT_EQ( "/vexa/x", MountPoints::Translate( "/data/x" ) );

  SetRules( "", "^/data=/qor" );
  EXPECT_EQ( "/data/x", MountPoints::Translate( "/data/x" ) );
}
