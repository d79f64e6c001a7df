// vexa::Matrix2D<T>: a dense matrix whose size is chosen at run time.
//
// The exchange type of the QR, SVD and Cholesky adapters. Element (i, j) is
// row i, column j, reached as matrix[i][j]. The elements are one block of
// rows x columns values, stored row after row and obtained with malloc; a table
// of row pointers gives the start of every row, so matrix[i] is a plain T*.
// Resize() to new dimensions drops the contents; new elements are
// uninitialised. Copies are deep. Instantiated for double and float.

#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace vexa
{

template<class T>
class Matrix2D
{
public:
  Matrix2D() = default;

  Matrix2D( const size_t rows, const size_t columns ) { this->Resize( rows, columns ); }

  Matrix2D( const Matrix2D& other )
  {
    this->Resize( other.m_NumberOfRows, other.m_NumberOfColumns );
    if ( this->m_NumberOfElements )
      memcpy( this->m_RowPointers[0], other.m_RowPointers[0], this->m_NumberOfElements * sizeof( T ) );
  }

  Matrix2D( Matrix2D&& other ) noexcept { this->Swap( other ); }

  Matrix2D& operator=( Matrix2D other ) noexcept
  {
    this->Swap( other );
    return *this;
  }

  ~Matrix2D() { this->FreeElements(); }

  size_t NumberOfRows() const { return this->m_NumberOfRows; }
  size_t NumberOfColumns() const { return this->m_NumberOfColumns; }
  size_t NumberOfElements() const { return this->m_NumberOfElements; }

  T* operator[]( const size_t row ) { return this->m_RowPointers[row]; }
  const T* operator[]( const size_t row ) const { return this->m_RowPointers[row]; }

  // Gives the matrix the new dimensions; the elements are then undefined.
  // Same dimensions keep the block and its contents.
  void Resize( const size_t rows, const size_t columns )
  {
    if ( rows == this->m_NumberOfRows && columns == this->m_NumberOfColumns )
      return;

    if ( columns && rows > std::numeric_limits<size_t>::max() / sizeof( T ) / columns )
      throw std::bad_alloc();

    const size_t elements = rows * columns;
    std::vector<T*> rowPointers( rows, nullptr );
    T* block = nullptr;
    if ( elements )
    {
      block = static_cast<T*>( malloc( elements * sizeof( T ) ) );
      if ( !block )
        throw std::bad_alloc();
      for ( size_t row = 0; row < rows; ++row )
        rowPointers[row] = block + row * columns;
    }

    this->FreeElements();
    this->m_RowPointers.swap( rowPointers );
    this->m_NumberOfElements = elements;
    this->m_NumberOfColumns = columns;
    this->m_NumberOfRows = rows;
  }

  void Swap( Matrix2D& other ) noexcept
  {
    std::swap( this->m_RowPointers, other.m_RowPointers );
    std::swap( this->m_NumberOfElements, other.m_NumberOfElements );
    std::swap( this->m_NumberOfColumns, other.m_NumberOfColumns );
    std::swap( this->m_NumberOfRows, other.m_NumberOfRows );
  }

private:
  // The first row pointer is the start of the block; with zero columns every
  // row pointer is null and there is no block.
  void FreeElements()
  {
    if ( this->m_NumberOfElements )
      free( this->m_RowPointers[0] );
  }

  std::vector<T*> m_RowPointers;
  size_t m_NumberOfElements = 0;
  size_t m_NumberOfColumns = 0;
  size_t m_NumberOfRows = 0;
};

} // namespace vexa
