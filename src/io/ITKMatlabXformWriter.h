// vexa::ITKMatlabXformWriter: the format "ants", the binary transform file
// ITK writes with a .mat suffix and ANTs uses for its affine registrations
// (antsApplyTransforms, antsApplyTransformsToPoints), of the one transform
// of XformWriter::ITKForm (an affine chain collapsed to one matrix, or a
// single B-spline deformation applied forward). The file is MATLAB level 4,
// little-endian, as ITK writes it: a full double column matrix named by the
// transform's type ("AffineTransform_double_3_3": A row by row, then t, in
// the conventions of XformWriter; "BSplineTransform_double_3_3": its
// coefficients), then one named "fixed" (the fixed parameters: for the
// affine transformation the centre, 0). Each matrix
// is a header of five 32-bit words (type 0: little-endian full double;
// rows; columns; 0: no imaginary part; the length of the name with its
// terminating NUL), the name, and the numbers column by column.

#pragma once

#include "io/XformWriter.h"

namespace vexa
{

class ITKMatlabXformWriter : public XformWriter
{
public:
  const char* Name() const override { return "ants"; }

  void Write( const XformList& chain, const std::string& path ) const override;
};

} // namespace vexa
