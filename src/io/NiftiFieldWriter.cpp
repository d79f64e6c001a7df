#include "io/NiftiFieldWriter.h"

#include "base/DisplacementFieldXform.h"
#include "system/Exception.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vexa
{

namespace
{

// NIfTI-1 header fields written here, by byte offset.
constexpr size_t HeaderSize = 348;
constexpr size_t DataOffset = 352;
constexpr size_t DimAt = 40, IntentCodeAt = 68, DatatypeAt = 70, BitpixAt = 72, PixdimAt = 76, VoxOffsetAt = 108, SlopeAt = 112,
                 XyztUnitsAt = 123, QformCodeAt = 252, SformCodeAt = 254, QuaternAt = 256, QoffsetAt = 268, SrowAt = 280,
                 MagicAt = 344;

constexpr int16_t IntentVector = 1007;
constexpr int16_t DatatypeFloat32 = 16, DatatypeFloat64 = 64;
constexpr int16_t XformScanner = 1;
// NIFTI_UNITS_MM | NIFTI_UNITS_SEC.
constexpr char UnitsMillimetreSecond = 10;

// RAS from LPS: x and y negated.
constexpr double Flip[3] = { -1, -1, 1 };

// A header being filled, little-endian.
class Header
{
public:
  Header() { std::memset( this->m_Bytes, 0, sizeof( this->m_Bytes ) ); }

  template<class T>
  void Put( const size_t offset, const T value )
  {
    unsigned char bytes[sizeof( T )];
    std::memcpy( bytes, &value, sizeof( T ) );
    const uint16_t one = 1;
    unsigned char low;
    std::memcpy( &low, &one, 1 );
    for ( size_t i = 0; i < sizeof( T ); ++i )
      this->m_Bytes[offset + i] = bytes[low ? i : sizeof( T ) - 1 - i];
  }

  std::string Text() const { return std::string( reinterpret_cast<const char*>( this->m_Bytes ), DataOffset ); }

private:
  unsigned char m_Bytes[DataOffset];
};

// The column-major 3x3 rotation part of the RAS matrix as NIfTI's
// quaternion (b, c, d) and qfac: the third column is negated for a
// left-handed grid (qfac -1). The matrix must be a rotation after that.
void
Quaternion( double r[3][3], double quatern[3], double& qfac )
{
  const double determinant = r[0][0] * ( r[1][1] * r[2][2] - r[1][2] * r[2][1] ) -
                             r[0][1] * ( r[1][0] * r[2][2] - r[1][2] * r[2][0] ) +
                             r[0][2] * ( r[1][0] * r[2][1] - r[1][1] * r[2][0] );
  qfac = ( determinant < 0 ) ? -1 : 1;
  if ( qfac < 0 )
    for ( int i = 0; i < 3; ++i )
      r[i][2] = -r[i][2];

  double a = r[0][0] + r[1][1] + r[2][2] + 1, b, c, d;
  if ( a > 0.5 )
  {
    a = 0.5 * std::sqrt( a );
    b = 0.25 * ( r[2][1] - r[1][2] ) / a;
    c = 0.25 * ( r[0][2] - r[2][0] ) / a;
    d = 0.25 * ( r[1][0] - r[0][1] ) / a;
  }
  else
  {
    const double xd = 1 + r[0][0] - ( r[1][1] + r[2][2] );
    const double yd = 1 + r[1][1] - ( r[0][0] + r[2][2] );
    const double zd = 1 + r[2][2] - ( r[0][0] + r[1][1] );
    if ( xd > 1 )
    {
      b = 0.5 * std::sqrt( xd );
      c = 0.25 * ( r[0][1] + r[1][0] ) / b;
      d = 0.25 * ( r[0][2] + r[2][0] ) / b;
      a = 0.25 * ( r[2][1] - r[1][2] ) / b;
    }
    else if ( yd > 1 )
    {
      c = 0.5 * std::sqrt( yd );
      b = 0.25 * ( r[0][1] + r[1][0] ) / c;
      d = 0.25 * ( r[1][2] + r[2][1] ) / c;
      a = 0.25 * ( r[0][2] - r[2][0] ) / c;
    }
    else
    {
      d = 0.5 * std::sqrt( zd );
      b = 0.25 * ( r[0][2] + r[2][0] ) / d;
      c = 0.25 * ( r[1][2] + r[2][1] ) / d;
      a = 0.25 * ( r[1][0] - r[0][1] ) / d;
    }
    if ( a < 0 )
    {
      b = -b;
      c = -c;
      d = -d;
    }
  }
  quatern[0] = b;
  quatern[1] = c;
  quatern[2] = d;
}

// The grid's numbers as the header holds them: the sform's rows (RAS:
// x and y of the LPS grid negated) and the spacings, in single precision.
struct StoredGeometry
{
  float m_Srow[3][4];
  float m_Pixdim[3];
};

// A number in single precision, as the header stores it. It passes through a
// volatile float so that the grid sampled is the one the file states, bit for
// bit, however the optimiser keeps intermediate values (a test samples a grid
// that float cannot hold exactly).
float
Single( const double value )
{
  volatile float single = static_cast<float>( value );
  return single;
}

StoredGeometry
Store( const Xform::SpaceVectorType& origin, const Xform::SpaceVectorType& spacing, const Matrix3x3<double>& direction )
{
  StoredGeometry stored;
  for ( int r = 0; r < 3; ++r )
  {
    for ( int c = 0; c < 3; ++c )
      stored.m_Srow[r][c] = Single( Flip[r] * direction[r][c] * spacing[c] );
    stored.m_Srow[r][3] = Single( Flip[r] * origin[r] );
    stored.m_Pixdim[r] = Single( spacing[r] );
  }
  return stored;
}

} // namespace

void
NiftiFieldWriter::CheckSize( const FixedVector<3, int>& dims )
{
  for ( int a = 0; a < 3; ++a )
    if ( dims[a] > INT16_MAX )
      throw Exception( "the format \"nifti\" holds at most " + std::to_string( INT16_MAX ) + " voxels per axis, but axis " +
                       std::to_string( a + 1 ) + " has " + std::to_string( dims[a] ) );
}

void
NiftiFieldWriter::StoreGrid( const FixedVector<3, int>& dims, Xform::SpaceVectorType& origin, Xform::SpaceVectorType& spacing,
                             Matrix3x3<double>& direction ) const
{
  CheckSize( dims );
  for ( int a = 0; a < 3; ++a )
    for ( int b = a + 1; b < 3; ++b )
    {
      double dot = 0;
      for ( int r = 0; r < 3; ++r )
        dot += direction[r][a] * direction[r][b];
      if ( !( std::fabs( dot ) <= 1e-6 ) )
        throw Exception( "the format \"nifti\" holds grids whose axes are orthogonal; axes " + std::to_string( a + 1 ) + " and " +
                         std::to_string( b + 1 ) + " are not" );
    }
  // As the readers take the header: spacing from pixdim, direction from the
  // sform's columns normalised, origin from its last column.
  const StoredGeometry stored = Store( origin, spacing, direction );
  for ( int c = 0; c < 3; ++c )
  {
    const double norm = std::sqrt( static_cast<double>( stored.m_Srow[0][c] ) * stored.m_Srow[0][c] +
                                   static_cast<double>( stored.m_Srow[1][c] ) * stored.m_Srow[1][c] +
                                   static_cast<double>( stored.m_Srow[2][c] ) * stored.m_Srow[2][c] );
    for ( int r = 0; r < 3; ++r )
      direction[r][c] = Flip[r] * stored.m_Srow[r][c] / norm;
    spacing[c] = stored.m_Pixdim[c];
  }
  for ( int r = 0; r < 3; ++r )
    origin[r] = Flip[r] * stored.m_Srow[r][3];
}

void
NiftiFieldWriter::WriteField( const DisplacementFieldXform& field, const std::string& path ) const
{
  CheckSize( field.GetDims() );
  const bool single = field.IsSinglePrecision();
  Header header;
  header.Put<int32_t>( 0, HeaderSize );
  // x, y and z, one time point, and the 3 components of a vector.
  const int dims[8] = { 5, field.GetDims()[0], field.GetDims()[1], field.GetDims()[2], 1, 3, 1, 1 };
  for ( int i = 0; i < 8; ++i )
    header.Put<int16_t>( DimAt + 2 * i, static_cast<int16_t>( dims[i] ) );
  header.Put<int16_t>( IntentCodeAt, IntentVector );
  header.Put<int16_t>( DatatypeAt, single ? DatatypeFloat32 : DatatypeFloat64 );
  header.Put<int16_t>( BitpixAt, single ? 32 : 64 );
  header.Put<float>( VoxOffsetAt, static_cast<float>( DataOffset ) );
  header.Put<float>( SlopeAt, 1.0f );
  header.Put<char>( XyztUnitsAt, UnitsMillimetreSecond );
  header.Put<int16_t>( QformCodeAt, XformScanner );
  header.Put<int16_t>( SformCodeAt, XformScanner );
  const char magic[] = "n+1";
  for ( size_t i = 0; i < 3; ++i )
    header.Put<char>( MagicAt + i, magic[i] );

  const StoredGeometry stored = Store( field.GetOrigin(), field.GetSpacing(), field.GetDirection() );
  double rotation[3][3];
  for ( int r = 0; r < 3; ++r )
  {
    for ( int c = 0; c < 4; ++c )
      header.Put<float>( SrowAt + 4 * ( 4 * r + c ), stored.m_Srow[r][c] );
    header.Put<float>( QoffsetAt + 4 * r, stored.m_Srow[r][3] );
    for ( int c = 0; c < 3; ++c )
      rotation[r][c] = Flip[r] * field.GetDirection()[r][c];
  }
  double quatern[3], qfac;
  Quaternion( rotation, quatern, qfac );
  for ( int i = 0; i < 3; ++i )
    header.Put<float>( QuaternAt + 4 * i, static_cast<float>( quatern[i] ) );
  const float pixdim[8] = { static_cast<float>( qfac ), stored.m_Pixdim[0], stored.m_Pixdim[1], stored.m_Pixdim[2], 1, 1, 1, 1 };
  for ( int i = 0; i < 8; ++i )
    header.Put<float>( PixdimAt + 4 * i, pixdim[i] );

  WriteImage( path, header.Text(), "", "", 0, field, true );
}

} // namespace vexa
