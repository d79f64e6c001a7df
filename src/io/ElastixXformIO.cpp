#include "io/ElastixXformIO.h"

#include "base/AffineXform.h"
#include "base/OrientedBSplineXform.h"
#include "io/ElastixParameterFile.h"
#include "io/ITKTransformFactory.h"
#include "io/files/CompressedStream.h"
#include "io/files/FileUtils.h"
#include "system/Console.h"
#include "system/Exception.h"
#include "system/ExitException.h"

#include <cmath>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace vexa
{

namespace
{

// Larger parameter files (far beyond any grid a registration writes) are
// refused rather than read into memory.
const size_t MaxFileBytes = size_t( 256 ) << 20;

typedef double Matrix3[3][3];

bool
IsSeparator( const char c )
{
#ifdef _WIN32
  return ( c == '/' ) || ( c == '\\' );
#else
  return c == '/';
#endif
}

bool
IsAbsolute( const std::string& path )
{
#ifdef _WIN32
  if ( ( path.size() >= 2 ) && ( path[1] == ':' ) )
    return true;
#endif
  return !path.empty() && IsSeparator( path[0] );
}

// The directory part of path with its trailing separator, empty for a bare name.
std::string
Directory( const std::string& path )
{
  for ( size_t i = path.size(); i > 0; --i )
  {
    if ( IsSeparator( path[i - 1] ) )
      return path.substr( 0, i );
  }
  return std::string();
}

std::string
LastComponent( const std::string& path )
{
  return path.substr( Directory( path ).size() );
}

// The absolute path without "." and "name/.." components, so that two names
// of one file compare equal (links aside: the chain length bounds those).
std::string
Normalised( const std::string& path )
{
  std::string absolute = path;
  if ( !IsAbsolute( path ) )
  {
    std::string cwd = FileUtils::GetAbsolutePath( "." );
    absolute = cwd.substr( 0, cwd.size() - 1 ) + path;
  }

  std::vector<std::string> parts;
  size_t start = 0;
  while ( start <= absolute.size() )
  {
    size_t end = start;
    while ( ( end < absolute.size() ) && !IsSeparator( absolute[end] ) )
      ++end;
    const std::string part = absolute.substr( start, end - start );
    if ( ( part == ".." ) && !parts.empty() )
      parts.pop_back();
    else if ( !part.empty() && ( part != "." ) && ( part != ".." ) )
      parts.push_back( part );
    start = end + 1;
  }

  std::string result;
  for ( const std::string& part : parts )
    result += "/" + part;
  return result;
}

// A file named inside a parameter file must be a regular file (plain or
// compressed): a device or a pipe named there could be read without end.
bool
IsReadable( const std::string& path )
{
  struct stat status;
  return ( CompressedStream::Stat( path, &status ) >= 0 ) && S_ISREG( status.st_mode );
}

std::string
ReadText( const std::string& path )
{
  CompressedStream stream;
  if ( !stream.OpenContent( path ) )
    throw Exception( "the file does not exist or cannot be read" );

  std::string text;
  char buffer[65536];
  long n;
  while ( ( n = stream.Read( buffer, 1, sizeof( buffer ) ) ) > 0 )
  {
    text.append( buffer, static_cast<size_t>( n ) );
    if ( text.size() > MaxFileBytes )
      throw Exception( "the file is too large for a parameter file" );
  }
  if ( n < 0 )
    throw Exception( "the compressed data cannot be read" );
  return text;
}

// x -> A·(x − c) + c + t as an AffineXform about c, in LPS coordinates.
Xform::SmartConstPtr
MakeAffine( const Matrix3& a, const std::vector<double>& center, const std::vector<double>& translation )
{
  const double c[3] = { center[0], center[1], center[2] };
  const double t[3] = { translation[0], translation[1], translation[2] };
  try
  {
    AffineXform::SmartPtr xform = ITKTransformFactory::MakeCentredAffine( a, t, c );
    xform->SetMetaInfo( "SPACE", "LPS" );
    return xform;
  }
  catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
  {
    throw Exception( "the transform's matrix is singular" );
  }
}

void
Multiply( const Matrix3& a, const Matrix3& b, Matrix3& product )
{
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

std::vector<double>
Center( const ElastixParameterFile& file )
{
  if ( !file.Has( "CenterOfRotationPoint" ) && file.Has( "CenterOfRotation" ) )
    throw Exception( "\"CenterOfRotation\" (a centre given as an image index) is not supported: use \"CenterOfRotationPoint\"" );
  return file.GetNumbers( "CenterOfRotationPoint", 3, { 0, 0, 0 } );
}

Xform::SmartConstPtr
MakeTranslation( const ElastixParameterFile& file, const std::vector<double>& p )
{
  (void)file;
  const Matrix3 identity = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  return MakeAffine( identity, { 0, 0, 0 }, p );
}

Xform::SmartConstPtr
MakeEuler( const ElastixParameterFile& file, const std::vector<double>& p )
{
  const std::string zyx = file.GetString( "ComputeZYX", "false" );
  if ( ( zyx != "true" ) && ( zyx != "false" ) )
    throw Exception( "\"ComputeZYX\" must be \"true\" or \"false\", not \"" + zyx + "\"" );

  const double cx = std::cos( p[0] ), sx = std::sin( p[0] );
  const double cy = std::cos( p[1] ), sy = std::sin( p[1] );
  const double cz = std::cos( p[2] ), sz = std::sin( p[2] );
  const Matrix3 rx = { { 1, 0, 0 }, { 0, cx, -sx }, { 0, sx, cx } };
  const Matrix3 ry = { { cy, 0, sy }, { 0, 1, 0 }, { -sy, 0, cy } };
  const Matrix3 rz = { { cz, -sz, 0 }, { sz, cz, 0 }, { 0, 0, 1 } };

  Matrix3 inner, rotation;
  if ( zyx == "true" )
    Multiply( ry, rx, inner );
  else
    Multiply( rx, ry, inner );
  Multiply( rz, inner, rotation );
  return MakeAffine( rotation, Center( file ), { p[3], p[4], p[5] } );
}

Xform::SmartConstPtr
MakeSimilarity( const ElastixParameterFile& file, const std::vector<double>& p )
{
  const double x = p[0], y = p[1], z = p[2], s = p[6];
  const double norm2 = x * x + y * y + z * z;
  if ( norm2 > 1 )
    throw Exception( "the versor of \"TransformParameters\" is longer than 1" );
  const double w = std::sqrt( 1 - norm2 );

  const Matrix3 a = { { s * ( 1 - 2 * ( y * y + z * z ) ), s * 2 * ( x * y - z * w ), s * 2 * ( x * z + y * w ) },
                      { s * 2 * ( x * y + z * w ), s * ( 1 - 2 * ( x * x + z * z ) ), s * 2 * ( y * z - x * w ) },
                      { s * 2 * ( x * z - y * w ), s * 2 * ( y * z + x * w ), s * ( 1 - 2 * ( x * x + y * y ) ) } };
  return MakeAffine( a, Center( file ), { p[3], p[4], p[5] } );
}

Xform::SmartConstPtr
MakeMatrixAffine( const ElastixParameterFile& file, const std::vector<double>& p )
{
  const Matrix3 a = { { p[0], p[1], p[2] }, { p[3], p[4], p[5] }, { p[6], p[7], p[8] } };
  return MakeAffine( a, Center( file ), { p[9], p[10], p[11] } );
}

Xform::SmartConstPtr
MakeBSpline( const ElastixParameterFile& file, const std::vector<double>& p )
{
  const std::vector<double> order = file.GetNumbers( "BSplineTransformSplineOrder", 1, { 3 } );
  if ( order[0] != 3 )
    throw Exception( "spline order " + file.GetValues( "BSplineTransformSplineOrder" )[0] +
                     " (\"BSplineTransformSplineOrder\") is not supported (only 3)" );
  if ( file.GetString( "UseCyclicTransform", "false" ) != "false" )
    throw Exception( "cyclic B-splines (\"UseCyclicTransform\") are not supported" );
  for ( const double index : file.GetNumbers( "GridIndex", 3, { 0, 0, 0 } ) )
  {
    if ( index != 0 )
      throw Exception( "a \"GridIndex\" other than 0 0 0 is not supported" );
  }

  const std::vector<double> size = file.GetNumbers( "GridSize", 3 );
  const std::vector<double> origin = file.GetNumbers( "GridOrigin", 3 );
  const std::vector<double> spacing = file.GetNumbers( "GridSpacing", 3 );
  const std::vector<double> direction = file.GetNumbers( "GridDirection", 9, { 1, 0, 0, 0, 1, 0, 0, 0, 1 } );

  OrientedBSplineXform::IndexType dims;
  Xform::SpaceVectorType gridOrigin, gridSpacing;
  Matrix3x3<double> gridDirection;
  for ( int a = 0; a < 3; ++a )
  {
    // Larger grids cannot match the parameters a file can hold.
    if ( ( size[a] != std::floor( size[a] ) ) || ( size[a] < 1 ) || ( size[a] > 1e9 ) )
      throw Exception( "\"GridSize\" must be three positive whole numbers" );
    dims[a] = static_cast<int>( size[a] );
    gridOrigin[a] = origin[a];
    gridSpacing[a] = spacing[a];
    // Written column by column: grid axis c is values 3c to 3c + 2.
    for ( int c = 0; c < 3; ++c )
      gridDirection[a][c] = direction[3 * c + a];
  }
  // Compared in floating point, where the product of three sizes cannot wrap.
  if ( 3 * size[0] * size[1] * size[2] != static_cast<double>( p.size() ) )
  {
    std::ostringstream message;
    message << "\"GridSize\" " << dims[0] << " " << dims[1] << " " << dims[2] << " needs " << 3 * size[0] * size[1] * size[2]
            << " parameters but \"TransformParameters\" has " << p.size() << " values";
    throw Exception( message.str() );
  }
  return Xform::SmartConstPtr( new OrientedBSplineXform( dims, gridOrigin, gridSpacing, gridDirection, p ) );
}

// The kinds read, with their numbers of parameters (0: given by the file).
const struct
{
  const char* name;
  size_t parameters;
  Xform::SmartConstPtr ( *make )( const ElastixParameterFile&, const std::vector<double>& );
} Kinds[] = { { "TranslationTransform", 3, MakeTranslation },
              { "EulerTransform", 6, MakeEuler },
              { "SimilarityTransform", 7, MakeSimilarity },
              { "AffineTransform", 12, MakeMatrixAffine },
              { "BSplineTransform", 0, MakeBSpline } };

std::string
SupportedKinds()
{
  std::string names;
  for ( const auto& kind : Kinds )
    names += std::string( names.empty() ? "" : ", " ) + kind.name;
  return names;
}

// The transformation of one file, without its initial transform.
Xform::SmartConstPtr
MakeXform( const ElastixParameterFile& file )
{
  for ( const char* dimension : { "FixedImageDimension", "MovingImageDimension" } )
  {
    if ( file.Has( dimension ) && ( file.GetNumbers( dimension, 1 )[0] != 3 ) )
      throw Exception( std::string( "only 3D transforms are supported, \"" ) + dimension + "\" is " +
                       file.GetValues( dimension )[0] );
  }
  if ( file.GetString( "UseBinaryFormatForTransformationParameters", "false" ) != "false" )
    throw Exception( "parameters in a binary file (\"UseBinaryFormatForTransformationParameters\") are not supported" );

  const std::string kind = file.GetString( "Transform", "" );
  if ( kind.empty() )
    throw Exception( "\"Transform\" is missing" );

  const std::vector<double> parameters = file.GetNumbers( "TransformParameters" );
  if ( file.Has( "NumberOfParameters" ) && ( file.GetNumbers( "NumberOfParameters", 1 )[0] != parameters.size() ) )
  {
    std::ostringstream message;
    message << "\"NumberOfParameters\" is " << file.GetValues( "NumberOfParameters" )[0] << " but \"TransformParameters\" has "
            << parameters.size() << " values";
    throw Exception( message.str() );
  }

  for ( const auto& entry : Kinds )
  {
    if ( kind != entry.name )
      continue;
    if ( entry.parameters && ( parameters.size() != entry.parameters ) )
    {
      std::ostringstream message;
      message << "\"TransformParameters\" has " << parameters.size() << " values, a " << kind << " has " << entry.parameters;
      throw Exception( message.str() );
    }
    return entry.make( file, parameters );
  }
  throw Exception( "transform \"" + kind + "\" is not supported (supported: " + SupportedKinds() + ")" );
}

} // namespace

std::vector<Xform::SmartConstPtr>
ElastixXformIO::Read( const std::string& path )
{
  std::vector<Xform::SmartConstPtr> chain;
  std::set<std::string> seen;
  std::string current = path;
  try
  {
    for ( ;; )
    {
      if ( !seen.insert( Normalised( current ) ).second )
        throw Exception( "its initial transforms lead back to it (a cycle)" );
      if ( seen.size() > MaxChainLength )
      {
        std::ostringstream message;
        message << "more than " << MaxChainLength << " files in its chain of initial transforms";
        throw Exception( message.str() );
      }

      const ElastixParameterFile file( ReadText( current ) );
      chain.insert( chain.begin(), MakeXform( file ) );

      const std::string initial = file.GetString( "InitialTransformParametersFileName", "NoInitialTransform" );
      if ( initial == "NoInitialTransform" )
        break;
      const std::string combination = file.GetString( "HowToCombineTransforms", "Compose" );
      if ( combination != "Compose" )
        throw Exception( "\"HowToCombineTransforms\" \"" + combination + "\" is not supported (only \"Compose\")" );

      std::string next = IsAbsolute( initial ) ? initial : Directory( current ) + initial;
      if ( !IsReadable( next ) )
        next = Directory( current ) + LastComponent( initial );
      if ( !IsReadable( next ) )
        throw Exception( "its initial transform file \"" + initial + "\" does not exist or cannot be read" );
      current = next;
    }
  }
  catch ( const Exception& ex )
  {
    StdErr << "ERROR: " << current << ": " << ex.what();
    if ( current != path )
      StdErr << " (in the initial transforms of " << path << ")";
    StdErr << "\n";
    throw ExitException( 1 );
  }
  return chain;
}

} // namespace vexa
