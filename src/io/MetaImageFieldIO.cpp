/*
 * Reads MetaImage headers into a grid and, for a 3-dimensional image of 3 channels, into a
 * displacement field. ReadFields gathers the header's "Key = Value" lines into a map and stops at
 * ElementDataFile, so a LOCAL field's data follows in the stream; Value looks a key up among its
 * aliases, and SetGrid turns DimSize, spacing, offset and matrix into the grid. ReadGrid accepts 3
 * or 4 dimensions with a fourth of size 1. Read returns null for any other kind of image and
 * otherwise sets value type, byte order and compression before reading the data from the stream or
 * from the named data file.
 */
#include "io/MetaImageFieldIO.h"

#include "io/FieldImageData.h"
#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"

#include <map>
#include <vector>

namespace vexa
{

namespace
{

// The value of the first of the keys the header has; empty when none.
std::string
Value( const std::map<std::string, std::string>& fields, std::initializer_list<const char*> keys )
{
  // Keys are tried in the order given, so with { "Offset", "Position", "Origin" } an Offset wins
  // when several are present; an empty result means either no key or an empty value.
  for ( const char* key : keys )
  {
    const auto it = fields.find( key );
    if ( it != fields.end() )
      return it->second;
  }
  return std::string();
}

bool
IsTrue( const std::string& value )
{
  // Only these four spellings count as true; any other value, the empty one included, is false.
  return ( value == "True" ) || ( value == "true" ) || ( value == "TRUE" ) || ( value == "1" );
}

// The header's "Key = Value" lines up to "ElementDataFile", which ends it.
std::map<std::string, std::string>
ReadFields( CompressedStream& stream, const std::string& path )
{
  std::map<std::string, std::string> fields;
  std::string line;
  size_t headerBytes = 0;
  while ( FieldImageData::GetHeaderLine( stream, path, line, headerBytes ) )
  {
    const size_t equals = line.find( '=' );
    // Lines without '=' are skipped.
    if ( equals == std::string::npos )
      continue;
    // keyEnd is the last non-blank before '='; "DimSize = 4 5 6" gives the key "DimSize" and the
    // value "4 5 6".
    const size_t keyEnd = line.find_last_not_of( " \t", equals ? equals - 1 : 0 );
    const size_t valueStart = line.find_first_not_of( " \t", equals + 1 );
    const size_t valueEnd = line.find_last_not_of( " \t" );
    const std::string key = ( keyEnd == std::string::npos ) ? std::string() : line.substr( 0, keyEnd + 1 );
    // An empty value when nothing but blanks follows '='. A repeated key keeps its last value,
    // since the map entry is overwritten.
    fields[key] = ( valueStart == std::string::npos || valueStart > valueEnd )
                    ? std::string()
                    : line.substr( valueStart, valueEnd - valueStart + 1 );
    // The header ends here, and the stream is left just after this line, where LOCAL data begin.
    if ( key == "ElementDataFile" )
      break;
  }
  return fields;
}

// The grid of the first three of the image's `rank` axes (3 or 4), as
// ITK's MetaImage reader places it; `dims` receives all sizes.
void
SetGrid( const std::map<std::string, std::string>& fields, const size_t rank, const std::string& path, ImageGrid& grid,
         std::vector<double>& dims )
{
  const std::string count = ( rank == 3 ) ? "three" : "four";
  dims.assign( rank, 0 );
  if ( !FieldImageData::ParseNumbers( Value( fields, { "DimSize" } ), rank, dims.data() ) )
    throw ReadError( path, "DimSize is not " + count + " sizes", "key \"DimSize\"" );
  // Each size must be a whole number from 1 up to the largest int; the negated comparisons also
  // make NaN fail. A size of 2.5 fails because its int cast gives 2.
  for ( size_t a = 0; a < rank; ++a )
    if ( !( dims[a] >= 1 ) || !( dims[a] <= 2147483647.0 ) || ( dims[a] != static_cast<int>( dims[a] ) ) )
      throw ReadError( path, "DimSize is not " + count + " sizes", "key \"DimSize\"" );

  // Absent keys leave spacing 1, origin 0 and an identity matrix; a key that is present must hold
  // exactly rank, or rank times rank, numbers.
  std::vector<double> spacing( rank, 1 );
  const std::string spacingText = Value( fields, { "ElementSpacing", "ElementSize" } );
  if ( !spacingText.empty() && !FieldImageData::ParseNumbers( spacingText, rank, spacing.data() ) )
    throw ReadError( path, "ElementSpacing is not " + count + " numbers", "key \"ElementSpacing\"" );
  std::vector<double> origin( rank, 0 );
  const std::string originText = Value( fields, { "Offset", "Position", "Origin" } );
  if ( !originText.empty() && !FieldImageData::ParseNumbers( originText, rank, origin.data() ) )
    throw ReadError( path, "Offset is not " + count + " numbers", "key \"Offset\"" );
  std::vector<double> matrix( rank * rank, 0 );
  for ( size_t a = 0; a < rank; ++a )
    matrix[a * rank + a] = 1;
  const std::string matrixText = Value( fields, { "TransformMatrix", "Rotation", "Orientation" } );
  if ( !matrixText.empty() && !FieldImageData::ParseNumbers( matrixText, rank * rank, matrix.data() ) )
    throw ReadError( path, "TransformMatrix is not " + count + " times " + count + " numbers", "key \"TransformMatrix\"" );

  // Spacing and direction as the header has them (the grid checks refuse
  // non-positive spacings and singular directions).
  for ( int a = 0; a < 3; ++a )
  {
    // The int cast keeps the value exactly, because of the checks above.
    grid.m_Dims[a] = static_cast<int>( dims[a] );
    grid.m_Spacing[a] = spacing[a];
    for ( int r = 0; r < 3; ++r )
      grid.m_Direction[r][a] = matrix[rank * a + r];
    grid.m_Origin[a] = origin[a];
  }
}

} // namespace

ImageGrid
MetaImageFieldIO::ReadGrid( CompressedStream& stream, const std::string& path )
{
  const std::map<std::string, std::string> fields = ReadFields( stream, path );
  const std::string rank = Value( fields, { "NDims" } );
  // Compared as text, so "03" or "3.0" is refused like any count other than 3 or 4.
  if ( ( rank != "3" ) && ( rank != "4" ) )
    throw ReadError( path, "is a " + rank + "-dimensional image; a grid is read from a 3-dimensional one", "key \"NDims\"" );
  ImageGrid grid;
  std::vector<double> dims;
  // stoul only ever sees "3" or "4" here.
  SetGrid( fields, std::stoul( rank ), path, grid, dims );
  // dims has four entries only for a 4-dimensional image, and then its fourth size must be 1.
  if ( ( dims.size() == 4 ) && ( dims[3] != 1 ) )
    throw ReadError( path,
                     "has " + std::to_string( static_cast<int>( dims[3] ) ) +
                       " time points (its 4th dimension); a grid is read from a 3-dimensional image",
                     "key \"DimSize\"" );
  return grid;
}

Xform::SmartConstPtr
MetaImageFieldIO::Read( CompressedStream& stream, const std::string& path )
{
  const std::map<std::string, std::string> fields = ReadFields( stream, path );
  // Null tells the caller that the file is an image but not a field.
  if ( ( Value( fields, { "NDims" } ) != "3" ) || ( Value( fields, { "ElementNumberOfChannels" } ) != "3" ) )
    return Xform::SmartConstPtr();

  FieldImageData data;
  std::vector<double> dims;
  // data is filled with the grid exactly as ReadGrid fills it, so a field and an image on the same
  // header share the same grid.
  SetGrid( fields, 3, path, data, dims );

  const std::string type = Value( fields, { "ElementType" } );
  if ( type == "MET_FLOAT" )
    data.m_Type = FieldImageData::VALUE_FLOAT32;
  else if ( type == "MET_DOUBLE" )
    data.m_Type = FieldImageData::VALUE_FLOAT64;
  else
    throw ReadError( path, "the displacements are of type \"" + type + "\"; fields of MET_FLOAT or MET_DOUBLE values are read",
                     "key \"ElementType\"" );

  // The first byte-order key present decides; with neither, the data are read as little-endian.
  data.m_BigEndian = IsTrue( Value( fields, { "BinaryDataByteOrderMSB", "ElementByteOrderMSB" } ) );
  data.m_Deflated = IsTrue( Value( fields, { "CompressedData" } ) );

  const std::string dataFile = Value( fields, { "ElementDataFile" } );
  if ( dataFile.empty() )
    throw ReadError( path, "the header ends without ElementDataFile", "header" );
  // LOCAL data follow the header in the same stream, where ReadFields stopped.
  if ( dataFile == "LOCAL" )
    return data.Read( stream, path );
  // "LIST" and names containing a space are refused here, before any data file is opened.
  if ( ( dataFile == "LIST" ) || ( dataFile.find( ' ' ) != std::string::npos ) )
    throw ReadError( path, "the data in a list of files (\"" + dataFile + "\") is not read", "key \"ElementDataFile\"" );
  double skip = 0;
  const std::string skipText = Value( fields, { "HeaderSize" } );
  // HeaderSize is optional (0 when absent) and must lie in [0, largest int); "HeaderSize = 100"
  // skips the first 100 bytes of the data file.
  if ( !skipText.empty() &&
       ( !FieldImageData::ParseNumbers( skipText, 1, &skip ) || !( skip >= 0 ) || !( skip < 2147483647.0 ) ) )
    throw ReadError( path, "the header size \"" + skipText + "\" is not read", "key \"HeaderSize\"" );
  // The data file is named relative to the header's folder.
  return data.ReadDataFile( path, FieldImageData::SiblingPath( path, dataFile ), static_cast<long>( skip ) );
}

} // namespace vexa
