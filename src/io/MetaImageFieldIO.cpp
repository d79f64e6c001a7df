#include "io/MetaImageFieldIO.h"

#include "io/FieldImageData.h"
#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"

#include <map>

namespace vexa
{

namespace
{

// The value of the first of the keys the header has; empty when none.
std::string
Value( const std::map<std::string, std::string>& fields, std::initializer_list<const char*> keys )
{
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
  return ( value == "True" ) || ( value == "true" ) || ( value == "TRUE" ) || ( value == "1" );
}

} // namespace

Xform::SmartConstPtr
MetaImageFieldIO::Read( CompressedStream& stream, const std::string& path )
{
  // "Key = Value" lines up to "ElementDataFile", which ends the header.
  std::map<std::string, std::string> fields;
  std::string line;
  size_t headerBytes = 0;
  while ( FieldImageData::GetHeaderLine( stream, path, line, headerBytes ) )
  {
    const size_t equals = line.find( '=' );
    if ( equals == std::string::npos )
      continue;
    const size_t keyEnd = line.find_last_not_of( " \t", equals ? equals - 1 : 0 );
    const size_t valueStart = line.find_first_not_of( " \t", equals + 1 );
    const size_t valueEnd = line.find_last_not_of( " \t" );
    const std::string key = ( keyEnd == std::string::npos ) ? std::string() : line.substr( 0, keyEnd + 1 );
    fields[key] = ( valueStart == std::string::npos || valueStart > valueEnd )
                    ? std::string()
                    : line.substr( valueStart, valueEnd - valueStart + 1 );
    if ( key == "ElementDataFile" )
      break;
  }

  if ( ( Value( fields, { "NDims" } ) != "3" ) || ( Value( fields, { "ElementNumberOfChannels" } ) != "3" ) )
    return Xform::SmartConstPtr();

  FieldImageData data;
  double dims[3];
  if ( !FieldImageData::ParseNumbers( Value( fields, { "DimSize" } ), 3, dims ) )
    throw ReadError( path, "DimSize is not three sizes", "key \"DimSize\"" );
  for ( int a = 0; a < 3; ++a )
  {
    if ( !( dims[a] >= 1 ) || !( dims[a] <= 2147483647.0 ) || ( dims[a] != static_cast<int>( dims[a] ) ) )
      throw ReadError( path, "DimSize is not three sizes", "key \"DimSize\"" );
    data.m_Dims[a] = static_cast<int>( dims[a] );
  }

  const std::string type = Value( fields, { "ElementType" } );
  if ( type == "MET_FLOAT" )
    data.m_Type = FieldImageData::VALUE_FLOAT32;
  else if ( type == "MET_DOUBLE" )
    data.m_Type = FieldImageData::VALUE_FLOAT64;
  else
    throw ReadError( path, "the displacements are of type \"" + type + "\"; fields of MET_FLOAT or MET_DOUBLE values are read",
                     "key \"ElementType\"" );

  double spacing[3] = { 1, 1, 1 };
  const std::string spacingText = Value( fields, { "ElementSpacing", "ElementSize" } );
  if ( !spacingText.empty() && !FieldImageData::ParseNumbers( spacingText, 3, spacing ) )
    throw ReadError( path, "ElementSpacing is not three numbers", "key \"ElementSpacing\"" );
  double origin[3] = { 0, 0, 0 };
  const std::string originText = Value( fields, { "Offset", "Position", "Origin" } );
  if ( !originText.empty() && !FieldImageData::ParseNumbers( originText, 3, origin ) )
    throw ReadError( path, "Offset is not three numbers", "key \"Offset\"" );
  double matrix[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
  const std::string matrixText = Value( fields, { "TransformMatrix", "Rotation", "Orientation" } );
  if ( !matrixText.empty() && !FieldImageData::ParseNumbers( matrixText, 9, matrix ) )
    throw ReadError( path, "TransformMatrix is not nine numbers", "key \"TransformMatrix\"" );

  // Spacing and direction as the header has them (the grid check refuses
  // non-positive spacings and singular directions).
  for ( int a = 0; a < 3; ++a )
  {
    data.m_Spacing[a] = spacing[a];
    for ( int r = 0; r < 3; ++r )
      data.m_Direction[r][a] = matrix[3 * a + r];
    data.m_Origin[a] = origin[a];
  }

  data.m_BigEndian = IsTrue( Value( fields, { "BinaryDataByteOrderMSB", "ElementByteOrderMSB" } ) );
  data.m_Deflated = IsTrue( Value( fields, { "CompressedData" } ) );

  const std::string dataFile = Value( fields, { "ElementDataFile" } );
  if ( dataFile.empty() )
    throw ReadError( path, "the header ends without ElementDataFile", "header" );
  if ( dataFile == "LOCAL" )
    return data.Read( stream, path );
  if ( ( dataFile == "LIST" ) || ( dataFile.find( ' ' ) != std::string::npos ) )
    throw ReadError( path, "the data in a list of files (\"" + dataFile + "\") is not read", "key \"ElementDataFile\"" );
  double skip = 0;
  const std::string skipText = Value( fields, { "HeaderSize" } );
  if ( !skipText.empty() &&
       ( !FieldImageData::ParseNumbers( skipText, 1, &skip ) || !( skip >= 0 ) || !( skip < 2147483647.0 ) ) )
    throw ReadError( path, "the header size \"" + skipText + "\" is not read", "key \"HeaderSize\"" );
  return data.ReadDataFile( path, FieldImageData::SiblingPath( path, dataFile ), static_cast<long>( skip ) );
}

} // namespace vexa
