/*
 * Reads affine, polynomial and spline warp transformations out of a typed-stream archive. Each
 * reader first positions the stream in its section, either directly or through an enclosing
 * "registration" section whose image paths are kept as metadata. It then walks the section once
 * with ScanSection, which hands each known key's first occurrence and each nested section to
 * callbacks and pops the section's level from m_LevelStack when it closes. Arrays whose size
 * depends on another key are remembered by line offset and read afterwards with ReadValuesAt,
 * after which the stream is put back just past the section.
 */
#include "io/ClassStreamInput.h"

#include "base/AffineXform.h"
#include "base/PolynomialHelper.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "image/BitVector.h"
#include "numerics/CompatibilityMatrix4x4.h"
#include "system/Exception.h"
#include "system/Memory.h"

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

// Only paths that ReadImagePaths actually found are attached; an absent key leaves the
// transformation's metadata untouched.
void
ClassStreamInput::ImagePaths::SetMetaInfo( Xform& xform ) const
{
  if ( this->m_HaveFixed )
    xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", this->m_Fixed );
  if ( this->m_HaveMoving )
    xform.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", this->m_Moving );
}

ClassStreamInput::ImagePaths
ClassStreamInput::ReadImagePaths()
{
  ImagePaths paths;
  // Each pair links an archive key to the flag it sets; the flag's address then selects which
  // string receives the value.
  for ( const auto& key :
        { std::make_pair( "reference_study", &paths.m_HaveFixed ), std::make_pair( "floating_study", &paths.m_HaveMoving ) } )
  {
    // ReadString hands back an allocated copy or null, so the value is freed here after being
    // copied into a std::string; free on null does nothing.
    char* const value = this->ReadString( key.first, nullptr, false );
    *key.second = ( value != nullptr );
    if ( value )
      ( key.second == &paths.m_HaveFixed ? paths.m_Fixed : paths.m_Moving ) = value;
    free( value );
  }
  return paths;
}

ClassStreamInput::ImagePaths
ClassStreamInput::EnterXformSection( const char* section, const char* archiveKind )
{
  ImagePaths paths;
  // A section found from the current position comes without image paths, which are read only from
  // the enclosing "registration" section.
  if ( this->Seek( section, true ) )
    return paths;

  // Otherwise the search starts over from the top of the archive and goes through "registration".
  this->Rewind();
  if ( !this->Seek( "registration", true ) )
    throw Exception( std::string( "Did not find 'registration' section in " ) + archiveKind );

  paths = this->ReadImagePaths();
  if ( !this->Seek( section, false ) )
    throw Exception( std::string( "Did not find '" ) + section + "' section in " + archiveKind );
  return paths;
}

// Walks the tokens of the current section up to its closing token. depth counts the nested
// sections being skipped, so keys inside them are ignored, while a nested section for which
// takeSection returns true is taken as fully consumed by that call. Returns true when the section
// closes and false when the file ends first, popping one level from m_LevelStack in both cases.
template<class TTakeKey, class TTakeSection>
bool
ClassStreamInput::ScanSection( const char* const* names, const int count, TTakeKey takeKey, TTakeSection takeSection )
{
  std::vector<bool> seen( count, false );
  int depth = 0;
  for ( int token = this->ReadScanToken(); token != TOKEN_END_OF_FILE; token = this->ReadScanToken() )
  {
    switch ( token )
    {
      case TOKEN_SECTION_BEGIN:
        if ( depth || !takeSection() )
          ++depth;
        break;
      case TOKEN_SECTION_END:
        if ( !depth )
        {
          this->m_LevelStack.pop_back();
          return true;
        }
        --depth;
        break;
      case TOKEN_KEY:
        if ( !depth )
        {
          // Index of the key among names, or count when it is none of them; in the affine reader
          // "scale" gives 2 and an unknown key gives count.
          const int key = static_cast<int>(
            std::find_if( names, names + count, [this]( const char* name ) { return !StringCmp( this->m_Key, name ); } ) -
            names );
          // A repeated key is ignored, so its first occurrence wins.
          if ( key < count && !seen[key] )
          {
            seen[key] = true;
            takeKey( key );
          }
        }
        break;
      default:
        break;
    }
  }
  this->m_LevelStack.pop_back();
  return false;
}

