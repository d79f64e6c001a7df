/*
 * Keeps an affine map both as a 4x4 matrix and as 15 parameters, and keeps the two in step.
 * Translation is in slots 0 to 2, rotation angles in degrees in 3 to 5, scales (plain or
 * logarithmic) in 6 to 8, further linear terms in 9 to 11, and the centre in 12 to 14. Parameter
 * setters bring the angles into range and compose the matrix; matrix setters and products
 * decompose it back into parameters. A cached inverse object, made on the first GetInverse, is
 * refreshed on each compose. A singular matrix found while composing or decomposing prints an
 * error and throws ExitException(1).
 */
#include "base/AffineXform.h"

#include "base/XformSectionWriter.h"
#include "system/Console.h"
#include "system/ExitException.h"

#include <cmath>
#include <memory>

namespace vexa
{

namespace
{

// Used by GetParamStep to turn a rim displacement in radians into degrees.
constexpr double Pi = 3.141592653589793;

using SingularMatrix4x4Exception = FixedSquareMatrix<4, double>::SingularMatrixException;

// Angles beyond this are first reduced with fmod: stepping by 360 from a huge value would never
// change it. Smaller angles take the stepwise path, which stored parameters were normalised by.
constexpr double LargestSteppedAngle = 360.0 * 1024;

// Brings an angle in degrees into [-180, 180]: 540 steps once to 180 and stops, -190 becomes 170,
// and 1e9 is first reduced by fmod to below 360 in magnitude. A NaN passes through because every
// comparison with it is false.
double
CanonicalAngle( double angle )
{
  if ( std::fabs( angle ) > LargestSteppedAngle )
    angle = std::fmod( angle, 360.0 ); // an infinite angle becomes NaN, as its rotation would
  while ( angle > 180 )
    angle -= 360;
  while ( angle < -180 )
    angle += 360;
  return angle;
}

} // namespace

// Identity with 12 degrees of freedom and plain (non-logarithmic) scales.
AffineXform::AffineXform()
  : m_NumberDOFs( 12 ),
    m_UseLogScaleFactors( false )
{
  // The 15 slots are the 12 variable parameters plus the centre in 12 to 14;
  // VariableParamVectorDim exposes at most the first 12.
  this->AllocateParameterVector( 15 );
  this->MakeIdentityXform();
}

// The row-major array is read as a matrix starting from its first element.
AffineXform::AffineXform( const double matrix[4][4], const double* center )
  : AffineXform( MatrixType( &matrix[0][0] ), center )
{
}

AffineXform::AffineXform( const MatrixType& matrix, const double* center )
  : m_Matrix( matrix ),
    m_NumberDOFs( 12 ),
    m_UseLogScaleFactors( false )
{
  this->AllocateParameterVector( 15 );
  // The centre is stored before decomposing, so the parameters are derived about that centre.
  if ( center )
    for ( int i = 0; i < 3; ++i )
      this->m_Parameters[12 + i] = center[i];
  this->DecomposeMatrix();
}

AffineXform::AffineXform( const AffineXform& other )
  : Superclass( other ),
    m_NumberDOFs( other.m_NumberDOFs ),
    m_UseLogScaleFactors( other.m_UseLogScaleFactors )
{
  // The copy gets its own parameter vector, so later changes to either object leave the other
  // alone; m_Parameters is then repointed into it.
  this->m_ParameterVector = SmartPointer<Vector<double>>( new Vector<double>( *other.m_ParameterVector ) );
  this->m_Parameters = this->m_ParameterVector->Elements;
  // The matrix is rebuilt from the copied parameters rather than copied from other.
  this->ComposeMatrix();
}

AffineXform&
AffineXform::operator=( const AffineXform& other )
{
  *this->m_ParameterVector = *other.m_ParameterVector;
  // Repointed in case assignment into the vector moved its element storage.
  this->m_Parameters = this->m_ParameterVector->Elements;
  this->m_NumberDOFs = other.m_NumberDOFs;
  this->m_UseLogScaleFactors = other.m_UseLogScaleFactors;
  this->ComposeMatrix();
  return *this;
}

// With logarithmic scales the product is the exponential of their sum: logs 0, ln 2 and ln 3 give
// 1 * 2 * 3 = 6.
double
AffineXform::GetGlobalScaling() const
{
  const double* scales = this->m_Parameters + 6;
  if ( this->m_UseLogScaleFactors )
    return std::exp( scales[0] + scales[1] + scales[2] );
  return scales[0] * scales[1] * scales[2];
}

bool
AffineXform::ApplyInverse( const SpaceVectorType& v, SpaceVectorType& u, const double ) const
{
  // The inverse matrix is made here rather than read from the cached inverse
  // transformation, which only non-const operations keep: this way several
  // threads may invert through one object at once.
  u = v;
  // The accuracy argument is ignored and this always succeeds, since the matrix inverse is exact
  // up to rounding.
  u *= this->m_Matrix.GetInverse();
  return true;
}

size_t
AffineXform::VariableParamVectorDim() const
{
  // DOF codes such as 3003 exceed 12, so this is capped at the 12 variable parameters.
  return static_cast<size_t>( std::min( this->m_NumberDOFs, 12 ) );
}

void
AffineXform::SetParamVector( Vector<double>& v )
{
  this->SetParamVector( static_cast<const Vector<double>&>( v ) );
  // Writes back the stored parameters, so the caller sees normalised angles, for example 190
  // returned as -170.
  v = *this->m_ParameterVector;
}

void
AffineXform::SetParamVector( const Vector<double>& v )
{
  this->Superclass::SetParamVector( v );
  this->CanonicalRotationRange();
  this->ComposeMatrix();
}

void
AffineXform::SetParameter( const size_t idx, const double value )
{
  this->Superclass::SetParameter( idx, value );
  this->CanonicalRotationRange();
  this->ComposeMatrix();
}

// Gives a search step for each parameter that moves points by roughly mmStep millimetres, or 0 for
// parameters this DOF setting holds fixed. Any index at or above m_NumberDOFs gives 0, so 6 DOFs
// step only indices 0 to 5, while codes 3003, 3033 and 3303 pass that check and are filtered case
// by case.
double
AffineXform::GetParamStep( const size_t idx, const SpaceVectorType& volSize, const double mmStep ) const
{
  if ( static_cast<long long>( idx ) >= this->m_NumberDOFs )
    return 0.0;

  const int dofs = this->m_NumberDOFs;
  switch ( idx )
  {
    case 3:
    case 4:
    case 5:
    {
      if ( ( dofs == 3003 ) || ( dofs == 3033 ) )
        return 0.0;
      // The rotation moves points at the rim of the volume, perpendicular to the axis, by mmStep.
      const int a = ( idx == 3 ) ? 1 : 0;
      const int b = ( idx == 5 ) ? 1 : 2;
      // Index 3 uses axes 1 and 2, index 4 axes 0 and 2, and index 5 axes 0 and 1. For sizes 200
      // and 100 with mmStep 1, the rim radius is about 223.6 and the step is 180 / (223.6 * pi),
      // about 0.256 degrees.
      return 180.0 * mmStep / ( std::sqrt( volSize[a] * volSize[a] + volSize[b] * volSize[b] ) * Pi );
    }
    case 6:
    case 7:
    case 8:
    {
      if ( ( dofs == 3303 ) || ( dofs == 3003 ) )
        return 0.0;
      // For example, mmStep 1 and a largest size of 200 give 0.0025, or ln(1.0025) with
      // logarithmic scales.
      const double step = 0.5 * mmStep / volSize.MaxValue();
      return this->m_UseLogScaleFactors ? std::log( step + 1 ) : step;
    }
    case 9:
    case 10:
    case 11:
      return 0.5 * mmStep / volSize.MaxValue();
    default:
      // Translation indices 0 to 2 step by mmStep itself.
      return mmStep;
  }
}

AffineXform*
AffineXform::MakeInverse() const
{
  std::unique_ptr<Self> inverse( new Self );
  inverse->SetUseLogScaleFactors( this->m_UseLogScaleFactors );
  inverse->SetNumberDOFs( this->m_NumberDOFs );
  inverse->m_Matrix = this->m_Matrix.GetInverse();
  inverse->DecomposeMatrix();

  // Moves the inverse's centre to the image of this centre, changing its parameters but not its
  // matrix.
  inverse->ChangeCenter( this->Apply( SpaceVectorType( this->m_Parameters + 12 ) ) );

  if ( this->m_NumberDOFs == 7 )
  {
    // Tying the scales and recomposing keeps a 7-DOF inverse with one scale, even though its
    // decomposition may give three slightly different ones.
    inverse->TieScalesForOneScaleDOF();
    inverse->m_Matrix.Compose( inverse->m_Parameters, inverse->m_UseLogScaleFactors );
  }

  inverse->CopyMetaInfo( *this, "SPACE" );
  inverse->CopyMetaInfo( *this, "XFORM_FIXED_IMAGE_PATH" );
  inverse->CopyMetaInfo( *this, "XFORM_MOVING_IMAGE_PATH" );

  return inverse.release();
}

void
AffineXform::SetNumberDOFs( const int numberDOFs )
{
  // Only 7 DOFs changes the parameters here; any other value affects only stepping and the
  // parameter dimension.
  this->m_NumberDOFs = numberDOFs;
  if ( numberDOFs == 7 )
    this->ComposeMatrix(); // ties the scales
}

const std::set<short>&
AffineXform::GetSupportedDOFs()
{
  static const std::set<short> supportedDOFs = { 0, 3, 6, 7, 9, 12, 3003, 3033, 3303 };
  return supportedDOFs;
}

// Converts scales 6 to 8 in place, so 2 becomes ln 2 (about 0.693) and back; the map stays the
// same, so the matrix is not recomposed.
void
AffineXform::SetUseLogScaleFactors( const bool logScaleFactors )
{
  if ( logScaleFactors == this->m_UseLogScaleFactors )
    return;

  for ( int i = 6; i < 9; ++i )
    this->m_Parameters[i] = logScaleFactors ? std::log( this->m_Parameters[i] ) : std::exp( this->m_Parameters[i] );
  this->m_UseLogScaleFactors = logScaleFactors;
}

void
AffineXform::ComposeMatrix()
{
  if ( this->m_NumberDOFs == 7 )
    this->TieScalesForOneScaleDOF();
  // The singular-matrix error below can only come from inverting into an existing cached inverse;
  // without one, nothing is inverted here.
  this->m_Matrix.Compose( this->m_Parameters, this->m_UseLogScaleFactors );

  try
  {
    this->UpdateInverse();
  }
  catch ( const SingularMatrix4x4Exception& )
  {
    StdErr << "ERROR: AffineXform::ComposeMatrix created singular matrix\n";
    throw ExitException( 1 );
  }
}

void
AffineXform::DecomposeMatrix()
{
  // The current centre 12 to 14 is kept and parameters 0 to 11 are derived about it.
  this->m_Matrix.Decompose( this->m_Parameters, this->m_Parameters + 12, this->m_UseLogScaleFactors );
}

void
AffineXform::MakeIdentityXform()
{
  for ( int i = 0; i < 15; ++i )
    this->m_Parameters[i] = 0.0;
  // The identity scale is 1, but 0 in logarithmic form, where exp(0) = 1.
  if ( !this->m_UseLogScaleFactors )
    for ( int i = 6; i < 9; ++i )
      this->m_Parameters[i] = 1.0;
  this->ComposeMatrix();
}

void
AffineXform::SetMatrix( const MatrixType& matrix )
{
  this->m_Matrix = matrix;
  // Angles from decomposition are stored without CanonicalRotationRange.
  this->DecomposeMatrix();
  this->UpdateInverse();
}

void
AffineXform::CanonicalRotationRange()
{
  for ( int i = 3; i < 6; ++i )
    this->m_Parameters[i] = CanonicalAngle( this->m_Parameters[i] );
}

// Moves the centre without changing the map: the translation takes up the difference between the
// offset mapped through the linear part and the offset itself. With scale 2, old centre 0 and new
// centre (1, 0, 0), delta maps to (2, 0, 0) and the translation grows by (1, 0, 0). The matrix is
// not recomposed.
void
AffineXform::ChangeCenter( const SpaceVectorType& center )
{
  double* const xlate = this->m_Parameters;
  double* const oldCenter = this->m_Parameters + 12;

  const SpaceVectorType delta = center - SpaceVectorType( oldCenter );
  const SpaceVectorType deltaMapped = this->RotateScaleShear( delta );
  for ( int i = 0; i < 3; ++i )
  {
    xlate[i] += deltaMapped[i] - delta[i];
    oldCenter[i] = center[i];
  }
}

// Multiplies the row vector by the upper-left 3x3 block only; row 3, where the translation is
// stored, is ignored.
AffineXform::SpaceVectorType
AffineXform::RotateScaleShear( const SpaceVectorType& v ) const
{
  SpaceVectorType result;
  for ( int i = 0; i < 3; ++i )
    result[i] = v[0] * this->m_Matrix[0][i] + v[1] * this->m_Matrix[1][i] + v[2] * this->m_Matrix[2][i];
  return result;
}

void
AffineXform::Concat( const AffineXform& other )
{
  // Points are row vectors multiplied on the right, so this map is applied first and then other.
  this->m_Matrix = this->m_Matrix * other.m_Matrix;
  this->DecomposeAfter( "Concat" );
}

void
AffineXform::Insert( const AffineXform& other )
{
  // The reverse order of Concat: other is applied first and then this map.
  this->m_Matrix = other.m_Matrix * this->m_Matrix;
  this->DecomposeAfter( "Insert" );
}

// Composes a rotation by angle about the line through origin (or the stored centre) along
// direction, as translate to origin, rotate, translate back. When accumulate is given, the centre
// and axis are first mapped through it, and it receives the same three factors.
void
AffineXform::RotateWXYZ( const Units::Radians angle, const SpaceVectorType& direction, const double* origin,
                         MatrixType* const accumulate )
{
  SpaceVectorType center( origin ? origin : this->m_Parameters + 12 );
  SpaceVectorType axis( direction );

  if ( accumulate )
  {
    SpaceVectorType tip = center + axis;
    tip *= *accumulate;
    center *= *accumulate;
    axis = tip - center;
  }

  const double axisLength = axis.RootSumOfSquares();
  // A zero-length or NaN axis leaves both the matrix and accumulate unchanged.
  if ( !( axisLength > 0 ) )
    return;

  MatrixType toOrigin = MatrixType::Identity();
  for ( int i = 0; i < 3; ++i )
    toOrigin[3][i] = -center[i];
  const MatrixType fromOrigin = toOrigin.GetInverse();

  if ( accumulate )
    *accumulate = *accumulate * toOrigin;
  this->m_Matrix = this->m_Matrix * toOrigin;

  // Rotation matrix of the unit quaternion (w, x, y, z) for the half angle.
  const double halfAngle = 0.5 * angle.Value();
  const double w = std::cos( halfAngle );
  const double sinHalf = std::sin( halfAngle ) / axisLength;
  const double x = sinHalf * axis[0];
  const double y = sinHalf * axis[1];
  const double z = sinHalf * axis[2];
  // Dividing by axisLength normalises the axis. For example, angle pi about z gives w = 0 and z =
  // 1, so s = -1 and the diagonal is -1, -1, 1.
  const double s = w * w - x * x - y * y - z * z;

  MatrixType rotation = MatrixType::Identity();
  rotation[0][0] = 2 * x * x + s;
  rotation[0][1] = 2 * ( x * y - z * w );
  rotation[0][2] = 2 * ( x * z + y * w );
  rotation[1][0] = 2 * ( x * y + z * w );
  rotation[1][1] = 2 * y * y + s;
  rotation[1][2] = 2 * ( y * z - x * w );
  rotation[2][0] = 2 * ( x * z - y * w );
  rotation[2][1] = 2 * ( y * z + x * w );
  rotation[2][2] = 2 * z * z + s;

  this->m_Matrix = this->m_Matrix * rotation;
  this->m_Matrix = this->m_Matrix * fromOrigin;
  this->DecomposeAfter( "WXYZ" );

  if ( accumulate )
    *accumulate = *accumulate * rotation * fromOrigin;
}

// Unlike MakeInverse, this keeps the cached inverse's own centre 12 to 14 when decomposing the new
// inverse matrix.
void
AffineXform::UpdateInverse()
{
  if ( !this->m_InverseXform )
    return;

  Self& inverse = *this->m_InverseXform;
  inverse.m_NumberDOFs = this->m_NumberDOFs;
  inverse.m_UseLogScaleFactors = this->m_UseLogScaleFactors;
  inverse.m_Matrix = this->m_Matrix.GetInverse();
  inverse.DecomposeMatrix();
}

// Makes the cached inverse on the first call and refreshes it on later calls; the returned
// reference lets callers share the cached object.
AffineXform::SmartPtr&
AffineXform::GetInverse()
{
  if ( this->m_InverseXform )
    this->UpdateInverse();
  else
    this->m_InverseXform = SmartPtr( this->MakeInverse() );
  return this->m_InverseXform;
}

void
AffineXform::TieScalesForOneScaleDOF()
{
  // With 7 DOFs all three scales follow scale 6.
  this->m_Parameters[7] = this->m_Parameters[8] = this->m_Parameters[6];
}

// Reports a singular matrix met while decomposing after the named operation, then exits with
// status 1.
void
AffineXform::DecomposeAfter( const char* operationName )
{
  try
  {
    this->DecomposeMatrix();
  }
  catch ( const SingularMatrix4x4Exception& )
  {
    StdErr << "ERROR: singular matrix in vexa::AffineXform::" << operationName << "; this should not happen.\n";
    throw ExitException( 1 );
  }
}

Xform::Description
AffineXform::Describe( const bool ) const
{
  Description description;
  description.m_Kind = "affine";
  return description;
}

bool
AffineXform::WriteSection( XformSectionWriter& writer ) const
{
  // Always reports success; the section content comes from the writer's affine form.
  writer.PutAffine( *this );
  return true;
}

} // namespace vexa
