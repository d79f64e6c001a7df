// vexa::ClassStreamInput: reads transformations from typedstream archives.
//
// Archive schema (section and key names match without regard to case):
// - "affine_xform": 3-value double arrays "xlate" (translation), "rotate"
//   (degrees), "scale" or "log_scale" (scale factors or their natural
//   logarithms), "shear" and "center"; missing keys read as 0, 0, 0 (unit
//   scales without log-scale when neither scale key is there). Archives of
//   major version 1 store parameters of the older composition rule (shears
//   applied after the rotation); they are converted to current parameters
//   that compose to the same matrix.
// - "spline_warp": an optional nested "affine_xform" (the initial affine
//   transformation), "absolute" (yes: coefficients are control point
//   positions; otherwise, with an "origin", offsets from the regular grid),
//   "dims" (control points per axis), "domain" (or "extent"), "origin",
//   "coefficients" (3 per control point, x index fastest) and optionally
//   "active" (one bit per parameter). A "linear_warp" is recognised but
//   yields no deformation.
// - "polynomial_xform": "degree" (0 to 4), "center" and "coefficients"
//   (3 per monomial, in the polynomial's monomial order).
// Any of them may instead sit inside a top-level "registration" section whose
// string keys "reference_study" and "floating_study" name the fixed and the
// moving image; every transformation read through it (a deformation too)
// carries those paths as "XFORM_FIXED_IMAGE_PATH" and
// "XFORM_MOVING_IMAGE_PATH".
// Every transformation read here has "SPACE" = "RAS".
//
// Failures: the affine and polynomial readers throw vexa::Exception (or
// PolynomialHelper::DegreeUnsupported); the shared-pointer affine reader and
// the deformation reader give a null result instead. A deformation is read
// only when it can be evaluated: at least 4 control points per axis and a
// grid of sensible size, a domain (or extent) of three positive finite
// sizes, and all of its coefficients.
//
// Damaged archives are unreadable rather than read with defaults: a
// transformation section (or the initial affine section nested in a
// deformation) that the input ends inside of, before its closing line, and a
// numeric key that is present but whose values run out or are not numbers.
// Keys that are simply absent from a properly closed section keep their
// neutral values. ("active" and "absolute" stay lenient: a bad "active"
// gives no flags, a bad "absolute" reads as no.)
//
// Every reader passes over its section once, whatever the order of its keys
// and whatever else the section holds, so reading takes time linear in the
// archive's size; a large coefficient block is scanned a single time,
// straight into the deformation's parameter storage.

#pragma once

#include "io/typedstream/TypedStreamInput.h"
#include "system/SmartPointer.h"

#include <string>

namespace vexa
{

class AffineXform;
class PolynomialXform;
class SplineWarpXform;
class WarpXform;
class Xform;

class ClassStreamInput : public TypedStreamInput
{
public:
  ClassStreamInput();

  explicit ClassStreamInput( const std::string& path );

  ClassStreamInput( const std::string& directory, const std::string& archive );

  virtual ~ClassStreamInput();

  // Reads a deformation; warp becomes a new object owned by the caller, or
  // null. A given initial transformation replaces the archive's own: its
  // inverse becomes the deformation's initial affine transformation.
  ClassStreamInput& Get( WarpXform*& warp, const AffineXform* initial = nullptr );

  ClassStreamInput& Get( SmartPointer<WarpXform>& warp, const AffineXform* initial = nullptr );

  ClassStreamInput& operator>>( WarpXform*& warp ) { return this->Get( warp ); }

  ClassStreamInput& operator>>( SmartPointer<WarpXform>& warp ) { return this->Get( warp ); }

  // Largest number of deformation parameters (3 per control point) read;
  // 2 GiB of coefficients, far more than any registration grid needs.
  static const size_t MaxWarpParameters = size_t( 1 ) << 28;

private:
  // The image paths of a registration wrapper, each only when present.
  struct ImagePaths
  {
    bool m_HaveFixed = false;
    std::string m_Fixed;
    bool m_HaveMoving = false;
    std::string m_Moving;

    // Sets the path meta information that is present on xform.
    void SetMetaInfo( Xform& xform ) const;
  };

  // The image paths of the "registration" section entered last.
  ImagePaths ReadImagePaths();

  // Enters section, a direct child of the current section or one inside a
  // "registration" wrapper, whose image paths are returned; throws with the
  // messages of the archive kind ("affine xform archive" or "archive").
  ImagePaths EnterXformSection( const char* section, const char* archiveKind );

  // One pass over the section entered last, to its closing line; the
  // section is left. For the first occurrence of each of the count names
  // among the section's own keys, takeKey( index ) is called with that key
  // line just read (it may parse its values). takeSection() is offered every
  // direct child section as its opening line is read; it returns true when it
  // has entered, read and left it, false to have it passed over. False when
  // the input ends before the closing line.
  template<class TTakeKey, class TTakeSection>
  bool ScanSection( const char* const* names, const int count, TTakeKey takeKey, TTakeSection takeSection );

  // Parses the values of the key line at offset (a LineOffset of that line).
  bool ReadValuesAt( const long long offset, const int type, void* array, const int count );

  // Reads the keys of the affine section entered last, leaves it and sets
  // the parameters of xform, converting those of version 1 archives.
  void ReadAffineSection( AffineXform& xform );

  // Reads the polynomial section entered last into xform and leaves it.
  void ReadPolynomialSection( PolynomialXform& xform );

  // Enters "spline_warp" or "linear_warp", directly or inside a wrapper,
  // whose image paths are set in paths.
  bool EnterWarpSection( bool& spline, ImagePaths& paths );

  struct SplineWarpKeys;

  // Reads the deformation section entered last and leaves it; null when it
  // holds no deformation that can be evaluated.
  WarpXform* ReadSplineWarpSection( const AffineXform* initial );

  // The pass over the section: collects its keys and, unless initial is
  // given, reads the nested initial affine transformation into initialXform.
  // False when the section is truncated or damaged or has no usable "dims".
  bool ScanSplineWarpSection( SplineWarpKeys& keys, const AffineXform* initial, SmartPointer<AffineXform>& initialXform );

  // Parses the "coefficients" or "active" values of the key line last read.
  bool ReadSizedWarpArray( SplineWarpKeys& keys, const int key );

  // The deformation the keys describe (taking over their coefficients), or
  // null when neither domain nor extent fits the grid.
  static SplineWarpXform* BuildSplineWarp( SplineWarpKeys& keys, const SmartPointer<AffineXform>& initialXform );

  // 3·nx·ny·nz for dims of at least 4 and a total within MaxWarpParameters, else 0.
  static size_t CountWarpParameters( const int dims[3] );

  friend ClassStreamInput& operator>>( ClassStreamInput& stream, AffineXform& xform );
  friend ClassStreamInput& operator>>( ClassStreamInput& stream, PolynomialXform& xform );
};

// Reads into an existing affine transformation; throws Exception on failure.
ClassStreamInput& operator>>( ClassStreamInput& stream, AffineXform& xform );

// Reads into a new affine transformation; null when anything fails.
ClassStreamInput& operator>>( ClassStreamInput& stream, SmartPointer<AffineXform>& xform );

// Reads into an existing polynomial transformation; throws Exception or
// PolynomialHelper::DegreeUnsupported on failure.
ClassStreamInput& operator>>( ClassStreamInput& stream, PolynomialXform& xform );

} // namespace vexa
