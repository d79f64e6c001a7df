#include "system/ReadThreads.h"

namespace vexa
{

namespace
{

// The count in force on this thread.
thread_local int Current = 1;

} // namespace

ReadThreads::ReadThreads( const int requested )
  : m_Previous( Current )
{
  Current = requested;
}

ReadThreads::~ReadThreads()
{
  Current = this->m_Previous;
}

int
ReadThreads::Requested()
{
  return Current;
}

} // namespace vexa
