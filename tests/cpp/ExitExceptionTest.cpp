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
