/*
 * Checks Histogram for the bin types double, float, int, unsigned int and long. It covers
 * counting, cumulative sums, resizing, entropy, percentiles and Kullback-Leibler divergence, and
 * combining histograms that have as many bins, with an exception otherwise. It also covers
 * normalization in the bin type and cloning. BinsOf reads all bins into a vector so whole
 * histograms compare at once, and Make builds a histogram from given bin values. Fractional
 * increments and symmetric kernels are checked on double bins, and truncation on int bins.
 */
#include "image/Histogram.h"

#include "system/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vexa::Histogram;

namespace
{

template<class T>
std::vector<T>
BinsOf( const Histogram<T>& histogram )
{
  std::vector<T> bins;
  for ( size_t i = 0; i < histogram.GetNumberOfBins(); ++i )
    bins.push_back( histogram[i] );
  return bins;
}

template<class T>
Histogram<T>
Make( const std::vector<T>& bins )
{
  // The histogram is sized first and each bin is then set through operator[].
  Histogram<T> histogram( bins.size() );
  for ( size_t i = 0; i < bins.size(); ++i )
    histogram[i] = bins[i];
  return histogram;
}

template<class T>
class HistogramTest : public ::testing::Test
{
};

using BinTypes = ::testing::Types<double, float, int, unsigned int, long>;
TYPED_TEST_SUITE( HistogramTest, BinTypes );

} // namespace

TYPED_TEST( HistogramTest, CountsSumsAndMaximum )
{
  using T = TypeParam;
  Histogram<T> histogram( 4 );
  EXPECT_EQ( std::vector<T>( 4, T( 0 ) ), BinsOf( histogram ) );

  // Traced: bin 1 gets 1, bin 2 gets 3 - 1 = 2 and bin 3 gets 3 - 1 = 2, five samples in all.
  histogram.Increment( 1 );
  histogram.Increment( 2, 3.0 );
  histogram.Increment( 3, 3.0 );
  histogram.Decrement( 3 );
  histogram.Decrement( 2, 1.0 );
  EXPECT_EQ( std::vector<T>( { 0, 1, 2, 2 } ), BinsOf( histogram ) );
  EXPECT_EQ( T( 5 ), histogram.SampleCount() );
  EXPECT_EQ( 2u, histogram.GetMaximumBinIndex() ); // ties keep the first
  EXPECT_EQ( T( 2 ), histogram.GetMaximumBinValue() );

  // Cumulative sums run left to right: 0, 0 + 1, 1 + 2, 3 + 2.
  histogram.ConvertToCumulative();
  EXPECT_EQ( std::vector<T>( { 0, 1, 3, 5 } ), BinsOf( histogram ) );

  // With false, the existing bins are kept and zeros are added; the default Resize(2) leaves both
  // bins at zero rather than keeping 0 and 1.
  histogram.Resize( 6, false );
  EXPECT_EQ( std::vector<T>( { 0, 1, 3, 5, 0, 0 } ), BinsOf( histogram ) );
  histogram.Resize( 2 );
  EXPECT_EQ( std::vector<T>( 2, T( 0 ) ), BinsOf( histogram ) );
}

