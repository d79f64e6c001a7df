// vexa::DebugOutput: picks a console channel by verbosity.
//
// Output of level L goes to StdOut when the global level is at least L and to
// StdNull otherwise. The global level starts at 0 and nothing in this module
// raises it; it is read without locking.

#pragma once

#include "system/Console.h"

namespace vexa
{

class DebugOutput
{
public:
  explicit DebugOutput( const int level = 0 )
    : m_Level( level )
  {
  }

  // The process-wide verbosity level (initially 0).
  static int& GetGlobalLevel();

  Console& GetStream() const;

  template<class T>
  Console& operator<<( const T& value ) const
  {
    return this->GetStream() << value;
  }

private:
  int m_Level;
};

} // namespace vexa