// Goes back to a recorded line, reads its key token again so that the values follow, and reads
// count values; false if any step fails.
bool
ClassStreamInput::ReadValuesAt( const long long offset, const int type, void* array, const int count )
{
  return this->SeekOffset( offset ) && this->ReadLineToken() == TOKEN_KEY && this->ReadValues( type, array, count );
}

// Fills the 15 parameters in groups of three: translation at 0, rotation at 3, scale or log scale
// at 6, shear at 9 and centre at 12. A key absent from the section takes its neutral value, 1 for
// scale and 0 otherwise.
void
ClassStreamInput::ReadAffineSection( AffineXform& xform )
{
  enum Key
  {
    XLATE,
    ROTATE,
    SCALE,
    LOG_SCALE,
    SHEAR,
    CENTER,
    NUMBER_OF_KEYS
  };
  static const char* const names[NUMBER_OF_KEYS] = { "xlate", "rotate", "scale", "log_scale", "shear", "center" };
  double values[NUMBER_OF_KEYS][3];
  bool found[NUMBER_OF_KEYS] = {};

  const bool closed = this->ScanSection(
    names, NUMBER_OF_KEYS,
    [&]( const int key )
    {
      // A key that is there but whose values cannot be read is damage, not
      // an absent key that may take its neutral value.
      if ( !this->ReadValues( VALUE_DOUBLE, values[key], 3 ) )
        throw Exception( std::string( "Could not read '" ) + names[key] + "' array from affine xform archive" );
      found[key] = true;
    },
    [] { return false; } );
  if ( !closed )
    throw Exception( "Affine xform archive ends inside its 'affine_xform' section" );

  Vector<double> parameters( 15 );
  double* const p = parameters.Elements;
  const auto take = [&]( const int key, const int at, const double missing )
  {
    for ( int i = 0; i < 3; ++i )
      p[at + i] = found[key] ? values[key][i] : missing;
  };
  take( XLATE, 0, 0.0 );
  take( ROTATE, 3, 0.0 );
  // Log scales are used only when "scale" is absent and "log_scale" is present; with both, "scale"
  // wins, and with neither the scale factors are 1.
  const bool logScale = !found[SCALE] && found[LOG_SCALE];
  take( logScale ? LOG_SCALE : SCALE, 6, 1.0 );
  take( SHEAR, 9, 0.0 );
  take( CENTER, 12, 0.0 );

  // Archives of the first major version hold parameters of the older
  // composition rule.
  if ( this->GetMajorVersion() < 2 )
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

// The target is replaced only by a completely read transformation; any exception, from a missing
// section to damaged values, leaves it null instead of propagating.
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
  stream.ReadPolynomialSection( xform );
  paths.SetMetaInfo( xform );
  return stream;
}

void
ClassStreamInput::ReadPolynomialSection( PolynomialXform& xform )
{
  // One pass finds the keys; the arrays, whose size depends on the degree,
  // are read afterwards from where their keys stand.
  enum Key
  {
    DEGREE,
    CENTER,
    COEFFICIENTS,
    NUMBER_OF_KEYS
  };
  static const char* const names[NUMBER_OF_KEYS] = { "degree", "center", "coefficients" };
  long long offset[NUMBER_OF_KEYS];
  bool found[NUMBER_OF_KEYS] = {};
  // -1 stands for a degree that is missing or unreadable; the scan itself only records where
  // "center" and "coefficients" stand.
  int degree = -1;

  const bool closed = this->ScanSection(
    names, NUMBER_OF_KEYS,
    [&]( const int key )
    {
      found[key] = true;
      offset[key] = this->LineOffset();
      if ( key == DEGREE && !this->ReadValues( VALUE_INT, &degree, 1 ) )
        degree = -1;
    },
    [] { return false; } );
  if ( !closed )
    throw Exception( "Polynomial xform archive ends inside its 'polynomial_xform' section" );
  // Where reading resumes once the arrays have been read from their recorded offsets.
  const long long sectionEnd = this->Tell();

  if ( degree == -1 )
    throw Exception( "Did not find 'degree' value in polynomial xform archive" );
  // Refuses degrees outside 0 to 4 (negative ones included) before they are narrowed.
  PolynomialHelper::GetNumberOfMonomials( static_cast<unsigned int>( degree ) );
  xform = PolynomialXform( static_cast<unsigned char>( degree ) );

  PolynomialXform::SpaceVectorType center;
  if ( !found[CENTER] || !this->ReadValuesAt( offset[CENTER], VALUE_DOUBLE, center.begin(), 3 ) )
    throw Exception( "Could not read 'center' array from polynomial xform archive" );
  xform.SetCenter( center );

  // Its size follows from the degree given to the transformation above, so it can only be
  // allocated after that rebuild.
  std::vector<double> coefficients( xform.ParamVectorDim() );
  if ( !found[COEFFICIENTS] ||
       !this->ReadValuesAt( offset[COEFFICIENTS], VALUE_DOUBLE, coefficients.data(), static_cast<int>( coefficients.size() ) ) )
    throw Exception( "Could not read 'coeffients' array from polynomial xform archive" );
  for ( size_t i = 0; i < coefficients.size(); ++i )
    xform.SetParameter( i, coefficients[i] );

  // Puts the stream back past the section's closing line, since the array reads moved away from
  // it.
  this->SeekOffset( sectionEnd );
  xform.SetMetaInfo( "SPACE", "RAS" );
}

