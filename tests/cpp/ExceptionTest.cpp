/*
 * Checks that vexa::Exception keeps its message and origin pointer, with empty text when
 * default-constructed.
 */
#include "system/Exception.h"

#include <gtest/gtest.h>

TEST( Exception, CarriesMessageAndOrigin )
{
  const int origin = 0;
  const vexa::Exception e( "x", &origin );
  EXPECT_STREQ( "x", e.what() );
  EXPECT_EQ( &origin, e.GetFromObject() );
  EXPECT_STREQ( "", vexa::Exception().what() );
}
