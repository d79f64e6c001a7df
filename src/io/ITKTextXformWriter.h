// vexa::ITKTextXformWriter: the format "itk", ITK's text transform file
// (.tfm, read by ITK's TransformFileReader, ANTs and 3D Slicer) of one
// transform (XformWriter::ITKForm): an affine chain collapsed to one matrix,
//   #Insight Transform File V1.0
//   #Transform 0
//   Transform: AffineTransform_double_3_3
//   Parameters: A11 A12 A13 A21 A22 A23 A31 A32 A33 t1 t2 t3
//   FixedParameters: 0 0 0
// in the conventions of XformWriter (x maps to A·x + t), or a single B-spline
// deformation applied forward as "Transform: BSplineTransform_double_3_3"
// with its coefficients and its 18 fixed parameters (grid size, origin,
// spacing, direction). ITK maps a point inside the grid's domain as the
// chain does (to rounding) and returns a point outside it unchanged, where
// the chain has no value. Every number is written in the shortest text that
// reads back as the same double.

#pragma once

#include "io/XformWriter.h"

namespace vexa
{

class ITKTextXformWriter : public XformWriter
{
public:
  const char* Name() const override { return "itk"; }

  void Write( const XformList& chain, const std::string& path ) const override;
};

} // namespace vexa
