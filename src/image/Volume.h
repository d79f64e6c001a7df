// vexa::Volume: a DataGrid placed in physical space by the position of voxel 0
// (offset) and the physical extent of the grid (size, millimetres).

#pragma once

#include "image/DataGrid.h"

namespace vexa
{

class Volume : public DataGrid
{
public:
  using Self = Volume;
  using Superclass = DataGrid;
  using SmartPtr = SmartPointer<Self>;
  using CoordinateVectorType = FixedVector<3, double>;

  // A grid of the dims and physical size, offset 0; data is shared.
  Volume( const IndexType& dims, const CoordinateVectorType& size,
          const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() )
    : DataGrid( dims, data ),
      m_Offset( CoordinateVectorType::Filled( 0 ) ),
      m_Size( size )
  {
  }

  // Product of the sizes.
  virtual double TotalVolume() const { return this->m_Size.Product(); }

  // TotalVolume() divided by the number of voxels.
  virtual double AverageVoxelVolume() const { return this->TotalVolume() / this->GetNumberOfPixels(); }

  // offset + size / 2.
  CoordinateVectorType GetCenter() const { return this->m_Offset + 0.5 * this->m_Size; }

  const CoordinateVectorType& GetOffset() const { return this->m_Offset; }
  void SetOffset( const CoordinateVectorType& offset ) { this->m_Offset = offset; }

  const CoordinateVectorType& GetSize() const { return this->m_Size; }
  double GetSize( const int axis ) const { return this->m_Size[axis]; }

protected:
  // Physical position of voxel 0.
  CoordinateVectorType m_Offset;

  // Physical extent, (dims - 1) * delta per axis.
  CoordinateVectorType m_Size;
};

} // namespace vexa
