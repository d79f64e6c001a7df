#include "io/ClassStreamOutput.h"

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "image/BitVector.h"

namespace vexa
{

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

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const AffineXform& xform )
{
  Vector<double> parameters;
  xform.GetParamVector( parameters );
  const double* const p = parameters.Elements;

  stream.Begin( "affine_xform" );
  stream.WriteDoubleArray( "xlate", p, 3, 10 );
  stream.WriteDoubleArray( "rotate", p + 3, 3, 10 );
  stream.WriteDoubleArray( xform.GetUseLogScaleFactors() ? "log_scale" : "scale", p + 6, 3, 10 );
  stream.WriteDoubleArray( "shear", p + 9, 3, 10 );
  stream.WriteDoubleArray( "center", p + 12, 3, 10 );
  stream.End( false );
  return stream;
}

ClassStreamOutput&
ClassStreamOutput::PutWarp( const WarpXform* warp )
{
  const SplineWarpXform* const spline = dynamic_cast<const SplineWarpXform*>( warp );
  if ( !spline )
    return *this;

  this->Begin( "spline_warp" );
  if ( spline->GetInitialAffineXform() )
    *this << *spline->GetInitialAffineXform();
  this->WriteBool( "absolute", true );
  this->WriteIntArray( "dims", spline->GetDims().begin(), 3, 10 );
  this->WriteDoubleArray( "domain", spline->GetDomain().begin(), 3, 10 );
  this->WriteDoubleArray( "origin", spline->GetOffset().begin(), 3, 10 );

  Vector<double> parameters;
  spline->GetParamVector( parameters );
  const int numberOfParameters = static_cast<int>( parameters.Dim );
  this->WriteDoubleArray( "coefficients", parameters.Elements, numberOfParameters, 3 );
  if ( spline->GetActiveFlags() )
    this->WriteBoolArray( "active", spline->GetActiveFlags()->GetBitVector(), numberOfParameters, 30 );
  this->End( false );
  return *this;
}

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const PolynomialXform& xform )
{
  Vector<double> parameters;
  xform.GetParamVector( parameters );

  stream.Begin( "polynomial_xform" );
  stream.WriteInt( "degree", xform.Degree() );
  stream.WriteDoubleArray( "center", xform.Center().begin(), 3, 10 );
  stream.WriteDoubleArray( "coefficients", parameters.Elements, static_cast<int>( parameters.Dim ), 10 );
  stream.End( false );
  return stream;
}

} // namespace vexa
