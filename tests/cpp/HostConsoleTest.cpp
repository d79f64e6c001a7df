/*
 * Checks that HostConsole::Fatal throws a vexa::Exception carrying the printf-formatted message.
 * It also checks that Print and PrintError write formatted text to standard output and standard
 * error, captured through gtest.
 */
#include "system/HostConsole.h"

#include "system/Exception.h"

#include <gtest/gtest.h>

#include <string>

using vexa::HostConsole;

TEST( HostConsole, FatalThrowsExceptionWithFormattedMessage )
{
  try
  {
    HostConsole::Fatal( "thread %d failed: %s", 3, "no memory" );
    // Reaching here means Fatal returned instead of throwing.
    FAIL() << "Fatal returned";
  }
  catch ( const vexa::Exception& e )
  {
    EXPECT_STREQ( "thread 3 failed: no memory", e.what() );
  }
}

TEST( HostConsole, PrintsGoToTheHostsOutputAndErrorConsoles )
{
  // Outside R the host's consoles are standard output and error.
  testing::internal::CaptureStdout();
  HostConsole::Print( "%d MB in use\n", 12 );
  EXPECT_EQ( "12 MB in use\n", testing::internal::GetCapturedStdout() );

  testing::internal::CaptureStderr();
  HostConsole::PrintError( "ERROR: %s\n", "pipe" );
  EXPECT_EQ( "ERROR: pipe\n", testing::internal::GetCapturedStderr() );
}
