#include "io/NrrdFieldIO.h"

#include "io/FieldImageData.h"
#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"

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
  return text.substr( first, text.find_last_not_of( " \t" ) - first + 1 );
}

std::vector<std::string>
Words( const std::string& text )
{
  std::istringstream in( text );
  std::vector<std::string> words;
  std::string word;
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
  while ( ( at = text.find_first_not_of( " \t", at ) ) != std::string::npos )
  {
    const size_t end = ( text[at] == '(' ) ? text.find( ')', at ) : text.find_first_of( " \t", at );
    const size_t stop = ( end == std::string::npos ) ? text.size() : end + ( text[at] == '(' ? 1 : 0 );
    vectors.push_back( text.substr( at, stop - at ) );
    at = stop;
  }
  return vectors;
}

} // namespace

Xform::SmartConstPtr
NrrdFieldIO::Read( CompressedStream& stream, const std::string& path )
{
  // Fields "key: value" up to the blank line that ends the header (or the
  // end of a detached header); comments and "key:=value" pairs are skipped.
  std::map<std::string, std::string> fields;
  std::string line;
  size_t headerBytes = 0;
  FieldImageData::GetHeaderLine( stream, path, line, headerBytes );
  while ( FieldImageData::GetHeaderLine( stream, path, line, headerBytes ) && !line.empty() )
  {
    if ( ( line[0] == '#' ) || ( line.find( ":=" ) != std::string::npos ) )
      continue;
    const size_t colon = line.find( ": " );
    if ( colon != std::string::npos )
      fields[line.substr( 0, colon )] = Trim( line.substr( colon + 2 ) );
  }

  const std::vector<std::string> sizes = Words( fields["sizes"] );
  const std::vector<std::string> kinds = Words( fields["kinds"] );
  const std::vector<std::string> directions = Vectors( fields["space directions"] );
  const bool vectorAxis = ( !kinds.empty() && ( ( kinds[0] == "vector" ) || ( kinds[0] == "covariant-vector" ) ||
                                                ( kinds[0] == "3-vector" ) || ( kinds[0] == "3-color" ) ) ) ||
                          ( !directions.empty() && ( directions[0] == "none" ) );
  if ( ( fields["dimension"] != "4" ) || ( sizes.size() != 4 ) || ( sizes[0] != "3" ) || !vectorAxis )
    return Xform::SmartConstPtr();

  FieldImageData data;
  for ( int a = 0; a < 3; ++a )
  {
    double size;
    if ( !FieldImageData::ParseNumbers( sizes[a + 1], 1, &size ) || !( size >= 1 ) || !( size <= 2147483647.0 ) ||
         ( size != static_cast<int>( size ) ) )
      throw ReadError( path, "the size \"" + sizes[a + 1] + "\" is not valid", "field \"sizes\"" );
    data.m_Dims[a] = static_cast<int>( size );
  }

  const std::string& type = fields["type"];
  if ( type == "float" )
    data.m_Type = FieldImageData::VALUE_FLOAT32;
  else if ( ( type == "double" ) )
    data.m_Type = FieldImageData::VALUE_FLOAT64;
  else
    throw ReadError( path, "the displacements are of type \"" + type + "\"; fields of float or double values are read",
                     "field \"type\"" );

  double axes[3][3];
  if ( directions.size() == 4 )
  {
    for ( int a = 0; a < 3; ++a )
      if ( !FieldImageData::ParseNumbers( directions[a + 1], 3, axes[a] ) )
        throw ReadError( path, "the space direction \"" + directions[a + 1] + "\" is not three numbers",
                         "field \"space directions\"" );
  }
  else
  {
    const std::vector<std::string> spacings = Words( fields["spacings"] );
    for ( int a = 0; a < 3; ++a )
    {
      axes[a][0] = axes[a][1] = axes[a][2] = 0;
      if ( ( spacings.size() != 4 ) || !FieldImageData::ParseNumbers( spacings[a + 1], 1, &axes[a][a] ) )
        axes[a][a] = 1;
    }
  }
  double origin[3] = { 0, 0, 0 };
  if ( fields.count( "space origin" ) && !FieldImageData::ParseNumbers( fields["space origin"], 3, origin ) )
    throw ReadError( path, "the space origin is not three numbers", "field \"space origin\"" );

  // ITK's frame is LPS: RAS and LAS headers have their x (and y) turned.
  const std::string& space = fields["space"];
  const bool flipX = ( space == "right-anterior-superior" ) || ( space == "RAS" );
  const bool flipY = flipX || ( space == "left-anterior-superior" ) || ( space == "LAS" );
  for ( int r = 0; r < 2; ++r )
    if ( ( r == 0 ) ? flipX : flipY )
    {
      origin[r] = -origin[r];
      for ( int a = 0; a < 3; ++a )
        axes[a][r] = -axes[a][r];
    }
  if ( !data.SetAxes( axes ) )
    throw ReadError( path, "a space direction is zero", "field \"space directions\"" );
  for ( int r = 0; r < 3; ++r )
    data.m_Origin[r] = origin[r];

  data.m_BigEndian = ( fields["endian"] == "big" );
  const std::string& encoding = fields["encoding"];
  if ( ( encoding == "gzip" ) || ( encoding == "gz" ) )
    data.m_Deflated = true;
  else if ( encoding != "raw" )
    throw ReadError( path, "the encoding \"" + encoding + "\" is not read; raw and gzip are", "field \"encoding\"" );

  double skip = 0;
  if ( fields.count( "byte skip" ) &&
       ( !FieldImageData::ParseNumbers( fields["byte skip"], 1, &skip ) || !( skip >= 0 ) || !( skip < 2147483647.0 ) ) )
    throw ReadError( path, "the byte skip \"" + fields["byte skip"] + "\" is not read", "field \"byte skip\"" );
  const std::string dataFile = fields.count( "data file" ) ? fields["data file"] : fields["datafile"];
  if ( !dataFile.empty() )
  {
    if ( Words( dataFile ).size() != 1 )
      throw ReadError( path, "the data file \"" + dataFile + "\" is a list of files, which is not read", "field \"data file\"" );
    return data.ReadDataFile( path, FieldImageData::SiblingPath( path, dataFile ), static_cast<long>( skip ) );
  }
  char c;
  for ( long i = 0; i < static_cast<long>( skip ); ++i )
    if ( !stream.Get( c ) )
      break;
  return data.Read( stream, path );
}

} // namespace vexa
