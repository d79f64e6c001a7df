#include "io/XformIO.h"

#include "base/AffineXform.h"
#include "io/AffineXformITKIO.h"
#include "io/ClassStreamOutput.h"
#include "io/XformReaderTable.h"
#include "io/files/FileUtils.h"
#include "io/files/MountPoints.h"
#include "io/files/ReadError.h"
#include "system/Exception.h"

namespace vexa
{

Xform::SmartConstPtr
XformIO::Read( const std::string& path )
{
  const std::string real = MountPoints::Translate( path );
  const SequenceType sequence = XformReaderTable::Read( real );
  if ( sequence.size() > 1 )
    throw ReadError( real, "holds " + std::to_string( sequence.size() ) +
                             " transformations applied in turn; read it as a chain of transformations" );
  return sequence.front();
}

XformIO::SequenceType
XformIO::ReadSequence( const std::string& path )
{
  // The one place where a caller's path is translated: everything below
  // takes the translated path, since a rule whose replacement contains its
  // own pattern would change an already translated path again.
  return XformReaderTable::Read( MountPoints::Translate( path ) );
}

void
XformIO::Write( const Xform* xform, const std::string& path )
{
  if ( !xform )
    throw Exception( "no transformation to write to " + path );

  const size_t dot = path.rfind( '.' );
  const std::string suffix = ( dot == std::string::npos ) ? std::string() : path.substr( dot );

  // Image formats: this module has no image library to write them with.
  if ( ( suffix == ".nrrd" ) || ( suffix == ".nhdr" ) || ( suffix == ".nii" ) || ( suffix == ".img" ) )
    throw Exception( "a transformation is not written as an image (" + suffix + "): " + path );
  if ( ( suffix == ".tfm" ) || ( suffix == ".txt" ) )
  {
    const AffineXform* const affine = xform->AsAffine();
    if ( !affine )
      throw Exception( "an ITK transform file (" + suffix + ") is written for affine transformations only: " + path );
    if ( !AffineXformITKIO::Write( path, *affine ) )
      throw Exception( "cannot write the file " + path );
    return;
  }

  ClassStreamOutput::WriteArchive( FileUtils::GetAbsolutePath( path ), *xform, 10 );
}

} // namespace vexa
