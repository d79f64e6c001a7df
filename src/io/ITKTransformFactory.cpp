#include "io/ITKTransformFactory.h"

#include "base/AffineXform.h"
#include "base/DisplacementFieldXform.h"
#include "base/KernelSplineXform.h"
#include "base/OrientedBSplineXform.h"
#include "system/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vexa
{

namespace
{

// Column-vector convention: x' = A·(x − c) + c + t.
struct Linear
{
  double A[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  double t[3] = { 0, 0, 0 };
};

bool
EndsWith( const std::string& text, const std::string& tail )
{
  return ( text.size() >= tail.size() ) && !text.compare( text.size() - tail.size(), tail.size(), tail );
}

// The rotation of a versor given by its vector part, as ITK builds it.
void
SetVersorRotation( const double* v, double ( &R )[3][3] )
{
  double x = v[0], y = v[1], z = v[2];
  double norm = std::sqrt( x * x + y * y + z * z );
  const double epsilon = 1e-10;
  if ( norm >= 1.0 - epsilon )
  {
    // A vector part of length 1 or more has no real scalar part: ITK scales
    // it just below 1.
    const double divisor = norm + epsilon * norm;
    x /= divisor;
    y /= divisor;
    z /= divisor;
  }
  norm = std::sqrt( x * x + y * y + z * z );
  const double w = std::sqrt( 1.0 - norm * norm );

  R[0][0] = 1.0 - 2.0 * ( y * y + z * z );
  R[1][1] = 1.0 - 2.0 * ( x * x + z * z );
  R[2][2] = 1.0 - 2.0 * ( x * x + y * y );
  R[0][1] = 2.0 * ( x * y - z * w );
  R[0][2] = 2.0 * ( x * z + y * w );
  R[1][0] = 2.0 * ( x * y + z * w );
  R[2][0] = 2.0 * ( x * z - y * w );
  R[2][1] = 2.0 * ( y * z + x * w );
  R[1][2] = 2.0 * ( y * z - x * w );
}

void
Multiply( const double ( &a )[3][3], const double ( &b )[3][3], double ( &product )[3][3] )
{
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      product[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// Rz·Rx·Ry, or Rz·Ry·Rx with zyx.
void
SetEulerRotation( const double* angles, const bool zyx, double ( &R )[3][3] )
{
  const double cx = std::cos( angles[0] ), sx = std::sin( angles[0] );
  const double cy = std::cos( angles[1] ), sy = std::sin( angles[1] );
  const double cz = std::cos( angles[2] ), sz = std::sin( angles[2] );
  const double Rx[3][3] = { { 1, 0, 0 }, { 0, cx, -sx }, { 0, sx, cx } };
  const double Ry[3][3] = { { cy, 0, sy }, { 0, 1, 0 }, { -sy, 0, cy } };
  const double Rz[3][3] = { { cz, -sz, 0 }, { sz, cz, 0 }, { 0, 0, 1 } };
  double first[3][3];
  if ( zyx )
  {
    Multiply( Ry, Rx, first );
  }
  else
  {
    Multiply( Rx, Ry, first );
  }
  Multiply( Rz, first, R );
}

// The rotation of a quaternion (x, y, z, w) as QuaternionRigidTransform
// builds it: from the quaternion as it stands, not normalised (a quaternion
// of length q also scales by q²).
void
SetQuaternionMatrix( const double* q, double ( &A )[3][3] )
{
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  A[0][0] = w * w + x * x - y * y - z * z;
  A[1][1] = w * w - x * x + y * y - z * z;
  A[2][2] = w * w - x * x - y * y + z * z;
  A[0][1] = 2 * ( x * y - w * z );
  A[0][2] = 2 * ( x * z + w * y );
  A[1][0] = 2 * ( x * y + w * z );
  A[1][2] = 2 * ( y * z - w * x );
  A[2][0] = 2 * ( x * z - w * y );
  A[2][1] = 2 * ( y * z + w * x );
}

// How a linear kind gives its centre.
enum class Centre
{
  // None: TranslationTransform.
  None,
  // The fixed parameters, which ITK always writes.
  Fixed,
  // Written and required as above, but not applied: ITK's reader sets the
  // centre while the rotation is still the identity, and setting the
  // parameters does not update the offset (VersorTransform), so that a
  // point x maps to A·x + t.
  FixedNotApplied,
  // Parameters 9 to 11 (CenteredAffineTransform) or 3 to 5
  // (CenteredEuler3DTransform); fixed parameters, if any, repeat it.
  Parameters
};

// The linear part of a kind from its parameters (as many as its row says),
// its fixed parameters, and whether they are of a float type.
using FillLinear = void ( * )( const double* p, const std::vector<double>& fixed, bool isFloat, Linear& linear );

void
SetMatrix( const double* p, Linear& linear )
{
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      linear.A[r][c] = p[3 * r + c];
}

void
SetTranslation( const double* p, Linear& linear )
{
  for ( int i = 0; i < 3; ++i )
    linear.t[i] = p[i];
}

void
SetMatrixAndTranslation( const double* p, const std::vector<double>&, bool, Linear& linear )
{
  SetMatrix( p, linear );
  SetTranslation( p + 9, linear );
}

// Versor, translation, scales: A = R + diag(scales − 1).
void
SetScaleVersor( const double* p, const std::vector<double>&, bool, Linear& linear )
{
  SetVersorRotation( p, linear.A );
  for ( int i = 0; i < 3; ++i )
    linear.A[i][i] += p[6 + i] - 1.0;
  SetTranslation( p + 3, linear );
}

bool
EulerZYX( const std::vector<double>& fixed )
{
  return ( fixed.size() == 4 ) && ( fixed[3] != 0 );
}

// Rigid3DTransform takes its matrix only when M·Mᵀ is the identity within
// ITK's tolerance for the precision (1e-10 for double, 1e-5 for float).
void
CheckOrthogonal( const Linear& linear, const bool isFloat )
{
  const double tolerance = isFloat ? 1e-5 : 1e-10;
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
    {
      const double product = linear.A[r][0] * linear.A[c][0] + linear.A[r][1] * linear.A[c][1] + linear.A[r][2] * linear.A[c][2];
      if ( !( std::fabs( product - ( r == c ? 1.0 : 0.0 ) ) <= tolerance ) )
        throw Exception( std::string( "has a matrix that is not a rotation (not orthogonal within " ) +
                         ( isFloat ? "1e-5" : "1e-10" ) + ")" );
    }
}

const struct LinearKind
{
  const char* kind;
  size_t parameters;
  Centre centre;
  FillLinear fill;
} LinearKinds[] = {
  { "AffineTransform", 12, Centre::Fixed, SetMatrixAndTranslation },
  { "MatrixOffsetTransformBase", 12, Centre::Fixed, SetMatrixAndTranslation },
  // Its scales are not among the parameters: read back, it is the affine
  // transformation of its matrix.
  { "ScalableAffineTransform", 12, Centre::Fixed, SetMatrixAndTranslation },
  // ITK writes 15 numbers and reads the first 12 back (it never sets the
  // last three).
  { "FixedCenterOfRotationAffineTransform", 15, Centre::Fixed, SetMatrixAndTranslation },
  { "Rigid3DTransform", 12, Centre::Fixed,
    []( const double* p, const std::vector<double>& fixed, bool isFloat, Linear& l )
    {
      SetMatrixAndTranslation( p, fixed, isFloat, l );
      CheckOrthogonal( l, isFloat );
    } },
  // The matrix, the centre, the translation.
  { "CenteredAffineTransform", 15, Centre::Parameters,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      SetMatrix( p, l );
      SetTranslation( p + 12, l );
    } },
  { "Euler3DTransform", 6, Centre::Fixed,
    []( const double* p, const std::vector<double>& fixed, bool, Linear& l )
    {
      SetEulerRotation( p, EulerZYX( fixed ), l.A );
      SetTranslation( p + 3, l );
    } },
  // The angles, the centre, the translation.
  { "CenteredEuler3DTransform", 9, Centre::Parameters,
    []( const double* p, const std::vector<double>& fixed, bool, Linear& l )
    {
      SetEulerRotation( p, EulerZYX( fixed ), l.A );
      SetTranslation( p + 6, l );
    } },
  { "QuaternionRigidTransform", 7, Centre::Fixed,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      SetQuaternionMatrix( p, l.A );
      SetTranslation( p + 4, l );
    } },
  // A vector part longer than 1 has no rotation: ITK refuses it here (the
  // kinds with a translation scale it below 1).
  { "VersorTransform", 3, Centre::FixedNotApplied,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      if ( p[0] * p[0] + p[1] * p[1] + p[2] * p[2] > 1.0 )
        throw Exception( "has a versor longer than 1, which is no rotation" );
      SetVersorRotation( p, l.A );
    } },
  { "VersorRigid3DTransform", 6, Centre::Fixed,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      SetVersorRotation( p, l.A );
      SetTranslation( p + 3, l );
    } },
  // A = s·R.
  { "Similarity3DTransform", 7, Centre::Fixed,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      SetVersorRotation( p, l.A );
      for ( auto& row : l.A )
        for ( double& a : row )
          a *= p[6];
      SetTranslation( p + 3, l );
    } },
  { "ScaleVersor3DTransform", 9, Centre::Fixed, SetScaleVersor },
  // A = R + diag(scales − 1) + the six skews off the diagonal, row by row.
  { "ScaleSkewVersor3DTransform", 15, Centre::Fixed,
    []( const double* p, const std::vector<double>& fixed, bool isFloat, Linear& l )
    {
      SetScaleVersor( p, fixed, isFloat, l );
      const int offDiagonal[6][2] = { { 0, 1 }, { 0, 2 }, { 1, 0 }, { 1, 2 }, { 2, 0 }, { 2, 1 } };
      for ( int k = 0; k < 6; ++k )
        l.A[offDiagonal[k][0]][offDiagonal[k][1]] += p[9 + k];
    } },
  // A = R · diag(scales) · K, K unit upper triangular with the skews k0, k1
  // (first row) and k2 (second row).
  { "ComposeScaleSkewVersor3DTransform", 12, Centre::Fixed,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      double R[3][3];
      SetVersorRotation( p, R );
      const double SK[3][3] = { { p[6], p[6] * p[9], p[6] * p[10] }, { 0, p[7], p[7] * p[11] }, { 0, 0, p[8] } };
      Multiply( R, SK, l.A );
      SetTranslation( p + 3, l );
    } },
  { "IdentityTransform", 0, Centre::None, []( const double*, const std::vector<double>&, bool, Linear& ) {} },
  { "TranslationTransform", 3, Centre::None,
    []( const double* p, const std::vector<double>&, bool, Linear& l ) { SetTranslation( p, l ); } },
  { "ScaleTransform", 3, Centre::Fixed,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      for ( int i = 0; i < 3; ++i )
        l.A[i][i] = p[i];
    } },
  // The parameters are the natural logarithms of the scales.
  { "ScaleLogarithmicTransform", 3, Centre::Fixed,
    []( const double* p, const std::vector<double>&, bool, Linear& l )
    {
      for ( int i = 0; i < 3; ++i )
        l.A[i][i] = std::exp( p[i] );
    } },
};

