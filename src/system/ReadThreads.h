// vexa::ReadThreads: the number of threads that a read made on this thread
// may use on the global thread pool: to parse large arrays of numbers, and
// to prepare what it read for the chain (the bound that starts a large
// deformation's inverse).
//
// The host states it for the span of one read (the `threads` of the call
// that reads), so that it reaches the parsers without passing through every
// reader's interface. While a ReadThreads lives, Requested() on the
// constructing thread gives its count; without one it is 1, the serial
// parse. Counts mean what they mean to ThreadPoolThreads::ThreadsFor: 0 or
// less (R's NA) is every thread of the pool. Scopes nest: the newest one on
// a thread is in force until it ends, and it must end on that thread.

#pragma once

namespace vexa
{

class ReadThreads
{
public:
  explicit ReadThreads( const int requested );

  ReadThreads( const ReadThreads& ) = delete;
  ReadThreads& operator=( const ReadThreads& ) = delete;

  ~ReadThreads();

  // The count in force on the calling thread.
  static int Requested();

private:
  int m_Previous;
};

} // namespace vexa
