// vexa::NrrdFieldWriter: the format "nrrd", a displacement field as ITK's
// NRRD writer writes one: a 4-dimensional image whose first axis holds the 3
// components of each voxel,
//   NRRD0004
//   type: double (or float)
//   dimension: 4
//   space: left-posterior-superior
//   sizes: 3 X Y Z
//   space directions: none (axis 1) (axis 2) (axis 3)
//   kinds: vector domain domain domain
//   endian: little
//   encoding: raw
//   space origin: (origin)
// where each axis is its direction times its spacing, every number in the
// shortest text that reads back as the same double (so the grid is stored
// exactly), then a blank line and the values, interleaved (FieldImageWriter).
// A path ending in ".nhdr" gets a detached header naming its data file
// ("data file:"), the header's name with ".raw" for ".nhdr", in the same
// folder; any other name holds header and data together.

#pragma once

#include "io/FieldImageWriter.h"

namespace vexa
{

class NrrdFieldWriter : public FieldImageWriter
{
public:
  const char* Name() const override { return "nrrd"; }

protected:
  void WriteField( const DisplacementFieldXform& field, const std::string& path ) const override;
};

} // namespace vexa