const LinearKind*
FindLinearKind( const std::string& kind )
{
  for ( const LinearKind& row : LinearKinds )
    if ( kind == row.kind )
      return &row;
  return nullptr;
}

std::string
Number( const double value )
{
  char buffer[32];
  std::snprintf( buffer, sizeof( buffer ), "%g", value );
  return buffer;
}

Xform::SmartPtr
MakeLinearKind( const std::string& type, const LinearKind& row, const std::vector<double>& parameters,
                const std::vector<double>& fixed, const bool isFloat )
{
  if ( parameters.size() != row.parameters )
    throw Exception( type + " needs " + std::to_string( row.parameters ) + " parameters, but has " +
                     std::to_string( parameters.size() ) );
  // The Euler kinds may add their order of rotations as a fourth.
  const bool euler = std::strstr( row.kind, "Euler3DTransform" ) != nullptr;
  const bool fixedFits = ( row.centre == Centre::None ) ? fixed.empty()
                                                        : ( ( ( row.centre == Centre::Parameters ) && fixed.empty() ) ||
                                                            ( fixed.size() == 3 ) || ( euler && ( fixed.size() == 4 ) ) );
  if ( !fixedFits )
  {
    if ( fixed.empty() )
      throw Exception( type + " has no centre: its FixedParameters (the centre, which ITK always writes) are missing or empty" );
    throw Exception( type + " cannot have " + std::to_string( fixed.size() ) + " fixed parameters" );
  }

  Linear linear;
  try
  {
    row.fill( parameters.data(), fixed, isFloat, linear );
  }
  catch ( const Exception& ex )
  {
    throw Exception( type + " " + ex.what() );
  }

  double centre[3] = { 0, 0, 0 };
  if ( ( row.centre == Centre::Fixed ) || ( row.centre == Centre::Parameters ) )
  {
    const double* from = ( row.centre == Centre::Parameters ) ? parameters.data() + ( euler ? 3 : 9 ) : fixed.data();
    std::copy( from, from + 3, centre );
  }

  double largest = 0;
  for ( const auto& r : linear.A )
    for ( const double a : r )
      largest = std::max( largest, std::fabs( a ) );
  double determinant = 0;
  for ( int c = 0; c < 3; ++c )
    determinant += linear.A[0][c] * ( linear.A[1][( c + 1 ) % 3] * linear.A[2][( c + 2 ) % 3] -
                                      linear.A[1][( c + 2 ) % 3] * linear.A[2][( c + 1 ) % 3] );
  if ( !std::isfinite( determinant ) || !std::isfinite( largest ) )
    throw Exception( type + " has a matrix too large to use (entries up to " + Number( largest ) + ")" );
  try
  {
    AffineXform::SmartPtr affine = ITKTransformFactory::MakeCentredAffine( linear.A, linear.t, centre );
    // Every use needs its inverse, which must exist in double precision.
    std::unique_ptr<AffineXform> inverse( affine->MakeInverse() );
    return affine;
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    if ( determinant == 0 )
      throw Exception( type + " has a singular matrix (determinant 0): it maps space onto a plane, and no inverse exists" );
    throw Exception( type + " has a matrix that cannot be inverted in double precision (entries up to " + Number( largest ) +
                     ", determinant " + Number( determinant ) + ")" );
  }
}