// The first attempt looks from the current position; the second rewinds, enters "registration" and
// reads its image paths first, so paths are filled only on that route. False when neither
// "spline_warp" nor "linear_warp" is found.
bool
ClassStreamInput::EnterWarpSection( bool& spline, ImagePaths& paths )
{
  for ( int attempt = 0; attempt < 2; ++attempt )
  {
    if ( attempt )
      paths = this->ReadImagePaths();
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

// The number of coefficients, three per control point, or 0 when an axis has fewer than 4 control
// points or the total would pass MaxWarpParameters; dims 5, 6, 7 give 3 · 5 · 6 · 7 = 630.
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

// Takes ownership of whatever the raw-pointer overload produced, null included.
ClassStreamInput&
ClassStreamInput::Get( SmartPointer<WarpXform>& warp, const AffineXform* initial )
{
  WarpXform* read = nullptr;
  this->Get( read, initial );
  warp = SmartPointer<WarpXform>( read );
  return *this;
}

// Leaves warp null when no warp section is found, when it is a linear warp, or when the spline
// section cannot be used.
ClassStreamInput&
ClassStreamInput::Get( WarpXform*& warp, const AffineXform* initial )
{
  warp = nullptr;
  // The level stack's depth on entry, to which it is trimmed back if reading throws partway
  // through nested sections.
  const size_t outerLevel = this->m_LevelStack.size();
  bool spline = false;
  ImagePaths paths;
  if ( !this->EnterWarpSection( spline, paths ) )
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
    if ( warp )
      paths.SetMetaInfo( *warp );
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

// What the keys of a "spline_warp" section hold, each taken at its first
// occurrence among the section's own keys.
struct ClassStreamInput::SplineWarpKeys
{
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

  static const char* const Names[NUMBER_OF_KEYS];

  // m_Seen marks keys present in the section and m_Read those whose values were read; m_Offset is
  // each key's line, kept for arrays that must be read later.
  bool m_Seen[NUMBER_OF_KEYS] = {};
  bool m_Read[NUMBER_OF_KEYS] = {};
  long long m_Offset[NUMBER_OF_KEYS] = {};

  int m_Absolute = 0;
  int m_Dims[3] = { 0, 0, 0 };
  double m_Domain[3];
  double m_Extent[3];
  double m_Origin[3];

  // 3 per control point; 0 while "dims" is unknown or unusable.
  size_t m_NumberOfParameters = 0;

  std::unique_ptr<double[]> m_Coefficients;
  // Filled by calloc, hence released with free.
  std::unique_ptr<unsigned char, void ( * )( void* )> m_ActiveBits{ nullptr, free };

  // Whether a key that is there failed to read: the section is damaged.
  // "absolute" and "active" keep their lenient readings (false, no flags).
  bool Damaged() const
  {
    for ( const Key key : { DIMS, GRID_DOMAIN, EXTENT, ORIGIN, COEFFICIENTS } )
      if ( this->m_Seen[key] && !this->m_Read[key] )
        return true;
    return false;
  }
};

const char* const ClassStreamInput::SplineWarpKeys::Names[NUMBER_OF_KEYS] = { "absolute", "dims",         "domain", "extent",
                                                                              "origin",   "coefficients", "active" };

// Reads the coefficients or the active flags, sized by m_NumberOfParameters, which must be
// nonzero. Active flags take one bit per parameter in a zeroed buffer; 630 parameters need 630 / 8
// + 1 = 79 bytes.
bool
ClassStreamInput::ReadSizedWarpArray( SplineWarpKeys& keys, const int key )
{
  const int count = static_cast<int>( keys.m_NumberOfParameters );
  if ( key == SplineWarpKeys::COEFFICIENTS )
  {
    // Reserved, not filled: memory is only committed as the file supplies
    // values, so a grid that a short file merely promises costs little.
    // Large pages make that commitment cheap on large grids.
    keys.m_Coefficients.reset( new double[keys.m_NumberOfParameters] );
    Memory::AdviseLargePages( keys.m_Coefficients.get(), keys.m_NumberOfParameters * sizeof( double ) );
    return this->ReadValues( VALUE_DOUBLE, keys.m_Coefficients.get(), count ) != 0;
  }
  keys.m_ActiveBits.reset( static_cast<unsigned char*>( calloc( keys.m_NumberOfParameters / 8 + 1, 1 ) ) );
  return keys.m_ActiveBits && this->ReadValues( VALUE_BITS, keys.m_ActiveBits.get(), count ) != 0;
}

// One pass over a "spline_warp" section fills keys and, unless the caller supplied an initial
// transformation, reads the first nested affine section into initialXform. True only when the
// section closes, "dims" gives a usable count, arrays met before "dims" are read on a second
// visit, the stream is back after the section and no required key is damaged.
bool
ClassStreamInput::ScanSplineWarpSection( SplineWarpKeys& keys, const AffineXform* initial,
                                         SmartPointer<AffineXform>& initialXform )
{
  using K = SplineWarpKeys;
  bool seenAffine = false;

  // Arrays whose size depends on "dims" are parsed where they stand when
  // "dims" came first, and are returned to once the pass is over otherwise.
  const bool closed = this->ScanSection(
    K::Names, K::NUMBER_OF_KEYS,
    [&]( const int key )
    {
      keys.m_Seen[key] = true;
      keys.m_Offset[key] = this->LineOffset();
      switch ( key )
      {
        case K::ABSOLUTE:
          keys.m_Read[key] = this->ReadValues( VALUE_BOOL, &keys.m_Absolute, 1 );
          break;
        case K::DIMS:
          keys.m_Read[key] = this->ReadValues( VALUE_INT, keys.m_Dims, 3 );
          // An unreadable or unusable "dims" leaves the count 0, which makes the whole section
          // fail after the pass.
          keys.m_NumberOfParameters = keys.m_Read[key] ? CountWarpParameters( keys.m_Dims ) : 0;
          break;
        case K::GRID_DOMAIN:
          keys.m_Read[key] = this->ReadValues( VALUE_DOUBLE, keys.m_Domain, 3 );
          break;
        case K::EXTENT:
          keys.m_Read[key] = this->ReadValues( VALUE_DOUBLE, keys.m_Extent, 3 );
          break;
        case K::ORIGIN:
          keys.m_Read[key] = this->ReadValues( VALUE_DOUBLE, keys.m_Origin, 3 );
          break;
        default: // COEFFICIENTS, ACTIVE
          // Arrays met before "dims" cannot be sized yet; only their offset is kept.
          if ( keys.m_Seen[K::DIMS] && keys.m_NumberOfParameters )
            keys.m_Read[key] = this->ReadSizedWarpArray( keys, key );
          break;
      }
    },
    [&]
    {
      // The first nested "affine_xform" is the initial transformation,
      // unless the caller gave one.
      if ( initial || seenAffine || StringCmp( this->m_Key, "affine_xform" ) )
        return false;
      seenAffine = true;
      // ReadAffineSection's scan pops one level when the nested section closes, so one is pushed
      // first to keep the stack balanced.
      this->m_LevelStack.push_back( this->Tell() );
      initialXform = SmartPointer<AffineXform>( new AffineXform );
      this->ReadAffineSection( *initialXform );
      return true;
    } );

  // Reading goes on after the section's closing line.
  const long long sectionEnd = this->Tell();
  if ( !closed || !keys.m_NumberOfParameters )
    return false;
  for ( const int key : { K::COEFFICIENTS, K::ACTIVE } )
  {
    // Only arrays that came before "dims" are revisited; one after "dims" that failed to read
    // stays unread, which Damaged reports for coefficients.
    if ( keys.m_Seen[key] && !keys.m_Read[key] && keys.m_Offset[key] < keys.m_Offset[K::DIMS] )
    {
      if ( !this->SeekOffset( keys.m_Offset[key] ) || this->ReadLineToken() != TOKEN_KEY )
        return false;
      keys.m_Read[key] = this->ReadSizedWarpArray( keys, key );
    }
  }
  return this->SeekOffset( sectionEnd ) && !keys.Damaged();
}

WarpXform*
ClassStreamInput::ReadSplineWarpSection( const AffineXform* initial )
{
  using K = SplineWarpKeys;
  SmartPointer<AffineXform> initialXform;
  // A given initial transformation is used inverted; a failure to invert surfaces as an exception
  // that Get turns into a null result.
  if ( initial )
    initialXform = SmartPointer<AffineXform>( initial->MakeInverse() );

  SplineWarpKeys keys;
  // Without coefficients there is nothing to build.
  if ( !this->ScanSplineWarpSection( keys, initial, initialXform ) || !keys.m_Read[K::COEFFICIENTS] )
    return nullptr;
  return BuildSplineWarp( keys, initialXform );
}

// Builds the warp from keys, preferring "domain" and falling back to "extent" when the domain is
// missing or IsValidGrid rejects it; null when neither passes.
SplineWarpXform*
ClassStreamInput::BuildSplineWarp( SplineWarpKeys& keys, const SmartPointer<AffineXform>& initialXform )
{
  using K = SplineWarpKeys;
  const int* const dims = keys.m_Dims;
  const WarpXform::IndexType gridDims( dims );
  WarpXform::SpaceVectorType gridDomain( keys.m_Domain );
  if ( !keys.m_Read[K::GRID_DOMAIN] || !WarpXform::IsValidGrid( gridDomain, gridDims ) )
  {
    gridDomain = WarpXform::SpaceVectorType( keys.m_Extent );
    if ( !keys.m_Read[K::EXTENT] || !WarpXform::IsValidGrid( gridDomain, gridDims ) )
      return nullptr;
  }

  // Relative coefficients are offsets from the regular grid of control points.
  double* const coefficients = keys.m_Coefficients.get();
  // Without an origin, relative coefficients are used unchanged.
  if ( !keys.m_Absolute && keys.m_Read[K::ORIGIN] )
  {
    const double* const origin = keys.m_Origin;
    size_t at = 0;
    // Coefficients are stored x fastest, three per control point, so at walks them in step with i,
    // j and k.
    for ( int k = 0; k < dims[2]; ++k )
      for ( int j = 0; j < dims[1]; ++j )
        for ( int i = 0; i < dims[0]; ++i, at += 3 )
        {
          // Control point i lies at origin + i · domain / (dims − 3); with dims 5 and domain 100
          // that is 0, 50, 100, 150 and 200 from the origin.
          coefficients[at] += origin[0] + ( i * gridDomain[0] ) / ( dims[0] - 3 );
          coefficients[at + 1] += origin[1] + ( j * gridDomain[1] ) / ( dims[1] - 3 );
          coefficients[at + 2] += origin[2] + ( k * gridDomain[2] ) / ( dims[2] - 3 );
        }
  }

  const size_t numberOfParameters = keys.m_NumberOfParameters;
  SmartPointer<Vector<double>> parameters( new Vector<double>( numberOfParameters, coefficients, true ) );
  // The Vector now holds the array, so the unique_ptr gives it up instead of freeing it.
  keys.m_Coefficients.release();

  SplineWarpXform* const warp = new SplineWarpXform( gridDomain, gridDims, parameters, initialXform.GetPtr() );
  // Flags are attached only when "active" was read; otherwise none are set here.
  if ( keys.m_Read[K::ACTIVE] )
    warp->SetActiveFlags( SmartPointer<BitVector>( new BitVector( numberOfParameters, keys.m_ActiveBits.release() ) ) );
  warp->SetMetaInfo( "SPACE", "RAS" );
  return warp;
}

} // namespace vexa
