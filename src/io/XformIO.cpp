#include "io/XformIO.h"

#include "base/AffineXform.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "io/AffineXformITKIO.h"
#include "io/ClassStreamOutput.h"
#include "io/XformReaderTable.h"
#include "io/files/FileUtils.h"
#include "io/files/MountPoints.h"
#include "io/files/ReadError.h"
#include "system/Console.h"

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
  const size_t dot = path.rfind( '.' );
  const std::string suffix = ( dot == std::string::npos ) ? std::string() : path.substr( dot );

  if ( ( suffix == ".nrrd" ) || ( suffix == ".nhdr" ) )
  {
    StdErr << "ERROR: XformIO::Write -- Nrrd support not configured.\n";
    return;
  }
  // Image formats: this module has no image library to write them with.
  if ( ( suffix == ".nii" ) || ( suffix == ".img" ) )
    return;
  if ( ( suffix == ".tfm" ) || ( suffix == ".txt" ) )
  {
    if ( const AffineXform* affine = xform->AsAffine() )
      AffineXformITKIO::Write( path, *affine );
    return;
  }

  ClassStreamOutput stream( FileUtils::GetAbsolutePath( path ), ClassStreamOutput::WRITE_PLAIN );
  if ( const AffineXform* affine = xform->AsAffine() )
    stream << *affine;
  else if ( const PolynomialXform* polynomial = dynamic_cast<const PolynomialXform*>( xform ) )
    stream << *polynomial;
  else if ( const SplineWarpXform* spline = dynamic_cast<const SplineWarpXform*>( xform ) )
    stream.PutWarp( spline );
}

} // namespace vexa
