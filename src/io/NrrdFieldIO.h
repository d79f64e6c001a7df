// vexa::NrrdFieldIO: reads a displacement field from a NRRD image (".nrrd",
// or a ".nhdr" header with its data file), as ITK writes them.
//
// - A field is a 4-dimensional image whose first axis holds the 3
//   components of each voxel ("sizes: 3 X Y Z", that axis's kind a vector
//   kind or its space direction "none") of float or double values. Any
//   other image is not a field: Read gives null, and the caller says that
//   it is an image.
// - Geometry as ITK's NRRD reader makes it: per domain axis its space
//   direction (spacing = its length, direction = it normalised), else its
//   spacing on the coordinate axis; the space origin, else 0. A header in
//   RAS (or LAS) space is turned into ITK's LPS frame for the origin and
//   directions; displacement vectors are taken as stored.
// - Encodings raw and gzip; data attached after the header's blank line or
//   in the "data file" (relative to the header), after "byte skip" bytes.
// - Failures are ReadError (see FieldImageData for the data).

#pragma once

#include "base/Xform.h"
#include "io/ImageGrid.h"

#include <string>

namespace vexa
{

class CompressedStream;

class NrrdFieldIO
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
