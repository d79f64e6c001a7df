// Writes displacement fields as ITK writes them (NIfTI, NRRD, MetaImage;
// float and double; plain and compressed), an ANTs-style registration (an
// affine .mat, a Warp field and its InverseWarp), and a table of points
// mapped by ITK's own DisplacementFieldTransform::TransformPoint of each
// file as ITK's reader reads it back: the ground truth of vexar's field
// tests.
//
//   write-itk-field-fixtures OUTPUT_DIRECTORY
//
// The table, expected.csv, has one row per file and point: file, the point
// (x, y, z), its image, whether the point lies in the field's buffer (ITK
// passes points outside through unchanged; vexar gives NA there), and the
// precision of the file's values (double or float). Numbers are printed with
// 17 significant digits. Two NIfTI files have their header changed after
// writing (sform and qform disagreeing; no sform), so that the table shows
// which of them ITK's reader takes. field_float_nifti2.nii is field_float.nii
// with its header rewritten as NIfTI-2, which ITK 5.2 does not read.

#include "itkAffineTransform.h"
#include "itkCompositeTransform.h"
#include "itkDisplacementFieldTransform.h"
#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionIteratorWithIndex.h"
#include "itkInvertDisplacementFieldImageFilter.h"
#include "itkTransformFileWriter.h"
#include "itkVector.h"
#include "itkVectorLinearInterpolateImageFunction.h"
#include "itkVersor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using PointType = itk::Point<double, 3>;
using DoubleField = itk::Image<itk::Vector<double, 3>, 3>;
using FloatField = itk::Image<itk::Vector<float, 3>, 3>;
using FieldTransform = itk::DisplacementFieldTransform<double, 3>;

std::string g_Directory;
std::ofstream g_Table;

// A field of 12 x 10 x 8 voxels rotated about an oblique axis, origin off
// any round coordinate, anisotropic spacing.
template<class TField>
typename TField::Pointer
MakeField( const double amplitude )
{
  typename TField::Pointer field = TField::New();
  typename TField::RegionType region;
  typename TField::SizeType size;
  size[0] = 12;
  size[1] = 10;
  size[2] = 8;
  region.SetSize( size );
  field->SetRegions( region );
  const double origin[3] = { -20.3, 15.7, -8.9 };
  const double spacing[3] = { 3.1, 2.7, 3.4 };
  field->SetOrigin( origin );
  field->SetSpacing( spacing );
  itk::Versor<double> versor;
  itk::Vector<double, 3> axis;
  axis[0] = 0.2;
  axis[1] = -0.4;
  axis[2] = 0.9;
  versor.Set( axis, 0.4 );
  field->SetDirection( versor.GetMatrix() );
  field->Allocate();
  itk::ImageRegionIteratorWithIndex<TField> it( field, region );
  for ( ; !it.IsAtEnd(); ++it )
  {
    const typename TField::IndexType index = it.GetIndex();
    typename TField::PixelType value;
    for ( int r = 0; r < 3; ++r )
      value[r] = amplitude * std::sin( 0.5 * index[0] - 0.3 * index[1] + 0.7 * index[2] + 1.1 * r ) +
                 0.1 * amplitude * std::cos( 0.9 * index[( r + 1 ) % 3] );
    it.Set( value );
  }
  return field;
}

template<class TField>
void
Write( const typename TField::Pointer& field, const std::string& name, const bool compress )
{
  using Writer = itk::ImageFileWriter<TField>;
  typename Writer::Pointer writer = Writer::New();
  writer->SetInput( field );
  writer->SetFileName( g_Directory + "/" + name );
  writer->SetUseCompression( compress );
  writer->Update();
}

// The file as ITK reads it, as the transform ANTs makes of it.
FieldTransform::Pointer
ReadTransform( const std::string& name )
{
  using Reader = itk::ImageFileReader<DoubleField>;
  Reader::Pointer reader = Reader::New();
  reader->SetFileName( g_Directory + "/" + name );
  reader->Update();
  FieldTransform::Pointer transform = FieldTransform::New();
  transform->SetDisplacementField( reader->GetOutput() );
  return transform;
}

