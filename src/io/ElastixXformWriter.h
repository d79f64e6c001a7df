// vexa::ElastixXformWriter: the format "elastix", a transform parameter file
// of elastix's AffineTransform (read by transformix and elastix as an initial
// transform) of an affine chain collapsed to one matrix: TransformParameters
// A row by row, then t, in the conventions of XformWriter, and
// CenterOfRotationPoint 0 0 0, with no initial transform. transformix maps
// points of the fixed image to the moving image through such a file, so the
// file maps points as the chain does. The image geometry transformix's
// resampler asks for (Size, Spacing, Origin, Direction, ...) is written as a
// unit grid of one voxel at the origin: it does not change how points map.

#pragma once

#include "io/XformWriter.h"

namespace vexa
{

class ElastixXformWriter : public XformWriter
{
public:
  const char* Name() const override { return "elastix"; }

  void Write( const XformList& chain, const std::string& path ) const override;
};

} // namespace vexa
