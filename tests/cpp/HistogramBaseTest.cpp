/*
 * Checks how Histogram maps between values and bins. It covers the default unit width and zero
 * bounds, bin centres and ranges, and how values outside the range and NaN are clamped to an end
 * bin. It also checks how SetRange and SetRangeCentered derive width and bounds from a value range
 * and the bin count.
 */
#include "image/HistogramBase.h"

#include "image/Histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vexa::Histogram;

namespace
{

// Four bins of width 2 from 10: [10, 12), [12, 14), [14, 16), [16, 18).
Histogram<double>
FourBinsFromTen()
{
  Histogram<double> histogram( 4 );
  histogram.SetLowerBoundAndBinWidth( 10, 2 );
  return histogram;
}

} // namespace

TEST( HistogramBase, NewHistogramsHaveUnitWidthAndZeroBounds )
{
  const Histogram<double> histogram( 3 );
  EXPECT_EQ( 1.0, histogram.GetBinWidth() );
  EXPECT_EQ( 0.0, histogram.GetLowerBound() );
  EXPECT_EQ( 0.0, histogram.GetUpperBound() );
}

TEST( HistogramBase, BinsAndValues )
{
  const Histogram<double> histogram = FourBinsFromTen();
  // Bin values are centres: 10 + (0 + 0.5) * 2 = 11, and 10 + 3.5 * 2 = 17.
  EXPECT_DOUBLE_EQ( 11, histogram.BinToValue( 0 ) );
  EXPECT_DOUBLE_EQ( 17, histogram.BinToValue( 3 ) );
  EXPECT_DOUBLE_EQ( 14, histogram.GetRangeBin( 2 ).m_LowerBound );
  EXPECT_DOUBLE_EQ( 16, histogram.GetRangeBin( 2 ).m_UpperBound );

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    double value;
    size_t bin;
    double fractional;
  };
  const Case cases[] = {
    { 10, 0, 0 },  { 13, 1, 1.5 },   { 15.5, 2, 2.75 }, { 17.9, 3, 3 }, // inside; fractional capped at the last bin
    { 100, 3, 3 }, { inf, 3, 3 },                                       // above the range: the last bin
    { 9, 0, 0 },   { -1e300, 0, 0 }, { -inf, 0, 0 },                    // below: bin 0
    { nan, 0, 0 },
  };
  for ( const Case& c : cases )
  {
    EXPECT_EQ( c.bin, histogram.ValueToBin( c.value ) ) << c.value;
    // The fractional position is (value - 10) / 2, for example (15.5 - 10) / 2 = 2.75; for 17.9 it
    // would be 3.95, which is capped at 3.
    EXPECT_DOUBLE_EQ( c.fractional, histogram.ValueToBinFractional( c.value ) ) << c.value;
  }
}

TEST( HistogramBase, RangeSettings )
{
  Histogram<unsigned int> plain( 5 );
  // Five bins over 0 to 8 give width (8 - 0) / (5 - 1) = 2, so the range spans the starts of the
  // first and last bins.
  plain.SetRange( 0, 8 );
  EXPECT_DOUBLE_EQ( 2, plain.GetBinWidth() );
  EXPECT_DOUBLE_EQ( 0, plain.GetLowerBound() );
  EXPECT_DOUBLE_EQ( 8, plain.GetUpperBound() );
  EXPECT_EQ( 4u, plain.ValueToBin( 8 ) ); // the largest value starts the last bin

  Histogram<unsigned int> centred( 5 );
  // Centring moves each bound out by half a width, to -1 and 9, so the values 0, 2, ..., 8 sit at
  // bin centres.
  centred.SetRangeCentered( 0, 8 );
  EXPECT_DOUBLE_EQ( 2, centred.GetBinWidth() );
  EXPECT_DOUBLE_EQ( -1, centred.GetLowerBound() );
  EXPECT_DOUBLE_EQ( 9, centred.GetUpperBound() );
  EXPECT_DOUBLE_EQ( 8, centred.BinToValue( 4 ) ); // bin centres on the values
}