// The geometry of a grid as the 18 fixed parameters of ITK's B-spline and
// displacement field transforms give it: size, origin, spacing, direction
// (row by row, a column per grid axis).
struct Grid
{
  FixedVector<3, int> dims;
  Xform::SpaceVectorType origin, spacing;
  Matrix3x3<double> direction;
};

// `points` names what the grid counts, for the message.
Grid
ReadGrid( const std::string& type, const std::vector<double>& fixed, const char* points )
{
  if ( fixed.size() != 18 )
    throw Exception( type + " needs 18 fixed parameters (grid size, origin, spacing, direction), but has " +
                     std::to_string( fixed.size() ) );

  Grid grid;
  for ( int a = 0; a < 3; ++a )
  {
    // Sizes beyond what an int holds are no grid anyone stores.
    if ( !( fixed[a] >= 0 ) || ( fixed[a] > 1e6 ) || ( fixed[a] != std::floor( fixed[a] ) ) )
      throw Exception( type + " has a grid size that is not a whole number of " + points );
    grid.dims[a] = static_cast<int>( fixed[a] );
    grid.origin[a] = fixed[3 + a];
    grid.spacing[a] = fixed[6 + a];
    for ( int c = 0; c < 3; ++c )
      grid.direction[a][c] = fixed[9 + 3 * a + c];
  }
  return grid;
}

