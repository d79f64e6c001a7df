// vexa::SmartConstPointer<T>: shared, reference-counted read-only ownership.
//
// The count lives in a separately allocated ReferenceCounter (never null, also
// for a null object), shared by all pointers to one object. Copies increment
// it under its mutex; the pointer whose decrement brings it to zero frees the
// counter and then deletes the object through T (classes managed through a
// base pointer have virtual destructors). There is no move: a "moved" pointer
// is copied. Assignment is copy-and-swap, so self-assignment is harmless and
// the target's former object is released only after the new one is held.
//
// SmartPointer<T> (mutable access) derives from this class and adds no field.

#pragma once

#include "system/ReferenceCounter.h"

#include <utility>

namespace vexa
{

template<class T>
class SmartConstPointer
{
public:
  using ObjectType = T;

  // A null pointer with a counter of its own.
  SmartConstPointer()
    : m_ReferenceCounter( new ReferenceCounter ),
      m_Object( nullptr )
  {
  }

  // Takes ownership of an object that nothing else owns.
  explicit SmartConstPointer( T* const object )
    : m_ReferenceCounter( new ReferenceCounter ),
      m_Object( object )
  {
  }

  SmartConstPointer( const SmartConstPointer& other )
    : m_ReferenceCounter( other.m_ReferenceCounter ),
      m_Object( other.m_Object )
  {
    this->m_ReferenceCounter->Increment();
  }

  // Conversion from a pointer to a derived type, sharing its count.
  template<class T2>
  SmartConstPointer( const SmartConstPointer<T2>& other )
    : m_ReferenceCounter( other.m_ReferenceCounter ),
      m_Object( other.m_Object )
  {
    this->m_ReferenceCounter->Increment();
  }

  ~SmartConstPointer()
  {
    if ( !this->m_ReferenceCounter->Decrement() )
    {
      delete this->m_ReferenceCounter;
      delete this->m_Object;
    }
  }

  SmartConstPointer& operator=( SmartConstPointer other )
  {
    this->Swap( other );
    return *this;
  }

  const T& operator*() const { return *this->m_Object; }
  const T* operator->() const { return this->m_Object; }
  const T* GetConstPtr() const { return this->m_Object; }

  explicit operator bool() const { return this->m_Object != nullptr; }
  bool operator!() const { return this->m_Object == nullptr; }

  bool operator==( const SmartConstPointer& other ) const { return this->m_Object == other.m_Object; }
  bool operator!=( const SmartConstPointer& other ) const { return this->m_Object != other.m_Object; }

  // Number of live pointers sharing this pointer's counter.
  int GetReferenceCount() const { return this->m_ReferenceCounter->Get(); }

  // A read-only view of from's object as T, sharing its ownership; a null
  // pointer with a counter of its own when the object is not a T.
  template<class T2>
  static SmartConstPointer DowncastFrom( const SmartConstPointer<T2>& from )
  {
    T* const object = dynamic_cast<T*>( from.m_Object );
    if ( !object )
      return SmartConstPointer();
    return SmartConstPointer( from.m_ReferenceCounter, object );
  }

protected:
  // Joins an existing group (used by the downcasts).
  SmartConstPointer( ReferenceCounter* const counter, T* const object )
    : m_ReferenceCounter( counter ),
      m_Object( object )
  {
    this->m_ReferenceCounter->Increment();
  }

  void Swap( SmartConstPointer& other )
  {
    std::swap( this->m_ReferenceCounter, other.m_ReferenceCounter );
    std::swap( this->m_Object, other.m_Object );
  }

  template<class>
  friend class SmartConstPointer;

  ReferenceCounter* m_ReferenceCounter;

  // Stored mutable so that SmartPointer can hand out write access.
  T* m_Object;
};

} // namespace vexa
