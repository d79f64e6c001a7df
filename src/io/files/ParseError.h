// vexa::ParseError: a failure at a place in a text, raised by a parser that
// reads the text without knowing the file's path.
//
// Position() is where ("line 12"), Why() the reason, one sentence without
// the place; what() is "<position>: <why>" (the reason alone when there is
// no position), for callers that take the text as it is. The reader that
// knows the path turns it into a ReadError with the same position and why
// (ForFile), so the place travels as a field instead of inside the text.

#pragma once

#include "system/Exception.h"

#include <cstddef>
#include <string>

namespace vexa
{

class ReadError;

class ParseError : public Exception
{
public:
  ParseError( std::string position, std::string why );

  const std::string& Position() const { return this->m_Position; }

  const std::string& Why() const { return this->m_Why; }

  // The position of a line (from 1): "line 12".
  static std::string Line( const size_t line );

  // The ReadError of the file at path with this position and reason.
  ReadError ForFile( const std::string& path ) const;

private:
  std::string m_Position;

  std::string m_Why;
};

} // namespace vexa
