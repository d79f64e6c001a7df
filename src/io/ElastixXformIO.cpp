#include "io/ElastixXformIO.h"

#include "base/AffineXform.h"
#include "base/OrientedBSplineXform.h"
#include "io/ElastixParameterFile.h"
#include "io/ITKTransformFactory.h"
#include "io/files/CompressedStream.h"
#include "io/files/FileUtils.h"
#include "io/files/MountPoints.h"
#include "io/files/ParseError.h"
#include "io/files/ReadError.h"
#include "system/Exception.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace vexa
{

namespace
{

using Matrix3 = double[3][3];

bool
IsSeparator( const char c )
{
#ifdef _WIN32
  return ( c == '/' ) || ( c == '\\' );
#else
  return c == '/';
#endif
}

// name in lower case, to find entries that differ from a known one only in
// case.
std::string
Lower( const std::string& name )
{
  std::string lower( name );
  std::transform( lower.begin(), lower.end(), lower.begin(),
                  []( const char c ) { return static_cast<char>( std::tolower( static_cast<unsigned char>( c ) ) ); } );
  return lower;
}

// The names an initial transform goes by: the spelling of current elastix
// first, which wins where a file has both, then the older one.
const char* const InitialTransformKeys[] = { "InitialTransformParameterFileName", "InitialTransformParametersFileName" };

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

// The part after the last "/" or "\\": a name written on Windows has
// backslashes wherever it is read.
std::string
LastComponent( const std::string& path )
{
  const size_t separator = path.find_last_of( "/\\" );
  return ( separator == std::string::npos ) ? path : path.substr( separator + 1 );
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

  // A drive ("C:") leads without a separator before it.
  std::string result;
  for ( const std::string& part : parts )
    result += ( result.empty() && ( part.size() == 2 ) && ( part[1] == ':' ) ) ? part : "/" + part;
  return result.empty() ? "/" : result;
}

// A file named inside a parameter file must be a regular file (plain or
// compressed): a device or a pipe named there could be read without end.
bool
IsReadable( const std::string& path )
{
  struct stat status;
  return ( CompressedStream::Stat( path, &status ) >= 0 ) && S_ISREG( status.st_mode );
}

// The file that the initial-transform name of the file naming names, found
// where elastix finds it: as written (absolute, or relative to the working
// directory). Where it is not there (the working directory is another),
// the likely places follow: relative to the directory of the naming file and
// to each directory above it (elastix writes names relative to its own
// working directory, usually one of these), then the last component beside
// the naming file (files moved together, or a name written on Windows). The
// first that exists wins. Only the name as written may be the naming file
// itself (a cycle, which the caller reports); the likely places never are:
// elastix writes "dir/TransformParameters.0.txt" into another directory's
// TransformParameters.0.txt. The name is a path from outside, translated
// here by the mount-point rules, once.
std::string
ResolveInitialTransform( const std::string& name, const std::string& naming )
{
  const std::string written = MountPoints::Translate( name );
  if ( IsReadable( written ) )
    return written;

  std::vector<std::string> candidates;
  if ( !IsAbsolute( written ) )
  {
    candidates.push_back( Directory( naming ) + written );
    const std::string directory = Directory( Normalised( naming ) );
    for ( std::string above = Directory( directory.substr( 0, directory.size() - 1 ) ); !above.empty();
          above = Directory( above.substr( 0, above.size() - 1 ) ) )
      candidates.push_back( above + written );
  }
  if ( !LastComponent( written ).empty() )
    candidates.push_back( Directory( naming ) + LastComponent( written ) );

  const std::string self = Normalised( naming );
  bool namesItself = false;
  for ( const std::string& candidate : candidates )
  {
    if ( !IsReadable( candidate ) )
      continue;
    if ( Normalised( candidate ) != self )
      return candidate;
    namesItself = true;
  }
  if ( namesItself )
    throw Exception( "its initial transform \"" + name + "\" is found only as the file itself (a cycle)" );
  throw Exception( "its initial transform file \"" + name + "\" does not exist or cannot be read" );
}

// The name of the file's initial transform, or "NoInitialTransform". Any
// other entry that looks like one (another spelling or case) is refused
// rather than left out of the chain.
std::string
InitialTransformName( const ElastixParameterFile& file )
{
  for ( const std::string& name : file.Names() )
  {
    if ( ( Lower( name ).compare( 0, 16, "initialtransform" ) == 0 ) &&
         std::none_of( std::begin( InitialTransformKeys ), std::end( InitialTransformKeys ),
                       [&name]( const char* key ) { return name == key; } ) )
      file.Refuse( name, "\"" + name + "\" is not read: an initial transform is named by \"" + InitialTransformKeys[0] +
                           "\" (or the older \"" + InitialTransformKeys[1] + "\")" );
  }
  for ( const char* key : InitialTransformKeys )
  {
    if ( file.Has( key ) )
      return file.GetString( key, "" );
  }
  return "NoInitialTransform";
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

// The centre of a kind that has one: required, as transformix requires it.
std::vector<double>
Center( const ElastixParameterFile& file )
{
  const std::string key = "CenterOfRotationPoint";
  if ( file.Has( key ) )
    return file.GetNumbers( key, 3 );
  if ( file.Has( "CenterOfRotation" ) )
    file.Refuse( "CenterOfRotation",
                 "\"CenterOfRotation\" (a centre given as an image index) is not supported: use \"CenterOfRotationPoint\"" );
  for ( const std::string& name : file.Names() )
  {
    if ( Lower( name ) == Lower( key ) )
      throw Exception( "no centre of rotation: \"" + key + "\" is missing (\"" + name +
                       "\" is not it, names are case-sensitive)" );
  }
  throw Exception( "no centre of rotation: \"" + key + "\" is missing" );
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
    file.Refuse( "ComputeZYX", "\"ComputeZYX\" must be \"true\" or \"false\", not \"" + zyx + "\"" );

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
    file.Refuse( "TransformParameters", "the versor of \"TransformParameters\" is longer than 1" );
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
    file.Refuse( "BSplineTransformSplineOrder", "spline order " + file.GetText( "BSplineTransformSplineOrder", 0 ) +
                                                  " (\"BSplineTransformSplineOrder\") is not supported (only 3)" );
  if ( file.GetString( "UseCyclicTransform", "false" ) != "false" )
    file.Refuse( "UseCyclicTransform", "cyclic B-splines (\"UseCyclicTransform\") are not supported" );
  for ( const double index : file.GetNumbers( "GridIndex", 3, { 0, 0, 0 } ) )
  {
    if ( index != 0 )
      file.Refuse( "GridIndex", "a \"GridIndex\" other than 0 0 0 is not supported" );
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
      file.Refuse( "GridSize", "\"GridSize\" must be three positive whole numbers" );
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
    file.Refuse( "GridSize", message.str() );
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
              { "BSplineTransform", 0, MakeBSpline },
              // The same parameters and map, evaluated another way.
              { "RecursiveBSplineTransform", 0, MakeBSpline } };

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
      file.Refuse( dimension, "a " + file.GetText( dimension, 0 ) + "D elastix parameter file (\"" + dimension + "\" " +
                                file.GetText( dimension, 0 ) + "): this format is not read, only 3D files are" );
  }
  // The parameters are in a separate file when the switch says so or when
  // "TransformParameters" names that file instead of holding numbers.
  const bool namesFile = file.Has( "TransformParameters" ) && ( file.Count( "TransformParameters" ) == 1 ) &&
                         ( file.GetText( "TransformParameters", 0 ).find_first_not_of( "+-.0123456789eE" ) != std::string::npos );
  if ( namesFile || ( file.GetString( "UseBinaryFormatForTransformationParameters", "false" ) != "false" ) )
    throw Exception( "an elastix binary-parameter file (its parameters stored in a separate binary file, "
                     "\"UseBinaryFormatForTransformationParameters\"): this format is not read" );

  const std::string kind = file.GetString( "Transform", "" );
  if ( kind.empty() )
    throw Exception( "\"Transform\" is missing" );

  const std::vector<double> parameters = file.GetNumbers( "TransformParameters" );
  if ( file.Has( "NumberOfParameters" ) && ( file.GetNumbers( "NumberOfParameters", 1 )[0] != parameters.size() ) )
  {
    std::ostringstream message;
    message << "\"NumberOfParameters\" is " << file.GetText( "NumberOfParameters", 0 ) << " but \"TransformParameters\" has "
            << parameters.size() << " values";
    file.Refuse( "NumberOfParameters", message.str() );
  }

  for ( const auto& entry : Kinds )
  {
    if ( kind != entry.name )
      continue;
    if ( entry.parameters && ( parameters.size() != entry.parameters ) )
    {
      std::ostringstream message;
      message << "\"TransformParameters\" has " << parameters.size() << " values, a " << kind << " has " << entry.parameters;
      file.Refuse( "TransformParameters", message.str() );
    }
    return entry.make( file, parameters );
  }
  file.Refuse( "Transform", "transform \"" + kind + "\" is not supported (supported: " + SupportedKinds() + ")" );
}

} // namespace

std::vector<Xform::SmartConstPtr>
ElastixXformIO::Read( const std::string& path )
{
  CompressedStream stream;
  if ( !stream.OpenContent( path ) )
    throw ReadError( path, "the file does not exist or cannot be read" );
  return Read( stream, path );
}

std::vector<Xform::SmartConstPtr>
ElastixXformIO::Read( CompressedStream& stream, const std::string& path )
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

      // The named file from the stream its reader opened, the others by name.
      const ElastixParameterFile file =
        chain.empty() ? ElastixParameterFile::Read( stream ) : ElastixParameterFile::Read( current );
      chain.insert( chain.begin(), MakeXform( file ) );

      const std::string initial = InitialTransformName( file );
      if ( initial == "NoInitialTransform" )
        break;
      const std::string combination = file.GetString( "HowToCombineTransforms", "Compose" );
      if ( combination != "Compose" )
        file.Refuse( "HowToCombineTransforms",
                     "\"HowToCombineTransforms\" \"" + combination + "\" is not supported (only \"Compose\")" );
      current = ResolveInitialTransform( initial, current );
    }
  }
  catch ( const ParseError& ex )
  {
    throw ReadError( current, ex.Why(), ex.Position(), ( current != path ) ? path : std::string() );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( current, ex.what(), std::string(), ( current != path ) ? path : std::string() );
  }
  return chain;
}

} // namespace vexa
