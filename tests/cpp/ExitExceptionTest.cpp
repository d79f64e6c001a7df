/*
 * Tests vexa::ExitException. Its what() text is fixed whatever the status, and the status it was
 * given is kept. CarryingReason runs a callable and returns its result. When an ExitException
 * escapes the callable, CarryingReason rethrows it with the console lines written during the call
 * as its reason. Other exceptions pass through unchanged, and an ExitException keeps its own
 * reason when nothing was written.
 */
#include "system/Console.h"
#include "system/Exception.h"
#include "system/ExitException.h"

#include <gtest/gtest.h>

TEST( ExitException, FixedTextWhateverTheStatus )
{
  EXPECT_STREQ( "vexa::ExitException", vexa::ExitException( 1 ).what() );
  EXPECT_STREQ( "vexa::ExitException", vexa::ExitException( 7 ).what() );
  EXPECT_EQ( 7, vexa::ExitException( 7 ).ExitStatus() );
  // Not a vexa::Exception, so numeric-failure handlers never swallow it.
  const vexa::ExitException exitException( 1 );
  const std::exception& asStd = exitException;
  EXPECT_EQ( nullptr, dynamic_cast<const vexa::Exception*>( &asStd ) );
}

TEST( ExitException, CarryingReasonRethrowsWithTheLinesWrittenMeanwhile )
{
  vexa::Console console;
  // Written before the call, so the expected reason below shows that only output produced inside
  // the callable is captured.
  console << "before\n";
  try
  {
    vexa::ExitException::CarryingReason( console,
                                         [&console]() -> int
                                         {
                                           console << "ERROR: first"
                                                   << "\n";
                                           console.printf( "second %d\n", 2 );
                                           throw vexa::ExitException( 3 );
                                         } );
    // Reached only if CarryingReason returns normally, which this callable never allows.
    ADD_FAILURE() << "no exception";
  }
  catch ( const vexa::ExitException& e )
  {
    EXPECT_EQ( 3, e.ExitStatus() );
    EXPECT_EQ( "ERROR: first\nsecond 2\n", e.Reason() );
    EXPECT_STREQ( "vexa::ExitException", e.what() );
  }
}

TEST( ExitException, CarryingReasonPassesResultsAndOtherExceptionsThrough )
{
  vexa::Console console;
  EXPECT_EQ( 7, vexa::ExitException::CarryingReason( console, [] { return 7; } ) );
  EXPECT_THROW( vexa::ExitException::CarryingReason( console, []() -> int { throw vexa::Exception( "x" ); } ), vexa::Exception );
  // Nothing written: an existing reason is kept.
  try
  {
    // The callable writes nothing to the console, so the reason given at construction survives the
    // rethrow.
    vexa::ExitException::CarryingReason( console, []() -> int { throw vexa::ExitException( 1, "kept" ); } );
  }
  catch ( const vexa::ExitException& e )
  {
    EXPECT_EQ( "kept", e.Reason() );
  }
}