Xform::SmartPtr
MakeBSpline( const std::string& type, const std::vector<double>& p, const std::vector<double>& fixed )
{
  const Grid grid = ReadGrid( type, fixed, "control points" );
  try
  {
    return Xform::SmartPtr( new OrientedBSplineXform( grid.dims, grid.origin, grid.spacing, grid.direction, p ) );
  }
  catch ( const Exception& ex )
  {
    // A singular map from grid to space carries no message of its own.
    throw Exception( type + ": " +
                     ( *ex.what() ? std::string( ex.what() )
                                  : "its grid spacing and direction give no invertible map from space to the grid" ) );
  }
}

// The parameters are the displacements, three per voxel, interleaved in
// ITK's buffer order; they are moved into the transformation, not copied.
// The values of a float file are held as the doubles they were read as.
Xform::SmartPtr
MakeDisplacementField( const std::string& type, std::vector<double>&& p, const std::vector<double>& fixed )
{
  const Grid grid = ReadGrid( type, fixed, "voxels" );
  try
  {
    return Xform::SmartPtr( new DisplacementFieldXform( grid.dims, grid.origin, grid.spacing, grid.direction, std::move( p ) ) );
  }
  catch ( const Exception& ex )
  {
    throw Exception( type + ": " + ex.what() );
  }
}

// The kernel transforms, by type name: the landmark splines of ITK.
const KernelSplineXform::Kernel*
FindKernel( const std::string& type )
{
  static const struct
  {
    const char* kind;
    const KernelSplineXform::Kernel& kernel;
  } kernels[] = { { "ThinPlateSplineKernelTransform", KernelSplineXform::ThinPlate },
                  { "VolumeSplineKernelTransform", KernelSplineXform::Volume },
                  { "ElasticBodySplineKernelTransform", KernelSplineXform::ElasticBody },
                  { "ElasticBodyReciprocalSplineKernelTransform", KernelSplineXform::ElasticBodyReciprocal } };
  for ( const auto& entry : kernels )
    for ( const char* precision : { "_double_3_3", "_float_3_3" } )
      if ( type == std::string( entry.kind ) + precision )
        return &entry.kernel;
  return nullptr;
}

