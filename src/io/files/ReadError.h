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
// - Why(): the reason, one sentence without the path.
// A reader that passes on a ReadError from a file it named sets ReachedFrom
// (WithReachedFrom) when the inner error has none, so the outermost named
// file is the one the caller gave.
//
// It is an ExitException (the failure ends the whole call; handlers of
// numeric failures never swallow it): what() stays "vexa::ExitException",
// and Reason() is the fields composed into one line for consoles and logs.

#pragma once

#include "system/ExitException.h"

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

  // This error, reached from the file outer, unless it already names one.
  ReadError WithReachedFrom( const std::string& outer ) const;

private:
  std::string m_Path;

  std::string m_Why;

  std::string m_Position;

  std::string m_ReachedFrom;

  static std::string Compose( const std::string& path, const std::string& why, const std::string& position, const std::string& reachedFrom );
};

} // namespace vexa
