// vexa::TypedStreamXformWriter: the format "typedstream", this package's own
// archive (ClassStreamOutput's schema), with every double written to 17
// significant digits so that it reads back as the same number.
//
// An affine chain is collapsed to one matrix and written as an
// "affine_xform" section: its parameters (translation, rotation, scales,
// shears about centre 0) are decomposed from the matrix, so the archive
// reproduces the matrix to rounding (about 1e-15 relative), not bit for bit.
// Any other chain must be a single entry applied forward whose kind has an
// archive section: a B-spline deformation ("spline_warp", with its initial
// affine transformation) or a polynomial transformation
// ("polynomial_xform"); each kind says itself whether it has a section
// (ClassStreamOutput::HasSection). Other chains (an inverse deformation, several
// deformations, kinds without a section) are refused with the reason.

#pragma once

#include "io/XformWriter.h"

namespace vexa
{

class TypedStreamXformWriter : public XformWriter
{
public:
  const char* Name() const override { return "typedstream"; }

  void Write( const XformList& chain, const std::string& path ) const override;
};

} // namespace vexa
