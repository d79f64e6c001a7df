// vexa::TypedArray: the type-erased array of scalar pixel values that every
// image stores its data in.
//
// Callers work with double values; TemplateArray<T> implements the interface
// for the seven element types, and every value stored from a double goes
// through the saturating conversion of DataTypeTraits<T>. The per-element
// setters (Set, SetData) differ in one point: a value that is not finite
// becomes the padding value when one is defined. An element is padding when
// the padding flag is set and the element equals the padding value (NaN
// padding marks nothing). Operations that "skip padding" leave padding
// elements unchanged and statistics do not count them.
//
// Sizes and indices are 64-bit (size_t) throughout, so arrays may hold more
// than 2^31 elements. Indices are not range-checked. The element block comes
// from malloc; the array releases it through the stored release function, or
// not at all when there is none (a block wrapped for its owner). Allocation
// failure leaves an array of size 0, never an exception.

#pragma once

#include "image/Histogram.h"
#include "image/ScalarDataType.h"
#include "image/TypesRange.h"
#include "system/Exception.h"
#include "system/SmartPointer.h"

#include <cstddef>
#include <vector>

namespace vexa
{

class TypedArrayFunction;

class TypedArray
{
public:
  using Self = TypedArray;
  using SmartPtr = SmartPointer<Self>;
  using SmartConstPtr = SmartConstPointer<Self>;

  // Copy between arrays of different sizes; empty message.
  class SizeMismatchException : public Exception
  {
  };

  // A new array of size elements of the type (contents undefined, no padding).
  // TYPE_UINT gives an int array. Any other code is reported on the host's
  // error console and gives a null pointer.
  static SmartPtr Create( const ScalarDataType dtype, const size_t size );

  // Wraps an existing block of size elements without copying; the padding
  // value is read as one element from paddingData (0 when null). The block is
  // released by releaseFunction, or stays the caller's when that is null.
  static SmartPtr Create( const ScalarDataType dtype, void* const data, const size_t size, const bool paddingFlag = false,
                          const void* const paddingData = nullptr, void ( *releaseFunction )( void* ) = nullptr );

  TypedArray( const TypedArray& ) = delete;
  TypedArray& operator=( const TypedArray& ) = delete;

  virtual ~TypedArray() = default;

  // Element access as double.
  virtual bool Get( double& value, const size_t index ) const = 0;
  virtual double ValueAt( const size_t index, const double substitute = 0 ) const = 0;
  virtual void GetSequence( double* const values, const size_t index, const size_t length ) const = 0;
  virtual void Set( const double value, const size_t index ) = 0;

  virtual ScalarDataType GetType() const = 0;
  virtual size_t GetItemSize() const = 0;

  virtual const void* GetPaddingPtr() const = 0;
  virtual double GetPaddingValue() const = 0;
  virtual bool PaddingDataAt( const size_t index ) const = 0;

  // A malloc'ed block of GetDataSize() doubles (padding included as stored); the caller frees it.
  virtual double* GetData() const = 0;
  virtual void SetData( const double* const values ) = 0;

  // A new array of the type holding the converted elements and this array's padding value.
  virtual SmartPtr Convert( const ScalarDataType dtype ) const = 0;

  // A malloc'ed block with the converted elements from ... from + length - 1; null when the allocation fails.
  virtual void* ConvertSubArray( const ScalarDataType dtype, const size_t from, const size_t length ) const = 0;

  // Converts elements from ... from + length - 1 into destination, a block of the type.
  virtual void ConvertSubArray( void* const destination, const ScalarDataType dtype, const size_t from,
                                const size_t length ) const = 0;

  void* ConvertArray( const ScalarDataType dtype ) const { return this->ConvertSubArray( dtype, 0, this->m_DataSize ); }

  virtual void ClearArray( const bool usePaddingData = false ) = 0;
  virtual void ChangeEndianness() = 0;

  // Value transformations; each skips padding.
  virtual void Rescale( const double scale = 1, const double offset = 0 ) = 0;
  virtual void RescaleAndShift( const double scale = 1, const double offset = 0, const size_t shiftBits = 0 ) = 0;
  void RescaleToRange( const Types::Range<double>& range );
  virtual void GammaCorrection( const double gamma ) = 0;
  void ApplyFunction( float ( *f )( float ) ) { this->ApplyFunctionFloat( f ); }
  void ApplyFunction( double ( *f )( double ) ) { this->ApplyFunctionDouble( f ); }
  virtual void ApplyFunctionFloat( float ( *f )( float ) ) = 0;
  virtual void ApplyFunctionDouble( double ( *f )( double ) ) = 0;
  virtual void ApplyFunctionObject( const TypedArrayFunction& f ) = 0;
  virtual void MakeAbsolute() = 0;
  // v := v * scale + offset, clamped to [min, max].
  virtual void Rescale( const double scale, const double offset, const double min, const double max ) = 0;
  virtual void Threshold( const Types::Range<double>& range ) = 0;
  // Values outside the range become the padding value (0 when never set; the flag is not changed).
  virtual void ThresholdToPadding( const Types::Range<double>& range ) = 0;
  // v := 1 if v > threshold, else 0.
  virtual void Binarize( const double threshold = 0 ) = 0;

