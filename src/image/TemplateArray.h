// vexa::TemplateArray<T>: TypedArray for one element type T (unsigned char,
// char, short, unsigned short, int, float, double).
//
// Every element loop runs over the raw block with T known at compile time;
// only the entry points are virtual. Stored values go through
// DataTypeTraits<T>::Convert; ConvertItem, used by the per-element setters,
// turns a non-finite value into the padding value when one is defined.

#pragma once

#include "image/DataTypeTraits.h"
#include "image/TypedArray.h"

#include <cmath>
#include <type_traits>

namespace vexa
{

// To, const when From is const.
template<class From, class To>
using CopyConst = typename std::conditional<std::is_const<From>::value, const To, To>::type;

template<class T>
class TemplateArray : public TypedArray
{
public:
  using Self = TemplateArray<T>;
  using Superclass = TypedArray;
  using SmartPtr = SmartPointer<Self>;
  using ValueType = T;

  // size elements from a new malloc'ed block (size 0 when that fails).
  explicit TemplateArray( const size_t size = 0 );

  // Wraps data (size elements); releaseFunction releases it, or null when it stays the caller's.
  TemplateArray( void* const data, const size_t size, const bool paddingFlag, const void* const paddingData,
                 void ( *releaseFunction )( void* ) );

  ~TemplateArray() override;

  bool Get( double& value, const size_t index ) const override;
  double ValueAt( const size_t index, const double substitute = 0 ) const override;
  void GetSequence( double* const values, const size_t index, const size_t length ) const override;
  void Set( const double value, const size_t index ) override { this->m_Data[index] = this->ConvertItem( value ); }

  ScalarDataType GetType() const override { return DataTypeTraits<T>::DataTypeID; }
  size_t GetItemSize() const override { return sizeof( T ); }

  const void* GetPaddingPtr() const override { return &this->m_Padding; }
  double GetPaddingValue() const override { return static_cast<double>( this->m_Padding ); }
  bool PaddingDataAt( const size_t index ) const override { return this->IsPaddingAt( index ); }

  double* GetData() const override;
  void SetData( const double* const values ) override;

  TypedArray::SmartPtr Convert( const ScalarDataType dtype ) const override;
  void* ConvertSubArray( const ScalarDataType dtype, const size_t from, const size_t length ) const override;
  void ConvertSubArray( void* const destination, const ScalarDataType dtype, const size_t from,
                        const size_t length ) const override;

  void ClearArray( const bool usePaddingData = false ) override;
  void ChangeEndianness() override;

  using Superclass::Rescale;
  void Rescale( const double scale = 1, const double offset = 0 ) override;
  void RescaleAndShift( const double scale = 1, const double offset = 0, const size_t shiftBits = 0 ) override;
  void GammaCorrection( const double gamma ) override;
  void ApplyFunctionFloat( float ( *f )( float ) ) override;
  void ApplyFunctionDouble( double ( *f )( double ) ) override;
  void ApplyFunctionObject( const TypedArrayFunction& f ) override;
  void MakeAbsolute() override;
  void Rescale( const double scale, const double offset, const double min, const double max ) override;
  void Threshold( const Types::Range<double>& range ) override;
  void ThresholdToPadding( const Types::Range<double>& range ) override;
  void Binarize( const double threshold = 0 ) override;

  void FreeData() override;

  void* GetDataPtr( const size_t index = 0 ) override { return this->m_Data + index; }
  const void* GetDataPtr( const size_t index = 0 ) const override { return this->m_Data + index; }
  T* GetDataPtrTemplate( const size_t index = 0 ) { return this->m_Data + index; }
  const T* GetDataPtrTemplate( const size_t index = 0 ) const { return this->m_Data + index; }

  double* GetSubArray( double* const values, const size_t from, const size_t length, const double substitute = 0 ) const override;
  double* GetSubArray( const size_t from, const size_t length, const double substitute = 0 ) const override;

  void SetPaddingAt( const size_t index = 0 ) override;
  void SetPaddingValue( const double paddingValue ) override;
  void SetPaddingPtr( const void* const paddingData ) override;
  void ReplacePaddingData( const double value = 0 ) override;
  bool IsPaddingAt( const size_t index ) const override
  {
    return this->m_PaddingFlag && ( this->m_Data[index] == this->m_Padding );
  }
  bool IsPaddingOrZeroAt( const size_t index ) const override
  {
    return this->IsPaddingAt( index ) || ( this->m_Data[index] == 0 );
  }

  Types::Range<double> GetRange() const override;
  Types::Range<T> GetRangeTemplate() const;
  size_t GetStatistics( double& mean, double& variance ) const override;

  void BlockSet( const double value, const size_t from, const size_t to ) override;
  void BlockSwap( const size_t fromOffset, const size_t toOffset, const size_t blockLength ) override;
  void BlockReverse( const size_t from, const size_t length ) override;

  void Alloc( const size_t size ) override;

  // The conversion of a value to be stored: the padding value for a non-finite value when one is defined.
  T ConvertItem( const double value ) const
  {
    if ( this->m_PaddingFlag && !std::isfinite( value ) )
      return this->m_Padding;
    return DataTypeTraits<T>::Convert( value );
  }

protected:
  TypedArray* CloneVirtual() const override;

private:
  // Calls op(element) for every element that is not padding.
  template<class Op>
  void ForEachNonPadding( Op op );

  T* m_Data = nullptr;

  T m_Padding = 0;
};

// Calls f with the array as the TemplateArray of its element type, so that
// element loops in f run with the type known at compile time.
template<class TArray, class F>
void
DispatchOnType( TArray& array, F&& f )
{
  switch ( array.GetType() )
  {
    case TYPE_BYTE:
      f( static_cast<CopyConst<TArray, TemplateArray<unsigned char>>&>( array ) );
      break;
    case TYPE_CHAR:
      f( static_cast<CopyConst<TArray, TemplateArray<char>>&>( array ) );
      break;
    case TYPE_SHORT:
      f( static_cast<CopyConst<TArray, TemplateArray<short>>&>( array ) );
      break;
    case TYPE_USHORT:
      f( static_cast<CopyConst<TArray, TemplateArray<unsigned short>>&>( array ) );
      break;
    case TYPE_INT:
      f( static_cast<CopyConst<TArray, TemplateArray<int>>&>( array ) );
      break;
    case TYPE_FLOAT:
      f( static_cast<CopyConst<TArray, TemplateArray<float>>&>( array ) );
      break;
    case TYPE_DOUBLE:
      f( static_cast<CopyConst<TArray, TemplateArray<double>>&>( array ) );
      break;
    default:
      break;
  }
}

} // namespace vexa
