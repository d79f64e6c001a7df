/*
 * Tests the run-time typed array. It covers how a double is stored in each scalar type (rounding,
 * saturation, non-finite input), how padding is chosen, and how statistics, ranges, histograms and
 * element operations skip padded elements. It also covers creation from type codes and wrapped
 * blocks, conversion and copying between types, cloning, element counts above 2^31, and histogram
 * pruning. MakeArray writes every input through Set, so the storage rules apply to each test's
 * data. Values reads the elements back, with -999 standing in for padded ones.
 */
#include "image/TemplateArray.h"
#include "image/TypedArray.h"
#include "image/TypedArrayFunction.h"

#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

using vexa::TemplateArray;
using vexa::TypedArray;
using vexa::test::Values;

namespace
{

const double inf = std::numeric_limits<double>::infinity();

// An array of the type holding the values.
TypedArray::SmartPtr
MakeArray( const vexa::ScalarDataType type, const std::vector<double>& values )
{
  // Each element goes through Set, so inputs are rounded and saturated exactly as in any other
  // write.
  TypedArray::SmartPtr array = TypedArray::Create( type, values.size() );
  for ( size_t i = 0; i < values.size(); ++i )
    array->Set( values[i], i );
  return array;
}

} // namespace

TEST( TypedArray, StoredValuesSaturateAndRoundHalfUp )
{
  // Halves round up: -0.5 gives 0 and -2.5 gives -2. Out-of-range values clamp to the type limits,
  // so 300 gives 255 for bytes and 40000 gives 32767 for shorts. A non-finite value in an integer
  // type stores all bits set: -1 for char, 255 for byte even for -inf.
  const struct
  {
    vexa::ScalarDataType type;
    double in;
    double out;
  } cases[] = {
    { vexa::TYPE_CHAR, 127.5, 127 },     { vexa::TYPE_CHAR, -0.5, 0 },
    { vexa::TYPE_CHAR, -128.7, -128 },   { vexa::TYPE_CHAR, inf, -1 },
    { vexa::TYPE_CHAR, NAN, -1 },        { vexa::TYPE_CHAR, 1.49, 1 },
    { vexa::TYPE_BYTE, 300, 255 },       { vexa::TYPE_BYTE, -3, 0 },
    { vexa::TYPE_BYTE, -inf, 255 },      { vexa::TYPE_SHORT, 40000, 32767 },
    { vexa::TYPE_SHORT, -2.5, -2 },      { vexa::TYPE_USHORT, 70000, 65535 },
    { vexa::TYPE_INT, 3e9, 2147483647 }, { vexa::TYPE_INT, -3e9, -2147483648.0 },
    { vexa::TYPE_FLOAT, 0.25, 0.25 },    { vexa::TYPE_DOUBLE, 1e300, 1e300 },
  };
  for ( const auto& c : cases )
  {
    const TypedArray::SmartPtr array = MakeArray( c.type, { c.in } );
    EXPECT_EQ( c.out, array->ValueAt( 0 ) ) << "type " << c.type << " value " << c.in;
  }
}

TEST( TypedArray, NonFiniteValuesBecomePaddingWhenOneIsSet )
{
  TypedArray::SmartPtr array = TypedArray::Create( vexa::TYPE_CHAR, 2 );
  // Once a padding value is set, both inf and NaN are stored as that value instead of the
  // all-bits-set result above.
  array->SetPaddingValue( 42 );
  array->Set( inf, 0 );
  array->Set( NAN, 1 );
  EXPECT_EQ( 42, *static_cast<const char*>( array->GetDataPtr( 0 ) ) );
  EXPECT_TRUE( array->IsPaddingAt( 1 ) );

  TypedArray::SmartPtr floats = TypedArray::Create( vexa::TYPE_FLOAT, 2 );
  floats->Fill( 1 );
  // No padding value was set, so SetPaddingAt turns the flag on and uses the float default,
  // infinity.
  floats->SetPaddingAt( 1 );
  EXPECT_TRUE( floats->GetPaddingFlag() );
  EXPECT_EQ( inf, floats->GetPaddingValue() );
  EXPECT_EQ( inf, *static_cast<const float*>( floats->GetDataPtr( 1 ) ) );
  double value = 7;
  // Reading a padded element returns false and sets the output to 0, overwriting the 7.
  EXPECT_FALSE( floats->Get( value, 1 ) );
  EXPECT_EQ( 0, value );
  EXPECT_TRUE( floats->Get( value, 0 ) );
  EXPECT_EQ( 1, value );
}