// The parameters are the source landmarks, the fixed parameters their
// targets. ITK's double-precision reader takes the numbers of a float file
// as they are printed, and so do we: no rounding to float.
Xform::SmartPtr
MakeKernel( const std::string& type, const KernelSplineXform::Kernel& kernel, const std::vector<double>& parameters,
            const std::vector<double>& fixed )
{
  try
  {
    Xform::SmartPtr xform( new KernelSplineXform( kernel, parameters, fixed ) );
    xform->SetMetaInfo( "SPACE", "LPS" );
    return xform;
  }
  catch ( const Exception& ex )
  {
    throw Exception( type + ": " + ex.what() );
  }
}

} // namespace

AffineXform::SmartPtr
ITKTransformFactory::MakeCentredAffine( const double ( &A )[3][3], const double ( &t )[3], const double ( &c )[3] )
{
  // Row vectors: M[column][row] = A[row][column]; row 3 = t + c − A·c.
  double matrix[4][4] = { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 1 } };
  for ( int r = 0; r < 3; ++r )
  {
    double translation = t[r] + c[r];
    for ( int k = 0; k < 3; ++k )
    {
      matrix[k][r] = A[r][k];
      translation -= A[r][k] * c[k];
    }
    matrix[3][r] = translation;
  }
  return AffineXform::SmartPtr( new AffineXform( matrix, c ) );
}

bool
ITKTransformFactory::IsComposite( const std::string& type )
{
  for ( const char* name : { "CompositeTransform_double_3", "CompositeTransform_float_3", "CompositeTransform_double_3_3",
                             "CompositeTransform_float_3_3" } )
    if ( type == name )
      return true;
  return false;
}

size_t
ITKTransformFactory::DisplacementFieldValues( const std::string& type, const std::vector<double>& fixed )
{
  for ( const char* name : { "DisplacementFieldTransform_double_3_3", "DisplacementFieldTransform_float_3_3" } )
    if ( type == name )
    {
      const Grid grid = ReadGrid( type, fixed, "voxels" );
      try
      {
        return DisplacementFieldXform::CheckGrid( grid.dims, grid.origin, grid.spacing, grid.direction, sizeof( double ) );
      }
      catch ( const Exception& ex )
      {
        throw Exception( type + ": " + ex.what() );
      }
    }
  return 0;
}

Xform::SmartPtr
ITKTransformFactory::Make( const std::string& type, std::vector<double> parameters, const std::vector<double>& fixed )
{
  if ( const KernelSplineXform::Kernel* kernel = FindKernel( type ) )
    return MakeKernel( type, *kernel, parameters, fixed );

  std::string kind;
  const bool isFloat = EndsWith( type, "_float_3_3" );
  if ( EndsWith( type, "_double_3_3" ) || isFloat )
  {
    kind = type.substr( 0, type.size() - ( isFloat ? 10 : 11 ) );
  }
  else
  {
    throw Exception( "unsupported transform type '" + type + "' (only 3D transforms of double or float are read)" );
  }

  for ( const double p : parameters )
    if ( !std::isfinite( p ) )
      throw Exception( type + " has a parameter that is not a finite number" );
  for ( const double f : fixed )
    if ( !std::isfinite( f ) )
      throw Exception( type + " has a fixed parameter that is not a finite number" );

  Xform::SmartPtr xform;
  if ( const LinearKind* row = FindLinearKind( kind ) )
  {
    xform = MakeLinearKind( type, *row, parameters, fixed, isFloat );
  }
  else if ( ( kind == "BSplineTransform" ) || ( kind == "BSplineDeformableTransform" ) )
  {
    xform = MakeBSpline( type, parameters, fixed );
  }
  else if ( kind == "DisplacementFieldTransform" )
  {
    xform = MakeDisplacementField( type, std::move( parameters ), fixed );
  }
  else
  {
    throw Exception( "unsupported transform type '" + type + "'" );
  }

  xform->SetMetaInfo( "SPACE", "LPS" );
  return xform;
}

} // namespace vexa
