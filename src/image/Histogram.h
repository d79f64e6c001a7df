// vexa::Histogram<T>: counts of values in equally wide bins over a value range.
//
// Instantiated for double, float, int, unsigned int and long. Every
// arithmetic step is done in T: weights and fractional shares are converted
// to T before they are added (so integer histograms truncate them), sums and
// normalisation stay in T. Bin indices given to Increment, Decrement and the
// kernel functions must lie inside the histogram (ValueToBin and
// ValueToBinFractional give such indices); the operations on two histograms
// need the same number of bins and throw vexa::Exception otherwise. Entropy,
// divergence and percentiles are doubles.

#pragma once

#include "image/HistogramBase.h"
#include "system/SmartPointer.h"

#include <cstddef>
#include <vector>

namespace vexa
{

template<class T>
class Histogram : public HistogramBase
{
public:
  using SmartPtr = SmartPointer<Histogram<T>>;

  // numberOfBins bins, all 0; width 1, bounds 0.
  explicit Histogram( const size_t numberOfBins = 0 );

  size_t GetNumberOfBins() const override { return this->m_Bins.size(); }

  void Resize( const size_t numberOfBins, const bool reset = true ) override;

  // A copy with the same bins, width and bounds.
  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  // Every bin := 0.
  void Reset();

  const T& operator[]( const size_t bin ) const { return this->m_Bins[bin]; }
  T& operator[]( const size_t bin ) { return this->m_Bins[bin]; }

  void Increment( const size_t bin ) { ++this->m_Bins[bin]; }
  void Decrement( const size_t bin ) { --this->m_Bins[bin]; }
  void Increment( const size_t bin, const double weight ) { this->m_Bins[bin] += static_cast<T>( weight ); }
  void Decrement( const size_t bin, const double weight ) { this->m_Bins[bin] -= static_cast<T>( weight ); }

  // Adds 1 - frac(bin) to bin floor(bin) and frac(bin) to the next bin, if any.
  void IncrementFractional( const double bin ) { this->AddFractional( bin, false ); }

  // Subtracts what IncrementFractional adds.
  void DecrementFractional( const double bin ) { this->AddFractional( bin, true ); }

  // Adds factor * kernel[|d|] to bin + d for |d| < kernelRadius, where that
  // bin exists.
  void AddWeightedSymmetricKernel( const size_t bin, const size_t kernelRadius, const T* kernel, const T factor = 1 );

  // The same at a fractional position, each share split between two
  // neighbouring bins like IncrementFractional. Only pairs of bins that both
  // exist receive shares, and the centre pair only above bin 0.
  void AddWeightedSymmetricKernelFractional( const double bin, const size_t kernelRadius, const T* kernel, const T factor = 1 );

  // Bin-wise sum and difference with a histogram of as many bins.
  void AddHistogram( const Histogram& other );
  void RemoveHistogram( const Histogram& other );

  // Scales the bins to sum to normalizeTo; a histogram summing to 0 stays.
  void Normalize( const T normalizeTo = 1 );

  // Scales the bins so the largest is normalizeTo; a largest bin of 0 leaves all.
  void NormalizeMaximum( const T normalizeTo = 1 );

  // Each bin := the sum of it and all bins before it.
  void ConvertToCumulative();

  // The sum of the bins.
  T SampleCount() const;

  // The first index of the largest bin.
  size_t GetMaximumBinIndex() const;

  // The largest bin; the histogram must have a bin.
  T GetMaximumBinValue() const { return this->m_Bins[this->GetMaximumBinIndex()]; }

  // -sum p ln p over the non-zero bins, p = bin / total; NaN with no bins or a
  // total of 0.
  double GetEntropy() const;

  // sum p ln(p / q) over the non-zero bins of this histogram, q the other's
  // share of the same bin.
  double GetKullbackLeiblerDivergence( const Histogram& other ) const;

  // The centre of the first bin by which the running sum reaches
  // percentile * total; the start of the last bin if none does.
  double GetPercentile( const double percentile ) const;

protected:
  Histogram* CloneVirtual() const override { return new Histogram( *this ); }

private:
  // Adds, or subtracts, the shares of IncrementFractional.
  void AddFractional( const double bin, const bool subtract );

  // bin := bin * normalizeTo / reference for every bin, unless reference is 0.
  void Scale( const T normalizeTo, const T reference );

  // Throws unless other has as many bins.
  void CheckSameSize( const Histogram& other ) const;

  std::vector<T> m_Bins;
};

} // namespace vexa