TEST( TypedArray, DefaultPaddingPerType )
{
  const struct
  {
    vexa::ScalarDataType type;
    double padding;
  } cases[] = { { vexa::TYPE_BYTE, 255 }, { vexa::TYPE_CHAR, -1 },   { vexa::TYPE_SHORT, -1 },  { vexa::TYPE_USHORT, 65535 },
                { vexa::TYPE_INT, -1 },   { vexa::TYPE_FLOAT, inf }, { vexa::TYPE_DOUBLE, inf } };
  // Integer types pad with all bits set (255, -1, 65535), and floating types pad with infinity.
  for ( const auto& c : cases )
  {
    TypedArray::SmartPtr array = TypedArray::Create( c.type, 1 );
    array->SetPaddingAt( 0 );
    EXPECT_EQ( c.padding, array->GetPaddingValue() ) << "type " << c.type;
    EXPECT_TRUE( array->IsPaddingAt( 0 ) );
  }
}

TEST( TypedArray, StatisticsAndRangeIgnorePadding )
{
  TypedArray::SmartPtr array = MakeArray( vexa::TYPE_SHORT, { 1, 2, 3, 100 } );
  // 100 becomes padding, so only 1, 2 and 3 count. The mean is 2, and the variance is (1 + 0 + 1)
  // / 3 = 2/3, divided by the count and not count - 1.
  array->SetPaddingValue( 100 );
  double mean = 0, variance = 0;
  EXPECT_EQ( 3u, array->GetStatistics( mean, variance ) );
  EXPECT_DOUBLE_EQ( 2, mean );
  EXPECT_DOUBLE_EQ( 2.0 / 3, variance );
  EXPECT_EQ( 1, array->GetRange().m_LowerBound );
  EXPECT_EQ( 3, array->GetRange().m_UpperBound );

  // After ClearArray(true) no element is counted. The empty case gives zero mean, zero variance
  // and a 0..0 range rather than NaN.
  array->ClearArray( true );
  EXPECT_EQ( 0u, array->GetStatistics( mean, variance ) );
  EXPECT_EQ( 0, mean );
  EXPECT_EQ( 0, variance );
  EXPECT_EQ( 0, array->GetRange().m_LowerBound );
  EXPECT_EQ( 0, array->GetRange().m_UpperBound );

  // Non-finite elements are not part of the range either.
  const TypedArray::SmartPtr doubles = MakeArray( vexa::TYPE_DOUBLE, { NAN, -inf, 5, -2 } );
  EXPECT_EQ( -2, doubles->GetRange().m_LowerBound );
  EXPECT_EQ( 5, doubles->GetRange().m_UpperBound );
}

TEST( TypedArray, CreateMapsTypeCodes )
{
  // An unsigned 32-bit request is stored as TYPE_INT. A zero-length array reports a data size of
  // 0.
  EXPECT_EQ( vexa::TYPE_INT, TypedArray::Create( vexa::TYPE_UINT, 3 )->GetType() );
  EXPECT_EQ( vexa::TYPE_USHORT, TypedArray::Create( vexa::TYPE_USHORT, 3 )->GetType() );
  EXPECT_EQ( 0u, TypedArray::Create( vexa::TYPE_DOUBLE, 0 )->GetDataSize() );

  testing::internal::CaptureStderr();
  // Unknown codes return a null pointer and print a message without a newline. The TYPE_NONE
  // message shows its code as -1.
  EXPECT_FALSE( TypedArray::Create( static_cast<vexa::ScalarDataType>( 9 ), 3 ) );
  EXPECT_FALSE( TypedArray::Create( vexa::TYPE_NONE, nullptr, 0 ) );
  EXPECT_EQ( "TypedArray::Create - Data type 9 unknown.TypedArray::Create - Data type -1 unknown.",
             testing::internal::GetCapturedStderr() );
}

