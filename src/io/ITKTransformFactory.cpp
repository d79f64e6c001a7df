#include "io/ITKTransformFactory.h"

#include "base/AffineXform.h"
#include "base/KernelSplineXform.h"
#include "base/OrientedBSplineXform.h"
#include "system/Exception.h"

#include <cmath>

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

// The number of parameters of a linear kind; 0 for another kind.
size_t
LinearParameterCount( const std::string& kind )
{
  static const struct
  {
    const char* kind;
    size_t count;
  } counts[] = { { "AffineTransform", 12 },       { "MatrixOffsetTransformBase", 12 },
                 { "Euler3DTransform", 6 },       { "Similarity3DTransform", 7 },
                 { "VersorRigid3DTransform", 6 }, { "ScaleVersor3DTransform", 9 },
                 { "TranslationTransform", 3 },   { "ScaleTransform", 3 } };
  for ( const auto& entry : counts )
    if ( kind == entry.kind )
      return entry.count;
  return 0;
}

// The linear part and translation of a linear kind from its parameters, of
// which there are LinearParameterCount( kind ).
Linear
MakeLinear( const std::string& kind, const std::vector<double>& p, const std::vector<double>& fixed )
{
  Linear linear;
  // Where the translation starts; none for a scale.
  int translationAt = 3;
  if ( ( kind == "AffineTransform" ) || ( kind == "MatrixOffsetTransformBase" ) )
  {
    for ( int r = 0; r < 3; ++r )
      for ( int c = 0; c < 3; ++c )
        linear.A[r][c] = p[3 * r + c];
    translationAt = 9;
  }
  else if ( kind == "Euler3DTransform" )
  {
    SetEulerRotation( p.data(), ( fixed.size() == 4 ) && ( fixed[3] != 0 ), linear.A );
  }
  else if ( kind == "TranslationTransform" )
  {
    translationAt = 0;
  }
  else if ( kind == "ScaleTransform" )
  {
    for ( int i = 0; i < 3; ++i )
      linear.A[i][i] = p[i];
    translationAt = -1;
  }
  else
  {
    SetVersorRotation( p.data(), linear.A );
    if ( kind == "Similarity3DTransform" )
    {
      for ( auto& row : linear.A )
        for ( double& a : row )
          a *= p[6];
    }
    else if ( kind == "ScaleVersor3DTransform" )
    {
      for ( int i = 0; i < 3; ++i )
        linear.A[i][i] += p[6 + i] - 1.0;
    }
  }

  if ( translationAt >= 0 )
    for ( int i = 0; i < 3; ++i )
      linear.t[i] = p[translationAt + i];
  return linear;
}

Xform::SmartPtr
MakeAffine( const std::string& type, const Linear& linear, const std::vector<double>& fixed )
{
  const double center[3] = { fixed.empty() ? 0 : fixed[0], fixed.empty() ? 0 : fixed[1], fixed.empty() ? 0 : fixed[2] };
  try
  {
    return ITKTransformFactory::MakeCentredAffine( linear.A, linear.t, center );
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    throw Exception( type + " has a singular matrix" );
  }
}

Xform::SmartPtr
MakeBSpline( const std::string& type, const std::vector<double>& p, const std::vector<double>& fixed )
{
  if ( fixed.size() != 18 )
    throw Exception( type + " needs 18 fixed parameters (grid size, origin, spacing, direction), but has " +
                     std::to_string( fixed.size() ) );

  OrientedBSplineXform::IndexType dims;
  Xform::SpaceVectorType origin, spacing;
  Matrix3x3<double> direction;
  for ( int a = 0; a < 3; ++a )
  {
    // Sizes beyond what an int holds are no grid anyone stores.
    if ( !( fixed[a] >= 0 ) || ( fixed[a] > 1e6 ) || ( fixed[a] != std::floor( fixed[a] ) ) )
      throw Exception( type + " has a grid size that is not a whole number of control points" );
    dims[a] = static_cast<int>( fixed[a] );
    origin[a] = fixed[3 + a];
    spacing[a] = fixed[6 + a];
    for ( int c = 0; c < 3; ++c )
      direction[a][c] = fixed[9 + 3 * a + c];
  }
  try
  {
    return Xform::SmartPtr( new OrientedBSplineXform( dims, origin, spacing, direction, p ) );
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

Xform::SmartPtr
ITKTransformFactory::Make( const std::string& type, std::vector<double> parameters, const std::vector<double>& fixed )
{
  if ( const KernelSplineXform::Kernel* kernel = FindKernel( type ) )
    return MakeKernel( type, *kernel, parameters, fixed );

  std::string kind;
  if ( EndsWith( type, "_double_3_3" ) )
  {
    kind = type.substr( 0, type.size() - 11 );
  }
  else if ( EndsWith( type, "_float_3_3" ) )
  {
    kind = type.substr( 0, type.size() - 10 );
    // ITK holds the parameters of a float transformation as floats.
    for ( double& p : parameters )
      p = static_cast<float>( p );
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
  if ( const size_t expected = LinearParameterCount( kind ) )
  {
    if ( parameters.size() != expected )
      throw Exception( type + " needs " + std::to_string( expected ) + " parameters, but has " +
                       std::to_string( parameters.size() ) );
    // The centre, absent for a translation; Euler angles may add their order.
    const bool fixedFits = ( kind == "TranslationTransform" ) ? fixed.empty()
                                                              : ( fixed.empty() || ( fixed.size() == 3 ) ||
                                                                  ( ( kind == "Euler3DTransform" ) && ( fixed.size() == 4 ) ) );
    if ( !fixedFits )
      throw Exception( type + " cannot have " + std::to_string( fixed.size() ) + " fixed parameters" );
    xform = MakeAffine( type, MakeLinear( kind, parameters, fixed ), fixed );
  }
  else if ( kind == "BSplineTransform" )
  {
    xform = MakeBSpline( type, parameters, fixed );
  }
  else
  {
    throw Exception( "unsupported transform type '" + type + "'" );
  }

  xform->SetMetaInfo( "SPACE", "LPS" );
  return xform;
}

} // namespace vexa
