/*
 * Checks that FormattedText<N> formats a va_list like printf and keeps at most N - 1 characters
 * before the terminator.
 */
#include "system/FormattedText.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

using vexa::FormattedText;

namespace
{

template<size_t NSize>
std::string
Format( const char* format, ... )
{
  va_list args;
  va_start( args, format );
  const FormattedText<NSize> text( format, args );
  va_end( args );
  return text.c_str();
}

} // namespace

TEST( FormattedText, FormatsLikePrintfAndCutsAtTheBufferSize )
{
  EXPECT_EQ( "thread 3 failed: no memory", Format<64>( "thread %d failed: %s", 3, "no memory" ) );
  EXPECT_EQ( "", Format<64>( "" ) );
  // Nine places hold eight characters and the terminator; Format<1> has room only for the
  // terminator.
  EXPECT_EQ( "12345678", Format<9>( "%s", "123456789abc" ) );
  EXPECT_EQ( "", Format<1>( "%d", 42 ) );
}
