/*
 * Implements the non-virtual parts of the type-erased scalar array: factory functions that map a
 * ScalarDataType code to the matching TemplateArray<T>, and statistics built on the virtual
 * GetRange and on a local helper that visits every non-padding element as a double. The statistics
 * functions first read the value range, then bin each element through ForEachValue, so padding
 * never reaches a histogram. RescaleToRange and PruneHistogram likewise read the range first and
 * then call the virtual Rescale or Threshold to change the values in place.
 */
#include "image/TypedArray.h"

#include "image/TemplateArray.h"
#include "system/HostConsole.h"

#include <cmath>

namespace vexa
{

namespace
{

// Calls op(value) for every non-padding element, in index order.
template<class Op>
void
ForEachValue( const TypedArray& array, Op op )
{
  // DispatchOnType hands the lambda the concrete TemplateArray<T>, so the loop reads the raw T
  // elements through the typed pointer and widens each one to double only when passing it to op.
  DispatchOnType( array,
                  [&op]( const auto& typed )
                  {
                    const auto* const data = typed.GetDataPtrTemplate();
                    for ( size_t i = 0; i < typed.GetDataSize(); ++i )
                      if ( !typed.IsPaddingAt( i ) )
                        op( static_cast<double>( data[i] ) );
                  } );
}

} // namespace

TypedArray::SmartPtr
TypedArray::Create( const ScalarDataType dtype, const size_t size )
{
  // Only the element type differs between the branches; size is passed through unchanged.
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
      // An unknown code is reported, not thrown, so every caller must test the returned pointer
      // for null.
      HostConsole::PrintError( "TypedArray::Create - Data type %d unknown.", static_cast<int>( dtype ) );
      return SmartPtr::Null();
  }
}

TypedArray::SmartPtr
TypedArray::Create( const ScalarDataType dtype, void* const data, const size_t size, const bool paddingFlag,
                    const void* const paddingData, void ( *releaseFunction )( void* ) )
{
  // Same type mapping as the allocating Create, but the new array wraps the caller's block instead
  // of allocating one.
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
  // Maps the current [min, max] linearly onto range, v := v * scale + offset, with offset chosen
  // so that min lands on the new lower bound. Example: current (10, 30) and target (0, 1) give
  // scale 1/20 and offset -0.5, so 10 -> 0 and 30 -> 1.
  const Types::Range<double> current = this->GetRange();
  const double scale = range.Width() / current.Width();
  this->Rescale( scale, range.m_LowerBound - current.m_LowerBound * scale );
}

void
TypedArray::Copy( const TypedArray& other )
{
  // The sizes must match exactly; the other array's BlockCopy does the conversion into this
  // array's element type.
  if ( other.GetDataSize() != this->m_DataSize )
    throw SizeMismatchException();
  other.BlockCopy( *this, 0, 0, this->m_DataSize );
}

double
TypedArray::GetEntropy( const bool fractional, const int numberOfBins ) const
{
  // Bins are spaced so that the first is centred on the minimum and the last on the maximum: width
  // = range / (bins - 1). Example: range (0, 254) with 128 bins gives width 2, so value 5 ->
  // position 2.5 and value 254 -> 127.
  const Types::Range<double> range = this->GetRange();
  const double width = range.Width() / ( numberOfBins - 1 );
  const double lastBin = numberOfBins - 1;
  // Fractional bin index of a value, clamped to [0, lastBin]; a NaN p fails p > 0 and gives 0.
  const auto position = [&]( const double v )
  {
    const double p = ( v - range.m_LowerBound ) / width;
    return ( p > 0 ) ? std::fmin( p, lastBin ) : 0.0;
  };

  if ( fractional )
  {
    // The histogram is built before the zero-bin check so that the empty case still returns that
    // histogram's own entropy.
    Histogram<double> histogram( numberOfBins );
    if ( !numberOfBins )
      return histogram.GetEntropy();
    // IncrementFractional gets the unrounded position, e.g. 2.5, so each value is split between
    // the bins around it.
    ForEachValue( *this, [&]( const double v ) { histogram.IncrementFractional( position( v ) ); } );
    return histogram.GetEntropy();
  }

  Histogram<unsigned int> histogram( numberOfBins );
  if ( !numberOfBins )
    return histogram.GetEntropy();
  // Truncation puts each value in the bin at or below its position; 2.5 counts in bin 2.
  ForEachValue( *this, [&]( const double v ) { histogram.Increment( static_cast<size_t>( position( v ) ) ); } );
  return histogram.GetEntropy();
}

double
TypedArray::GetEntropy( Histogram<unsigned int>& histogram ) const
{
  // Reset first so counts from an earlier call on the same histogram do not mix in; the caller's
  // own range and binning decide ValueToBin.
  histogram.Reset();
  if ( histogram.GetNumberOfBins() )
    ForEachValue( *this, [&]( const double v ) { histogram.Increment( histogram.ValueToBin( v ) ); } );
  return histogram.GetEntropy();
}

