/*
 * Writes transformations as typedstream sections by double dispatch: Put asks the transformation's
 * WriteSection to call back one of the Put* members of this stream, and that member emits the
 * section's keys. HasSection runs the same dispatch against a probe that writes nothing and
 * returns WriteSection's answer, so a kind without a section is found out before any byte reaches
 * a stream. WriteArchive chains the check, a fresh plain-mode stream, the precision, the writing
 * and the closing, and turns a failure to open or to finish into an Exception.
 */
#include "io/ClassStreamOutput.h"

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "image/BitVector.h"
#include "system/Exception.h"

namespace vexa
{

namespace
{

// Writes nothing: asks a transformation whether it has a section.
class SectionProbe : public XformSectionWriter
{
public:
  // The empty overrides let WriteSection reach its callback without output; only the boolean it
  // returns is used.
  void PutAffine( const AffineXform& ) override {}

  void PutPolynomial( const PolynomialXform& ) override {}

  void PutSplineWarp( const SplineWarpXform& ) override {}
};

} // namespace

ClassStreamOutput::ClassStreamOutput() = default;

ClassStreamOutput::ClassStreamOutput( const std::string& path, const Mode mode )
  : TypedStreamOutput( path, mode )
{
}

ClassStreamOutput::ClassStreamOutput( const std::string& directory, const std::string& archive, const Mode mode )
  : TypedStreamOutput( directory, archive, mode )
{
}

ClassStreamOutput::~ClassStreamOutput() = default;

bool
ClassStreamOutput::HasSection( const Xform& xform )
{
  SectionProbe probe;
  return xform.WriteSection( probe );
}

void
ClassStreamOutput::WriteArchive( const std::string& path, const Xform& xform, const int doubleDigits )
{
  // The check precedes the construction of the stream, so a refused kind never opens or replaces
  // the file at path.
  if ( !HasSection( xform ) )
    throw Exception( "a typedstream archive has no section for this kind of transformation" );
  ClassStreamOutput stream( path, WRITE_PLAIN );
  if ( !stream.IsValid() )
    throw Exception( "cannot write the file " + path );
  stream.SetDoublePrecision( doubleDigits );
  stream.Put( xform );
  stream.Close();
  // The status is read after Close, so a failure that occurs while the stream is being closed is
  // reported as well.
  if ( stream.GetStatus() != 0 )
    throw Exception( "cannot write the file " + path );
}

ClassStreamOutput&
ClassStreamOutput::Put( const Xform& xform )
{
  if ( !HasSection( xform ) )
    throw Exception( "a typedstream archive has no section for this kind of transformation" );
  // WriteSection's result is not needed here because HasSection has just answered true for this
  // kind.
  xform.WriteSection( *this );
  return *this;
}

ClassStreamOutput&
ClassStreamOutput::PutWarp( const WarpXform* warp )
{
  return warp ? this->Put( *warp ) : *this;
}

void
ClassStreamOutput::PutAffine( const AffineXform& xform )
{
  Vector<double> parameters;
  xform.GetParamVector( parameters );
  // The parameter vector holds five triples at fixed offsets: 0 translation, 3 rotation, 6 scale,
  // 9 shear, 12 centre, which the writes below take in turn.
  const double* const p = parameters.Elements;

  this->Begin( "affine_xform" );
  this->WriteDoubleArray( "xlate", p, 3, 10 );
  this->WriteDoubleArray( "rotate", p + 3, 3, 10 );
  // The key for the triple at offset 6 tells a reader whether these three values are scale factors
  // or their logarithms.
  this->WriteDoubleArray( xform.GetUseLogScaleFactors() ? "log_scale" : "scale", p + 6, 3, 10 );
  this->WriteDoubleArray( "shear", p + 9, 3, 10 );
  this->WriteDoubleArray( "center", p + 12, 3, 10 );
  this->End( false );
}

void
ClassStreamOutput::PutSplineWarp( const SplineWarpXform& spline )
{
  this->Begin( "spline_warp" );
  // Nested inside "spline_warp", where the reader takes an "affine_xform" child as the initial
  // transformation.
  if ( spline.GetInitialAffineXform() )
    this->PutAffine( *spline.GetInitialAffineXform() );
  // Always true, so the coefficients below are control point positions; "origin" is written for
  // completeness.
  this->WriteBool( "absolute", true );
  this->WriteIntArray( "dims", spline.GetDims().begin(), 3, 10 );
  this->WriteDoubleArray( "domain", spline.GetDomain().begin(), 3, 10 );
  this->WriteDoubleArray( "origin", spline.GetOffset().begin(), 3, 10 );

  Vector<double> parameters;
  spline.GetParamVector( parameters );
  const int numberOfParameters = static_cast<int>( parameters.Dim );
  // Three values per line puts one control point on each line.
  this->WriteDoubleArray( "coefficients", parameters.Elements, numberOfParameters, 3 );
  if ( spline.GetActiveFlags() )
    this->WriteBoolArray( "active", spline.GetActiveFlags()->GetBitVector(), numberOfParameters, 30 );
  this->End( false );
}

void
ClassStreamOutput::PutPolynomial( const PolynomialXform& xform )
{
  Vector<double> parameters;
  xform.GetParamVector( parameters );

  this->Begin( "polynomial_xform" );
  this->WriteInt( "degree", xform.Degree() );
  this->WriteDoubleArray( "center", xform.Center().begin(), 3, 10 );
  this->WriteDoubleArray( "coefficients", parameters.Elements, static_cast<int>( parameters.Dim ), 10 );
  this->End( false );
}

} // namespace vexa
