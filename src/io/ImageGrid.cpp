/*
 * Reads an image's grid from its header alone. Read first stats the path so that a missing file
 * and a directory get different messages, then opens the decompressed content, identifies the
 * format from its first bytes, and restarts the stream so the matching format reader parses it
 * from the start. The grid that reader fills is checked by GridGeometry::Check and by inverting
 * its direction before it is returned. SetAxes is a separate helper that splits one vector per
 * axis into a spacing and a unit direction.
 */
#include "io/ImageGrid.h"

#include "base/GridGeometry.h"
#include "io/MetaImageFieldIO.h"
#include "io/NiftiFieldIO.h"
#include "io/NrrdFieldIO.h"
#include "io/files/CompressedStream.h"
#include "io/files/FileFormat.h"
#include "io/files/ReadError.h"
#include "system/Exception.h"

#include <cmath>

#include <sys/stat.h>

namespace vexa
{

bool
ImageGrid::SetAxes( const double axes[3][3] )
{
  for ( int a = 0; a < 3; ++a )
  {
    const double norm = std::sqrt( axes[a][0] * axes[a][0] + axes[a][1] * axes[a][1] + axes[a][2] * axes[a][2] );
    // Written as !( norm > 0 ), so a zero axis and a NaN norm both fail; an overflowing sum of
    // squares fails through isfinite.
    if ( !( norm > 0 ) || !std::isfinite( norm ) )
      return false;
    // For the axis (0, 2, 0) the spacing is 2 and direction column a becomes (0, 1, 0).
    this->m_Spacing[a] = norm;
    // Times the reciprocal, as ITK normalises an axis (to the last bit).
    const double reciprocal = 1.0 / norm;
    for ( int r = 0; r < 3; ++r )
      this->m_Direction[r][a] = axes[a][r] * reciprocal;
  }
  return true;
}

ImageGrid
ImageGrid::Read( const std::string& path )
{
  CompressedStream stream;
  struct stat status;
  if ( CompressedStream::Stat( path, &status ) < 0 )
    throw ReadError( path, "the file does not exist or cannot be read" );
  if ( S_ISDIR( status.st_mode ) )
    throw ReadError( path, "is a directory, not a NIfTI, NRRD or MetaImage image whose header would give the grid" );
  if ( !stream.OpenContent( path ) )
    throw ReadError( path, "the file does not exist or cannot be read" );
  // The head that identifies the format is replayed to the reader.
  stream.Keep( FileFormat::HeadBytes );
  const std::string head = FileFormat::ReadHead( stream );
  const FileFormatID format = FileFormat::IdentifyHead( head, stream );
  // Restart brings the stream back to the start of the content, so each ReadGrid below parses from
  // the first byte of the file.
  if ( !stream.Restart( path ) )
    throw ReadError( path, "the file cannot be read again after its first bytes" );

  ImageGrid grid;
  switch ( format )
  {
    case FORMAT_NIFTI_SINGLE_FILE:
    case FORMAT_NIFTI_DETACHED_HEADER:
      grid = NiftiFieldIO::ReadGrid( stream, path );
      break;
    case FORMAT_NRRD:
      grid = NrrdFieldIO::ReadGrid( stream, path );
      break;
    case FORMAT_METAIMAGE:
      grid = MetaImageFieldIO::ReadGrid( stream, path );
      break;
    default:
      throw ReadError( path, "is not a NIfTI, NRRD or MetaImage image, whose header would give the grid" );
  }

  try
  {
    GridGeometry::Check( grid.m_Origin, grid.m_Spacing, grid.m_Direction );
    // The inverse itself is discarded; the call is made only so that a singular direction throws
    // SingularMatrixException, which is caught below.
    grid.m_Direction.GetInverse();
  }
  catch ( const FixedSquareMatrix<3, double>::SingularMatrixException& )
  {
    // Caught before Exception, so a singular direction gets its own message rather than the
    // general one.
    throw ReadError( path, "the directions of the image's axes are not independent (a singular direction matrix)", "header" );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( path, std::string( "the image's geometry is not valid: " ) + ex.what(), "header" );
  }
  return grid;
}

} // namespace vexa
