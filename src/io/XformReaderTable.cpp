#include "io/XformReaderTable.h"

#include "base/AffineXform.h"
#include "base/PolynomialHelper.h"
#include "base/PolynomialXform.h"
#include "base/WarpXform.h"
#include "io/ClassStreamInput.h"
#include "io/ElastixXformIO.h"
#include "io/ITKHDF5TransformIO.h"
#include "io/ITKMatlabTransformIO.h"
#include "io/ITKTransformFileIO.h"
#include "io/MetaImageFieldIO.h"
#include "io/NiftiFieldIO.h"
#include "io/NrrdFieldIO.h"
#include "io/TypedStreamStudylist.h"
#include "io/files/ReadError.h"
#include "system/DebugOutput.h"
#include "system/Exception.h"

#include <sys/stat.h>

namespace vexa
{

namespace
{

using SequenceType = XformReaderTable::SequenceType;

SequenceType
One( const Xform::SmartConstPtr& xform )
{
  return SequenceType( 1, xform );
}

// A studylist directory gives its deformation, else its affine transformation.
SequenceType
ReadStudylist( XformReaderTable::Source& source )
{
  DebugOutput( 1 ) << "Reading transformation from studylist " << source.m_Path << "\n";
  TypedStreamStudylist studylist;
  if ( !studylist.Read( source.m_Path ) )
  {
    // The study names are read from the first archive, so they tell which one failed.
    const char* archive = studylist.GetStudyPath( 0 ) ? "registration" : "studylist";
    throw ReadError( source.m_Path, std::string( "could not open studylist archive " ) + source.m_Path + "/" + archive );
  }
  if ( studylist.GetWarpXform() )
    return One( studylist.GetWarpXform() );
  if ( studylist.GetAffineXform() )
    return One( studylist.GetAffineXform() );
  throw ReadError( source.m_Path, "its registration archive holds no transformation that can be read" );
}

// A typedstream archive holds a deformation, a polynomial or an affine
// transformation, tried in that order on the one open archive (going back
// to its start rewinds the stream).
SequenceType
ReadTypedStream( XformReaderTable::Source& source )
{
  DebugOutput( 1 ) << "Reading transformation from typedstream file " << source.m_Path << "\n";
  ClassStreamInput stream;
  stream.Open( source.m_Path, source.m_Content );
  SmartPointer<WarpXform> warp;
  stream >> warp;
  if ( warp )
    return One( warp );

  try
  {
    stream.Rewind();
    SmartPointer<PolynomialXform> polynomial( new PolynomialXform );
    stream >> *polynomial;
    return One( polynomial );
  }
  catch ( const PolynomialHelper::DegreeUnsupported& ex )
  {
    throw ReadError( source.m_Path, std::string( "polynomial degree unsupported (" ) + ex.what() + ")" );
  }
  catch ( const Exception& )
  {
  }

  try
  {
    stream.Rewind();
    SmartPointer<AffineXform> affine( new AffineXform );
    stream >> *affine;
    return One( affine );
  }
  catch ( const Exception& ex )
  {
    throw ReadError( source.m_Path, std::string( "could not read target-to-reference transformation (" ) + ex.what() + ")" );
  }
}

SequenceType
ReadITKText( XformReaderTable::Source& source )
{
  return ITKTransformFileIO::Read( source.m_Content, source.m_Path );
}

SequenceType
ReadITKMatlab( XformReaderTable::Source& source )
{
  return One( ITKMatlabTransformIO::Read( source.m_Content, source.m_Path ) );
}

SequenceType
ReadITKHDF5( XformReaderTable::Source& source )
{
  return ITKHDF5TransformIO::Read( source.m_Content, source.m_Path );
}

SequenceType
ReadElastix( XformReaderTable::Source& source )
{
  DebugOutput( 1 ) << "Reading transformation from elastix parameter file " << source.m_Path << "\n";
  return ElastixXformIO::Read( source.m_Content, source.m_Path );
}

// Formats that are recognised, so that they are named, and not read.
template<const char* Why>
SequenceType
Refuse( XformReaderTable::Source& source )
{
  throw ReadError( source.m_Path, Why );
}

const char NotNifti[] = "is a NIfTI image, not a transformation file; of images only fields of 3-component displacement "
                        "vectors are read";
const char NotNrrd[] = "is a NRRD image, not a transformation file; of images only fields of 3-component displacement "
                       "vectors are read";
const char NotMetaImage[] = "is a MetaImage image, not a transformation file; of images only fields of 3-component "
                            "displacement vectors are read";
const char NotAnalyze[] = "is a Analyze image, not a transformation file; images (such as deformation fields) are not "
                          "read as transformations (yet)";
const char NotDicom[] = "is a DICOM image, not a transformation file; images (such as deformation fields) are not read "
                        "as transformations (yet)";
const char NotToml[] = "is an elastix parameter file in TOML form, which is not read (yet)";

// An image of a format that may hold a displacement field: the field, or the
// refusal that names the image format. A separate data file that a header
// names is opened by the field reader.
template<Xform::SmartConstPtr ( *ReadField )( CompressedStream&, const std::string& ), const char* Why>
SequenceType
ReadFieldImage( XformReaderTable::Source& source )
{
  if ( const Xform::SmartConstPtr field = ReadField( source.m_Content, source.m_Path ) )
    return One( field );
  throw ReadError( source.m_Path, Why );
}

// "<file>#<k>" picks the k-th (from 1) of a list of independent
// transforms in an ITK text or HDF5 file. Only a path that names nothing as a whole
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

// The bytes of a file's content kept in memory from its opening, so that
// going back to the start after identification, or within the first part of
// the file, decodes nothing again.
const size_t KeptBytes = size_t( 1 ) << 18;

// The file at path opened once, its head read and identified, and the
// stream back at the start of its content; false when it cannot be opened.
bool
OpenFile( const std::string& path, XformReaderTable::Source& source )
{
  source.m_Path = path;
  if ( !source.m_Content.OpenContent( path ) )
    return false;
  source.m_Content.Keep( KeptBytes );
  source.m_Head = FileFormat::ReadHead( source.m_Content );
  source.m_Format = FileFormat::IdentifyHead( source.m_Head, source.m_Content );
  return source.m_Content.Restart( path );
}

// The transformations read, each annotated with the name of the format of
// its file ("XFORM_FILE_FORMAT"), which summaries of a chain show. They were
// just made by the reader and are held nowhere else yet.
SequenceType
Annotated( SequenceType sequence, const FileFormatID format )
{
  const char* name = "unknown";
  switch ( format )
  {
    case FORMAT_STUDYLIST:
      name = "studylist";
      break;
    case FORMAT_TYPEDSTREAM:
      name = "typedstream archive";
      break;
    case FORMAT_ITK_TFM:
      name = "ITK transform (text)";
      break;
    case FORMAT_ITK_MAT:
      name = "ITK transform (MATLAB)";
      break;
    case FORMAT_HDF5:
      name = "ITK transform (HDF5)";
      break;
    case FORMAT_ELASTIX_PARAMETERS:
      name = "elastix parameters";
      break;
    case FORMAT_NIFTI_SINGLE_FILE:
    case FORMAT_NIFTI_DETACHED_HEADER:
      name = "NIfTI field";
      break;
    case FORMAT_NRRD:
      name = "NRRD field";
      break;
    case FORMAT_METAIMAGE:
      name = "MetaImage field";
      break;
    default:
      break;
  }
  for ( const Xform::SmartConstPtr& xform : sequence )
    const_cast<Xform&>( *xform ).SetMetaInfo( "XFORM_FILE_FORMAT", name );
  return sequence;
}

} // namespace

const std::vector<XformReaderTable::Row>&
XformReaderTable::Rows()
{
  static const std::vector<Row> rows = {
    { FORMAT_STUDYLIST, nullptr, ReadStudylist },
    { FORMAT_TYPEDSTREAM, nullptr, ReadTypedStream },
    { FORMAT_ITK_TFM, nullptr, ReadITKText },
    { FORMAT_ITK_MAT, nullptr, ReadITKMatlab },
    { FORMAT_ELASTIX_PARAMETERS, nullptr, ReadElastix },
    { FORMAT_ELASTIX_TOML, nullptr, Refuse<NotToml> },
    { FORMAT_HDF5, nullptr, ReadITKHDF5 },
    { FORMAT_NIFTI_SINGLE_FILE, nullptr, ReadFieldImage<NiftiFieldIO::Read, NotNifti> },
    { FORMAT_NIFTI_DETACHED_HEADER, nullptr, ReadFieldImage<NiftiFieldIO::Read, NotNifti> },
    { FORMAT_NRRD, nullptr, ReadFieldImage<NrrdFieldIO::Read, NotNrrd> },
    { FORMAT_METAIMAGE, nullptr, ReadFieldImage<MetaImageFieldIO::Read, NotMetaImage> },
    { FORMAT_ANALYZE_HDR_LITTLEENDIAN, nullptr, Refuse<NotAnalyze> },
    { FORMAT_ANALYZE_HDR_BIGENDIAN, nullptr, Refuse<NotAnalyze> },
    { FORMAT_ANALYZE_AVW, nullptr, Refuse<NotAnalyze> },
    { FORMAT_DICOM, nullptr, Refuse<NotDicom> },
  };
  return rows;
}

XformReaderTable::SequenceType
XformReaderTable::Read( const std::string& path )
{
  Source source;
  struct stat status;
  if ( CompressedStream::Stat( path, &status ) >= 0 )
  {
    if ( S_ISDIR( status.st_mode ) )
    {
      source.m_Path = path;
      source.m_Format = FileFormat::IdentifyDirectory( path );
    }
    else if ( S_ISREG( status.st_mode ) && !OpenFile( path, source ) )
      source.m_Format = FORMAT_MISSING;
  }

  if ( source.m_Format == FORMAT_MISSING )
  {
    std::string file;
    size_t pick = 0;
    if ( SplitPick( path, file, pick ) && ( CompressedStream::Stat( file ) >= 0 ) )
    {
      Source picked;
      if ( OpenFile( file, picked ) && ( picked.m_Format == FORMAT_ITK_TFM ) )
        return Annotated( ITKTransformFileIO::Read( picked.m_Content, file, pick ), FORMAT_ITK_TFM );
      if ( picked.m_Format == FORMAT_HDF5 )
        return Annotated( ITKHDF5TransformIO::Read( picked.m_Content, file, pick ), FORMAT_HDF5 );
      throw ReadError( file, "is not an ITK transform file, of which '#" + std::to_string( pick ) + "' would pick a transform" );
    }
    throw ReadError( path, "the file or directory does not exist or cannot be read" );
  }

  for ( const Row& row : Rows() )
  {
    const bool claims =
      row.m_Sniff ? ( ( source.m_Format == FORMAT_UNKNOWN ) && source.m_Content.IsValid() && row.m_Sniff( source.m_Head ) )
                  : ( row.m_Format == source.m_Format );
    if ( claims )
      return Annotated( row.m_Read( source ), source.m_Format );
  }
  throw ReadError( path, "does not seem to be in a supported transformation format" );
}

} // namespace vexa
