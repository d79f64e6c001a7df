#include "io/files/FileFormat.h"

#include "io/files/CompressedStream.h"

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
// parameter file: enough for a header of comments before them.
const size_t ElastixPrefixBytes = 4096;

bool
IsBlank( const char c )
{
  return ( c == ' ' ) || ( c == '\t' ) || ( c == '\r' ) || ( c == '\n' );
}

// The first entry opens after blanks and comments, and an entry names a
// transform or its parameters.
bool
LooksLikeElastixParameters( const std::string& text )
{
  size_t i = 0;
  while ( i < text.size() )
  {
    if ( IsBlank( text[i] ) )
      ++i;
    else if ( !text.compare( i, 2, "//" ) )
      i = text.find( '\n', i ) == std::string::npos ? text.size() : text.find( '\n', i );
    else
      break;
  }
  if ( ( i == text.size() ) || ( text[i] != '(' ) )
    return false;

  for ( const char* entry : { "(Transform", "(TransformParameters" } )
  {
    const size_t length = strlen( entry );
    for ( size_t at = text.find( entry, i ); at != std::string::npos; at = text.find( entry, at + 1 ) )
    {
      if ( ( at + length < text.size() ) && IsBlank( text[at + length] ) )
        return true;
    }
  }
  return false;
}

bool
IsRegularFile( const std::string& path )
{
  struct stat status;
  return !stat( path.c_str(), &status ) && S_ISREG( status.st_mode );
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

  // A shorter file leaves zeros behind its end.
  char header[ElastixPrefixBytes] = {};
  const long length = stream.Read( header, 1, ElastixPrefixBytes );
  stream.Close();

  for ( int id = FORMAT_COMPRESSED_ARCHIVE; id <= FORMAT_ITK_TFM; ++id )
  {
    const FormatMagic& row = FormatMagicTable[id];
    if ( row.magic && ( row.offset + row.length <= HeaderBytes ) && !memcmp( header + row.offset, row.magic, row.length ) )
      return static_cast<FileFormatID>( id );
  }
  if ( !memcmp( header, "\x89HDF\r\n\x1a\n", 8 ) )
    return FORMAT_HDF5;
  if ( IsITKMatlabHeader( header ) )
    return FORMAT_ITK_MAT;
  if ( ( length > 0 ) && LooksLikeElastixParameters( std::string( header, static_cast<size_t>( length ) ) ) )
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
