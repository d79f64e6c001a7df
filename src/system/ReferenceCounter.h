// vexa::ReferenceCounter: the shared count of one group of smart pointers.
//
// Lives apart from the managed object, so any class can be shared without a
// common base. Every change of the count happens under the counter's own
// mutex, so pointers to one object may be copied and dropped from several
// threads at once; Decrement returns the value read under the lock, so
// exactly one thread sees the count reach zero.

#pragma once

#include <mutex>

namespace vexa
{

class ReferenceCounter
{
public:
  // A new group holds one reference: the pointer that creates it.
  ReferenceCounter()
    : m_Count( 1 )
  {
  }

  ReferenceCounter( const ReferenceCounter& ) = delete;
  ReferenceCounter& operator=( const ReferenceCounter& ) = delete;

  void Increment()
  {
    std::lock_guard<std::mutex> lock( this->m_Mutex );
    ++this->m_Count;
  }

  // Returns the count after the decrement.
  int Decrement()
  {
    std::lock_guard<std::mutex> lock( this->m_Mutex );
    return --this->m_Count;
  }

  int Get() const { return this->m_Count; }

private:
  int m_Count;

  std::mutex m_Mutex;
};

} // namespace vexa
