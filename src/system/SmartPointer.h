// vexa::SmartPointer<T>: shared, reference-counted ownership with write access.
//
// Same counting rules as SmartConstPointer, from which it derives without
// adding a field; converts to SmartConstPointer<T> (and to pointers of base
// types) sharing the count. Null() is one shared null pointer per type, made
// on first use under thread-safe static initialisation: copy it to hand out
// an empty result, or assign it to reset a pointer.

#pragma once

#include "system/SmartConstPointer.h"

namespace vexa
{

template<class T>
class SmartPointer : public SmartConstPointer<T>
{
public:
  using Superclass = SmartConstPointer<T>;

  SmartPointer() = default;

  explicit SmartPointer( T* const object )
    : Superclass( object )
  {
  }

  SmartPointer( const SmartPointer& other ) = default;

  template<class T2>
  SmartPointer( const SmartPointer<T2>& other )
    : Superclass( other )
  {
  }

  SmartPointer& operator=( SmartPointer other )
  {
    this->Swap( other );
    return *this;
  }

  T& operator*() const { return *this->m_Object; }
  T* operator->() const { return this->m_Object; }
  T* GetPtr() const { return this->m_Object; }

  // The shared null pointer of this type.
  static SmartPointer& Null()
  {
    static SmartPointer null;
    return null;
  }

  // A view of from's object as T, sharing its ownership; a null pointer with
  // a counter of its own when the object is not a T. The independent null
  // keeps the rule that only a pointer which sees the object deletes it.
  template<class T2>
  static SmartPointer DowncastFrom( const SmartPointer<T2>& from )
  {
    T* const object = dynamic_cast<T*>( from.GetPtr() );
    if ( !object )
      return SmartPointer();
    return SmartPointer( from, object );
  }

private:
  template<class T2>
  SmartPointer( const SmartPointer<T2>& from, T* const object )
    : Superclass( from.m_ReferenceCounter, object )
  {
  }

  template<class>
  friend class SmartPointer;
};

} // namespace vexa
