#include "image/TypedArray.h"

#include "image/TemplateArray.h"
#include "system/HostConsole.h"

#include <cstdlib>

namespace vexa
{

void
TypedArray::ReleaseMallocBlock( void* block )
{
  free( block );
}

TypedArray::SmartPtr
TypedArray::Create( const ScalarDataType dtype, const size_t size )
{
  switch ( dtype )
  {
    case TYPE_BYTE:
      return SmartPtr( new TemplateArray<unsigned char>( size ) );
    case TYPE_CHAR:
      return SmartPtr( new TemplateArray<char>( size ) );
    case TYPE_SHORT:
      return SmartPtr( new TemplateArray<short>( size ) );
    case TYPE_USHORT:
      return SmartPtr( new TemplateArray<unsigned short>( size ) );
    case TYPE_INT:
    case TYPE_UINT:
      return SmartPtr( new TemplateArray<int>( size ) );
    case TYPE_FLOAT:
      return SmartPtr( new TemplateArray<float>( size ) );
    case TYPE_DOUBLE:
      return SmartPtr( new TemplateArray<double>( size ) );
    default:
      HostConsole::PrintError( "TypedArray::Create - Data type %d unknown.", static_cast<int>( dtype ) );
      return SmartPtr::Null();
  }
}

TypedArray::SmartPtr
TypedArray::Create( const ScalarDataType dtype, void* const data, const size_t size, const bool paddingFlag,
                    const void* const paddingData, void ( *releaseFunction )( void* ) )
{
  switch ( dtype )
  {
    case TYPE_BYTE:
      return SmartPtr( new TemplateArray<unsigned char>( data, size, paddingFlag, paddingData, releaseFunction ) );
    case TYPE_CHAR:
      return SmartPtr( new TemplateArray<char>( data, size, paddingFlag, paddingData, releaseFunction ) );
    case TYPE_SHORT:
      return SmartPtr( new TemplateArray<short>( data, size, paddingFlag, paddingData, releaseFunction ) );
    case TYPE_USHORT:
      return SmartPtr( new TemplateArray<unsigned short>( data, size, paddingFlag, paddingData, releaseFunction ) );
    case TYPE_INT:
    case TYPE_UINT:
      return SmartPtr( new TemplateArray<int>( data, size, paddingFlag, paddingData, releaseFunction ) );
    case TYPE_FLOAT:
      return SmartPtr( new TemplateArray<float>( data, size, paddingFlag, paddingData, releaseFunction ) );
    case TYPE_DOUBLE:
      return SmartPtr( new TemplateArray<double>( data, size, paddingFlag, paddingData, releaseFunction ) );
    default:
      HostConsole::PrintError( "TypedArray::Create - Data type %d unknown.", static_cast<int>( dtype ) );
      return SmartPtr::Null();
  }
}

void
TypedArray::RescaleToRange( const Types::Range<double>& range )
{
  const Types::Range<double> current = this->GetRange();
  const double scale = range.Width() / current.Width();
  this->Rescale( scale, range.m_LowerBound - current.m_LowerBound * scale );
}

void
TypedArray::Copy( const TypedArray& other )
{
  if ( other.GetDataSize() != this->m_DataSize )
    throw SizeMismatchException();
  other.BlockCopy( *this, 0, 0, this->m_DataSize );
}

} // namespace vexa
