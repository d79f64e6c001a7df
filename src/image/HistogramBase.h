// vexa::HistogramBase: the value range of a histogram and the mapping between
// values and equally wide bins.
//
// Bin b covers [lower + b * width, lower + (b + 1) * width); the upper bound
// is kept for callers and not read by the mapping. Values outside the bins
// map to the nearest end bin, so the mapping never yields an index outside
// the histogram (a non-finite position counts as below the range). The
// element type and the bins themselves live in Histogram<T>.

#pragma once

#include <cmath>
#include <cstddef>

namespace vexa
{

class HistogramBase
{
public:
  // A closed range of values.
  struct ValueRange
  {
    double m_LowerBound;
    double m_UpperBound;
  };

  virtual ~HistogramBase() = default;

  virtual size_t GetNumberOfBins() const = 0;

  // The values [lower + bin * width, lower + (bin + 1) * width].
  virtual ValueRange GetRangeBin( const size_t bin ) const
  {
    const double from = this->m_LowerBound + bin * this->m_BinWidth;
    return ValueRange{ from, from + this->m_BinWidth };
  }

  // The bin holding v: its position truncated, limited to the bins.
  virtual size_t ValueToBin( const double v ) const
  {
    const double position = ( v - this->m_LowerBound ) / this->m_BinWidth;
    const size_t lastBin = this->GetNumberOfBins() ? this->GetNumberOfBins() - 1 : 0;
    if ( !( position > 0 ) )
      return 0;
    if ( position >= static_cast<double>( lastBin ) )
      return lastBin;
    return static_cast<size_t>( position );
  }

  // The position of v in bins, limited to [0, number of bins - 1].
  virtual double ValueToBinFractional( const double v ) const
  {
    const double position = ( v - this->m_LowerBound ) / this->m_BinWidth;
    const double lastBin = this->GetNumberOfBins() ? static_cast<double>( this->GetNumberOfBins() - 1 ) : 0.0;
    if ( !( position > 0 ) )
      return 0;
    return std::fmin( position, lastBin );
  }

  // The centre of a bin.
  virtual double BinToValue( const size_t bin ) const { return ( bin + 0.5 ) * this->m_BinWidth + this->m_LowerBound; }

  // Changes the number of bins (new ones are 0); with reset all become 0.
  virtual void Resize( const size_t numberOfBins, const bool reset = true ) = 0;

  // Spreads the bins over [lower, upper] so that upper falls at the start of
  // the last bin: width (upper - lower) / (bins - 1).
  void SetRange( const double lower, const double upper )
  {
    this->m_LowerBound = lower;
    this->m_UpperBound = upper;
    this->m_BinWidth = ( upper - lower ) / ( this->GetNumberOfBins() - 1.0 );
  }

  // The same width, with each bin centred on its value: the range grows by
  // half a bin on either side.
  void SetRangeCentered( const double lower, const double upper )
  {
    this->SetRange( lower, upper );
    this->m_LowerBound = lower - this->m_BinWidth / 2;
    this->m_UpperBound = upper + this->m_BinWidth / 2;
  }

  // Sets the lower bound and the width directly; the upper bound follows the bins.
  void SetLowerBoundAndBinWidth( const double lower, const double binWidth )
  {
    this->m_LowerBound = lower;
    this->m_BinWidth = binWidth;
    this->m_UpperBound = lower + binWidth * this->GetNumberOfBins();
  }

  double GetBinWidth() const { return this->m_BinWidth; }
  double GetLowerBound() const { return this->m_LowerBound; }
  double GetUpperBound() const { return this->m_UpperBound; }

protected:
  HistogramBase() = default;
  HistogramBase( const HistogramBase& ) = default;
  HistogramBase& operator=( const HistogramBase& ) = default;

  // Copies of the derived type, for Clone.
  virtual HistogramBase* CloneVirtual() const = 0;

private:
  double m_BinWidth = 1.0;
  double m_LowerBound = 0.0;
  double m_UpperBound = 0.0;
};

} // namespace vexa
