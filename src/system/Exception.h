// vexa::Exception: the toolkit's failure report for numeric and format errors.
//
// Carries a message and the address of the object that raised it (callers in
// this system pass null). Subclasses add nothing but their type, so a handler
// can tell a singular matrix from an unsupported polynomial degree by catching
// the type while what() stays the one message. Thrown by value, caught by
// reference.

#pragma once

#include <exception>
#include <string>

namespace vexa
{

class Exception : public std::exception
{
public:
  explicit Exception( const std::string& message = "", const void* fromObject = nullptr );

  const char* what() const noexcept override;

  // The object that raised the exception, or null.
  const void* GetFromObject() const { return this->m_FromObject; }

private:
  std::string m_Message;
  const void* m_FromObject;
};

} // namespace vexa
