/*
 * Holds the shared verbosity counter and picks each output's channel from it.
 */
#include "system/DebugOutput.h"

namespace vexa
{

int&
DebugOutput::GetGlobalLevel()
{
  static int globalLevel = 0;
  return globalLevel;
}

Console&
DebugOutput::GetStream() const
{
  return ( GetGlobalLevel() >= this->m_Level ) ? StdOut : StdNull;
}

} // namespace vexa
