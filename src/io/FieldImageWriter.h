// vexa::FieldImageWriter: the part of the displacement field image formats
// (NIfTI, NRRD, MetaImage) that does not depend on the format: which chains
// they hold, and the voxels' bytes.
//
// Contract:
// - A field image holds one chain exactly: a single displacement field
//   (Xform::AsDisplacementField) applied forward; any other chain is refused
//   with the reason (sample it on a grid first: see XformWriter). The field
//   is written as ITK writes a DisplacementFieldTransform's field: its grid
//   (origin, spacing, direction) in ITK's physical (LPS) frame, turned into
//   the file's own frame where the format has one, and its vectors as they
//   are (the points' frame; ITK does not turn them either), in the field's
//   own precision (float or double), little-endian.
// - Voxel values go out in the field's order (voxel i fastest, the three
//   components of a voxel together) or planar (all first components, then
//   all second, then all third), through a buffer of a megabyte; the file
//   appears under its name only once complete (ByteSink: a name ending in
//   ".gz" is gzip data).
// - Failures are Exception naming the file.

#pragma once

#include "io/XformWriter.h"

#include <string>

namespace vexa
{

class ByteSink;
class DisplacementFieldXform;

class FieldImageWriter : public XformWriter
{
public:
  bool IsFieldImage() const override { return true; }

  void Write( const XformList& chain, const std::string& path ) const override;

protected:
  // Writes the field (its values through WriteValues) to path.
  virtual void WriteField( const DisplacementFieldXform& field, const std::string& path ) const = 0;

  // The field's values, interleaved or planar.
  static void WriteValues( ByteSink& sink, const DisplacementFieldXform& field, bool planar );

  // Writes the header and then the values to path; with a detached header
  // (suffixLength > 0, the length of the header's suffix), the values go to
  // the data file beside it, the header's path with ".raw" for its suffix,
  // and the header ends in dataKey, that file's name and a line end;
  // otherwise the header ends in attachedEnd, followed by the values.
  static void WriteImage( const std::string& path, const std::string& header, const std::string& attachedEnd,
                          const std::string& dataKey, size_t suffixLength, const DisplacementFieldXform& field, bool planar );

  // Whether path ends in suffix, in any letter case.
  static bool HasSuffix( const std::string& path, const std::string& suffix );
};

} // namespace vexa