TYPED_TEST( HistogramTest, EntropyPercentileAndDivergence )
{
  using T = TypeParam;
  // Two equal non-empty bins have probability 1/2 each, giving -2 * (1/2) ln(1/2) = ln 2. A single
  // non-empty bin gives 0, and no samples or no bins give NaN.
  EXPECT_NEAR( std::log( 2.0 ), Make<T>( { 0, 3, 0, 3 } ).GetEntropy(), 1e-6 );
  EXPECT_NEAR( 0.0, Make<T>( { 0, 7, 0 } ).GetEntropy(), 1e-12 );
  EXPECT_TRUE( std::isnan( Make<T>( { 0, 0, 0 } ).GetEntropy() ) );
  EXPECT_TRUE( std::isnan( Histogram<T>( 0 ).GetEntropy() ) );

  const Histogram<T> flat = Make<T>( { 1, 1, 1, 1 } );
  // With unit width from zero, the flat cumulative fractions are 0.25, 0.5, 0.75 and 1. Each
  // result is the centre of the first bin whose fraction reaches the percentile: 0.5 is reached at
  // bin 1, whose centre is 1.5.
  EXPECT_DOUBLE_EQ( 1.5, flat.GetPercentile( 0.5 ) );
  EXPECT_DOUBLE_EQ( 0.5, flat.GetPercentile( 0.0 ) );
  EXPECT_DOUBLE_EQ( 3.5, flat.GetPercentile( 1.0 ) );
  EXPECT_DOUBLE_EQ( 3.0, flat.GetPercentile( 1.5 ) ); // never reached: the start of the last bin

  // The bins are compared as distributions, so {1, 1, 1, 1} and {2, 2, 2, 2} match and the
  // divergence is 0.
  EXPECT_NEAR( 0.0, flat.GetKullbackLeiblerDivergence( Make<T>( { 2, 2, 2, 2 } ) ), 1e-12 );
  // p = (1/2, 1/2, 0, 0) against q = 1/4 each: ln 2.
  EXPECT_NEAR( std::log( 2.0 ), Make<T>( { 5, 5, 0, 0 } ).GetKullbackLeiblerDivergence( flat ), 1e-6 );
}

TYPED_TEST( HistogramTest, HistogramsCombineOnlyWithAsManyBins )
{
  using T = TypeParam;
  Histogram<T> histogram = Make<T>( { 1, 2, 3 } );
  // Adding and removing go bin by bin: {1, 2, 3} + {1, 1, 1} = {2, 3, 4}, then minus {2, 0, 1}
  // gives {0, 3, 3}.
  histogram.AddHistogram( Make<T>( { 1, 1, 1 } ) );
  EXPECT_EQ( std::vector<T>( { 2, 3, 4 } ), BinsOf( histogram ) );
  histogram.RemoveHistogram( Make<T>( { 2, 0, 1 } ) );
  EXPECT_EQ( std::vector<T>( { 0, 3, 3 } ), BinsOf( histogram ) );

  const Histogram<T> other( 4 );
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // has one element type to deduce.
  for ( const auto& call : { +[]( Histogram<T>&h, const Histogram<T>&o ) { h.AddHistogram( o ); },
                             +[]( Histogram<T>&h, const Histogram<T>&o ) { h.RemoveHistogram( o ); },
                             +[]( Histogram<T>&h, const Histogram<T>&o ) { h.GetKullbackLeiblerDivergence( o ); } } )
  {
    try
    {
      call( histogram, other );
      FAIL() << "different bin counts accepted";
    }
    catch ( const vexa::Exception& e )
    {
      EXPECT_STREQ( "Histograms with different numbers of bins cannot be combined.", e.what() );
    }
  }
  // None of the refused calls changed the bins.
  EXPECT_EQ( std::vector<T>( { 0, 3, 3 } ), BinsOf( histogram ) );
}

TYPED_TEST( HistogramTest, NormalizationInTheBinType )
{
  using T = TypeParam;
  Histogram<T> histogram = Make<T>( { 2, 6, 0, 12 } );
  // The total is 20, so Normalize(100) multiplies each bin by 5. NormalizeMaximum(6) then brings
  // the largest bin, 60, down to 6 by dividing by 10. Every result is whole, so integer bins hold
  // it exactly.
  histogram.Normalize( 100 );
  EXPECT_EQ( std::vector<T>( { 10, 30, 0, 60 } ), BinsOf( histogram ) );
  histogram.NormalizeMaximum( 6 );
  EXPECT_EQ( std::vector<T>( { 1, 3, 0, 6 } ), BinsOf( histogram ) );

  // Nothing to scale by: the bins stay (integer types would divide by zero).
  Histogram<T> empty( 3 );
  empty.Normalize( 1 );
  empty.NormalizeMaximum( 1 );
  EXPECT_EQ( std::vector<T>( 3, T( 0 ) ), BinsOf( empty ) );
}

