// Vector<T>: a run-time sized, contiguous array of T, used as the parameter vector of
// transformations.
//
// Contract:
// - `Dim` elements live at `Elements` (null when `Dim` is 0). When `FreeElements` is true the
//   vector owns the storage and releases it on destruction; a vector made over caller-owned
//   storage never frees it.
// - Element access is not range-checked.
// - Assignment copies values; when the lengths differ the old storage is released first and
//   owned storage of the new length is allocated.
// - SetDim changes the length, keeping the leading values and zero-filling new ones.

#pragma once

#include <algorithm>
#include <cstddef>

namespace vexa
{

template<class T>
class Vector
{
public:
  // Zero-filled, owned storage of `dim` elements.
  explicit Vector( const size_t dim = 0 )
    : Dim( dim ),
      Elements( dim ? new T[dim]() : nullptr ),
      FreeElements( true )
  {
  }

  // View of `dim` elements at caller-owned `elements`; owned (and later freed with delete[])
  // only when `freeElements` is true.
  Vector( const size_t dim, T* const elements, const bool freeElements )
    : Dim( dim ),
      Elements( elements ),
      FreeElements( freeElements )
  {
  }

  Vector( const Vector& other )
    : Dim( other.Dim ),
      Elements( other.Dim ? new T[other.Dim] : nullptr ),
      FreeElements( true )
  {
    std::copy( other.Elements, other.Elements + Dim, Elements );
  }

  Vector& operator=( const Vector& other )
  {
    if ( this == &other )
      return *this;
    if ( Dim != other.Dim )
      this->Reallocate( other.Dim );
    std::copy( other.Elements, other.Elements + Dim, Elements );
    return *this;
  }

  ~Vector() { this->Release(); }

  T& operator[]( const size_t i ) { return Elements[i]; }
  const T& operator[]( const size_t i ) const { return Elements[i]; }

  // Change the length; the first min(old, new) values are kept, further ones are 0.
  void SetDim( const size_t dim )
  {
    if ( dim == Dim )
      return;
    T* const elements = dim ? new T[dim]() : nullptr;
    std::copy( Elements, Elements + std::min( Dim, dim ), elements );
    this->Release();
    Dim = dim;
    Elements = elements;
    FreeElements = true;
  }

  size_t Dim;
  T* Elements;
  bool FreeElements;

private:
  void Release()
  {
    if ( FreeElements )
      delete[] Elements;
    Elements = nullptr;
  }

  void Reallocate( const size_t dim )
  {
    this->Release();
    Dim = dim;
    Elements = dim ? new T[dim] : nullptr;
    FreeElements = true;
  }
};

} // namespace vexa
