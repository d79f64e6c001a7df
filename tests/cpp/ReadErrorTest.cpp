/*
 * Tests ReadError, whose Reason joins path, position, reason and the file it was reached from into
 * one line. Empty parts are left out of that line, and the error remains an ExitException with
 * exit status 1 and link 0 unless set. Further tests check that AtLink, WithReachedFrom and
 * WithNote return copies that keep the other fields.
 */
#include "io/files/ReadError.h"

#include <gtest/gtest.h>

#include <string>

using vexa::ReadError;

TEST( ReadError, ComposesItsFieldsIntoOneLineAndStaysAnExitException )
{
  const struct
  {
    ReadError error;
    std::string reason;
  } cases[] = {
    { ReadError( "a.tfm", "cannot be opened" ), "a.tfm: cannot be opened" },
    { ReadError( "a.tfm", "unexpected text", "line 3" ), "a.tfm: line 3: unexpected text" },
    { ReadError( "b.txt", "a cycle", "", "a.txt" ), "b.txt: a cycle (reached from a.txt)" },
    { ReadError( "b.txt", "a cycle", "key \"Size\"", "a.txt" ), "b.txt: key \"Size\": a cycle (reached from a.txt)" },
  };
  for ( const auto& c : cases )
  {
    EXPECT_EQ( c.reason, c.error.Reason() );
    EXPECT_STREQ( "vexa::ExitException", c.error.what() );
    EXPECT_EQ( 1, c.error.ExitStatus() );
    EXPECT_EQ( 0u, c.error.Link() );
  }
}

TEST( ReadError, AnOuterFileALinkAndANoteAreAddedWithoutLosingTheFields )
{
  // The link set here must survive both the later WithReachedFrom and WithNote.
  const ReadError inner = ReadError( "inner.txt", "broken", "line 2" ).AtLink( 3 );
  const ReadError reached = inner.WithReachedFrom( "outer.txt" );
  EXPECT_EQ( "outer.txt", reached.ReachedFrom() );
  EXPECT_EQ( 3u, reached.Link() );
  // The outermost file the caller named stays the one recorded.
  EXPECT_EQ( "outer.txt", reached.WithReachedFrom( "outermost.txt" ).ReachedFrom() );

  const ReadError noted = reached.WithNote( "(rewritten)" );
  // WithNote appends the note to the reason after a space, leaving path and position unchanged.
  EXPECT_EQ( "broken (rewritten)", noted.Why() );
  EXPECT_EQ( "inner.txt", noted.Path() );
  EXPECT_EQ( "line 2", noted.Position() );
  EXPECT_EQ( 3u, noted.Link() );
  EXPECT_EQ( "inner.txt: line 2: broken (rewritten) (reached from outer.txt)", noted.Reason() );
}
