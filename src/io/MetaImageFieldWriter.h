// vexa::MetaImageFieldWriter: the format "metaimage", a displacement field
// as ITK's MetaImage writer writes one: a 3-dimensional image of 3 channels
// per voxel,
//   ObjectType = Image
//   NDims = 3
//   BinaryData = True
//   BinaryDataByteOrderMSB = False
//   CompressedData = False
//   TransformMatrix = (grid axis 1) (grid axis 2) (grid axis 3)
//   Offset = (origin)
//   CenterOfRotation = 0 0 0
//   AnatomicalOrientation = RAI
//   ElementSpacing = (spacing)
//   DimSize = X Y Z
//   ElementNumberOfChannels = 3
//   ElementType = MET_DOUBLE (or MET_FLOAT)
//   ElementDataFile = LOCAL
// in ITK's LPS frame (the header's own), each grid axis its unit direction,
// every number in the shortest text that reads back as the same double (so
// the grid is stored exactly), then the values, interleaved
// (FieldImageWriter). A path ending in ".mhd" gets a detached header whose
// ElementDataFile names its data file, the header's name with ".raw" for
// ".mhd", in the same folder; any other name (".mha") holds both.

#pragma once

#include "io/FieldImageWriter.h"

namespace vexa
{

class MetaImageFieldWriter : public FieldImageWriter
{
public:
  const char* Name() const override { return "metaimage"; }

protected:
  void WriteField( const DisplacementFieldXform& field, const std::string& path ) const override;
};

} // namespace vexa
