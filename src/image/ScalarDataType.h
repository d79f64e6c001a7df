// Scalar element type codes and data classes of image arrays.
//
// ScalarDataType codes are stored in files and passed between tools, so their
// values are fixed: 0 byte, 1 char, 2 short, 3 ushort, 4 int, 5 uint, 6 float,
// 7 double, -1 none. There is no array of unsigned 32-bit elements: code 5
// names the type only for conversions into a caller's block and as an input
// of TypedArray::Create, which makes it an int array. DataClass tells
// intensities (grey) from class labels, which resampling treats by voting.

#pragma once

#include <cstddef>

namespace vexa
{

enum ScalarDataType
{
  TYPE_NONE = -1,
  TYPE_BYTE = 0,
  TYPE_CHAR = 1,
  TYPE_SHORT = 2,
  TYPE_USHORT = 3,
  TYPE_INT = 4,
  TYPE_UINT = 5,
  TYPE_FLOAT = 6,
  TYPE_DOUBLE = 7
};

enum DataClass
{
  DATACLASS_GREY = 0,
  DATACLASS_LABEL = 1,
  DATACLASS_UNKNOWN = 2
};

// Names of the type codes 0 ... 7, indexed by code.
extern const char* const DataTypeName[8];

// "grey", "label", "unknown", then a null entry.
extern const char* const DataClassString[4];

// Bytes per element of the type; 0 for TYPE_NONE and any code above 7.
size_t TypeItemSize( const ScalarDataType dtype );

// The integer type of the item size (1, 2 or 4) and sign; an unsigned 4-byte item gives TYPE_INT.
ScalarDataType SelectDataTypeInteger( const unsigned char itemSize, const bool signBit );

// byte -> char, ushort -> short, uint -> int; other codes unchanged.
ScalarDataType GetSignedDataType( const ScalarDataType dtype );

// char -> byte, short -> ushort, int -> uint; other codes unchanged.
ScalarDataType GetUnsignedDataType( const ScalarDataType dtype );

// The class named by the text; a null text or an unlisted one gives DATACLASS_UNKNOWN.
DataClass StringToDataClass( const char* dataClassStr );

// The name of the class; "unknown" for a code outside the enumeration.
const char* DataClassToString( const DataClass dataClass );

} // namespace vexa
