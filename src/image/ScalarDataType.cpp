/*
 * Provides the name tables and small mappings over scalar type codes and data classes: element
 * sizes, the integer type for a size and sign, signed and unsigned counterparts, and conversion
 * between classes and names. Each function is a stateless switch or table lookup.
 */
#include "image/ScalarDataType.h"

#include <cstring>

namespace vexa
{

const char* const DataTypeName[8] = { "byte (8bit unsigned)",    "char (8bit signed)", "short (16bit signed)",
                                      "ushort (16bit unsigned)", "int (32bit signed)", "uint (32bit unsigned)",
                                      "float (32bit)",           "double (64bit)" };

// The null entry ends the loop in StringToDataClass; entry order matches the DataClass values, so
// a table index converts directly to the enum.
const char* const DataClassString[4] = { "grey", "label", "unknown", nullptr };

size_t
TypeItemSize( const ScalarDataType dtype )
{
  switch ( dtype )
  {
    case TYPE_BYTE:
    case TYPE_CHAR:
      return 1;
    case TYPE_SHORT:
    case TYPE_USHORT:
      return 2;
    case TYPE_INT:
    case TYPE_UINT:
    case TYPE_FLOAT:
      return 4;
    case TYPE_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

ScalarDataType
SelectDataTypeInteger( const unsigned char itemSize, const bool signBit )
{
  switch ( itemSize )
  {
    case 1:
      return signBit ? TYPE_CHAR : TYPE_BYTE;
    case 2:
      return signBit ? TYPE_SHORT : TYPE_USHORT;
    case 4:
      // Both signs give TYPE_INT, there being no unsigned 32-bit array type.
      return TYPE_INT;
    default:
      return TYPE_NONE;
  }
}

ScalarDataType
GetSignedDataType( const ScalarDataType dtype )
{
  switch ( dtype )
  {
    case TYPE_BYTE:
      return TYPE_CHAR;
    case TYPE_USHORT:
      return TYPE_SHORT;
    case TYPE_UINT:
      return TYPE_INT;
    default:
      return dtype;
  }
}

ScalarDataType
GetUnsignedDataType( const ScalarDataType dtype )
{
  switch ( dtype )
  {
    case TYPE_CHAR:
      return TYPE_BYTE;
    case TYPE_SHORT:
      return TYPE_USHORT;
    case TYPE_INT:
      return TYPE_UINT;
    default:
      return dtype;
  }
}

DataClass
StringToDataClass( const char* dataClassStr )
{
  if ( dataClassStr )
  {
    for ( int idx = 0; DataClassString[idx]; ++idx )
      if ( !strcmp( dataClassStr, DataClassString[idx] ) )
        return static_cast<DataClass>( idx );
  }
  return DATACLASS_UNKNOWN;
}

const char*
DataClassToString( const DataClass dataClass )
{
  // Checked before indexing so that no code outside 0 to 2 reaches the null entry or beyond.
  if ( dataClass < DATACLASS_GREY || dataClass > DATACLASS_UNKNOWN )
    return DataClassString[DATACLASS_UNKNOWN];
  return DataClassString[dataClass];
}

} // namespace vexa
