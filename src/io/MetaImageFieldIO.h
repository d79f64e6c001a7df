// vexa::MetaImageFieldIO: reads a displacement field from a MetaImage
// (".mha", or a ".mhd" header with its data file), as ITK and elastix's
// transformix write them.
//
// - A field is a 3-dimensional image with 3 channels per voxel
//   ("ElementNumberOfChannels = 3", interleaved) of MET_FLOAT or MET_DOUBLE
//   values. Any other image is not a field: Read gives null, and the caller
//   says that it is an image.
// - Geometry as ITK's MetaImage reader makes it: "Offset" (or "Position",
//   "Origin"), "ElementSpacing", and "TransformMatrix" (or "Rotation",
//   "Orientation"), whose first three numbers are the direction of the
//   first grid axis, and so on; the header's frame is ITK's LPS and
//   "AnatomicalOrientation" does not change it.
// - Data raw or zlib-compressed ("CompressedData = True"), attached after
//   the "ElementDataFile = LOCAL" line that ends the header, or in the named
//   file (relative to the header) after "HeaderSize" bytes.
// - Failures are ReadError (see FieldImageData for the data).

#pragma once

#include "base/Xform.h"
#include "io/ImageGrid.h"

#include <string>

namespace vexa
{

class CompressedStream;

class MetaImageFieldIO
{
public:
  // The field, or null for an image that is not one.
  // Reads the file at path from stream, open at the start of its content
  // (decompressed); a separate data file is opened by its own path.
  static Xform::SmartConstPtr Read( CompressedStream& stream, const std::string& path );

  // The grid of any image of the format (scalar or vector, any voxel type)
  // from its header alone, placed as for a field; ReadError for an image
  // whose spatial dimensions are not three (see ImageGrid).
  static ImageGrid ReadGrid( CompressedStream& stream, const std::string& path );
};

} // namespace vexa