// Points of the field's own grid: inside, near every border (within half a
// voxel beyond the outer centres, where ITK repeats the border voxel), just
// outside and far away.
std::vector<PointType>
SamplePoints( const DoubleField* field )
{
  const double n[3] = { 12, 10, 8 };
  std::vector<std::vector<double>> indices = {
    { 5.3, 4.1, 3.7 },    { 0.25, 0.75, 0.5 },  { 10.9, 8.2, 6.6 },  { 2.5, 5.5, 3.5 },  { 7, 3, 2 },
    { -0.45, 4.2, 3.3 },  { 11.45, 4.2, 3.3 },  { 6.1, -0.49, 6.9 }, { 6.1, 9.49, 0.1 }, { 3.3, 2.2, -0.3 },
    { 3.3, 2.2, 7.4999 }, { -0.4, -0.4, -0.4 }, { 11.4, 9.4, 7.4 },  { 11, 9, 7 },       { -0.55, 4.2, 3.3 },
    { 11.55, 4.2, 3.3 },  { 4, 9.6, 3 },        { 4, 4, -0.6 },      { 40, -20, 90 },    { 1.7, 8.8, 0.9 },
  };
  for ( int k = 0; k < 12; ++k )
    indices.push_back( { std::fmod( 0.37 + 3.731 * k, n[0] - 0.2 ), std::fmod( 1.13 + 2.917 * k, n[1] - 0.2 ),
                         std::fmod( 0.71 + 1.593 * k, n[2] - 0.2 ) } );
  std::vector<PointType> points;
  for ( const auto& index : indices )
  {
    itk::ContinuousIndex<double, 3> c;
    for ( int a = 0; a < 3; ++a )
      c[a] = index[a];
    PointType p;
    field->TransformContinuousIndexToPhysicalPoint( c, p );
    points.push_back( p );
  }
  return points;
}

void
Row( const std::string& name, const PointType& p, const PointType& q, const bool inside, const char* precision )
{
  char line[512];
  std::snprintf( line, sizeof( line ), "%s,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%s,%s\n", name.c_str(), p[0], p[1], p[2], q[0],
                 q[1], q[2], inside ? "TRUE" : "FALSE", precision );
  g_Table << line;
}

// Rows for every sample point of the field file, as ITK maps it.
void
Table( const std::string& name, const char* precision, const std::vector<PointType>& points )
{
  FieldTransform::Pointer transform = ReadTransform( name );
  using Interpolator = itk::VectorLinearInterpolateImageFunction<DoubleField, double>;
  Interpolator::Pointer interpolator = Interpolator::New();
  interpolator->SetInputImage( transform->GetDisplacementField() );
  for ( const PointType& p : points )
    Row( name, p, transform->TransformPoint( p ), interpolator->IsInsideBuffer( p ), precision );
}

std::vector<char>
Slurp( const std::string& name )
{
  std::ifstream in( g_Directory + "/" + name, std::ios::binary );
  return std::vector<char>( std::istreambuf_iterator<char>( in ), std::istreambuf_iterator<char>() );
}

void
Spit( const std::string& name, const std::vector<char>& bytes )
{
  std::ofstream out( g_Directory + "/" + name, std::ios::binary );
  out.write( bytes.data(), static_cast<std::streamsize>( bytes.size() ) );
}

template<class T>
T
Get( const std::vector<char>& bytes, const size_t offset )
{
  T value;
  std::memcpy( &value, bytes.data() + offset, sizeof( T ) );
  return value;
}

template<class T>
void
Put( std::vector<char>& bytes, const size_t offset, const T value )
{
  std::memcpy( bytes.data() + offset, &value, sizeof( T ) );
}

// The same image with a NIfTI-2 header (540 bytes, 64-bit sizes, double
// geometry), its data after the 4 extension bytes.
std::vector<char>
NiftiTwo( const std::vector<char>& one )
{
  std::vector<char> two( 544, 0 );
  Put<int32_t>( two, 0, 540 );
  std::memcpy( two.data() + 4, "n+2\0\r\n\032\n", 8 );
  Put<int16_t>( two, 12, Get<int16_t>( one, 70 ) );
  Put<int16_t>( two, 14, Get<int16_t>( one, 72 ) );
  for ( int i = 0; i < 8; ++i )
  {
    Put<int64_t>( two, 16 + 8 * i, Get<int16_t>( one, 40 + 2 * i ) );
    Put<double>( two, 104 + 8 * i, Get<float>( one, 76 + 4 * i ) );
  }
  Put<int64_t>( two, 168, 544 );
  Put<double>( two, 176, Get<float>( one, 112 ) );
  Put<double>( two, 184, Get<float>( one, 116 ) );
  Put<int32_t>( two, 344, Get<int16_t>( one, 252 ) );
  Put<int32_t>( two, 348, Get<int16_t>( one, 254 ) );
  for ( int i = 0; i < 6; ++i )
    Put<double>( two, 352 + 8 * i, Get<float>( one, 256 + 4 * i ) );
  for ( int i = 0; i < 12; ++i )
    Put<double>( two, 400 + 8 * i, Get<float>( one, 280 + 4 * i ) );
  Put<int32_t>( two, 500, one[123] );
  Put<int32_t>( two, 504, Get<int16_t>( one, 68 ) );
  two.insert( two.end(), one.begin() + static_cast<long>( Get<float>( one, 108 ) ), one.end() );
  return two;
}

} // namespace