  // Releases the block (when the array owns it) and leaves the array without one.
  virtual void FreeData() = 0;

  virtual void* GetDataPtr( const size_t index = 0 ) = 0;
  virtual const void* GetDataPtr( const size_t index = 0 ) const = 0;

  // values[i] := element from + i, substitute for padding; returns values.
  virtual double* GetSubArray( double* const values, const size_t from, const size_t length,
                               const double substitute = 0 ) const = 0;
  // The same into a new malloc'ed block (null when the allocation fails); the caller frees it.
  virtual double* GetSubArray( const size_t from, const size_t length, const double substitute = 0 ) const = 0;

  // Writes the padding value, choosing the type's default first when none is defined.
  virtual void SetPaddingAt( const size_t index = 0 ) = 0;
  virtual void SetPaddingValue( const double paddingValue ) = 0;
  virtual void SetPaddingPtr( const void* const paddingData ) = 0;
  // Every padding element := value (converted); padding value and flag unchanged.
  virtual void ReplacePaddingData( const double value = 0 ) = 0;
  virtual bool IsPaddingAt( const size_t index ) const = 0;
  virtual bool IsPaddingOrZeroAt( const size_t index ) const = 0;

  // (min, max) over the elements that are neither padding nor non-finite; (0, 0) when there are none.
  virtual Types::Range<double> GetRange() const = 0;

  // Over the non-padding elements: mean and variance; returns their number (both 0 when there are none).
  virtual size_t GetStatistics( double& mean, double& variance ) const = 0;

  // Entropy of a histogram of numberOfBins bins over the data range (fractional: each value split between the
  // two bins around its position); NaN for no bins. A negative number of bins throws std::length_error.
  double GetEntropy( const bool fractional = true, const int numberOfBins = 128 ) const;

  // Resets the histogram, adds every non-padding value at its bin and returns the histogram's entropy.
  double GetEntropy( Histogram<unsigned int>& histogram ) const;
  double GetEntropy( Histogram<double>& histogram, const bool fractional = false ) const;

  // The same, each value spread over its neighbour bins by the symmetric kernel (kernelRadius entries).
  double GetEntropy( Histogram<double>& histogram, const double* kernel, const size_t kernelRadius ) const;

  // A histogram of numberOfBins bins over the data range (centred: the bins centred on the range's ends) with
  // one count per non-padding element.
  Histogram<unsigned int>::SmartPtr GetHistogram( const unsigned int numberOfBins, const bool centeredBins = false ) const;

  // The percentile (0 ... 1) of the values from a histogram of nBins bins; the list form shares one histogram.
  double GetPercentile( const double percentile, const size_t nBins = 256 ) const;
  std::vector<double> GetPercentileList( const std::vector<double>& percentileList, const size_t nBins = 256 ) const;

  // Clamps the values so that no more than dataSize / numberOfBinsTarget of them lie beyond the new bounds at
  // the pruned ends (pruneHi: upper end, pruneLo: lower end), judged on a histogram of numberOfBinsInternal bins.
  void PruneHistogram( const bool pruneHi, const bool pruneLo, const size_t numberOfBinsTarget,
                       const size_t numberOfBinsInternal = 1024 );

  // Elements from ... to - 1 := value (converted).
  virtual void BlockSet( const double value, const size_t from, const size_t to ) = 0;
  void Fill( const double value ) { this->BlockSet( value, 0, this->m_DataSize ); }

  // Converts length elements starting at fromOffset into target's type, written at target's toOffset.
  void BlockCopy( TypedArray& target, const size_t toOffset, const size_t fromOffset, const size_t length ) const
  {
    this->ConvertSubArray( target.GetDataPtr( toOffset ), target.GetType(), fromOffset, length );
  }

  // Other's elements converted into this array; throws SizeMismatchException for arrays of different sizes.
  void Copy( const TypedArray& other );

  // Exchanges two non-overlapping blocks of blockLength elements.
  virtual void BlockSwap( const size_t fromOffset, const size_t toOffset, const size_t blockLength ) = 0;

  // Reverses the order of the elements from ... from + length - 1.
  virtual void BlockReverse( const size_t from, const size_t length ) = 0;

  // Releases the old block and allocates size elements (contents undefined); size 0 when that fails.
  virtual void Alloc( const size_t size ) = 0;

  // A deep copy: own block, padding flag, padding value and data class.
  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  DataClass GetDataClass() const { return this->m_DataClass; }
  void SetDataClass( const DataClass dataClass ) { this->m_DataClass = dataClass; }

  size_t GetDataSize() const { return this->m_DataSize; }
  bool GetPaddingFlag() const { return this->m_PaddingFlag; }
  void ClearPaddingFlag() { this->m_PaddingFlag = false; }

protected:
  TypedArray() = default;

  virtual TypedArray* CloneVirtual() const = 0;

  DataClass m_DataClass = DATACLASS_GREY;

  ScalarDataType m_DataType = TYPE_NONE;

  void ( *m_ReleaseFunction )( void* ) = nullptr;

  size_t m_DataSize = 0;

  bool m_PaddingFlag = false;
};

} // namespace vexa
