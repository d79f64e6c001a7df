/*
 * Reads a NRRD header into its "key: value" fields and its sizes and space-direction lists, then
 * builds either the grid alone (ReadGrid) or a field's grid with its value type, byte order,
 * encoding and data location (Read). Both entry points call ReadHeader first on a stream at the
 * start of the content, and it leaves the stream just past the header's blank line, where attached
 * data begins. SetGrid turns the three chosen axes into sizes, axis vectors and an origin in ITK's
 * LPS frame for both callers.
 */
#include "io/NrrdFieldIO.h"

#include "io/FieldImageData.h"
#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

namespace vexa
{

namespace
{

std::string
Trim( const std::string& text )
{
  const size_t first = text.find_first_not_of( " \t" );
  if ( first == std::string::npos )
    return std::string();
  // Keeps the text from its first to its last character that is not a blank; for "  a b \t" that
  // is "a b". All-blank or empty text gives an empty string.
  return text.substr( first, text.find_last_not_of( " \t" ) - first + 1 );
}

std::vector<std::string>
Words( const std::string& text )
{
  std::istringstream in( text );
  std::vector<std::string> words;
  std::string word;
  // Splits on any whitespace; empty text gives no words, so a missing field reads as an empty
  // list.
  while ( in >> word )
    words.push_back( word );
  return words;
}

// The parenthesised vectors and "none" entries of a list, in order.
std::vector<std::string>
Vectors( const std::string& text )
{
  std::vector<std::string> vectors;
  size_t at = 0;
  // Blanks inside parentheses stay in their entry, so "none (1, 0, 0) (0,1,0)" gives "none", "(1,
  // 0, 0)" and "(0,1,0)".
  while ( ( at = text.find_first_not_of( " \t", at ) ) != std::string::npos )
  {
    const size_t end = ( text[at] == '(' ) ? text.find( ')', at ) : text.find_first_of( " \t", at );
    // A parenthesised entry ends just past its ")", and one with no ")" runs to the end of the
    // text; a bare word ends at the next blank.
    const size_t stop = ( end == std::string::npos ) ? text.size() : end + ( text[at] == '(' ? 1 : 0 );
    vectors.push_back( text.substr( at, stop - at ) );
    at = stop;
  }
  return vectors;
}

// A NRRD header: its fields "key: value" and the lists the grid is read
// from.
struct Header
{
  std::map<std::string, std::string> fields;
  std::vector<std::string> sizes;
  std::vector<std::string> directions;
  // Whether the first axis holds the components of each voxel (a vector
  // kind, or no space direction).
  bool vectorAxis;
};

Header
ReadHeader( CompressedStream& stream, const std::string& path )
{
  // Fields "key: value" up to the blank line that ends the header (or the
  // end of a detached header); comments and "key:=value" pairs are skipped.
  Header header;
  std::map<std::string, std::string>& fields = header.fields;
  std::string line;
  size_t headerBytes = 0;
  // The first line (the format's magic) is read and not inspected.
  FieldImageData::GetHeaderLine( stream, path, line, headerBytes );
  // The header ends at an empty line or when no line can be read.
  while ( FieldImageData::GetHeaderLine( stream, path, line, headerBytes ) && !line.empty() )
  {
    if ( ( line[0] == '#' ) || ( line.find( ":=" ) != std::string::npos ) )
      continue;
    const size_t colon = line.find( ": " );
    // Lines without ": " are dropped, and a key given twice keeps its last value.
    if ( colon != std::string::npos )
      fields[line.substr( 0, colon )] = Trim( line.substr( colon + 2 ) );
  }

  header.sizes = Words( fields["sizes"] );
  header.directions = Vectors( fields["space directions"] );
  const std::vector<std::string> kinds = Words( fields["kinds"] );
  header.vectorAxis = ( !kinds.empty() && ( ( kinds[0] == "vector" ) || ( kinds[0] == "covariant-vector" ) ||
                                            ( kinds[0] == "3-vector" ) || ( kinds[0] == "3-color" ) ) ) ||
                      ( !header.directions.empty() && ( header.directions[0] == "none" ) );
  return header;
}

// The grid of the three axes from `first` on, as ITK's NRRD reader places
// it.
void
SetGrid( Header& header, const size_t first, const std::string& path, ImageGrid& grid )
{
  std::map<std::string, std::string>& fields = header.fields;
  for ( int a = 0; a < 3; ++a )
  {
    const std::string& text = header.sizes[first + a];
    double size;
    // The size must parse, lie within 1 to 2147483647 and be whole, so "2.5", "0" and NaN are
    // refused.
    if ( !FieldImageData::ParseNumbers( text, 1, &size ) || !( size >= 1 ) || !( size <= 2147483647.0 ) ||
         ( size != static_cast<int>( size ) ) )
      throw ReadError( path, "the size \"" + text + "\" is not valid", "field \"sizes\"" );
    grid.m_Dims[a] = static_cast<int>( size );
  }

  double axes[3][3];
  // Space directions are used only when there is one entry per size, "none" entries included;
  // otherwise the spacings give a diagonal, and a spacing that is missing or does not parse gives
  // 1.
  if ( header.directions.size() == header.sizes.size() )
  {
    for ( int a = 0; a < 3; ++a )
      if ( !FieldImageData::ParseNumbers( header.directions[first + a], 3, axes[a] ) )
        throw ReadError( path, "the space direction \"" + header.directions[first + a] + "\" is not three numbers",
                         "field \"space directions\"" );
  }
  else
  {
    const std::vector<std::string> spacings = Words( fields["spacings"] );
    for ( int a = 0; a < 3; ++a )
    {
      axes[a][0] = axes[a][1] = axes[a][2] = 0;
      // The size test comes first, so spacings[first + a] is never read from a list of the wrong
      // length.
      if ( ( spacings.size() != header.sizes.size() ) || !FieldImageData::ParseNumbers( spacings[first + a], 1, &axes[a][a] ) )
        axes[a][a] = 1;
    }
  }
  double origin[3] = { 0, 0, 0 };
  // A header without "space origin" is placed at 0.
  if ( fields.count( "space origin" ) && !FieldImageData::ParseNumbers( fields["space origin"], 3, origin ) )
    throw ReadError( path, "the space origin is not three numbers", "field \"space origin\"" );

  // ITK's frame is LPS: RAS and LAS headers have their x (and y) turned.
  const std::string& space = fields["space"];
  const bool flipX = ( space == "right-anterior-superior" ) || ( space == "RAS" );
  // RAS negates x and y, LAS negates y only; LPS, any other space or none is taken as it is.
  const bool flipY = flipX || ( space == "left-anterior-superior" ) || ( space == "LAS" );
  // Row r of each axis vector is its x or y component, so z is never turned.
  for ( int r = 0; r < 2; ++r )
    if ( ( r == 0 ) ? flipX : flipY )
    {
      origin[r] = -origin[r];
      for ( int a = 0; a < 3; ++a )
        axes[a][r] = -axes[a][r];
    }
  // A false return from SetAxes is reported as a zero space direction.
  if ( !grid.SetAxes( axes ) )
    throw ReadError( path, "a space direction is zero", "field \"space directions\"" );
  for ( int r = 0; r < 3; ++r )
    grid.m_Origin[r] = origin[r];
}

} // namespace

ImageGrid
NrrdFieldIO::ReadGrid( CompressedStream& stream, const std::string& path )
{
  Header header = ReadHeader( stream, path );
  if ( header.fields["dimension"] != std::to_string( header.sizes.size() ) )
    throw ReadError( path, "the dimension \"" + header.fields["dimension"] + "\" is not the number of sizes", "field \"sizes\"" );
  // A 4th spatial axis of size 1 is a single time point.
  const size_t first = header.vectorAxis ? 1 : 0;
  // The min keeps the count from underflowing when a vector axis is claimed but there are no
  // sizes; that case gives 0 and is refused.
  const size_t spatial = header.sizes.size() - std::min( first, header.sizes.size() );
  // For example, "sizes: 3 64 64 64 1" with a vector first axis gives 4 spatial axes ending in
  // "1", which is accepted, and SetGrid reads axes 1 to 3.
  if ( ( spatial != 3 ) && !( ( spatial == 4 ) && ( header.sizes.back() == "1" ) ) )
    throw ReadError( path, "is a " + std::to_string( spatial ) + "-dimensional image; a grid is read from a 3-dimensional one",
                     "field \"sizes\"" );
  ImageGrid grid;
  SetGrid( header, first, path, grid );
  return grid;
}

Xform::SmartConstPtr
NrrdFieldIO::Read( CompressedStream& stream, const std::string& path )
{
  Header header = ReadHeader( stream, path );
  std::map<std::string, std::string>& fields = header.fields;
  const std::vector<std::string>& sizes = header.sizes;
  // Only the exact layout "dimension: 4" with "sizes: 3 X Y Z" and a vector first axis is a field;
  // a field with a time axis, or any other image, gives null.
  if ( ( fields["dimension"] != "4" ) || ( sizes.size() != 4 ) || ( sizes[0] != "3" ) || !header.vectorAxis )
    return Xform::SmartConstPtr();

  FieldImageData data;
  // The grid is taken from axes 1 to 3, skipping the component axis.
  SetGrid( header, 1, path, data );

  const std::string& type = fields["type"];
  if ( type == "float" )
    data.m_Type = FieldImageData::VALUE_FLOAT32;
  else if ( ( type == "double" ) )
    data.m_Type = FieldImageData::VALUE_FLOAT64;
  else
    throw ReadError( path, "the displacements are of type \"" + type + "\"; fields of float or double values are read",
                     "field \"type\"" );

  // Any "endian" value but "big", or none, is read as little-endian.
  data.m_BigEndian = ( fields["endian"] == "big" );
  const std::string& encoding = fields["encoding"];
  // A missing "encoding" is empty and so is refused with the other unread encodings.
  if ( ( encoding == "gzip" ) || ( encoding == "gz" ) )
    data.m_Deflated = true;
  else if ( encoding != "raw" )
    throw ReadError( path, "the encoding \"" + encoding + "\" is not read; raw and gzip are", "field \"encoding\"" );

  double skip = 0;
  // The skip must parse and lie from 0 to below 2147483647, so NRRD's "-1" is refused.
  if ( fields.count( "byte skip" ) &&
       ( !FieldImageData::ParseNumbers( fields["byte skip"], 1, &skip ) || !( skip >= 0 ) || !( skip < 2147483647.0 ) ) )
    throw ReadError( path, "the byte skip \"" + fields["byte skip"] + "\" is not read", "field \"byte skip\"" );
  // "data file" is preferred to "datafile"; neither present means the data follows the header in
  // this stream.
  const std::string dataFile = fields.count( "data file" ) ? fields["data file"] : fields["datafile"];
  if ( !dataFile.empty() )
  {
    if ( Words( dataFile ).size() != 1 )
      throw ReadError( path, "the data file \"" + dataFile + "\" is a list of files, which is not read", "field \"data file\"" );
    // The data file is opened beside the header, and the skip is applied there, not to this
    // stream.
    return data.ReadDataFile( path, FieldImageData::SiblingPath( path, dataFile ), static_cast<long>( skip ) );
  }
  char c;
  // The skip is consumed byte by byte from the stream past the header, stopping at the end of the
  // stream instead of failing here.
  for ( long i = 0; i < static_cast<long>( skip ); ++i )
    if ( !stream.Get( c ) )
      break;
  return data.Read( stream, path );
}

} // namespace vexa