int
main( int argc, char* argv[] )
{
  if ( argc != 2 )
  {
    std::cerr << "usage: write-itk-field-fixtures OUTPUT_DIRECTORY\n";
    return 1;
  }
  g_Directory = argv[1];
  g_Table.open( g_Directory + "/expected.csv" );
  g_Table << "file,x,y,z,expected_x,expected_y,expected_z,inside,precision\n";

  const FloatField::Pointer single = MakeField<FloatField>( 2.0 );
  const DoubleField::Pointer dbl = MakeField<DoubleField>( 2.0 );
  const std::vector<PointType> points = SamplePoints( dbl );

  struct File
  {
    const char* name;
    bool isFloat;
    bool compress;
  } files[] = {
    { "field_float.nii", true, false },   { "field_double.nii", false, false }, { "field_float.nii.gz", true, true },
    { "field_float.nrrd", true, false },  { "field_double.nrrd", false, true }, { "field_float.nhdr", true, false },
    { "field_float.mha", true, false },   { "field_double.mha", false, false }, { "field_float_zlib.mha", true, true },
    { "field_double.mhd", false, false }, { "field_float.hdr", true, false },
  };
  for ( const File& file : files )
  {
    if ( file.isFloat )
      Write<FloatField>( single, file.name, file.compress );
    else
      Write<DoubleField>( dbl, file.name, file.compress );
    Table( file.name, file.isFloat ? "float" : "double", points );
  }

  // ITK 5.2 reads no NIfTI-2: the same field with a NIfTI-2 header has
  // field_float.nii's rows as its truth.
  Spit( "field_float_nifti2.nii", NiftiTwo( Slurp( "field_float.nii" ) ) );

  // The sform moved by 5 mm along x, the qform kept: ITK's reader takes one
  // of them.
  std::vector<char> nifti = Slurp( "field_float.nii" );
  Put<float>( nifti, 280 + 12, Get<float>( nifti, 280 + 12 ) + 5.0f );
  Spit( "field_sform_moved.nii", nifti );
  Table( "field_sform_moved.nii", "float", points );
  // No sform: the qform alone.
  nifti = Slurp( "field_float.nii" );
  Put<int16_t>( nifti, 254, 0 );
  Put<float>( nifti, 280 + 12, 99.0f );
  Spit( "field_qform_only.nii", nifti );
  Table( "field_qform_only.nii", "float", points );

  // An ANTs-style registration: 0GenericAffine.mat, 1Warp.nii.gz and the
  // Warp's inverse field, 1InverseWarp.nii.gz, as ANTs computes it.
  const DoubleField::Pointer warp = MakeField<DoubleField>( 0.8 );
  Write<DoubleField>( warp, "ants_1Warp.nii.gz", true );
  using Inverter = itk::InvertDisplacementFieldImageFilter<DoubleField>;
  Inverter::Pointer inverter = Inverter::New();
  inverter->SetInput( warp );
  inverter->SetMaximumNumberOfIterations( 50 );
  inverter->SetMeanErrorToleranceThreshold( 1e-6 );
  inverter->SetMaxErrorToleranceThreshold( 1e-5 );
  inverter->Update();
  Write<DoubleField>( inverter->GetOutput(), "ants_1InverseWarp.nii.gz", true );
  Table( "ants_1Warp.nii.gz", "double", points );
  Table( "ants_1InverseWarp.nii.gz", "double", points );

  using Affine = itk::AffineTransform<double, 3>;
  Affine::Pointer affine = Affine::New();
  Affine::ParametersType parameters( 12 );
  const double values[12] = { 1.02, 0.05, -0.03, -0.04, 0.97, 0.06, 0.02, -0.05, 1.01, 2.5, -1.75, 3.25 };
  for ( int i = 0; i < 12; ++i )
    parameters[i] = values[i];
  affine->SetParameters( parameters );
  Affine::FixedParametersType center( 3 );
  center[0] = -5;
  center[1] = 20;
  center[2] = 2;
  affine->SetFixedParameters( center );
  using TransformWriter = itk::TransformFileWriterTemplate<double>;
  TransformWriter::Pointer writer = TransformWriter::New();
  writer->SetInput( affine );
  writer->SetFileName( g_Directory + "/ants_0GenericAffine.mat" );
  writer->Update();

  // ANTs's composite of the registration: the affine added first, the warp
  // last, so that a point goes through the warp first (ITK applies the last
  // added transform first).
  using Composite = itk::CompositeTransform<double, 3>;
  Composite::Pointer composite = Composite::New();
  composite->AddTransform( affine );
  FieldTransform::Pointer warpTransform = ReadTransform( "ants_1Warp.nii.gz" );
  composite->AddTransform( warpTransform );
  // The same composite as ANTs writes it in one file (Composite.h5); a new
  // writer, since one keeps the file format it first chose.
  TransformWriter::Pointer compositeWriter = TransformWriter::New();
  compositeWriter->SetInput( composite );
  compositeWriter->SetFileName( g_Directory + "/ants_Composite.h5" );
  compositeWriter->Update();
  using Interpolator = itk::VectorLinearInterpolateImageFunction<DoubleField, double>;
  Interpolator::Pointer interpolator = Interpolator::New();
  interpolator->SetInputImage( warpTransform->GetDisplacementField() );
  for ( const PointType& p : points )
    Row( "ants_chain", p, composite->TransformPoint( p ), interpolator->IsInsideBuffer( p ), "double" );
  return 0;
}