TEST( TypedArray, WrappedBlockKeepsPaddingAndOwnership )
{
  short block[3] = { 5, -7, 9 };
  const short padding = -7;
  {
    // The padding pointer names -7, so element 1 counts as padding.
    const TypedArray::SmartPtr array = TypedArray::Create( vexa::TYPE_SHORT, block, 3, true, &padding );
    EXPECT_TRUE( array->IsPaddingAt( 1 ) );
    EXPECT_EQ( 9, array->ValueAt( 2 ) );
  }
  // Reading block after the scope checks that destroying the array left the caller's stack block
  // alone.
  EXPECT_EQ( 5, block[0] ); // still the caller's block after the array is gone
}

TEST( TypedArray, TypeTables )
{
  EXPECT_EQ( vexa::DATACLASS_LABEL, vexa::StringToDataClass( "label" ) );
  // Names must match exactly: "labels" and null both give the unknown class.
  EXPECT_EQ( vexa::DATACLASS_UNKNOWN, vexa::StringToDataClass( "labels" ) );
  EXPECT_EQ( vexa::DATACLASS_UNKNOWN, vexa::StringToDataClass( nullptr ) );
  EXPECT_STREQ( "grey", vexa::DataClassToString( vexa::DATACLASS_GREY ) );
  EXPECT_STREQ( "uint (32bit unsigned)", vexa::DataTypeName[vexa::TYPE_UINT] );
  EXPECT_EQ( 8u, vexa::TypeItemSize( vexa::TYPE_DOUBLE ) );
  // Code 8 has no item size and reports 0. No integer type is 3 bytes wide, so selecting one gives
  // TYPE_NONE.
  EXPECT_EQ( 0u, vexa::TypeItemSize( static_cast<vexa::ScalarDataType>( 8 ) ) );
  EXPECT_EQ( vexa::TYPE_INT, vexa::SelectDataTypeInteger( 4, false ) );
  EXPECT_EQ( vexa::TYPE_USHORT, vexa::SelectDataTypeInteger( 2, false ) );
  EXPECT_EQ( vexa::TYPE_NONE, vexa::SelectDataTypeInteger( 3, true ) );
  EXPECT_EQ( vexa::TYPE_CHAR, vexa::GetSignedDataType( vexa::TYPE_BYTE ) );
  EXPECT_EQ( vexa::TYPE_UINT, vexa::GetUnsignedDataType( vexa::TYPE_INT ) );
  // A floating type has no unsigned form and comes back unchanged.
  EXPECT_EQ( vexa::TYPE_FLOAT, vexa::GetUnsignedDataType( vexa::TYPE_FLOAT ) );
}

