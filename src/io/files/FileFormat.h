// vexa::FileFormat: identification of the file or directory behind a path.
//
// A directory is a study when it holds "images", a studylist when it holds
// "studylist" (either plain or compressed, such as "studylist.gz"), tested in
// that order. A file is identified by magic bytes at fixed offsets of its
// first 348 bytes, read through CompressedStream so that compressed files are
// identified by their content (gzip, bzip2 or xz data under a name without
// its suffix too, as the archive reader reads such files); formats are tested
// in increasing FileFormatID order and the first
// match wins (a single-file NIfTI header also starts with Analyze's 348, and
// is NIfTI; a MetaImage header starts "ObjectType = Image"). A NIfTI-2
// header ("n+2" or "ni2" at byte 4) is NIfTI too. A file that no
// magic matches is HDF5 data when it starts with HDF5's signature, else an
// ITK binary transform file
// when it starts with the header of a MATLAB level-4 matrix of double or
// float numbers (either byte order) named after a transform type (its name
// holds "Transform"). Image formats are recognised so that an image named as a
// transformation is reported as such instead of being misread.
//
// Paths are used as given: the caller translates mount points once
// (XformIO::Read does), since translating an already translated path again
// can change it.
//
// Parameter files of the elastix tools have no magic: a file that matches no
// magic is one when, past blanks and "//" comments (ending at CR or LF, up to
// 64 MiB of them), its text opens an entry "(" and its first 4096 bytes from
// there hold an entry "(Transform " or "(TransformParameters ", whatever its
// name. elastix's TOML form is told apart, so that it can be named: lines
// "Name = value" (after blank and "#" lines) in the first 4096 bytes, one of
// them "Transform" or "TransformParameters".

#pragma once

#include <cstddef>
#include <string>

namespace vexa
{

class CompressedStream;

enum FileFormatID
{
  FORMAT_MISSING = 0,
  FORMAT_COMPRESSED_ARCHIVE = 1,
  FORMAT_STUDY = 2,
  FORMAT_STUDYLIST = 3,
  FORMAT_TYPEDSTREAM = 4,
  FORMAT_PGM = 5,
  FORMAT_DICOM = 6,
  FORMAT_VANDERBILT = 7,
  FORMAT_AMIRA = 8,
  FORMAT_RAW_DATA = 9,
  FORMAT_RAW3D = 10,
  FORMAT_BIORAD = 11,
  FORMAT_NIFTI_DETACHED_HEADER = 12,
  FORMAT_NIFTI_SINGLE_FILE = 13,
  FORMAT_ANALYZE_AVW = 14,
  FORMAT_METAIMAGE = 15,
  FORMAT_NRRD = 16,
  FORMAT_ANALYZE_HDR_LITTLEENDIAN = 17,
  FORMAT_ANALYZE_HDR_BIGENDIAN = 18,
  FORMAT_ITK_TFM = 19,
  FORMAT_UNKNOWN = 20,
  // ITK's binary transform file (MATLAB level-4 matrices, ".mat"): no fixed
  // magic, recognised by its first matrix header, after every magic.
  FORMAT_ITK_MAT = 21,
  FORMAT_ELASTIX_PARAMETERS = 22,
  // HDF5 data (ITK's .h5 transform files among them), by its signature.
  FORMAT_HDF5 = 23,
  // elastix's parameter files in TOML form (named, not read).
  FORMAT_ELASTIX_TOML = 24
};

// Names of the formats 0 to 18, followed by a null entry.
extern const char* FileFormatName[];

class FileFormat
{
public:
  // FORMAT_MISSING when nothing (plain or compressed) exists at path; for a
  // compressed file and decompress false, FORMAT_COMPRESSED_ARCHIVE.
  static FileFormatID Identify( const std::string& path, const bool decompress = true );

  // FORMAT_STUDY, FORMAT_STUDYLIST or FORMAT_UNKNOWN.
  static FileFormatID IdentifyDirectory( const std::string& path );

  static FileFormatID IdentifyFile( const std::string& path, const bool decompress = true );

  // The bytes of a file's content that identification looks at.
  static const size_t HeadBytes = 4096;

  // The format of a file's content as IdentifyFile identifies it, from its
  // head (its first HeadBytes bytes, fewer only where the content is
  // shorter) and stream, positioned right after the head: leading comments
  // of an elastix parameter file are read on from there.
  static FileFormatID IdentifyHead( const std::string& head, CompressedStream& stream );

  // The head of the content of stream, read from its current position.
  static std::string ReadHead( CompressedStream& stream );

  // A one-line description of the format.
  static std::string Describe( const FileFormatID id );

  static bool IsImage( const FileFormatID id );

  // True for typedstream archives and studylists (ITK files are read as
  // transformations all the same).
  static bool IsXform( const FileFormatID id );
};

} // namespace vexa
