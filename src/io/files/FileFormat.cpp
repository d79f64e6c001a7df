#include "io/files/FileFormat.h"

#include "io/files/CompressedStream.h"
#include "io/files/FileTrail.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <sys/stat.h>

namespace vexa
{

const char* FileFormatName[] = { "",
                                 "COMPRESSED-ARCHIVE",
                                 "STUDY",
                                 "STUDYLIST",
                                 "TYPEDSTREAM",
                                 "PGM",
                                 "DICOM",
                                 "VANDERBILT",
                                 "AMIRA",
                                 "RAW-DATA",
                                 "RAW3D",
                                 "BIORAD",
                                 "NIFTI-DETACHED-HEADER",
                                 "NIFTI-SINGLE-FILE",
                                 "ANALYZE-AVW",
                                 "METAIMAGE",
                                 "NRRD",
                                 "ANALYZE-HDR-LITTLEENDIAN",
                                 "ANALYZE-HDR-BIGENDIAN",
                                 nullptr };

namespace
{

// Where a format's magic bytes stand in a file, indexed by FileFormatID.
struct FormatMagic
{
  unsigned short offset;
  const char* magic;
  unsigned short length;
};

const FormatMagic FormatMagicTable[] = {
  { 0, nullptr, 0 },                         // FORMAT_MISSING
  { 0, nullptr, 0 },                         // FORMAT_COMPRESSED_ARCHIVE
  { 0, nullptr, 0 },                         // FORMAT_STUDY
  { 0, nullptr, 0 },                         // FORMAT_STUDYLIST
  { 0, "! TYPEDSTREAM", 13 },                // FORMAT_TYPEDSTREAM
  { 0, "P5", 2 },                            // FORMAT_PGM
  { 128, "DICM", 4 },                        // FORMAT_DICOM
  { 0, "Modality :=", 11 },                  // FORMAT_VANDERBILT
  { 0, "# AmiraMesh 3D", 14 },               // FORMAT_AMIRA
  { 0, nullptr, 0 },                         // FORMAT_RAW_DATA
  { 0, nullptr, 0 },                         // FORMAT_RAW3D
  { 54, "90", 2 },                           // FORMAT_BIORAD: 12345, little-endian
  { 344, "ni1\0", 4 },                       // FORMAT_NIFTI_DETACHED_HEADER
  { 344, "n+1\0", 4 },                       // FORMAT_NIFTI_SINGLE_FILE
  { 0, "AVW_ImageFile", 13 },                // FORMAT_ANALYZE_AVW
  { 0, "ObjectType = Image", 18 },           // FORMAT_METAIMAGE
  { 0, "NRRD", 4 },                          // FORMAT_NRRD
  { 0, "\x5c\x01\x00\x00", 4 },              // FORMAT_ANALYZE_HDR_LITTLEENDIAN: 348
  { 0, "\x00\x00\x01\x5c", 4 },              // FORMAT_ANALYZE_HDR_BIGENDIAN: 348
  { 0, "#Insight Transform File V1.0", 28 }, // FORMAT_ITK_TFM
  { 0, nullptr, 0 }                          // FORMAT_UNKNOWN
};

// Enough for every magic in the table (the largest ends at byte 348).
const size_t HeaderBytes = 348;

// How much of a text file is looked at for the entries of an elastix
// parameter file, from its first entry on.
const size_t ElastixPrefixBytes = 4096;

// How much of a text file's leading comments are read past at most.
const size_t ElastixCommentBytes = size_t( 64 ) << 20;

bool
IsBlank( const char c )
{
  return ( c == ' ' ) || ( c == '\t' ) || ( c == '\r' ) || ( c == '\n' );
}

// The text from the first character that is neither blank nor in a "//"
// comment (comments end at CR or LF) on, with up to ElastixPrefixBytes bytes
// more: text is the start of the content, the rest comes from stream.
// Empty when the content ends first or its comments run too long.
std::string
AfterComments( std::string text, CompressedStream& stream )
{
  char buffer[ElastixPrefixBytes];
  size_t dropped = 0;
  bool inComment = false;
  size_t i = 0;
  for ( bool found = false; !found; )
  {
    while ( ( i < text.size() ) && !found )
    {
      const char c = text[i];
      if ( inComment || IsBlank( c ) )
      {
        inComment = inComment && ( c != '\n' ) && ( c != '\r' );
        ++i;
      }
      else if ( ( c != '/' ) || ( ( i + 1 < text.size() ) && ( text[i + 1] != '/' ) ) )
        found = true;
      else if ( i + 1 < text.size() )
      {
        inComment = true;
        i += 2;
      }
      else
        break; // a "/" that the next piece may make a comment
    }
    if ( found )
      break;
    dropped += i;
    text.erase( 0, i );
    i = 0;
    const long n = stream.Read( buffer, 1, sizeof( buffer ) );
    if ( ( n <= 0 ) || ( dropped > ElastixCommentBytes ) )
      return std::string();
    text.append( buffer, static_cast<size_t>( n ) );
  }

  while ( text.size() - i < ElastixPrefixBytes )
  {
    const long n = stream.Read( buffer, 1, sizeof( buffer ) );
    if ( n <= 0 )
      break;
    text.append( buffer, static_cast<size_t>( n ) );
  }
  return text.substr( i, ElastixPrefixBytes );
}

// The first entry opens the text, and an entry names a transform or its
// parameters.
bool
LooksLikeElastixParameters( const std::string& text )
{
  if ( text.empty() || ( text[0] != '(' ) )
    return false;
  for ( const char* entry : { "(Transform", "(TransformParameters" } )
  {
    const size_t length = strlen( entry );
    for ( size_t at = text.find( entry ); at != std::string::npos; at = text.find( entry, at + 1 ) )
    {
      if ( ( at + length < text.size() ) && IsBlank( text[at + length] ) )
        return true;
    }
  }
  return false;
}

// elastix's TOML form: lines "Name = value" after blank and "#" comment
// lines, one of them naming the transform or its parameters.
bool
LooksLikeElastixToml( const std::string& text )
{
  bool first = true;
  size_t start = 0;
  while ( start < text.size() )
  {
    size_t end = text.find_first_of( "\r\n", start );
    if ( end == std::string::npos )
      end = text.size();
    size_t i = text.find_first_not_of( " \t", start );
    if ( ( i < end ) && ( text[i] != '#' ) )
    {
      size_t name = i;
      while ( ( name < end ) && ( isalnum( static_cast<unsigned char>( text[name] ) ) || ( text[name] == '_' ) ) )
        ++name;
      const size_t equals = text.find_first_not_of( " \t", name );
      if ( first && ( ( name == i ) || ( equals >= end ) || ( text[equals] != '=' ) ) )
        return false;
      first = false;
      const std::string key = text.substr( i, name - i );
      if ( ( equals < end ) && ( text[equals] == '=' ) && ( ( key == "Transform" ) || ( key == "TransformParameters" ) ) )
        return true;
    }
    start = end + 1;
  }
  return false;
}

bool
IsRegularFile( const std::string& path )
{
  struct stat status;
  return !stat( FileTrail::Locate( path ).c_str(), &status ) && S_ISREG( status.st_mode );
}

// The 32-bit word at offset in the given byte order.
unsigned long
Word( const char* bytes, const size_t offset, const bool bigEndian )
{
  const unsigned char* p = reinterpret_cast<const unsigned char*>( bytes + offset );
  if ( bigEndian )
    return ( static_cast<unsigned long>( p[0] ) << 24 ) | ( p[1] << 16 ) | ( p[2] << 8 ) | p[3];
  return ( static_cast<unsigned long>( p[3] ) << 24 ) | ( p[2] << 16 ) | ( p[1] << 8 ) | p[0];
}

// The first matrix header of an ITK binary transform file: type word 0 or
// 10 (double or float, little-endian) or 1000 or 1010 (big-endian), no
// imaginary part, and a printable, terminated name that holds "Transform".
bool
IsITKMatlabHeader( const char* header )
{
  for ( const bool bigEndian : { false, true } )
  {
    const unsigned long order = bigEndian ? 1000 : 0;
    const unsigned long type = Word( header, 0, bigEndian );
    if ( ( type != order ) && ( type != order + 10 ) )
      continue;
    const unsigned long nameLength = Word( header, 16, bigEndian );
    if ( ( Word( header, 12, bigEndian ) != 0 ) || ( nameLength < 2 ) || ( nameLength > HeaderBytes - 20 ) )
      return false;
    const char* const name = header + 20;
    if ( name[nameLength - 1] != 0 )
      return false;
    for ( unsigned long i = 0; i + 1 < nameLength; ++i )
      if ( ( name[i] < 0x21 ) || ( name[i] > 0x7e ) )
        return false;
    return strstr( name, "Transform" ) != nullptr;
  }
  return false;
}

} // namespace

FileFormatID
FileFormat::Identify( const std::string& path, const bool decompress )
{
  struct stat status;
  if ( CompressedStream::Stat( path, &status ) < 0 )
    return FORMAT_MISSING;

  if ( S_ISDIR( status.st_mode ) )
    return IdentifyDirectory( path );
  if ( S_ISREG( status.st_mode ) )
    return IdentifyFile( path, decompress );
  return FORMAT_MISSING;
}

FileFormatID
FileFormat::IdentifyDirectory( const std::string& path )
{
  static const struct
  {
    const char* name;
    FileFormatID id;
  } markers[] = { { "images", FORMAT_STUDY }, { "studylist", FORMAT_STUDYLIST } };

  // The marker file plain or in any compressed form the archive reader reads.
  for ( const auto& marker : markers )
  {
    const std::string file = path + "/" + marker.name;
    if ( IsRegularFile( file ) )
      return marker.id;
    for ( const CompressedStream::ArchiveLookupEntry* entry = CompressedStream::ArchiveLookup; entry->suffix; ++entry )
    {
      if ( IsRegularFile( file + entry->suffix ) )
        return marker.id;
    }
  }
  return FORMAT_UNKNOWN;
}

FileFormatID
FileFormat::IdentifyFile( const std::string& path, const bool decompress )
{
  // Compressed data is recognised by its suffix or, under any other name, by
  // its first bytes: the archive reader reads such files either way.
  CompressedStream stream;
  if ( !stream.OpenContent( path ) )
    return FORMAT_MISSING;
  if ( stream.IsCompressed() && !decompress )
    return FORMAT_COMPRESSED_ARCHIVE;
  const std::string head = ReadHead( stream );
  return IdentifyHead( head, stream );
}

std::string
FileFormat::ReadHead( CompressedStream& stream )
{
  std::string head( HeadBytes, '\0' );
  const long length = stream.Read( &head[0], 1, HeadBytes );
  head.resize( length > 0 ? static_cast<size_t>( length ) : 0 );
  return head;
}

FileFormatID
FileFormat::IdentifyHead( const std::string& head, CompressedStream& stream )
{
  // A shorter file leaves zeros behind its end.
  static_assert( HeadBytes == ElastixPrefixBytes, "the head is the elastix prefix" );
  char header[ElastixPrefixBytes] = {};
  memcpy( header, head.data(), std::min( head.size(), sizeof( header ) ) );
  const long length = static_cast<long>( head.size() );

  for ( int id = FORMAT_COMPRESSED_ARCHIVE; id <= FORMAT_ITK_TFM; ++id )
  {
    const FormatMagic& row = FormatMagicTable[id];
    if ( row.magic && ( row.offset + row.length <= HeaderBytes ) && !memcmp( header + row.offset, row.magic, row.length ) )
      return static_cast<FileFormatID>( id );
  }
  // NIfTI-2 headers (540 bytes) carry their magic at byte 4.
  if ( !memcmp( header + 4, "n+2\0", 4 ) )
    return FORMAT_NIFTI_SINGLE_FILE;
  if ( !memcmp( header + 4, "ni2\0", 4 ) )
    return FORMAT_NIFTI_DETACHED_HEADER;
  if ( !memcmp( header, "\x89HDF\r\n\x1a\n", 8 ) )
    return FORMAT_HDF5;
  if ( IsITKMatlabHeader( header ) )
    return FORMAT_ITK_MAT;
  if ( length <= 0 )
    return FORMAT_UNKNOWN;
  const std::string start( header, static_cast<size_t>( length ) );
  if ( LooksLikeElastixToml( start ) )
    return FORMAT_ELASTIX_TOML;
  if ( LooksLikeElastixParameters( AfterComments( start, stream ) ) )
    return FORMAT_ELASTIX_PARAMETERS;
  return FORMAT_UNKNOWN;
}

std::string
FileFormat::Describe( const FileFormatID id )
{
  switch ( id )
  {
    case FORMAT_MISSING:
      return "File or directory does not exist.";
    case FORMAT_STUDY:
      return "Typedstream study archive [Directory].";
    case FORMAT_STUDYLIST:
      return "Typedstream studylist archive [Directory].";
    case FORMAT_PGM:
      return "PGM image file [File].";
    case FORMAT_DICOM:
      return "DICOM image file [File].";
    case FORMAT_VANDERBILT:
      return "Vanderbilt header/image file combination [File].";
    case FORMAT_AMIRA:
      return "AmiraMesh image file [File].";
    case FORMAT_RAW_DATA:
      return "RAW image file [File].";
    case FORMAT_BIORAD:
      return "BioRad image file [File].";
    case FORMAT_NIFTI_DETACHED_HEADER:
      return "NIFTI detached header+image [File]";
    case FORMAT_NIFTI_SINGLE_FILE:
      return "NIFTI single file [File]";
    case FORMAT_ANALYZE_AVW:
      return "Analyze AVW file [File].";
    case FORMAT_NRRD:
      return "Nrrd image file [File].";
    case FORMAT_ANALYZE_HDR_LITTLEENDIAN:
      return "Analyze 7.5 file [Header+Binary File/Little Endian].";
    case FORMAT_ANALYZE_HDR_BIGENDIAN:
      return "Analyze 7.5 file [Header+Binary File/Big Endian].";
    default:
      return "ILLEGAL ID tag in FileFormat::Describe().";
  }
}

bool
FileFormat::IsImage( const FileFormatID id )
{
  switch ( id )
  {
    case FORMAT_STUDY:
    case FORMAT_PGM:
    case FORMAT_DICOM:
    case FORMAT_VANDERBILT:
    case FORMAT_AMIRA:
    case FORMAT_BIORAD:
    case FORMAT_NIFTI_DETACHED_HEADER:
    case FORMAT_NIFTI_SINGLE_FILE:
    case FORMAT_ANALYZE_AVW:
    case FORMAT_METAIMAGE:
    case FORMAT_NRRD:
    case FORMAT_ANALYZE_HDR_LITTLEENDIAN:
    case FORMAT_ANALYZE_HDR_BIGENDIAN:
      return true;
    default:
      return false;
  }
}

bool
FileFormat::IsXform( const FileFormatID id )
{
  return ( id == FORMAT_STUDYLIST ) || ( id == FORMAT_TYPEDSTREAM );
}

} // namespace vexa
