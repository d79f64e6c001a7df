/*
 * Reads NIfTI-1 and NIfTI-2 headers into a grid and, for a 5-dimensional image with 3 vector
 * components on its fifth axis, into a displacement field. ReadImageHeader reads up to 540 bytes
 * and learns the version and byte order from the leading header size. ParseHeader then copies that
 * version's fields through HeaderBytes into one Header of doubles and 64-bit integers. SetGrid
 * builds the voxel-to-RAS matrix from the sform, else the qform, else the bare spacings, and turns
 * it into LPS. ReadGrid checks the dimensions and returns that grid. Read also sets value type,
 * byte order, planar layout and scaling, then reads the data.
 */
#include "io/NiftiFieldIO.h"

#include "io/FieldImageData.h"
#include "io/files/CompressedStream.h"
#include "io/files/ReadError.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vexa
{

namespace
{

// Numbers of a header in the file's byte order.
class HeaderBytes
{
public:
  // bytes must hold the whole header; swap reverses the bytes of each number read.
  HeaderBytes( const unsigned char* bytes, const bool swap )
    : m_Bytes( bytes ),
      m_Swap( swap )
  {
  }

  template<class T>
  T Get( const size_t offset ) const
  {
    unsigned char bytes[sizeof( T )];
    for ( size_t i = 0; i < sizeof( T ); ++i )
      bytes[i] = this->m_Bytes[offset + ( this->m_Swap ? sizeof( T ) - 1 - i : i )];
    T value;
    // The value is copied byte by byte, so no unaligned or type-punned read is made.
    std::memcpy( &value, bytes, sizeof( T ) );
    return value;
  }

private:
  const unsigned char* m_Bytes;
  const bool m_Swap;
};

// The fields of either header version, as doubles and 64-bit integers.
struct Header
{
  // dim[0] is the dimension count and dim[1..7] the sizes; pixdim[1..3] are the spacings, and a
  // negative pixdim[0] flips z in the quaternion form.
  int64_t dim[8];
  double pixdim[8];
  int datatype;
  int intentCode;
  double voxOffset;
  double slope, intercept;
  int qformCode, sformCode;
  double quatern[3], qoffset[3];
  double srow[3][4];
  // True for a header whose data lie in a separate file.
  bool detached;
};

// NIfTI's datatype codes of the two value types a field may have.
constexpr int NiftiFloat32 = 16;
constexpr int NiftiFloat64 = 64;

// Where a header version keeps its fields (byte offsets).
struct Layout
{
  size_t dim, pixdim, voxOffset, slope, intercept, quatern, qoffset, srow;
  size_t datatype, intentCode, qformCode, sformCode;
  // The byte of the magic that is 'i' for a detached header ("ni1", "ni2").
  size_t detachedMagic;
};

// Offsets in Layout's member order: the first set for the 348-byte header, the second for the
// 540-byte one.
const Layout Nifti1 = { 40, 76, 108, 112, 116, 256, 268, 280, 70, 68, 252, 254, 345 };
const Layout Nifti2 = { 16, 104, 168, 176, 184, 352, 376, 400, 12, 504, 344, 348, 5 };

// The header's fields: dimensions of type I, reals of type F and codes of
// type C (NIfTI-1: 16-bit, float, 16-bit; NIfTI-2: 64-bit, double, 32-bit).
template<class I, class F, class C>
void
ParseHeader( const HeaderBytes& h, const unsigned char* bytes, const Layout& at, Header& header )
{
  for ( int i = 0; i < 8; ++i )
  {
    header.dim[i] = h.Get<I>( at.dim + i * sizeof( I ) );
    header.pixdim[i] = h.Get<F>( at.pixdim + i * sizeof( F ) );
  }
  // NIfTI-2 keeps the offset as a 64-bit integer, NIfTI-1 as a float.
  header.voxOffset = ( sizeof( I ) == 8 ) ? static_cast<double>( h.Get<int64_t>( at.voxOffset ) ) : h.Get<F>( at.voxOffset );
  header.slope = h.Get<F>( at.slope );
  header.intercept = h.Get<F>( at.intercept );
  for ( int i = 0; i < 3; ++i )
  {
    header.quatern[i] = h.Get<F>( at.quatern + i * sizeof( F ) );
    header.qoffset[i] = h.Get<F>( at.qoffset + i * sizeof( F ) );
    for ( int j = 0; j < 4; ++j )
      header.srow[i][j] = h.Get<F>( at.srow + ( 4 * i + j ) * sizeof( F ) );
  }
  // datatype is read as 16 bits in both versions, whatever C is.
  header.datatype = h.Get<int16_t>( at.datatype );
  header.intentCode = h.Get<C>( at.intentCode );
  header.qformCode = h.Get<C>( at.qformCode );
  header.sformCode = h.Get<C>( at.sformCode );
  header.detached = ( bytes[at.detachedMagic] == 'i' );
}

// The voxel-to-RAS matrix of the quaternion form, as NIfTI defines it.
void
QuaternionMatrix( const Header& header, double matrix[3][4] )
{
  double b = header.quatern[0], c = header.quatern[1], d = header.quatern[2];
  // a is the real part of a unit quaternion. When b² + c² + d² is within 1e-7 of 1, a is taken as
  // 0 and (b, c, d) is normalised. For b = 1, c = d = 0 this gives a = 0 and a rotation diagonal
  // of (1, −1, −1).
  double a = 1.0 - ( b * b + c * c + d * d );
  if ( a < 1e-7 )
  {
    a = 1.0 / std::sqrt( b * b + c * c + d * d );
    b *= a;
    c *= a;
    d *= a;
    a = 0;
  }
  else
  {
    a = std::sqrt( a );
  }
  // A spacing that is not positive counts as 1 in this form.
  const double xd = ( header.pixdim[1] > 0 ) ? header.pixdim[1] : 1.0;
  const double yd = ( header.pixdim[2] > 0 ) ? header.pixdim[2] : 1.0;
  double zd = ( header.pixdim[3] > 0 ) ? header.pixdim[3] : 1.0;
  // A negative pixdim[0] (qfac) mirrors the z axis.
  if ( header.pixdim[0] < 0 )
    zd = -zd;
  const double rotation[3][3] = { { a * a + b * b - c * c - d * d, 2 * ( b * c - a * d ), 2 * ( b * d + a * c ) },
                                  { 2 * ( b * c + a * d ), a * a + c * c - b * b - d * d, 2 * ( c * d - a * b ) },
                                  { 2 * ( b * d - a * c ), 2 * ( c * d + a * b ), a * a + d * d - c * c - b * b } };
  const double scale[3] = { xd, yd, zd };
  for ( int r = 0; r < 3; ++r )
  {
    for ( int col = 0; col < 3; ++col )
      matrix[r][col] = rotation[r][col] * scale[col];
    matrix[r][3] = header.qoffset[r];
  }
}

std::string
DataPath( const std::string& path )
{
  // A detached header "x.hdr" (or "x.hdr.gz") has its data in "x.img",
  // plain or compressed.
  std::string base = CompressedStream::GetBaseName( path );
  // Only a trailing ".hdr" is replaced; any other name is used as it is.
  if ( ( base.size() > 4 ) && ( base.compare( base.size() - 4, 4, ".hdr" ) == 0 ) )
    base.replace( base.size() - 4, 4, ".img" );
  return base;
}

// A NIfTI file's header, its byte order, and its image's dimensions (those
// beyond the header's count are 1).
struct Image
{
  Header header;
  int32_t headerSize;
  bool swap;
  int64_t rank;
  int64_t dims[7];
};

Image
ReadImageHeader( CompressedStream& stream, const std::string& path )
{
  unsigned char bytes[540];
  // Zeroed so that bytes past a short read hold no leftover values.
  std::memset( bytes, 0, sizeof( bytes ) );
  // got may be less than 540; a NIfTI-1 file passes as long as at least 348 bytes were read.
  const long got = stream.Read( bytes, 1, sizeof( bytes ) );

  int32_t size;
  std::memcpy( &size, bytes, 4 );
  const int32_t swapped =
    static_cast<int32_t>( ( static_cast<uint32_t>( size ) >> 24 ) | ( ( static_cast<uint32_t>( size ) >> 8 ) & 0xff00 ) |
                          ( ( static_cast<uint32_t>( size ) << 8 ) & 0xff0000 ) | ( static_cast<uint32_t>( size ) << 24 ) );
  Image image;
  // A 348 stored little-endian reads as 0x5C010000 on a big-endian host, so swap is set and
  // swapped gives back 348.
  image.swap = ( size != 348 ) && ( size != 540 );
  image.headerSize = image.swap ? swapped : size;
  // Any other size after swapping, or fewer bytes than the header needs, is refused.
  if ( ( ( image.headerSize != 348 ) && ( image.headerSize != 540 ) ) || ( got < image.headerSize ) )
    throw ReadError( path, "the NIfTI header is incomplete", "header" );

  const HeaderBytes h( bytes, image.swap );
  if ( image.headerSize == 348 )
    ParseHeader<int16_t, float, int16_t>( h, bytes, Nifti1, image.header );
  else
    ParseHeader<int64_t, double, int32_t>( h, bytes, Nifti2, image.header );

  image.rank = image.header.dim[0];
  for ( int i = 0; i < 7; ++i )
    image.dims[i] = ( i < image.rank ) ? image.header.dim[i + 1] : 1;
  return image;
}

// The grid of the first three axes, as ITK's NIfTI reader places it.
void
SetGrid( const Image& image, const std::string& path, ImageGrid& grid )
{
  const Header& header = image.header;
  for ( int a = 0; a < 3; ++a )
  {
    // Each of the first three sizes must lie between 1 and the largest int.
    if ( ( image.dims[a] < 1 ) || ( image.dims[a] > INT32_MAX ) )
      throw ReadError(
        path, "the image size " + std::to_string( image.dims[a] ) + " on axis " + std::to_string( a + 1 ) + " is not valid",
        "header" );
    grid.m_Dims[a] = static_cast<int>( image.dims[a] );
    // The spacing comes from pixdim as stored, sign included, and not from the matrix columns.
    grid.m_Spacing[a] = header.pixdim[a + 1];
  }

  double matrix[3][4];
  // The sform is preferred whenever its code is positive; the qform is used only when it is not.
  if ( header.sformCode > 0 )
    std::memcpy( matrix, header.srow, sizeof( matrix ) );
  else if ( header.qformCode > 0 )
    QuaternionMatrix( header, matrix );
  else
  {
    // The fallback is the diagonal of the spacings with origin 0, since c == 3 never equals r.
    for ( int r = 0; r < 3; ++r )
      for ( int c = 0; c < 4; ++c )
        matrix[r][c] = ( r == c ) ? header.pixdim[r + 1] : 0;
  }
  for ( int c = 0; c < 3; ++c )
  {
    // Each column is divided by its norm, so the matrix gives only directions.
    const double norm = std::sqrt( matrix[0][c] * matrix[0][c] + matrix[1][c] * matrix[1][c] + matrix[2][c] * matrix[2][c] );
    for ( int r = 0; r < 3; ++r )
      // RAS to LPS: x and y negated.
      grid.m_Direction[r][c] = ( r < 2 ? -1 : 1 ) * matrix[r][c] / norm;
  }
  for ( int r = 0; r < 3; ++r )
    grid.m_Origin[r] = ( r < 2 ? -1 : 1 ) * matrix[r][3];
}

} // namespace

ImageGrid
NiftiFieldIO::ReadGrid( CompressedStream& stream, const std::string& path )
{
  const Image image = ReadImageHeader( stream, path );
  // The count must lie between 1 and 7 before the dims derived from it are trusted.
  if ( ( image.rank < 1 ) || ( image.rank > 7 ) )
    throw ReadError( path, "the NIfTI header's dimension count " + std::to_string( image.rank ) + " is not valid", "header" );
  if ( image.rank < 3 )
    throw ReadError( path, "is a " + std::to_string( image.rank ) + "-dimensional image; a grid is read from a 3-dimensional one",
                     "header" );
  // dims[3] is the fourth (time) axis. dims[4], the fifth, may have any size, so a vector image
  // still gives its grid; only the sixth and seventh axes must be 1.
  if ( image.dims[3] != 1 )
    throw ReadError( path,
                     "has " + std::to_string( image.dims[3] ) +
                       " time points (its 4th dimension); a grid is read from a 3-dimensional image",
                     "header" );
  if ( ( image.dims[5] != 1 ) || ( image.dims[6] != 1 ) )
    throw ReadError( path, "has dimensions beyond its 5th; a grid is read from a 3-dimensional image", "header" );
  ImageGrid grid;
  SetGrid( image, path, grid );
  return grid;
}

Xform::SmartConstPtr
NiftiFieldIO::Read( CompressedStream& stream, const std::string& path )
{
  const Image image = ReadImageHeader( stream, path );
  const Header& header = image.header;
  const int64_t* dims = image.dims;
  // Anything other than 5 dimensions with 3 components on the fifth is an image, not a field:
  // null.
  if ( ( image.rank != 5 ) || ( dims[3] > 1 ) || ( dims[4] != 3 ) )
    return Xform::SmartConstPtr();

  FieldImageData data;
  SetGrid( image, path, data );
  if ( header.datatype == NiftiFloat32 )
    data.m_Type = FieldImageData::VALUE_FLOAT32;
  else if ( header.datatype == NiftiFloat64 )
    data.m_Type = FieldImageData::VALUE_FLOAT64;
  else
    throw ReadError( path,
                     "the displacements are of NIfTI datatype " + std::to_string( header.datatype ) +
                       "; fields of float (16) or double (64) values are read",
                     "header" );

  // The file's order is the host's unless the header had to be swapped.
  const uint16_t one = 1;
  // The first byte of a 16-bit 1 is 0 only on a big-endian host. The file is big-endian when
  // exactly one of "swapped" and "host big-endian" holds; for example, a little-endian host with a
  // swapped header reads big-endian data.
  unsigned char first;
  std::memcpy( &first, &one, 1 );
  data.m_BigEndian = image.swap != ( first == 0 );
  // The vector components lie on the fifth, slowest axis, so each component's whole volume is
  // stored before the next one.
  data.m_Planar = true;
  // A slope of 0 or one that is not finite means that no scaling is applied.
  if ( ( header.slope != 0 ) && std::isfinite( header.slope ) )
  {
    data.m_Slope = header.slope;
    data.m_Intercept = header.intercept;
  }

  // The offset must lie in [0, largest int) before it is cast to long.
  if ( !( header.voxOffset >= 0 ) || !( header.voxOffset < 2147483647.0 ) )
    throw ReadError( path, "the data offset " + std::to_string( header.voxOffset ) + " is not valid", "header" );
  // For a detached header the offset counts from the start of the data file.
  if ( header.detached )
    return data.ReadDataFile( path, DataPath( path ), static_cast<long>( header.voxOffset ) );
  const long offset = static_cast<long>( header.voxOffset );
  // In a single file the data cannot start inside the header; an offset of 0 with a 348-byte
  // header is refused.
  if ( offset < image.headerSize )
    throw ReadError( path, "the data offset " + std::to_string( header.voxOffset ) + " is inside the header", "header" );
  // Seeks past the header and any bytes up to the offset, so that data.Read starts at the first
  // value.
  stream.Seek( offset, SEEK_SET );
  return data.Read( stream, path );
}

} // namespace vexa
