// vexa::DataTypeTraits<T>: compile-time facts about an element type of the
// image arrays: its type code, its default padding value, and the one
// conversion from double that every stored value goes through.
//
// Conversion to an integer type saturates: a value that is not finite becomes
// the value with all bits set (255, -1, 65535, ...); a value below the lower
// bound becomes the lower bound; otherwise x + 0.5 is rounded down (round half
// up), limited to the upper bound. Floating types convert plainly. The
// unsigned 32-bit type exists only as a conversion target; negative values
// saturate at 0 there as for the other unsigned types.

#pragma once

#include "image/ScalarDataType.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace vexa
{

template<class T>
class DataTypeTraits
{
public:
  static constexpr ScalarDataType DataTypeID = std::is_same<T, unsigned char>::value    ? TYPE_BYTE
                                               : std::is_same<T, char>::value           ? TYPE_CHAR
                                               : std::is_same<T, short>::value          ? TYPE_SHORT
                                               : std::is_same<T, unsigned short>::value ? TYPE_USHORT
                                               : std::is_same<T, int>::value            ? TYPE_INT
                                               : std::is_same<T, unsigned int>::value   ? TYPE_UINT
                                               : std::is_same<T, float>::value          ? TYPE_FLOAT
                                               : std::is_same<T, double>::value         ? TYPE_DOUBLE
                                                                                        : TYPE_NONE;

  static_assert( DataTypeID != TYPE_NONE, "not an element type of the image arrays" );

  // The padding value that SetPaddingAt chooses when none is defined: all
  // bits set for integers, +infinity for floating types.
  static T ChoosePaddingValue()
  {
    if ( std::is_floating_point<T>::value )
      return std::numeric_limits<T>::infinity();
    return AllBitsSet();
  }

  static T Convert( const double value )
  {
    if ( std::is_floating_point<T>::value )
      return static_cast<T>( value );
    if ( !std::isfinite( value ) )
      return AllBitsSet();
    if ( value < static_cast<double>( std::numeric_limits<T>::lowest() ) )
      return std::numeric_limits<T>::lowest();
    const double rounded = value + 0.5;
    if ( rounded > static_cast<double>( std::numeric_limits<T>::max() ) )
      return std::numeric_limits<T>::max();
    return static_cast<T>( std::floor( rounded ) );
  }

private:
  static T AllBitsSet() { return static_cast<T>( ~static_cast<unsigned long long>( 0 ) ); }
};

} // namespace vexa