TEST( TypedArray, ElementOperations )
{
  TypedArray::SmartPtr array = MakeArray( vexa::TYPE_INT, { 1, 2, 3 } );
  // Only values above 2 become 1; 2 itself becomes 0.
  array->Binarize( 2 );
  EXPECT_EQ( std::vector<double>( { 0, 0, 1 } ), Values( *array, -999 ) );

  array = MakeArray( vexa::TYPE_INT, { 1, 2, 3, 4, 5 } );
  array->BlockReverse( 0, 5 );
  EXPECT_EQ( std::vector<double>( { 5, 4, 3, 2, 1 } ), Values( *array, -999 ) );
  // Reverses the first four elements of 5,4,3,2,1, giving 2,3,4,5,1.
  array->BlockReverse( 0, 4 );
  EXPECT_EQ( std::vector<double>( { 2, 3, 4, 5, 1 } ), Values( *array, -999 ) );
  // Swaps the two elements at 0 with the two at 3: [2,3] and [5,1] trade places, giving 5,1,4,2,3.
  array->BlockSwap( 0, 3, 2 );
  EXPECT_EQ( std::vector<double>( { 5, 1, 4, 2, 3 } ), Values( *array, -999 ) );

  // Padding elements are skipped by value transformations.
  array = MakeArray( vexa::TYPE_SHORT, { -4, 10, 20, 30 } );
  array->SetPaddingValue( 30 );
  // Each value v becomes 2v + 1, so -4 gives -7 and 20 gives 41. The padded 30 is skipped.
  array->Rescale( 2, 1 );
  EXPECT_EQ( std::vector<double>( { -7, 21, 41, -999 } ), Values( *array, -999 ) );
  array->MakeAbsolute();
  EXPECT_EQ( std::vector<double>( { 7, 21, 41, -999 } ), Values( *array, -999 ) );
  // Values are clamped into 10..40: 7 becomes 10 and 41 becomes 40.
  array->Threshold( vexa::Types::Range<double>( 10, 40 ) );
  EXPECT_EQ( std::vector<double>( { 10, 21, 40, -999 } ), Values( *array, -999 ) );
  // Values outside 15..35 become padding instead, so only 21 survives.
  array->ThresholdToPadding( vexa::Types::Range<double>( 15, 35 ) );
  EXPECT_EQ( std::vector<double>( { -999, 21, -999, -999 } ), Values( *array, -999 ) );
  // The padded elements get the value 3 and are no longer reported as padding.
  array->ReplacePaddingData( 3 );
  EXPECT_EQ( std::vector<double>( { 3, 21, 3, 3 } ), Values( *array, -999 ) );
  // The last two arguments bound the result: 3 gives 31, while 21 gives 211, which is cut to 100.
  array->Rescale( 10, 1, 0, 100 );
  EXPECT_EQ( std::vector<double>( { 31, 100, 31, 31 } ), Values( *array, -999 ) );

  array = MakeArray( vexa::TYPE_FLOAT, { 0, 5, 10 } );
  // The current range 0..10 is mapped linearly onto -1..1.
  array->RescaleToRange( vexa::Types::Range<double>( -1, 1 ) );
  EXPECT_EQ( std::vector<double>( { -1, 0, 1 } ), Values( *array, -999 ) );
  array->ApplyFunction( static_cast<double ( * )( double )>( std::fabs ) );
  EXPECT_EQ( std::vector<double>( { 1, 0, 1 } ), Values( *array, -999 ) );

  struct AddTwo : public vexa::TypedArrayFunction
  {
    double operator()( const double v ) const override { return v + 2; }
  };
  // The function object is called on each element's value, adding 2.
  array->ApplyFunctionObject( AddTwo() );
  EXPECT_EQ( std::vector<double>( { 3, 2, 3 } ), Values( *array, -999 ) );

  array = MakeArray( vexa::TYPE_SHORT, { 0x0102, 1 } );
  // The two bytes of each short swap: 0x0102 becomes 0x0201 and 1 becomes 0x0100.
  array->ChangeEndianness();
  EXPECT_EQ( std::vector<double>( { 0x0201, 0x0100 } ), Values( *array, -999 ) );
}