double
TypedArray::GetEntropy( Histogram<double>& histogram, const bool fractional ) const
{
  histogram.Reset();
  if ( histogram.GetNumberOfBins() )
  {
    // fractional chooses the fractional position and split increment; otherwise each value adds
    // one whole count to a single bin.
    if ( fractional )
      ForEachValue( *this, [&]( const double v ) { histogram.IncrementFractional( histogram.ValueToBinFractional( v ) ); } );
    else
      ForEachValue( *this, [&]( const double v ) { histogram.Increment( histogram.ValueToBin( v ) ); } );
  }
  return histogram.GetEntropy();
}

double
TypedArray::GetEntropy( Histogram<double>& histogram, const double* kernel, const size_t kernelRadius ) const
{
  histogram.Reset();
  if ( histogram.GetNumberOfBins() )
    ForEachValue( *this,
                  [&]( const double v ) {
                    // Each value's fractional bin position is the centre of the kernel; kernel and
                    // kernelRadius are passed on unchanged.
                    histogram.AddWeightedSymmetricKernelFractional( histogram.ValueToBinFractional( v ), kernelRadius, kernel );
                  } );
  return histogram.GetEntropy();
}

Histogram<unsigned int>::SmartPtr
TypedArray::GetHistogram( const unsigned int numberOfBins, const bool centeredBins ) const
{
  // The histogram is created even for zero bins and then returned empty; the range is only read
  // when there are bins.
  Histogram<unsigned int>::SmartPtr histogram( new Histogram<unsigned int>( numberOfBins ) );
  if ( !numberOfBins )
    return histogram;
  const Types::Range<double> range = this->GetRange();
  // Whether the data min and max become bin centres or bin edges is left to SetRangeCentered or
  // SetRange.
  if ( centeredBins )
    histogram->SetRangeCentered( range.m_LowerBound, range.m_UpperBound );
  else
    histogram->SetRange( range.m_LowerBound, range.m_UpperBound );
  ForEachValue( *this, [&]( const double v ) { histogram->Increment( histogram->ValueToBin( v ) ); } );
  return histogram;
}

double
TypedArray::GetPercentile( const double percentile, const size_t nBins ) const
{
  // Each call builds a new histogram with edges at the data range; for several percentiles the
  // list form builds just one.
  return this->GetHistogram( static_cast<unsigned int>( nBins ), false )->GetPercentile( percentile );
}

std::vector<double>
TypedArray::GetPercentileList( const std::vector<double>& percentileList, const size_t nBins ) const
{
  // One histogram serves every requested percentile; the results keep the order of percentileList,
  // duplicates included.
  const Histogram<unsigned int>::SmartPtr histogram = this->GetHistogram( static_cast<unsigned int>( nBins ), false );
  std::vector<double> result;
  for ( const double percentile : percentileList )
    result.push_back( histogram->GetPercentile( percentile ) );
  return result;
}

void
TypedArray::PruneHistogram( const bool pruneHi, const bool pruneLo, const size_t numberOfBinsTarget,
                            const size_t numberOfBinsInternal )
{
  // Either count being zero leaves the data untouched, which also keeps the divisions below from
  // dividing by zero.
  if ( !numberOfBinsTarget || !numberOfBinsInternal )
    return;
  const Histogram<unsigned int>::SmartPtr histogram =
    this->GetHistogram( static_cast<unsigned int>( numberOfBinsInternal ), false );
  // threshold is how many elements may lie beyond each new bound: 1000 elements and 10 target bins
  // allow 100.
  const size_t threshold = this->m_DataSize / numberOfBinsTarget;
  Types::Range<double> range = this->GetRange();
  const double min = range.m_LowerBound;
  // A new bound is min + bin * step, the lower edge of the internal bin at which the running count
  // first exceeds threshold.
  const double step = range.Width() / numberOfBinsInternal;

  if ( pruneHi )
  {
    size_t sum = 0;
    // Walking down from the top bin, the tail count is summed; bin 0 is never visited, so the
    // upper bound stays the maximum when the count never passes threshold above it.
    for ( size_t bin = numberOfBinsInternal - 1; bin > 0; --bin )
    {
      sum += ( *histogram )[bin];
      if ( sum > threshold )
      {
        range.m_UpperBound = min + bin * step;
        break;
      }
    }
  }

  if ( pruneLo )
  {
    size_t sum = 0;
    // Walking up from bin 0, the cumulative count decides the lower bound; passing threshold in
    // bin 0 leaves the minimum unchanged.
    for ( size_t bin = 0; bin < numberOfBinsInternal; ++bin )
    {
      sum += ( *histogram )[bin];
      if ( sum > threshold )
      {
        range.m_LowerBound = min + bin * step;
        break;
      }
    }
  }

  // Both new bounds go to the virtual Threshold in one call.
  this->Threshold( range );
}

} // namespace vexa
