/*
 * Implements the histogram's bin arithmetic: adding whole, fractional and kernel-spread samples,
 * combining equal-sized histograms, rescaling, cumulating, and deriving entropy, divergence and
 * percentiles. Every operation changes or reads the bin vector directly, while bin centres and
 * bounds come from HistogramBase, which GetPercentile uses to turn an index back into a value.
 * Normalize and NormalizeMaximum both go through Scale, and the two-histogram operations through
 * CheckSameSize, which throws before any bin is touched. The definitions are compiled only for the
 * five element types instantiated at the end.
 */
#include "image/Histogram.h"

#include "system/Exception.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vexa
{

template<class T>
Histogram<T>::Histogram( const size_t numberOfBins )
  : m_Bins( numberOfBins, T( 0 ) )
{
}

template<class T>
void
Histogram<T>::Resize( const size_t numberOfBins, const bool reset )
{
  // resize keeps existing bins and zero-fills only appended ones, so without reset the old counts
  // survive growth, and shrinking drops the highest bins.
  this->m_Bins.resize( numberOfBins, T( 0 ) );
  if ( reset )
    this->Reset();
}

template<class T>
void
Histogram<T>::Reset()
{
  std::fill( this->m_Bins.begin(), this->m_Bins.end(), T( 0 ) );
}

template<class T>
void
Histogram<T>::AddFractional( const double bin, const bool subtract )
{
  const size_t i = static_cast<size_t>( bin );
  const double fraction = bin - i;
  // For bin 2.25 on a double histogram, bin 2 gets 0.75 and bin 3 gets 0.25; on an int histogram
  // both shares truncate to 0, so only a whole position (fraction 0) adds a count of 1.
  const T lower = static_cast<T>( 1 - fraction );
  const T upper = static_cast<T>( fraction );
  // At position n - 1 or beyond there is no next bin, so the upper share is dropped.
  const bool hasUpper = bin < this->GetNumberOfBins() - 1.0;
  if ( subtract )
  {
    this->m_Bins[i] -= lower;
    if ( hasUpper )
      this->m_Bins[i + 1] -= upper;
  }
  else
  {
    this->m_Bins[i] += lower;
    if ( hasUpper )
      this->m_Bins[i + 1] += upper;
  }
}

template<class T>
void
Histogram<T>::AddWeightedSymmetricKernel( const size_t bin, const size_t kernelRadius, const T* kernel, const T factor )
{
  const size_t numberOfBins = this->GetNumberOfBins();
  this->m_Bins[bin] += factor * kernel[0];
  for ( size_t d = 1; d < kernelRadius; ++d )
  {
    const T weight = factor * kernel[d];
    if ( bin + d < numberOfBins )
      this->m_Bins[bin + d] += weight;
    // Tested as bin >= d because bin - d on size_t would wrap around below zero.
    if ( bin >= d )
      this->m_Bins[bin - d] += weight;
  }
}

template<class T>
void
Histogram<T>::AddWeightedSymmetricKernelFractional( const double bin, const size_t kernelRadius, const T* kernel, const T factor )
{
  const size_t numberOfBins = this->GetNumberOfBins();
  const size_t i = static_cast<size_t>( bin );
  const double fraction = bin - i;

  const T centre = factor * kernel[0];
  if ( i > 0 && i + 1 < numberOfBins )
  {
    this->m_Bins[i] += static_cast<T>( ( 1 - fraction ) * centre );
    this->m_Bins[i + 1] += static_cast<T>( fraction * centre );
  }
  for ( size_t d = 1; d < kernelRadius; ++d )
  {
    const T weight = factor * kernel[d];
    // With bin 2.25 and 5 bins, d = 1 adds 0.75w and 0.25w to bins 3, 4 and to bins 1, 2; d = 2
    // skips the upper pair because bin 5 does not exist.
    if ( i + d + 1 < numberOfBins )
    {
      this->m_Bins[i + d] += static_cast<T>( ( 1 - fraction ) * weight );
      this->m_Bins[i + d + 1] += static_cast<T>( fraction * weight );
    }
    if ( i >= d )
    {
      this->m_Bins[i - d] += static_cast<T>( ( 1 - fraction ) * weight );
      this->m_Bins[i - d + 1] += static_cast<T>( fraction * weight );
    }
  }
}

template<class T>
void
Histogram<T>::CheckSameSize( const Histogram& other ) const
{
  if ( other.GetNumberOfBins() != this->GetNumberOfBins() )
    throw Exception( "Histograms with different numbers of bins cannot be combined." );
}

template<class T>
void
Histogram<T>::AddHistogram( const Histogram& other )
{
  this->CheckSameSize( other );
  for ( size_t i = 0; i < this->m_Bins.size(); ++i )
    this->m_Bins[i] += other.m_Bins[i];
}

template<class T>
void
Histogram<T>::RemoveHistogram( const Histogram& other )
{
  this->CheckSameSize( other );
  for ( size_t i = 0; i < this->m_Bins.size(); ++i )
    this->m_Bins[i] -= other.m_Bins[i];
}

template<class T>
void
Histogram<T>::Scale( const T normalizeTo, const T reference )
{
  // Integer types would divide by zero.
  if ( reference == T( 0 ) )
    return;
  // Multiplying before dividing keeps integer histograms usable: bins {1, 2, 1} normalised to 100
  // give 25, 50, 25, where dividing first would give 0.
  for ( T& bin : this->m_Bins )
    bin = bin * normalizeTo / reference;
}

template<class T>
void
Histogram<T>::Normalize( const T normalizeTo )
{
  this->Scale( normalizeTo, this->SampleCount() );
}

template<class T>
void
Histogram<T>::NormalizeMaximum( const T normalizeTo )
{
  if ( !this->m_Bins.empty() )
    this->Scale( normalizeTo, this->GetMaximumBinValue() );
}

template<class T>
void
Histogram<T>::ConvertToCumulative()
{
  // Bins {1, 2, 3} become {1, 3, 6}.
  for ( size_t i = 1; i < this->m_Bins.size(); ++i )
    this->m_Bins[i] += this->m_Bins[i - 1];
}

template<class T>
T
Histogram<T>::SampleCount() const
{
  return std::accumulate( this->m_Bins.begin(), this->m_Bins.end(), T( 0 ) );
}

template<class T>
size_t
Histogram<T>::GetMaximumBinIndex() const
{
  // max_element keeps the first of equal bins.
  return static_cast<size_t>( std::max_element( this->m_Bins.begin(), this->m_Bins.end() ) - this->m_Bins.begin() );
}

template<class T>
double
Histogram<T>::GetEntropy() const
{
  const T total = this->SampleCount();
  if ( this->m_Bins.empty() || total == T( 0 ) )
    return std::numeric_limits<double>::signaling_NaN();

  double entropy = 0;
  for ( const T bin : this->m_Bins )
    if ( bin != T( 0 ) )
    {
      // Bins {1, 1} give p = 0.5 twice and an entropy of ln 2, about 0.693.
      const double p = static_cast<double>( bin ) / total;
      entropy -= p * std::log( p );
    }
  return entropy;
}

template<class T>
double
Histogram<T>::GetKullbackLeiblerDivergence( const Histogram& other ) const
{
  this->CheckSameSize( other );
  const double total = this->SampleCount();
  const double otherTotal = other.SampleCount();

  double divergence = 0;
  for ( size_t i = 0; i < this->m_Bins.size(); ++i )
    if ( this->m_Bins[i] != T( 0 ) )
    {
      // Each share uses its own histogram's total, so the two need not hold equal sample counts.
      const double p = this->m_Bins[i] / total;
      const double q = other.m_Bins[i] / otherTotal;
      divergence += p * std::log( p / q );
    }
  return divergence;
}

template<class T>
double
Histogram<T>::GetPercentile( const double percentile ) const
{
  const double threshold = percentile * this->SampleCount();
  T cumulative = 0;
  for ( size_t i = 0; i < this->m_Bins.size(); ++i )
  {
    cumulative += this->m_Bins[i];
    // Bins {2, 3, 5}, lower bound 0, width 1, percentile 0.5: threshold 5 is reached at bin 1,
    // returning its centre 1.5.
    if ( threshold <= cumulative )
      return this->BinToValue( i );
  }
  return ( this->GetNumberOfBins() - 1.0 ) * this->GetBinWidth() + this->GetLowerBound();
}

template class Histogram<double>;
template class Histogram<float>;
template class Histogram<int>;
template class Histogram<unsigned int>;
template class Histogram<long>;

} // namespace vexa
