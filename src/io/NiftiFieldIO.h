// vexa::NiftiFieldIO: reads a displacement field from a NIfTI-1 or NIfTI-2
// image (".nii", ".nii.gz", or a ".hdr" header with its ".img" data), as
// ITK and ANTs write them.
//
// - The header is either version, in either byte order (told by its size
//   field, 348 or 540). A field is a 5-dimensional image of one time point
//   and 3 components per voxel (dim = 5, x, y, z, 1, 3; NIfTI's vector
//   layout, stored plane by plane: all x components first), of float or
//   double values, with or without a vector intent. Any other image is not
//   a field: Read gives null, and the caller says that it is an image.
// - Geometry as ITK's NIfTI reader makes it: the sform when its code is
//   set, else the qform when its code is set, else the voxel sizes on the
//   axes; the direction is the chosen matrix's columns normalised, the
//   spacing the voxel sizes (pixdim), and the RAS frame of the file is
//   turned into ITK's LPS (x and y negated) for the origin and direction.
//   Displacement vectors are taken as stored (ITK does not turn them).
// - The scaling slope and intercept are applied when the slope is set and
//   not 1 (as NIfTI readers do).
// - Failures are ReadError (see FieldImageData for the data).

#pragma once

#include "base/Xform.h"
#include "io/ImageGrid.h"

#include <string>

namespace vexa
{

class CompressedStream;

class NiftiFieldIO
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
