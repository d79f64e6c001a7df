/*
 * Checks that the global debug level starts at 0, that level 0 writes to StdOut, and that level 1,
 * above the global level, goes to StdNull.
 */
#include "system/DebugOutput.h"

#include <gtest/gtest.h>

TEST( DebugOutput, LevelSelectsChannel )
{
  EXPECT_EQ( 0, vexa::DebugOutput::GetGlobalLevel() );
  EXPECT_EQ( &vexa::StdOut, &vexa::DebugOutput( 0 ).GetStream() );
  EXPECT_EQ( &vexa::StdNull, &vexa::DebugOutput( 1 ).GetStream() );
}