TEST( TypedArray, ConversionsBetweenTypes )
{
  TypedArray::SmartPtr array = MakeArray( vexa::TYPE_DOUBLE, { -3.5, 1.5, 300, 7 } );
  array->SetPaddingValue( 7 );
  array->SetDataClass( vexa::DATACLASS_LABEL );

  // The converted array keeps the padding value 7 and the label class. -3.5 saturates to 0, 1.5
  // rounds up to 2, and 300 clamps to 255.
  const TypedArray::SmartPtr bytes = array->Convert( vexa::TYPE_BYTE );
  EXPECT_EQ( vexa::TYPE_BYTE, bytes->GetType() );
  EXPECT_EQ( std::vector<double>( { 0, 2, 255, -999 } ), Values( *bytes, -999 ) );
  EXPECT_EQ( 7, bytes->GetPaddingValue() );
  EXPECT_EQ( vexa::DATACLASS_LABEL, bytes->GetDataClass() );

  unsigned int uints[4];
  // The arguments are the destination, the type, the first index and the count. The raw buffer has
  // no padding marker, so the padded element arrives as its stored value 7.
  array->ConvertSubArray( uints, vexa::TYPE_UINT, 0, 4 );
  EXPECT_EQ( 0u, uints[0] ); // negative values saturate at 0
  EXPECT_EQ( 2u, uints[1] );
  EXPECT_EQ( 300u, uints[2] );
  EXPECT_EQ( 7u, uints[3] );
  array->ClearPaddingFlag();
  array->Set( inf, 3 );
  // The single element 3 is written into uints[0]. Infinity becomes all bits set for the unsigned
  // type.
  array->ConvertSubArray( uints, vexa::TYPE_UINT, 3, 1 );
  EXPECT_EQ( 4294967295u, uints[0] );

  TypedArray::SmartPtr shorts = TypedArray::Create( vexa::TYPE_SHORT, 4 );
  shorts->Copy( *array );
  // -3.5 rounds half up to -3. Copy converts between types element by element.
  EXPECT_EQ( std::vector<double>( { -3, 2, 300, -1 } ), Values( *shorts, -999 ) ); // +infinity: all bits set
  EXPECT_NO_THROW( shorts->Copy( *bytes ) );
  // The source's padded byte arrives as its plain value 7, which shorts does not treat as padding.
  EXPECT_EQ( std::vector<double>( { 0, 2, 255, 7 } ), Values( *shorts, -999 ) );
}

TEST( TypedArray, CopyRefusesArraysOfOtherSize )
{
  TypedArray::SmartPtr target = TypedArray::Create( vexa::TYPE_SHORT, 3 );
  // The sizes 3 and 4 differ, so Copy throws; a difference in type alone is accepted, as shown
  // above.
  EXPECT_THROW( target->Copy( *TypedArray::Create( vexa::TYPE_BYTE, 4 ) ), TypedArray::SizeMismatchException );
}

TEST( TypedArray, CloneIsDeep )
{
  TypedArray::SmartPtr array = MakeArray( vexa::TYPE_USHORT, { 1, 2 } );
  array->SetPaddingValue( 2 );
  array->SetDataClass( vexa::DATACLASS_LABEL );
  // The clone keeps values, padding and data class. The later Set on the original leaves the clone
  // at 1.
  const TypedArray::SmartPtr clone = array->Clone();
  array->Set( 9, 0 );
  EXPECT_EQ( 1, clone->ValueAt( 0 ) );
  EXPECT_TRUE( clone->IsPaddingAt( 1 ) );
  EXPECT_EQ( vexa::DATACLASS_LABEL, clone->GetDataClass() );
}

TEST( TypedArray, MoreThanTwoToThe31Elements )
{
  // 2^31 + 10 elements is more than a signed 32-bit index can reach. The test writes and reads
  // elements past that point.
  const size_t size = ( size_t( 1 ) << 31 ) + 10;
  TypedArray::SmartPtr array = TypedArray::Create( vexa::TYPE_BYTE, size );
  // Large allocations may fail, in which case the array's size does not match and the test skips.
  if ( array->GetDataSize() != size )
    GTEST_SKIP() << "could not allocate " << size << " bytes on this machine";
  array->Fill( 7 );
  array->Set( 3, size - 1 );
  array->Set( 200, size - 2 );
  EXPECT_EQ( 3, array->ValueAt( size - 1 ) );
  const vexa::Types::Range<double> range = array->GetRange();
  EXPECT_EQ( 3, range.m_LowerBound );
  EXPECT_EQ( 200, range.m_UpperBound );
}

