#include "io/ClassStreamInput.h"

#include "base/AffineXform.h"
#include "base/PolynomialHelper.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "image/BitVector.h"
#include "numerics/CompatibilityMatrix4x4.h"
#include "system/Exception.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace vexa
{

ClassStreamInput::ClassStreamInput() = default;

ClassStreamInput::ClassStreamInput( const std::string& path )
  : TypedStreamInput( path )
{
}

ClassStreamInput::ClassStreamInput( const std::string& directory, const std::string& archive )
  : TypedStreamInput( directory, archive )
{
}

ClassStreamInput::~ClassStreamInput() = default;

void
ClassStreamInput::ImagePaths::SetMetaInfo( Xform& xform ) const
{
  if ( this->m_HaveFixed )
    xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", this->m_Fixed );
  if ( this->m_HaveMoving )
    xform.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", this->m_Moving );
}

ClassStreamInput::ImagePaths
ClassStreamInput::EnterXformSection( const char* section, const char* archiveKind )
{
  ImagePaths paths;
  if ( this->Seek( section, true ) )
    return paths;

  this->Rewind();
  if ( !this->Seek( "registration", true ) )
    throw Exception( std::string( "Did not find 'registration' section in " ) + archiveKind );

  for ( const auto& key : { std::make_pair( "reference_study", &paths.m_HaveFixed ),
                            std::make_pair( "floating_study", &paths.m_HaveMoving ) } )
    {
    char* const value = this->ReadString( key.first, nullptr, false );
    *key.second = ( value != nullptr );
    if ( value )
      ( key.second == &paths.m_HaveFixed ? paths.m_Fixed : paths.m_Moving ) = value;
    free( value );
    }

  if ( !this->Seek( section, false ) )
    throw Exception( std::string( "Did not find '" ) + section + "' section in " + archiveKind );
  return paths;
}

void
ClassStreamInput::ReadAffineSection( AffineXform& xform )
{
  Vector<double> parameters( 15 );
  double* const p = parameters.Elements;
  const auto readTriple = [this, p]( const char* key, const int at, const double missing ) {
    if ( this->ReadDoubleArray( key, p + at, 3, false ) )
      return true;
    std::fill( p + at, p + at + 3, missing );
    return false;
  };

  readTriple( "xlate", 0, 0.0 );
  readTriple( "rotate", 3, 0.0 );
  bool logScale = false;
  if ( !readTriple( "scale", 6, 1.0 ) )
    logScale = readTriple( "log_scale", 6, 1.0 );
  readTriple( "shear", 9, 0.0 );
  readTriple( "center", 12, 0.0 );
  this->End();

  // Archives of the first major version, and those whose reading went wrong
  // somewhere, hold parameters of the older composition rule.
  if ( this->GetStatus() != STATUS_OK || this->GetMajorVersion() < 2 )
    CompatibilityMatrix4x4<double>( parameters, logScale ).Decompose( p, p + 12, logScale );

  xform.SetUseLogScaleFactors( logScale );
  xform.SetParamVector( parameters );
  xform.SetMetaInfo( "SPACE", "RAS" );
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, AffineXform& xform )
{
  const ClassStreamInput::ImagePaths paths = stream.EnterXformSection( "affine_xform", "affine xform archive" );
  stream.ReadAffineSection( xform );
  paths.SetMetaInfo( xform );
  return stream;
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, SmartPointer<AffineXform>& xform )
{
  try
    {
    SmartPointer<AffineXform> read( new AffineXform );
    stream >> *read;
    xform = read;
    }
  catch ( ... )
    {
    xform = SmartPointer<AffineXform>::Null();
    }
  return stream;
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, PolynomialXform& xform )
{
  const ClassStreamInput::ImagePaths paths = stream.EnterXformSection( "polynomial_xform", "archive" );

  const int degree = stream.ReadInt( "degree", -1, false );
  if ( degree == -1 )
    throw Exception( "Did not find 'degree' value in polynomial xform archive" );
  // Refuses degrees outside 0 to 4 (negative ones included) before they are narrowed.
  PolynomialHelper::GetNumberOfMonomials( static_cast<unsigned int>( degree ) );
  xform = PolynomialXform( static_cast<unsigned char>( degree ) );

  PolynomialXform::SpaceVectorType center;
  if ( !stream.ReadDoubleArray( "center", center.begin(), 3, false ) )
    throw Exception( "Could not read 'center' array from polynomial xform archive" );
  xform.SetCenter( center );

  std::vector<double> coefficients( xform.ParamVectorDim() );
  if ( !stream.ReadDoubleArray( "coefficients", coefficients.data(), static_cast<int>( coefficients.size() ), false ) )
    throw Exception( "Could not read 'coeffients' array from polynomial xform archive" );
  for ( size_t i = 0; i < coefficients.size(); ++i )
    xform.SetParameter( i, coefficients[i] );

  stream.End();
  xform.SetMetaInfo( "SPACE", "RAS" );
  paths.SetMetaInfo( xform );
  return stream;
}

bool
ClassStreamInput::EnterWarpSection( bool& spline )
{
  for ( int attempt = 0; attempt < 2; ++attempt )
    {
    if ( this->Seek( "spline_warp", false ) )
      {
      spline = true;
      return true;
      }
    if ( this->Seek( "linear_warp", false ) )
      {
      spline = false;
      return true;
      }
    if ( attempt )
      break;
    this->Rewind();
    if ( !this->Seek( "registration", true ) )
      break;
    }
  return false;
}

size_t
ClassStreamInput::CountWarpParameters( const int dims[3] )
{
  size_t count = 3;
  for ( int axis = 0; axis < 3; ++axis )
    {
    if ( dims[axis] < 4 )
      return 0;
    // Checked before multiplying, so the product cannot overflow.
    if ( static_cast<size_t>( dims[axis] ) > MaxWarpParameters / count )
      return 0;
    count *= static_cast<size_t>( dims[axis] );
    }
  return count;
}

ClassStreamInput&
ClassStreamInput::Get( SmartPointer<WarpXform>& warp, const AffineXform* initial )
{
  WarpXform* read = nullptr;
  this->Get( read, initial );
  warp = SmartPointer<WarpXform>( read );
  return *this;
}

ClassStreamInput&
ClassStreamInput::Get( WarpXform*& warp, const AffineXform* initial )
{
  warp = nullptr;
  const size_t outerLevel = this->m_LevelStack.size();
  bool spline = false;
  if ( !this->EnterWarpSection( spline ) )
    return *this;

  if ( !spline )
    {
    // Recognised, but there is no linear deformation to build.
    this->End();
    return *this;
    }

  try
    {
    warp = this->ReadSplineWarpSection( initial );
    }
  catch ( const std::exception& )
    {
    // A nested affine transformation that cannot be read, a given initial
    // transformation without an inverse, or a grid too large for memory: the
    // archive holds no usable deformation.
    this->m_LevelStack.resize( std::min( this->m_LevelStack.size(), outerLevel ) );
    }
  return *this;
}

WarpXform*
ClassStreamInput::ReadSplineWarpSection( const AffineXform* initial )
{
  const int statusAtEntry = this->GetStatus();
  SmartPointer<AffineXform> initialXform;
  if ( initial )
    initialXform = SmartPointer<AffineXform>( initial->MakeInverse() );

  // One pass over the section: every key is taken at its first occurrence
  // among the section's own keys (nested sections are passed over). Arrays
  // whose size depends on "dims" are parsed where they stand when "dims" came
  // first, and are returned to once the pass is over otherwise.
  enum Key
  {
    ABSOLUTE,
    DIMS,
    GRID_DOMAIN,
    EXTENT,
    ORIGIN,
    COEFFICIENTS,
    ACTIVE,
    NUMBER_OF_KEYS
  };
  static const char* const names[NUMBER_OF_KEYS] = { "absolute", "dims",         "domain", "extent",
                                                     "origin",   "coefficients", "active" };
  bool seen[NUMBER_OF_KEYS] = {};
  bool read[NUMBER_OF_KEYS] = {};
  long long offset[NUMBER_OF_KEYS] = {};

  int absolute = 0;
  int dims[3] = { 0, 0, 0 };
  double domain[3], extent[3], origin[3];
  size_t numberOfParameters = 0;
  std::unique_ptr<double[]> coefficients;
  std::unique_ptr<unsigned char, void ( * )( void* )> activeBits( nullptr, free );

  const auto readSizedArray = [&]( const int key ) {
    // Reserved, not filled: memory is only committed as the file supplies
    // values, so a grid that a short file merely promises costs little.
    if ( key == COEFFICIENTS )
      {
      coefficients.reset( new double[numberOfParameters] );
      return this->ReadValues( VALUE_DOUBLE, coefficients.get(), static_cast<int>( numberOfParameters ) ) != 0;
      }
    activeBits.reset( static_cast<unsigned char*>( calloc( numberOfParameters / 8 + 1, 1 ) ) );
    return activeBits &&
           this->ReadValues( VALUE_BITS, activeBits.get(), static_cast<int>( numberOfParameters ) ) != 0;
  };

  bool seenAffine = false;
  int depth = 0;
  for ( int token = this->ReadLineToken(); token != TOKEN_END_OF_FILE; token = this->ReadLineToken() )
    {
    if ( token == TOKEN_SECTION_BEGIN )
      {
      if ( !depth && !initial && !seenAffine && !StringCmp( this->m_Key, "affine_xform" ) )
        {
        seenAffine = true;
        this->m_LevelStack.push_back( this->Tell() );
        this->m_Status = statusAtEntry;
        initialXform = SmartPointer<AffineXform>( new AffineXform );
        this->ReadAffineSection( *initialXform );
        }
      else
        {
        ++depth;
        }
      continue;
      }
    if ( token == TOKEN_SECTION_END )
      {
      if ( !depth )
        break;
      --depth;
      continue;
      }
    if ( token != TOKEN_KEY || depth )
      continue;

    const int key =
      static_cast<int>( std::find_if( names, names + NUMBER_OF_KEYS, [this]( const char* name ) {
                          return !StringCmp( this->m_Key, name );
                        } ) -
                        names );
    if ( key == NUMBER_OF_KEYS || seen[key] )
      continue;
    seen[key] = true;
    offset[key] = this->LineOffset();

    switch ( key )
      {
      case ABSOLUTE:
        read[key] = this->ReadValues( VALUE_BOOL, &absolute, 1 );
        break;
      case DIMS:
        read[key] = this->ReadValues( VALUE_INT, dims, 3 );
        numberOfParameters = read[key] ? CountWarpParameters( dims ) : 0;
        break;
      case GRID_DOMAIN:
        read[key] = this->ReadValues( VALUE_DOUBLE, domain, 3 );
        break;
      case EXTENT:
        read[key] = this->ReadValues( VALUE_DOUBLE, extent, 3 );
        break;
      case ORIGIN:
        read[key] = this->ReadValues( VALUE_DOUBLE, origin, 3 );
        break;
      default: // COEFFICIENTS, ACTIVE
        if ( seen[DIMS] && numberOfParameters )
          read[key] = readSizedArray( key );
        break;
      }
    }

  // The pass ended at the section's closing line (or at the end of a
  // truncated file); that is where reading goes on afterwards.
  const long long sectionEnd = this->Tell();
  this->m_LevelStack.pop_back();

  if ( !numberOfParameters )
    return nullptr;
  for ( const int key : { COEFFICIENTS, ACTIVE } )
    {
    if ( seen[key] && !read[key] && offset[key] < offset[DIMS] )
      {
      if ( !this->SeekOffset( offset[key] ) || this->ReadLineToken() != TOKEN_KEY )
        return nullptr;
      read[key] = readSizedArray( key );
      }
    }
  if ( !this->SeekOffset( sectionEnd ) || !read[COEFFICIENTS] )
    return nullptr;

  const WarpXform::IndexType gridDims( dims );
  WarpXform::SpaceVectorType gridDomain( domain );
  if ( !read[GRID_DOMAIN] || !WarpXform::IsValidGrid( gridDomain, gridDims ) )
    {
    gridDomain = WarpXform::SpaceVectorType( extent );
    if ( !read[EXTENT] || !WarpXform::IsValidGrid( gridDomain, gridDims ) )
      return nullptr;
    }

  // Relative coefficients are offsets from the regular grid of control points.
  if ( !absolute && read[ORIGIN] )
    {
    size_t at = 0;
    for ( int k = 0; k < dims[2]; ++k )
      for ( int j = 0; j < dims[1]; ++j )
        for ( int i = 0; i < dims[0]; ++i, at += 3 )
          {
          coefficients[at] += origin[0] + ( i * gridDomain[0] ) / ( dims[0] - 3 );
          coefficients[at + 1] += origin[1] + ( j * gridDomain[1] ) / ( dims[1] - 3 );
          coefficients[at + 2] += origin[2] + ( k * gridDomain[2] ) / ( dims[2] - 3 );
          }
    }

  SmartPointer<Vector<double>> parameters( new Vector<double>( numberOfParameters, coefficients.get(), true ) );
  coefficients.release();

  SplineWarpXform* const warp = new SplineWarpXform( gridDomain, gridDims, parameters, initialXform.GetPtr() );
  if ( read[ACTIVE] )
    warp->SetActiveFlags( SmartPointer<BitVector>( new BitVector( numberOfParameters, activeBits.release() ) ) );
  warp->SetMetaInfo( "SPACE", "RAS" );
  return warp;
}

} // namespace vexa
