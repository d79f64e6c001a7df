// vexa::ClassStreamOutput: writes transformations into typedstream archives
// in the schema that ClassStreamInput reads (see there).
//
// Each writer puts one section at the stream's current level and leaves the
// stream at that level: "affine_xform" with its five 3-value arrays (the
// scale key is "log_scale" exactly when the transformation stores
// logarithms); "spline_warp" with the initial affine transformation nested
// (when there is one), absolute control point positions, one control point
// per line, and the active flags (when there are any); "polynomial_xform"
// with degree, centre and coefficients. Doubles carry 10 significant digits
// unless the precision is set.
//
// Which section a transformation gets is the transformation's own answer
// (Xform::WriteSection, through the XformSectionWriter members this class
// implements). A kind without a section of its own is refused with an
// Exception before anything of it is written; HasSection tells beforehand.

#pragma once

#include "base/XformSectionWriter.h"
#include "io/typedstream/TypedStreamOutput.h"

#include <string>

namespace vexa
{

class WarpXform;
class Xform;

class ClassStreamOutput : public TypedStreamOutput, private XformSectionWriter
{
public:
  ClassStreamOutput();

  ClassStreamOutput( const std::string& path, const Mode mode );

  ClassStreamOutput( const std::string& directory, const std::string& archive, const Mode mode );

  virtual ~ClassStreamOutput();

  // Writes the section of the transformation's kind; throws Exception for a
  // kind that has none.
  ClassStreamOutput& Put( const Xform& xform );

  // Writes a deformation as Put does; a null deformation writes nothing.
  ClassStreamOutput& PutWarp( const WarpXform* warp );

  ClassStreamOutput& operator<<( const WarpXform* warp ) { return this->PutWarp( warp ); }

  // Whether the kind of xform has a section that Put writes.
  static bool HasSection( const Xform& xform );

  // Writes an archive of the one transformation to path (replacing the
  // file), doubles with the given number of significant digits. Throws
  // Exception for a kind without a section (before the file is touched) and
  // for a file that cannot be written.
  static void WriteArchive( const std::string& path, const Xform& xform, const int doubleDigits );

private:
  void PutAffine( const AffineXform& xform ) override;

  void PutPolynomial( const PolynomialXform& xform ) override;

  void PutSplineWarp( const SplineWarpXform& xform ) override;
};

inline ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const Xform& xform )
{
  return stream.Put( xform );
}

} // namespace vexa