TYPED_TEST( HistogramTest, ClonesAreIndependentCopies )
{
  using T = TypeParam;
  Histogram<T> histogram = Make<T>( { 1, 2 } );
  histogram.SetLowerBoundAndBinWidth( -4, 0.5 );
  // Reset after cloning checks that the clone keeps its own bins, lower bound and width.
  const typename Histogram<T>::SmartPtr clone = histogram.Clone();
  histogram.Reset();
  EXPECT_EQ( std::vector<T>( { 1, 2 } ), BinsOf( *clone ) );
  EXPECT_EQ( -4.0, clone->GetLowerBound() );
  EXPECT_EQ( 0.5, clone->GetBinWidth() );
}

TEST( Histogram, FractionalIncrementsSplitBetweenNeighbours )
{
  Histogram<double> histogram( 4 );
  // 2.25 lies a quarter of the way past bin 2, so bin 2 gets 1 - 0.25 = 0.75 and bin 3 gets 0.25.
  histogram.IncrementFractional( 2.25 );
  EXPECT_EQ( std::vector<double>( { 0, 0, 0.75, 0.25 } ), BinsOf( histogram ) );
  histogram.IncrementFractional( 3.5 ); // no bin above the last: only 0.5 to bin 3
  EXPECT_EQ( std::vector<double>( { 0, 0, 0.75, 0.75 } ), BinsOf( histogram ) );
  // Decrementing at 2.25 removes the same shares, leaving only bin 3 with 0.75 - 0.25 = 0.5.
  histogram.DecrementFractional( 2.25 );
  EXPECT_EQ( std::vector<double>( { 0, 0, 0, 0.5 } ), BinsOf( histogram ) );

  // Integer bins take the truncated shares.
  Histogram<int> counts( 3 );
  counts.IncrementFractional( 1.0 );
  // At 1.0 the whole count goes to bin 1. At 0.5 the two shares of 0.5 each truncate to 0, and
  // Increment(2, 2.9) adds 2.
  counts.IncrementFractional( 0.5 );
  EXPECT_EQ( std::vector<int>( { 0, 1, 0 } ), BinsOf( counts ) );
  counts.Increment( 2, 2.9 );
  EXPECT_EQ( 2, counts[2] );
}

TEST( Histogram, WeightedSymmetricKernel )
{
  const double kernel[] = { 4, 2, 1 };
  Histogram<double> histogram( 5 );
  // Centred on bin 1 with factor 0.5: bin 1 gets 4 * 0.5 = 2, bins 0 and 2 get 1, and bin 3 gets
  // 0.5, while its mirror at bin -1 is dropped.
  histogram.AddWeightedSymmetricKernel( 1, 3, kernel, 0.5 );
  EXPECT_EQ( std::vector<double>( { 1, 2, 1, 0.5, 0 } ), BinsOf( histogram ) ); // bin -1 does not exist

  histogram.Reset();
  // At the last bin with the default factor, bin 4 gets 4 and bin 3 gets 2, and the weights past
  // bin 4 are dropped.
  histogram.AddWeightedSymmetricKernel( 4, 2, kernel );
  EXPECT_EQ( std::vector<double>( { 0, 0, 0, 2, 4 } ), BinsOf( histogram ) );
}

TEST( Histogram, WeightedSymmetricKernelAtFractionalPositions )
{
  const double kernel[] = { 4, 2 };
  Histogram<double> histogram( 6 );
  histogram.AddWeightedSymmetricKernelFractional( 2.25, 2, kernel );
  // Centre 4 split 3 : 1 over bins 2 and 3; the side weight 2 split 1.5 : 0.5
  // over bins 3, 4 and over bins 1, 2.
  EXPECT_EQ( std::vector<double>( { 0, 1.5, 3.5, 2.5, 0.5, 0 } ), BinsOf( histogram ) );

  // Inside bin 0 the centre pair gets nothing; only the right side does.
  histogram.Reset();
  histogram.AddWeightedSymmetricKernelFractional( 0.5, 2, kernel );
  EXPECT_EQ( std::vector<double>( { 0, 1, 1, 0, 0, 0 } ), BinsOf( histogram ) );
}
