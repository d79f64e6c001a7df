// vexa::ClassStreamOutput: writes transformations into typedstream archives
// in the schema that ClassStreamInput reads (see there).
//
// Each writer puts one section at the stream's current level and leaves the
// stream at that level: "affine_xform" with its five 3-value arrays (the
// scale key is "log_scale" exactly when the transformation stores
// logarithms); "spline_warp" with the initial affine transformation nested
// (when there is one), absolute control point positions, one control point
// per line, and the active flags (when there are any); "polynomial_xform"
// with degree, centre and coefficients. Doubles carry 10 significant digits.

#pragma once

#include "io/typedstream/TypedStreamOutput.h"

#include <string>

namespace vexa
{

class AffineXform;
class PolynomialXform;
class WarpXform;

class ClassStreamOutput : public TypedStreamOutput
{
public:
  ClassStreamOutput();

  ClassStreamOutput( const std::string& path, const Mode mode );

  ClassStreamOutput( const std::string& directory, const std::string& archive, const Mode mode );

  virtual ~ClassStreamOutput();

  // Writes a B-spline deformation; other or null deformations write nothing.
  ClassStreamOutput& PutWarp( const WarpXform* warp );

  ClassStreamOutput& operator<<( const WarpXform* warp ) { return this->PutWarp( warp ); }
};

ClassStreamOutput& operator<<( ClassStreamOutput& stream, const AffineXform& xform );

ClassStreamOutput& operator<<( ClassStreamOutput& stream, const PolynomialXform& xform );

} // namespace vexa