TEST( TypedArray, HistogramsIgnorePadding )
{
  TypedArray::SmartPtr array = MakeArray( vexa::TYPE_SHORT, { 0, 1, 2, 3, 3, 99 } );
  array->SetPaddingValue( 99 );

  // Four bins over 0..3 with 99 as padding give counts 1, 1, 1 and 2, because both 3s land in the
  // last bin.
  const vexa::Histogram<unsigned int>::SmartPtr histogram = array->GetHistogram( 4 );
  const unsigned int counts[4] = { 1, 1, 1, 2 };
  for ( size_t bin = 0; bin < 4; ++bin )
    EXPECT_EQ( counts[bin], ( *histogram )[bin] ) << bin;
  // With the second argument true, the lower bound moves to -0.5, half the unit spacing below the
  // minimum 0.
  EXPECT_DOUBLE_EQ( -0.5, array->GetHistogram( 4, true )->GetLowerBound() );
  EXPECT_EQ( 0u, array->GetHistogram( 0 )->GetNumberOfBins() );

  // Two values in each of two bins: ln 2, fractional or not.
  const TypedArray::SmartPtr pairs = MakeArray( vexa::TYPE_FLOAT, { 1, 1, 5, 5 } );
  // Two equally full bins give -2 * 0.5 * ln 0.5 = ln 2.
  EXPECT_DOUBLE_EQ( std::log( 2.0 ), pairs->GetEntropy( false, 2 ) );
  EXPECT_DOUBLE_EQ( std::log( 2.0 ), pairs->GetEntropy( true, 2 ) );
  // Zero bins yield NaN, and -1 bins throw length_error.
  EXPECT_TRUE( std::isnan( pairs->GetEntropy( true, 0 ) ) );
  EXPECT_THROW( pairs->GetEntropy( true, -1 ), std::length_error );

  vexa::Histogram<double> own( 2 );
  own.SetRange( 1, 5 );
  own[0] = 17;
  // The supplied histogram is refilled from the data: the 17 preset in bin 0 is replaced by 2.
  EXPECT_DOUBLE_EQ( std::log( 2.0 ), pairs->GetEntropy( own, true ) );
  EXPECT_EQ( 2, own[0] );

  // Percentiles: the centre of the first bin reaching the share.
  EXPECT_DOUBLE_EQ( 1.5, MakeArray( vexa::TYPE_INT, { 0, 1, 2, 3 } )->GetPercentile( 0.5, 4 ) );
  // One result is returned per requested share, in the order requested.
  EXPECT_EQ( std::vector<double>( { 0.5, 1.5 } ),
             MakeArray( vexa::TYPE_INT, { 0, 1, 2, 3 } )->GetPercentileList( { 0.25, 0.5 }, 4 ) );
}

TEST( TypedArray, PruneHistogramClampsTheTails )
{
  std::vector<double> values( 100, 10 );
  values[0] = -1000;
  values[99] = 1000;
  // The 98 values of 10 lie between the two outliers, so with 100 bins they share a single bin
  // well inside the range.
  TypedArray::SmartPtr array = MakeArray( vexa::TYPE_FLOAT, values );
  // Counting down from the top, bin 49 (holding the 98 values of 10) passes 100 / 10 values; the new upper
  // bound is min + 49 steps of (max - min) / 100.
  array->PruneHistogram( true, false, 10, 100 );
  EXPECT_EQ( -1000, array->GetRange().m_LowerBound );
  EXPECT_FLOAT_EQ( -20, array->GetRange().m_UpperBound );
  // Now 99 values sit at -20, in the last bin: the lower bound moves to min + 99 steps of 980 / 100.
  array->PruneHistogram( false, true, 10, 100 );
  EXPECT_FLOAT_EQ( -1000 + 99 * 9.8, array->GetRange().m_LowerBound );
  EXPECT_FLOAT_EQ( -20, array->GetRange().m_UpperBound );
}
