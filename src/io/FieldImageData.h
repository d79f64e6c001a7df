// vexa::FieldImageData: what an image file's header says about a
// displacement field (its grid, an ImageGrid; voxel type and layout), and
// the reading of its voxels into a DisplacementFieldXform. The image
// readers (NIfTI, NRRD, MetaImage) fill it from their headers and hand it
// the stream at the first data byte.
//
// Contract:
// - Geometry in ITK's physical (LPS) frame: the readers convert their
//   file's frame before they set it; the displacement values are taken as
//   the file holds them (ITK's readers do not turn vectors either).
// - Values are float or double in either byte order, optionally scaled
//   (value · slope + intercept, as NIfTI's scaling); they are kept in the
//   file's own type: float fields as float, double ones as double.
// - Layout: interleaved (the three components of a voxel together, voxel i
//   fastest) or planar (all x components, then all y, then all z).
// - Data: raw, or deflated (zlib or gzip data, told apart by its header) in
//   the stream from its position on.
// - The grid is checked (DisplacementFieldXform::CheckGrid: sizes, memory)
//   before anything is allocated; memory then grows with the data that
//   arrives (the whole field is reserved after its first 16 MiB) and holds
//   the field once, plus a buffer of a megabyte and, for planar data, one
//   bit per value while it is interleaved. Data that ends early or does not inflate is
//   refused as a whole: a truncated field is never partly read. Reading
//   lets the host interrupt about once per megabyte.
// - Failures are ReadError with the path given.

#pragma once

#include "base/DisplacementFieldXform.h"
#include "io/ImageGrid.h"

#include <string>

namespace vexa
{

class CompressedStream;

class FieldImageData : public ImageGrid
{
public:
  enum ValueType
  {
    VALUE_FLOAT32,
    VALUE_FLOAT64
  };

  ValueType m_Type = VALUE_FLOAT32;
  bool m_BigEndian = false;
  bool m_Planar = false;
  bool m_Deflated = false;
  double m_Slope = 1;
  double m_Intercept = 0;

  // Reads the voxels from the stream's position and makes the field.
  Xform::SmartConstPtr Read( CompressedStream& stream, const std::string& path ) const;

  // Makes the field from a separate data file, from byte `skip` on. Data
  // of a file opened decompressed by its suffix is not inflated again.
  Xform::SmartConstPtr ReadDataFile( const std::string& headerPath, const std::string& path, const long skip ) const;

  // The path of a file a header names: relative to the header's directory
  // unless absolute.
  static std::string SiblingPath( const std::string& headerPath, const std::string& name );

  // The next line of a text header (without its CR/LF); false at the end
  // of the file. ReadError after more than 64 KiB of header text.
  static bool GetHeaderLine( CompressedStream& stream, const std::string& path, std::string& line, size_t& headerBytes );

  // Reads exactly `count` numbers from text (separated by blanks, commas or
  // parentheses); false when there are fewer, more or others.
  static bool ParseNumbers( const std::string& text, const size_t count, double* values );

private:
  // The number of values, after the grid check (ReadError when it fails).
  size_t CheckedValueCount( const std::string& path ) const;

  template<class T>
  Xform::SmartConstPtr ReadAs( CompressedStream& stream, const std::string& path ) const;
};

} // namespace vexa
