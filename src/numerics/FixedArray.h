// vexa::FixedArray<N,T>: N objects of any type T, by value.
//
// Unlike FixedVector it offers no arithmetic, and T may own resources (the
// B-spline deformation keeps one lookup table per axis in a
// FixedArray<3,std::vector<double>>). Elements are constructed in index order
// and destroyed in reverse, as for a built-in array.

#pragma once

#include <cstddef>

namespace vexa
{

template<size_t N, typename T>
class FixedArray
{
public:
  T& operator[]( const size_t i ) { return this->m_Data[i]; }
  const T& operator[]( const size_t i ) const { return this->m_Data[i]; }

  static constexpr size_t Size() { return N; }

  T* begin() { return this->m_Data; }
  T* end() { return this->m_Data + N; }
  const T* begin() const { return this->m_Data; }
  const T* end() const { return this->m_Data + N; }

private:
  T m_Data[N];
};

} // namespace vexa
