// vexa::ReadError: the one failure of reading a transformation file.
//
// Every reader reports a file it cannot read by throwing this, with the
// fields a caller needs to tell the user what failed, without parsing text:
// - Path(): the file that failed, as the reader opened it;
// - ReachedFrom(): the file that named it (a studylist, an elastix parameter
//   file naming its initial transform, an ITK composite), empty for a file
//   the caller named itself;
// - Position(): where in the file ("line 12", "key \"Size\"", "transform 2"),
//   empty where the failure has no place;
// - Why(): the reason, one sentence without the path;
// - Link(): which link of the caller's chain (from 1) named the file, 0 while
//   no chain builder has said so (AtLink).
// A reader that passes on a ReadError from a file it named sets ReachedFrom
// (WithReachedFrom) when the inner error has none, so the outermost named
// file is the one the caller gave.
//
// It is an ExitException (the failure ends the whole call; handlers of
// numeric failures never swallow it): what() stays "vexa::ExitException",
// and Reason() is the fields composed into one line for consoles, logs and
// messages: "<path>: [<position>: ]<why>[ (reached from <reachedFrom>)]".

#pragma once

#include "system/ExitException.h"

#include <cstddef>
#include <string>

namespace vexa
{

class ReadError : public ExitException
{
public:
  ReadError( std::string path, std::string why, std::string position = std::string(), std::string reachedFrom = std::string() );

  const std::string& Path() const { return this->m_Path; }

  const std::string& ReachedFrom() const { return this->m_ReachedFrom; }

  const std::string& Position() const { return this->m_Position; }

  const std::string& Why() const { return this->m_Why; }

  size_t Link() const { return this->m_Link; }

  // This error, reached from the file outer, unless it already names one.
  ReadError WithReachedFrom( const std::string& outer ) const;

  // This error, with a note appended to its reason.
  ReadError WithNote( const std::string& note ) const;

  // This error, raised by link (from 1) of a chain.
  ReadError AtLink( const size_t link ) const;

private:
  std::string m_Path;

  std::string m_Why;

  std::string m_Position;

  std::string m_ReachedFrom;

  size_t m_Link = 0;

  static std::string Compose( const std::string& path, const std::string& why, const std::string& position,
                              const std::string& reachedFrom );
};

} // namespace vexa
