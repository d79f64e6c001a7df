/*
 * Implements TemplateArray<T>, a TypedArray over a raw block of T that is allocated with malloc or
 * wrapped from the caller and freed through a stored release function. Element reads convert to
 * double and report padding. Element writes go through ConvertItem or DataTypeTraits<T>::Convert.
 * The whole-array transforms share ForEachNonPadding, so padding elements keep their value through
 * rescaling, thresholding and function application. Conversions to other element types, range and
 * statistics, and block moves for image code complete the class. It is explicitly instantiated for
 * the seven element types that DispatchOnType switches over.
 */
#include "image/TemplateArray.h"

#include "image/TypedArrayFunction.h"
#include "system/Memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vexa
{

namespace
{

// A malloc'ed block of count items of itemSize bytes; null when the size
// overflows or the allocation fails.
void*
AllocateBlock( const size_t count, const size_t itemSize )
{
  // A zero count also yields null, so Alloc(0) leaves an empty array. The division check refuses
  // counts whose byte size would overflow size_t.
  if ( !count || count > std::numeric_limits<size_t>::max() / itemSize )
    return nullptr;
  return malloc( count * itemSize );
}

// Each element passes through double and is then converted by the destination type's rules.
template<class D, class T>
void
ConvertBlock( D* const destination, const T* const source, const size_t length )
{
  for ( size_t i = 0; i < length; ++i )
    destination[i] = DataTypeTraits<D>::Convert( static_cast<double>( source[i] ) );
}

} // namespace

template<class T>
TemplateArray<T>::TemplateArray( const size_t size )
{
  this->m_DataType = DataTypeTraits<T>::DataTypeID;
  this->Alloc( size );
}

// The block is wrapped, not copied. The padding value is read as one T from paddingData when
// given; otherwise it stays 0 while paddingFlag is still taken as passed.
template<class T>
TemplateArray<T>::TemplateArray( void* const data, const size_t size, const bool paddingFlag, const void* const paddingData,
                                 void ( *releaseFunction )( void* ) )
{
  this->m_DataType = DataTypeTraits<T>::DataTypeID;
  this->m_Data = static_cast<T*>( data );
  this->m_DataSize = size;
  this->m_ReleaseFunction = releaseFunction;
  this->m_PaddingFlag = paddingFlag;
  if ( paddingData )
    this->m_Padding = *static_cast<const T*>( paddingData );
}

template<class T>
TemplateArray<T>::~TemplateArray()
{
  this->FreeData();
}

template<class T>
void
TemplateArray<T>::FreeData()
{
  // Wrapped data with a null release function is not released. The pointer is cleared in every
  // case, so a second call does nothing.
  if ( this->m_Data && this->m_ReleaseFunction )
    this->m_ReleaseFunction( this->m_Data );
  this->m_Data = nullptr;
}

template<class T>
void
TemplateArray<T>::Alloc( const size_t size )
{
  this->FreeData();
  // The release function is set only after a successful allocation, so a failed Alloc leaves size
  // 0 and nothing to release.
  this->m_ReleaseFunction = nullptr;
  this->m_Data = static_cast<T*>( AllocateBlock( size, sizeof( T ) ) );
  if ( this->m_Data )
  {
    this->m_DataSize = size;
    this->m_ReleaseFunction = &Memory::ArrayC::DeleteWrapper;
  }
  else
  {
    this->m_DataSize = 0;
  }
}

template<class T>
TypedArray*
TemplateArray<T>::CloneVirtual() const
{
  // The clone always owns a fresh copy, even when this array wraps caller memory. If its
  // allocation fails, it has size 0 and no data is copied.
  Self* const clone = new Self( this->m_DataSize );
  if ( clone->m_DataSize )
    memcpy( clone->m_Data, this->m_Data, this->m_DataSize * sizeof( T ) );
  clone->m_PaddingFlag = this->m_PaddingFlag;
  clone->m_Padding = this->m_Padding;
  clone->m_DataClass = this->m_DataClass;
  return clone;
}

template<class T>
template<class Op>
void
TemplateArray<T>::ForEachNonPadding( Op op )
{
  if ( this->m_PaddingFlag )
  {
    // Padding is recognised by equality with the value held when the loop starts. An op that
    // writes padding, as ThresholdToPadding does, cannot change which elements are visited.
    const T padding = this->m_Padding;
    for ( size_t i = 0; i < this->m_DataSize; ++i )
      if ( !( this->m_Data[i] == padding ) )
        op( this->m_Data[i] );
  }
  else
  {
    for ( size_t i = 0; i < this->m_DataSize; ++i )
      op( this->m_Data[i] );
  }
}

template<class T>
bool
TemplateArray<T>::Get( double& value, const size_t index ) const
{
  // A padding element reads as 0 and returns false; ScalarImage::GetPixelAt and AdjustAxis rely on
  // the false.
  if ( this->IsPaddingAt( index ) )
  {
    value = 0;
    return false;
  }
  value = static_cast<double>( this->m_Data[index] );
  return true;
}

template<class T>
double
TemplateArray<T>::ValueAt( const size_t index, const double substitute ) const
{
  // Padding elements read as substitute; GetSequence passes 0.
  return this->IsPaddingAt( index ) ? substitute : static_cast<double>( this->m_Data[index] );
}

template<class T>
void
TemplateArray<T>::GetSequence( double* const values, const size_t index, const size_t length ) const
{
  this->GetSubArray( values, index, length, 0 );
}

template<class T>
double*
TemplateArray<T>::GetSubArray( double* const values, const size_t from, const size_t length, const double substitute ) const
{
  for ( size_t i = 0; i < length; ++i )
    values[i] = this->ValueAt( from + i, substitute );
  return values;
}

template<class T>
double*
TemplateArray<T>::GetSubArray( const size_t from, const size_t length, const double substitute ) const
{
  // Returns a malloc'ed block that the caller frees, or null for length 0 or a failed allocation.
  double* const values = static_cast<double*>( AllocateBlock( length, sizeof( double ) ) );
  if ( values )
    this->GetSubArray( values, from, length, substitute );
  return values;
}

template<class T>
double*
TemplateArray<T>::GetData() const
{
  // Unlike GetSubArray, padding elements come out as their stored value.
  double* const values = static_cast<double*>( AllocateBlock( this->m_DataSize, sizeof( double ) ) );
  if ( values )
    for ( size_t i = 0; i < this->m_DataSize; ++i )
      values[i] = static_cast<double>( this->m_Data[i] );
  return values;
}

template<class T>
void
TemplateArray<T>::SetData( const double* const values )
{
  // values must hold m_DataSize entries. NaN or infinity becomes padding when a padding value is
  // defined.
  for ( size_t i = 0; i < this->m_DataSize; ++i )
    this->m_Data[i] = this->ConvertItem( values[i] );
}

template<class T>
TypedArray::SmartPtr
TemplateArray<T>::Convert( const ScalarDataType dtype ) const
{
  // A failed conversion of a non-empty array yields an empty array of the target type, not null.
  void* const block = this->ConvertSubArray( dtype, 0, this->m_DataSize );
  if ( this->m_DataSize && !block )
    return TypedArray::Create( dtype, 0 );
  TypedArray::SmartPtr result =
    TypedArray::Create( dtype, block, this->m_DataSize, false, nullptr, &Memory::ArrayC::DeleteWrapper );
  // If no array can be built, the block has no owner and is freed here.
  if ( !result )
  {
    free( block );
    return result;
  }
  if ( this->m_PaddingFlag )
    result->SetPaddingValue( static_cast<double>( this->m_Padding ) );
  result->SetDataClass( this->m_DataClass );
  return result;
}

template<class T>
void*
TemplateArray<T>::ConvertSubArray( const ScalarDataType dtype, const size_t from, const size_t length ) const
{
  // Unknown types have item size 0 and yield null.
  const size_t itemSize = TypeItemSize( dtype );
  if ( !itemSize )
    return nullptr;
  void* const block = AllocateBlock( length, itemSize );
  if ( block )
    this->ConvertSubArray( block, dtype, from, length );
  return block;
}

template<class T>
void
TemplateArray<T>::ConvertSubArray( void* const destination, const ScalarDataType dtype, const size_t from,
                                   const size_t length ) const
{
  const T* const source = this->m_Data + from;
  // The same type is copied bytewise. A type without a case below leaves the destination
  // untouched.
  if ( dtype == this->GetType() )
  {
    memcpy( destination, source, length * sizeof( T ) );
    return;
  }
  switch ( dtype )
  {
    case TYPE_BYTE:
      ConvertBlock( static_cast<unsigned char*>( destination ), source, length );
      break;
    case TYPE_CHAR:
      ConvertBlock( static_cast<char*>( destination ), source, length );
      break;
    case TYPE_SHORT:
      ConvertBlock( static_cast<short*>( destination ), source, length );
      break;
    case TYPE_USHORT:
      ConvertBlock( static_cast<unsigned short*>( destination ), source, length );
      break;
    case TYPE_INT:
      ConvertBlock( static_cast<int*>( destination ), source, length );
      break;
    case TYPE_UINT:
      ConvertBlock( static_cast<unsigned int*>( destination ), source, length );
      break;
    case TYPE_FLOAT:
      ConvertBlock( static_cast<float*>( destination ), source, length );
      break;
    case TYPE_DOUBLE:
      ConvertBlock( static_cast<double*>( destination ), source, length );
      break;
    default:
      break;
  }
}

template<class T>
void
TemplateArray<T>::ClearArray( const bool usePaddingData )
{
  // Fills with padding only when it is asked for and defined, otherwise with 0.
  const T value = ( usePaddingData && this->m_PaddingFlag ) ? this->m_Padding : T( 0 );
  std::fill( this->m_Data, this->m_Data + this->m_DataSize, value );
}

template<class T>
void
TemplateArray<T>::ChangeEndianness()
{
  // Reverses the bytes of each element in place, so bytes b0 b1 b2 b3 become b3 b2 b1 b0; single
  // bytes need nothing.
  if ( sizeof( T ) == 1 )
    return;
  unsigned char* bytes = reinterpret_cast<unsigned char*>( this->m_Data );
  for ( size_t i = 0; i < this->m_DataSize; ++i, bytes += sizeof( T ) )
    std::reverse( bytes, bytes + sizeof( T ) );
}

template<class T>
void
TemplateArray<T>::Rescale( const double scale, const double offset )
{
  this->ForEachNonPadding( [=]( T& v ) { v = DataTypeTraits<T>::Convert( v * scale + offset ); } );
}

template<class T>
void
TemplateArray<T>::RescaleAndShift( const double scale, const double offset, const size_t shiftBits )
{
  // Multiplies by 2^shiftBits, with the exponent capped at 1100 so the int cast and ldexp stay in
  // range; shiftBits 4 turns v = 3, scale 2, offset 1 into 7 * 16 = 112.
  const double shift = std::ldexp( 1.0, static_cast<int>( std::min<size_t>( shiftBits, 1100 ) ) );
  this->ForEachNonPadding( [=]( T& v ) { v = DataTypeTraits<T>::Convert( ( v * scale + offset ) * shift ); } );
}

template<class T>
void
TemplateArray<T>::GammaCorrection( const double gamma )
{
  // NaN, zero and negative gammas change nothing.
  if ( !( gamma > 0 ) )
    return;
  const Types::Range<T> range = this->GetRangeTemplate();
  const T min = range.m_LowerBound;
  const T width = static_cast<T>( range.m_UpperBound - range.m_LowerBound );
  this->ForEachNonPadding(
    [=]( T& v )
    {
      // Maps v to min + width * ((v - min) / width)^(1 / gamma); with min 0, width 100, v 25 and
      // gamma 2 it gives 50. Values at the minimum stay put.
      if ( v > min )
        v = static_cast<T>(
          DataTypeTraits<T>::Convert( exp( log( ( v - min ) / static_cast<double>( width ) ) / gamma ) * width ) + min );
    } );
}

template<class T>
void
TemplateArray<T>::ApplyFunctionFloat( float ( *f )( float ) )
{
  // Each value is narrowed to float before f is applied.
  this->ForEachNonPadding( [=]( T& v ) { v = DataTypeTraits<T>::Convert( f( static_cast<float>( v ) ) ); } );
}

template<class T>
void
TemplateArray<T>::ApplyFunctionDouble( double ( *f )( double ) )
{
  this->ForEachNonPadding( [=]( T& v ) { v = DataTypeTraits<T>::Convert( f( static_cast<double>( v ) ) ); } );
}

template<class T>
void
TemplateArray<T>::ApplyFunctionObject( const TypedArrayFunction& f )
{
  // f is captured by reference; it must outlive the loop.
  this->ForEachNonPadding( [&f]( T& v ) { v = DataTypeTraits<T>::Convert( f( static_cast<double>( v ) ) ); } );
}

template<class T>
void
TemplateArray<T>::MakeAbsolute()
{
  // Unsigned types are left alone.
  if ( std::numeric_limits<T>::is_signed )
    this->ForEachNonPadding( []( T& v ) { v = DataTypeTraits<T>::Convert( std::fabs( static_cast<double>( v ) ) ); } );
}

template<class T>
void
TemplateArray<T>::Rescale( const double scale, const double offset, const double min, const double max )
{
  // Clamps to [min, max] after scaling and before conversion to T.
  this->ForEachNonPadding( [=]( T& v )
                           { v = DataTypeTraits<T>::Convert( std::max( min, std::min( max, v * scale + offset ) ) ); } );
}

template<class T>
void
TemplateArray<T>::Threshold( const Types::Range<double>& range )
{
  // The bounds are converted to T first, so they follow T's conversion rules.
  const T lower = DataTypeTraits<T>::Convert( range.m_LowerBound );
  const T upper = DataTypeTraits<T>::Convert( range.m_UpperBound );
  this->ForEachNonPadding(
    [=]( T& v )
    {
      if ( v < lower )
        v = lower;
      else if ( v > upper )
        v = upper;
    } );
}

template<class T>
void
TemplateArray<T>::ThresholdToPadding( const Types::Range<double>& range )
{
  const T lower = DataTypeTraits<T>::Convert( range.m_LowerBound );
  const T upper = DataTypeTraits<T>::Convert( range.m_UpperBound );
  // Out-of-range values get the stored padding value; the padding flag is not changed here.
  const T padding = this->m_Padding;
  this->ForEachNonPadding(
    [=]( T& v )
    {
      if ( v < lower || v > upper )
        v = padding;
    } );
}

template<class T>
void
TemplateArray<T>::Binarize( const double threshold )
{
  // Only values strictly above threshold become 1.
  this->ForEachNonPadding( [=]( T& v ) { v = ( v > threshold ) ? T( 1 ) : T( 0 ); } );
}

template<class T>
void
TemplateArray<T>::SetPaddingAt( const size_t index )
{
  // With no padding defined yet, one is chosen and the flag set, so that later reads recognise the
  // element.
  if ( !this->m_PaddingFlag )
  {
    this->m_Padding = DataTypeTraits<T>::ChoosePaddingValue();
    this->m_PaddingFlag = true;
  }
  this->m_Data[index] = this->m_Padding;
}

template<class T>
void
TemplateArray<T>::SetPaddingValue( const double paddingValue )
{
  this->m_Padding = DataTypeTraits<T>::Convert( paddingValue );
  this->m_PaddingFlag = true;
}

template<class T>
void
TemplateArray<T>::SetPaddingPtr( const void* const paddingData )
{
  // paddingData must point to one T of this element type; AdjustAxis passes a same-typed array's
  // padding.
  this->m_Padding = *static_cast<const T*>( paddingData );
  this->m_PaddingFlag = true;
}

template<class T>
void
TemplateArray<T>::ReplacePaddingData( const double value )
{
  // Without a padding value nothing changes; the flag stays set afterwards.
  if ( !this->m_PaddingFlag )
    return;
  const T padding = this->m_Padding;
  const T replacement = DataTypeTraits<T>::Convert( value );
  for ( size_t i = 0; i < this->m_DataSize; ++i )
    if ( this->m_Data[i] == padding )
      this->m_Data[i] = replacement;
}

template<class T>
Types::Range<T>
TemplateArray<T>::GetRangeTemplate() const
{
  const bool paddingFlag = this->m_PaddingFlag;
  const T padding = this->m_Padding;
  // An element counts unless it is padding or, for floating types, non-finite.
  const auto counts = [paddingFlag, padding]( const T v )
  { return !( paddingFlag && v == padding ) && ( !std::is_floating_point<T>::value || std::isfinite( v ) ); };

  const T* const end = this->m_Data + this->m_DataSize;
  const T* it = std::find_if( static_cast<const T*>( this->m_Data ), end, counts );
  // With no counted element, the range is (0, 0). For example, data {padding, 3, 7, 1} gives (1,
  // 7).
  if ( it == end )
    return Types::Range<T>( 0, 0 );

  T min = *it, max = *it;
  for ( ; it != end; ++it )
  {
    const T v = *it;
    // The cheap comparison comes first, so counts runs only for candidates.
    if ( ( v < min || v > max ) && counts( v ) )
    {
      if ( v < min )
        min = v;
      else
        max = v;
    }
  }
  return Types::Range<T>( min, max );
}

template<class T>
Types::Range<double>
TemplateArray<T>::GetRange() const
{
  return Types::Range<double>( this->GetRangeTemplate() );
}

template<class T>
size_t
TemplateArray<T>::GetStatistics( double& mean, double& variance ) const
{
  size_t count = 0;
  double sum = 0, sumOfSquares = 0;
  for ( size_t i = 0; i < this->m_DataSize; ++i )
  {
    if ( this->IsPaddingAt( i ) )
      continue;
    const double v = static_cast<double>( this->m_Data[i] );
    ++count;
    sum += v;
    sumOfSquares += v * v;
  }
  if ( count )
  {
    mean = sum / count;
    // The expansion of sumOfSquares / n - mean^2, dividing by count; {1, 3} gives (10 - 16) / 2 +
    // 4 = 1.
    variance = ( sumOfSquares - 2 * mean * sum ) / count + mean * mean;
  }
  else
  {
    // With no non-padding element, both outputs are 0 and the count 0.
    mean = variance = 0;
  }
  return count;
}

template<class T>
void
TemplateArray<T>::BlockSet( const double value, const size_t from, const size_t to )
{
  // The half-open range [from, to); from >= to does nothing.
  if ( from < to )
    std::fill( this->m_Data + from, this->m_Data + to, DataTypeTraits<T>::Convert( value ) );
}

template<class T>
void
TemplateArray<T>::BlockSwap( const size_t fromOffset, const size_t toOffset, const size_t blockLength )
{
  // The two blocks must not overlap, as std::swap_ranges requires; Mirror swaps distinct rows.
  std::swap_ranges( this->m_Data + fromOffset, this->m_Data + fromOffset + blockLength, this->m_Data + toOffset );
}

template<class T>
void
TemplateArray<T>::BlockReverse( const size_t from, const size_t length )
{
  std::reverse( this->m_Data + from, this->m_Data + from + length );
}

// Only these seven element types have definitions; DispatchOnType casts to the same seven.
template class TemplateArray<unsigned char>;
template class TemplateArray<char>;
template class TemplateArray<short>;
template class TemplateArray<unsigned short>;
template class TemplateArray<int>;
template class TemplateArray<float>;
template class TemplateArray<double>;

} // namespace vexa
