#include "io/XformIO.h"

#include "base/AffineXform.h"
#include "base/PolynomialHelper.h"
#include "base/PolynomialXform.h"
#include "base/SplineWarpXform.h"
#include "base/WarpXform.h"
#include "io/AffineXformITKIO.h"
#include "io/ClassStreamInput.h"
#include "io/ElastixXformIO.h"
#include "io/ITKMatlabTransformIO.h"
#include "io/ITKTransformFileIO.h"
#include "io/MetaImageFieldIO.h"
#include "io/NiftiFieldIO.h"
#include "io/NrrdFieldIO.h"
#include "io/ClassStreamOutput.h"
#include "io/files/FileFormat.h"
#include "io/files/FileUtils.h"
#include "io/files/MountPoints.h"
#include "io/TypedStreamStudylist.h"
#include "system/Console.h"
#include "system/DebugOutput.h"
#include "system/Exception.h"
#include "system/ExitException.h"

namespace vexa
{

namespace
{

// A typedstream archive holds a deformation, a polynomial or an affine
// transformation; each reader is tried on a freshly opened archive.
Xform::SmartConstPtr
ReadTypedStream( const std::string& path )
{
  ClassStreamInput stream( path );
  SmartPointer<WarpXform> warp;
  stream >> warp;
  if ( warp )
    return warp;

  try
  {
    stream.Open( path );
    SmartPointer<PolynomialXform> polynomial( new PolynomialXform );
    stream >> *polynomial;
    return polynomial;
  }
  catch ( const PolynomialHelper::DegreeUnsupported& ex )
  {
    // The archive is a polynomial; without this line the only diagnostic
    // would be the affine reader's complaint about a missing section.
    StdErr << "ERROR: polynomial degree unsupported in " << path << "\n" << ex.what() << "\n";
  }
  catch ( const Exception& )
  {
  }

  try
  {
    stream.Open( path );
    SmartPointer<AffineXform> affine( new AffineXform );
    stream >> *affine;
    return affine;
  }
  catch ( const Exception& ex )
  {
    StdErr << "ERROR: " << ex.what() << "\n";
  }
  return Xform::SmartConstPtr();
}

// "<file>#<k>" picks the k-th (from 1) of a list of independent
// transforms in an ITK text file. Only a path that names nothing as a whole
// is taken so, so that a file whose name ends in such a suffix is read as it
// is. True with the file and k when the path has that form.
bool
SplitPick( const std::string& path, std::string& file, size_t& pick )
{
  const size_t hash = path.rfind( '#' );
  if ( ( hash == std::string::npos ) || ( hash == 0 ) || ( hash + 1 == path.size() ) || ( path.size() - hash > 10 ) )
    return false;
  pick = 0;
  for ( size_t i = hash + 1; i < path.size(); ++i )
  {
    if ( ( path[i] < '0' ) || ( path[i] > '9' ) )
      return false;
    pick = 10 * pick + static_cast<size_t>( path[i] - '0' );
  }
  file = path.substr( 0, hash );
  return pick > 0;
}

// The common name of an image format that a transformation argument may
// name by mistake (a deformation field, say); null for other formats.
const char*
ImageFormatName( const FileFormatID format )
{
  switch ( format )
  {
    case FORMAT_NIFTI_SINGLE_FILE:
    case FORMAT_NIFTI_DETACHED_HEADER:
      return "NIfTI";
    case FORMAT_NRRD:
      return "NRRD";
    case FORMAT_METAIMAGE:
      return "MetaImage";
    case FORMAT_ANALYZE_HDR_LITTLEENDIAN:
    case FORMAT_ANALYZE_HDR_BIGENDIAN:
    case FORMAT_ANALYZE_AVW:
      return "Analyze";
    case FORMAT_DICOM:
      return "DICOM";
    default:
      return nullptr;
  }
}

// The displacement field an image file of that format holds; null for an
// image that is not a field and for other formats.
Xform::SmartConstPtr
ReadFieldImage( const FileFormatID format, const std::string& path )
{
  switch ( format )
  {
    case FORMAT_NIFTI_SINGLE_FILE:
    case FORMAT_NIFTI_DETACHED_HEADER:
      return NiftiFieldIO::Read( path );
    case FORMAT_NRRD:
      return NrrdFieldIO::Read( path );
    case FORMAT_METAIMAGE:
      return MetaImageFieldIO::Read( path );
    default:
      return Xform::SmartConstPtr();
  }
}

// One transformation as a sequence; none for null.
XformIO::SequenceType
AsSequence( const Xform::SmartConstPtr& xform )
{
  return xform ? XformIO::SequenceType( 1, xform ) : XformIO::SequenceType();
}

} // namespace

Xform::SmartConstPtr
XformIO::Read( const std::string& path )
{
  const SequenceType sequence = ReadSequence( path );
  if ( sequence.size() > 1 )
  {
    StdErr << "ERROR: " << path << " holds " << sequence.size()
           << " transformations applied in turn; read it as a chain of transformations\n";
    return Xform::SmartConstPtr();
  }
  return sequence.empty() ? Xform::SmartConstPtr() : sequence.front();
}

XformIO::SequenceType
XformIO::ReadSequence( const std::string& path )
{
  // The one place where a caller's path is translated: everything below
  // takes the translated path, since a rule whose replacement contains its
  // own pattern would change an already translated path again.
  const std::string real = MountPoints::Translate( path );

  const FileFormatID format = FileFormat::Identify( real, true );
  if ( const Xform::SmartConstPtr field = ReadFieldImage( format, real ) )
    return AsSequence( field );
  if ( const char* image = ImageFormatName( format ) )
  {
    StdErr << "ERROR: " << real << " is a " << image
           << " image, not a transformation file; of images only fields of 3-component displacement vectors are read\n";
    return SequenceType();
  }

  switch ( format )
  {
    case FORMAT_MISSING:
    {
      std::string file;
      size_t pick = 0;
      if ( SplitPick( real, file, pick ) && ( FileFormat::Identify( file, true ) != FORMAT_MISSING ) )
      {
        if ( FileFormat::Identify( file, true ) == FORMAT_ITK_TFM )
          return ITKTransformFileIO::Read( file, pick );
        StdErr << "ERROR: " << file << " is not an ITK text transform file, of which '#" << pick << "' would pick a transform\n";
        return SequenceType();
      }
      StdErr << "The file/directory " << real << " does not exist or cannot be read\n";
      throw ExitException( 1 );
    }

    case FORMAT_STUDYLIST:
    {
      DebugOutput( 1 ) << "Reading transformation from studylist " << real << "\n";
      TypedStreamStudylist studylist( real );
      if ( studylist.GetWarpXform() )
        return AsSequence( studylist.GetWarpXform() );
      return AsSequence( studylist.GetAffineXform() );
    }

    case FORMAT_TYPEDSTREAM:
      DebugOutput( 1 ) << "Reading transformation from typedstream file " << real << "\n";
      return AsSequence( ReadTypedStream( real ) );

    case FORMAT_HDF5:
      StdErr << "ERROR: " << real
             << " is an HDF5 file (such as ITK's .h5 transform files), which is not read (yet); ITK can convert it to a "
                ".tfm text file\n";
      return SequenceType();

    case FORMAT_ITK_TFM:
      return ITKTransformFileIO::Read( real );

    case FORMAT_ITK_MAT:
      return AsSequence( ITKMatlabTransformIO::Read( real ) );

    case FORMAT_ELASTIX_PARAMETERS:
      DebugOutput( 1 ) << "Reading transformation from elastix parameter file " << real << "\n";
      return ElastixXformIO::Read( real );

    case FORMAT_ELASTIX_TOML:
      StdErr << "ERROR: " << real << " is an elastix parameter file in TOML form, which is not read (yet)\n";
      throw ExitException( 1 );

    default:
      StdErr << "The file/directory " << real << " does not seem to be in a supported transformation format\n";
      throw ExitException( 1 );
  }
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
    if ( const AffineXform* affine = dynamic_cast<const AffineXform*>( xform ) )
      AffineXformITKIO::Write( path, *affine );
    return;
  }

  ClassStreamOutput stream( FileUtils::GetAbsolutePath( path ), ClassStreamOutput::WRITE_PLAIN );
  if ( const AffineXform* affine = dynamic_cast<const AffineXform*>( xform ) )
    stream << *affine;
  else if ( const PolynomialXform* polynomial = dynamic_cast<const PolynomialXform*>( xform ) )
    stream << *polynomial;
  else if ( const SplineWarpXform* spline = dynamic_cast<const SplineWarpXform*>( xform ) )
    stream.PutWarp( spline );
}

} // namespace vexa
