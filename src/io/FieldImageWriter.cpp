/*
 * Writes displacement fields into field image files. Write accepts only a one-element forward
 * chain holding a field and passes it to the format's WriteField. That function builds its header
 * and calls WriteImage, which writes header and values either into one file or into a header plus
 * a ".raw" data file. WriteValues, WriteLayout and WriteStrided turn the values into little-endian
 * bytes through a megabyte buffer.
 */
#include "io/FieldImageWriter.h"

#include "base/DisplacementFieldXform.h"
#include "io/files/ByteSink.h"
#include "io/files/FileUtils.h"
#include "system/Exception.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vexa
{

namespace
{

// Appends the values [first, first + count) of data with stride `stride`
// (3 for one component of interleaved voxels, 1 for all of them) to the
// sink, little-endian, a megabyte at a time.
template<class T>
void
WriteStrided( ByteSink& sink, const T* data, const size_t count, const size_t stride )
{
  // The first byte of the number 1 is zero only on a big-endian host, and only there are each
  // value's bytes reversed.
  const uint16_t one = 1;
  unsigned char low;
  std::memcpy( &low, &one, 1 );
  const bool swap = ( low == 0 );

  // A buffer holds 131072 doubles or 262144 floats.
  constexpr size_t BufferValues = ( 1 << 20 ) / sizeof( T );
  std::vector<char> buffer( BufferValues * sizeof( T ) );
  for ( size_t first = 0; first < count; first += BufferValues )
  {
    const size_t n = std::min( BufferValues, count - first );
    char* out = buffer.data();
    for ( size_t i = 0; i < n; ++i, out += sizeof( T ) )
    {
      // With stride 3 and data pointing at component c, this reads c, c + 3, c + 6 and so on,
      // which is one component of each voxel.
      std::memcpy( out, data + ( first + i ) * stride, sizeof( T ) );
      if ( swap )
        for ( size_t b = 0; b < sizeof( T ) / 2; ++b )
          std::swap( out[b], out[sizeof( T ) - 1 - b] );
    }
    sink.Write( buffer.data(), n * sizeof( T ) );
  }
}

template<class T>
void
WriteLayout( ByteSink& sink, const T* data, const size_t values, const bool planar )
{
  // Planar output makes three passes of values / 3 each, starting at components 0, 1 and 2.
  if ( !planar )
    WriteStrided( sink, data, values, 1 );
  else
    for ( int c = 0; c < 3; ++c )
      WriteStrided( sink, data + c, values / 3, 3 );
}

} // namespace

void
FieldImageWriter::Write( const XformList& chain, const std::string& path ) const
{
  // Anything but exactly one element, applied forward, whose transformation is a field yields null
  // here.
  const DisplacementFieldXform* field =
    ( ( chain.Size() == 1 ) && !chain[0].IsInverse() ) ? chain[0].GetXform()->AsDisplacementField() : nullptr;
  if ( !field )
    throw Exception( std::string( "the format \"" ) + this->Name() +
                     "\" holds a single displacement field applied forward; other chains are sampled on a grid" );
  this->WriteField( *field, path );
}

void
FieldImageWriter::WriteValues( ByteSink& sink, const DisplacementFieldXform& field, const bool planar )
{
  const auto& dims = field.GetDims();
  // The first factor is widened before multiplying, so the product is formed in size_t. For
  // example, dims 10 × 20 × 30 give 18000 values.
  const size_t values = 3 * static_cast<size_t>( dims[0] ) * dims[1] * dims[2];
  if ( field.IsSinglePrecision() )
    WriteLayout( sink, field.GetFloatDisplacements(), values, planar );
  else
    WriteLayout( sink, field.GetDoubleDisplacements(), values, planar );
}

void
FieldImageWriter::WriteImage( const std::string& path, const std::string& header, const std::string& attachedEnd,
                              const std::string& dataKey, const size_t suffixLength, const DisplacementFieldXform& field,
                              const bool planar )
{
  ByteSink sink( path );
  if ( suffixLength > 0 )
  {
    // For "field.mhd" with suffixLength 4, the data file is "field.raw".
    const std::string dataPath = path.substr( 0, path.size() - suffixLength ) + ".raw";
    ByteSink data( dataPath );
    WriteValues( data, field, planar );
    // The data file is committed before the header is written, so the header is only written after
    // its data is complete.
    data.Commit();
    // Only the data file's base name is stored, so the header names it relative to its own
    // directory.
    const std::string text = header + dataKey + FileUtils::Basename( dataPath ) + "\n";
    sink.Write( text.data(), text.size() );
  }
  else
  {
    const std::string text = header + attachedEnd;
    sink.Write( text.data(), text.size() );
    WriteValues( sink, field, planar );
  }
  sink.Commit();
}

bool
FieldImageWriter::HasSuffix( const std::string& path, const std::string& suffix )
{
  if ( path.size() < suffix.size() )
    return false;
  // Only the path is lowered, so the suffix must be given in lower case. "F.NII" matches ".nii"
  // but nothing matches ".NII".
  for ( size_t i = 0; i < suffix.size(); ++i )
    if ( std::tolower( static_cast<unsigned char>( path[path.size() - suffix.size() + i] ) ) != suffix[i] )
      return false;
  return true;
}

} // namespace vexa
