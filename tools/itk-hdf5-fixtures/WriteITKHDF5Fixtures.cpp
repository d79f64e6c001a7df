// Writes ITK HDF5 transform files (.h5) and the images of a fixed set of
// points under ITK's own TransformPoint of each file as ITK reads it back:
// the ground truth of vexar's HDF5 tests.
//
//   write-itk-hdf5-fixtures ITK_TEXT_FIXTURES OUTPUT_DIRECTORY
//
// Every kind: each text transform file of ITK_TEXT_FIXTURES (the fixtures of
// tools/make-itk-fixtures, which ITK wrote) that holds one transform or a
// composite is read by ITK in its own precision and written again by ITK's
// HDF5 writer in that precision (parameters stored as float or double).
// Displacement fields: an affine + displacement field composite as ANTs
// writes it (Composite.h5: the affine added first, the field last, so the
// field applies first), its inverse composite as ANTs writes it
// (InverseComposite.h5: the inverse field, then the inverse affine), and the
// field alone, in double and float.
//
// The table, expected.csv, has one row per file and point: file, the point
// (x, y, z), its image (NA where a grid on the way does not cover the
// point: ITK passes such a point through unchanged, vexar gives NA), and the
// precision of ITK's computation (double, or float where only ITK's float
// reader reads the file). Numbers are printed with 17 significant digits.

#include "itkAffineTransform.h"
#include "itkCompositeTransform.h"
#include "itkDisplacementFieldTransform.h"
#include "itkImageRegionIteratorWithIndex.h"
#include "itkInvertDisplacementFieldImageFilter.h"
#include "itkMatrixOffsetTransformBase.h"
#include "itkTransformFactory.h"
#include "itkTransformFileReader.h"
#include "itkTransformFileWriter.h"
#include "itkVersor.h"

#include "ITKFixtureTable.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using itk_fixtures::PointType;

std::string g_Directory;
std::ofstream g_Table;

// The displacement field's grid: 9 x 8 x 10 voxels, rotated about an oblique
// axis, origin off any round coordinate.
const unsigned int FieldSize[3] = { 9, 8, 10 };
const double FieldOrigin[3] = { -21.3, -17.9, -24.35 };
const double FieldSpacing[3] = { 5.5, 6.0, 4.75 };

itk::Matrix<double, 3, 3>
FieldDirection()
{
  itk::Versor<double> versor;
  itk::Vector<double, 3> axis;
  axis[0] = -0.4;
  axis[1] = 0.7;
  axis[2] = 0.2;
  versor.Set( axis, 0.3 );
  return versor.GetMatrix();
}

// Continuous voxel index to physical point.
PointType
FieldPoint( const double i, const double j, const double k )
{
  const itk::Matrix<double, 3, 3> direction = FieldDirection();
  const double index[3] = { i, j, k };
  PointType p;
  for ( int r = 0; r < 3; ++r )
  {
    p[r] = FieldOrigin[r];
    for ( int c = 0; c < 3; ++c )
      p[r] += direction[r][c] * FieldSpacing[c] * index[c];
  }
  return p;
}

// The points the field files map: inside the grid, one on a voxel centre,
// and two far outside it.
std::vector<PointType>
FieldTestPoints()
{
  return { FieldPoint( 1.5, 1.5, 1.5 ), FieldPoint( 3.2, 2.7, 4.1 ), FieldPoint( 6.9, 5.8, 7.6 ),
           FieldPoint( 2.25, 1.1, 3.3 ), FieldPoint( 4.4, 5.05, 2.6 ), FieldPoint( 4.0, 3.0, 5.0 ),
           FieldPoint( -6.0, 3.0, 4.0 ), FieldPoint( 4.0, 3.0, 25.0 ) };
}

// Whether ITK's linear interpolation of a displacement field covers the
// point (its continuous index within half a voxel beyond the outer voxel
// centres, ITK's buffer test; elsewhere ITK passes the point through
// unchanged); true for other kinds.
template<typename R>
bool
CoveredByField( const itk::Transform<R, 3, 3>* transform, const itk::Point<R, 3>& p )
{
  const auto* kind = dynamic_cast<const itk::DisplacementFieldTransform<R, 3>*>( transform );
  if ( !kind )
    return true;
  const auto* field = kind->GetDisplacementField();
  itk::ContinuousIndex<double, 3> index;
  field->TransformPhysicalPointToContinuousIndex( p, index );
  const auto size = field->GetLargestPossibleRegion().GetSize();
  for ( int a = 0; a < 3; ++a )
    if ( index[a] < -0.5 || index[a] >= size[a] - 0.5 )
      return false;
  return true;
}

// Reads `name` back with ITK's reader of precision R and adds the images of
// the points through what was read to the table.
template<typename R>
void
AddRows( const std::string& name, const std::vector<PointType>& points )
{
  const auto read = itk_fixtures::ReadBack<R>( g_Directory + "/" + name, name );
  itk_fixtures::WriteRows<R>( g_Table, name, read.GetPointer(), points, CoveredByField<R> );
}

// The rows of `name`: as ITK's double reader reads it (what most pipelines
// use), or, where that reader refuses the file (a rigid matrix orthogonal
// only to float precision), as its float reader does.
void
AddRowsAnyPrecision( const std::string& name, const std::vector<PointType>& points )
{
  try
  {
    AddRows<double>( name, points );
  }
  catch ( const itk::ExceptionObject& )
  {
    AddRows<float>( name, points );
  }
}

template<typename T>
void
WriteTransform( const std::string& name, const itk::TransformBaseTemplate<T>* transform )
{
  auto writer = itk::TransformFileWriterTemplate<T>::New();
  writer->SetInput( transform );
  writer->SetFileName( g_Directory + "/" + name );
  writer->Update();
}

// A text fixture read by ITK in precision T and written as HDF5 in the same
// precision.
template<typename T>
void
Convert( const std::string& from, const std::string& to, const std::vector<PointType>& points )
{
  auto reader = itk::TransformFileReaderTemplate<T>::New();
  reader->SetFileName( from );
  reader->Update();
  const auto& list = *reader->GetTransformList();
  if ( list.size() != 1 )
    throw std::runtime_error( from + ": " + std::to_string( list.size() ) + " transforms" );
  WriteTransform<T>( to, list.begin()->GetPointer() );
  AddRowsAnyPrecision( to, points );
}

// The points of each file of the text fixtures' table, in order.
std::map<std::string, std::vector<PointType>>
TextFixturePoints( const std::string& table )
{
  std::ifstream in( table );
  std::string line;
  std::getline( in, line );
  std::map<std::string, std::vector<PointType>> points;
  while ( std::getline( in, line ) )
  {
    std::istringstream fields( line );
    std::string file, value;
    std::getline( fields, file, ',' );
    PointType p;
    for ( int i = 0; i < 3; ++i )
    {
      std::getline( fields, value, ',' );
      p[i] = std::stod( value );
    }
    points[file].push_back( p );
  }
  return points;
}

// A smooth field of displacements of a few millimetres.
template<typename T>
typename itk::DisplacementFieldTransform<T, 3>::DisplacementFieldType::Pointer
MakeField( const double amplitude )
{
  using FieldType = typename itk::DisplacementFieldTransform<T, 3>::DisplacementFieldType;
  auto field = FieldType::New();
  typename FieldType::RegionType region;
  typename FieldType::SpacingType spacing;
  typename FieldType::PointType origin;
  typename FieldType::DirectionType direction;
  const itk::Matrix<double, 3, 3> rotation = FieldDirection();
  for ( int a = 0; a < 3; ++a )
  {
    region.SetSize( a, FieldSize[a] );
    spacing[a] = FieldSpacing[a];
    origin[a] = FieldOrigin[a];
    for ( int c = 0; c < 3; ++c )
      direction[a][c] = rotation[a][c];
  }
  field->SetRegions( region );
  field->SetSpacing( spacing );
  field->SetOrigin( origin );
  field->SetDirection( direction );
  field->Allocate();
  itk::ImageRegionIteratorWithIndex<FieldType> it( field, region );
  for ( ; !it.IsAtEnd(); ++it )
  {
    const auto index = it.GetIndex();
    typename FieldType::PixelType v;
    for ( int a = 0; a < 3; ++a )
      v[a] = amplitude * ( std::sin( 0.45 * index[0] + 0.9 * a ) * std::cos( 0.35 * index[1] - 0.4 * a ) +
                           0.5 * std::sin( 0.3 * index[2] + 0.2 * index[0] * a ) );
    it.Set( v );
  }
  return field;
}

template<typename T>
typename itk::AffineTransform<T, 3>::Pointer
MakeAffine()
{
  const double values[3][3] = { { 1.05, 0.08, -0.04 }, { -0.03, 0.96, 0.06 }, { 0.05, -0.02, 1.02 } };
  auto affine = itk::AffineTransform<T, 3>::New();
  typename itk::AffineTransform<T, 3>::MatrixType matrix;
  typename itk::AffineTransform<T, 3>::OutputVectorType translation;
  typename itk::AffineTransform<T, 3>::InputPointType center;
  for ( int r = 0; r < 3; ++r )
  {
    for ( int c = 0; c < 3; ++c )
      matrix[r][c] = values[r][c];
    translation[r] = 1.5 - r;
    center[r] = 2.0 * r - 3.0;
  }
  affine->SetCenter( center );
  affine->SetMatrix( matrix );
  affine->SetTranslation( translation );
  return affine;
}

// The field alone, and the affine + field composite and its inverse as
// ANTs writes them, in precision T.
template<typename T>
void
WriteFieldFiles( const std::string& precision )
{
  using FieldTransform = itk::DisplacementFieldTransform<T, 3>;
  const std::vector<PointType> points = FieldTestPoints();

  auto field = FieldTransform::New();
  field->SetDisplacementField( MakeField<T>( 2.5 ) );
  WriteTransform<T>( "field_" + precision + ".h5", field.GetPointer() );
  AddRows<T>( "field_" + precision + ".h5", points );

  // The inverse field as ANTs computes one (iteratively, to a tolerance).
  auto invert = itk::InvertDisplacementFieldImageFilter<typename FieldTransform::DisplacementFieldType>::New();
  invert->SetInput( field->GetDisplacementField() );
  invert->SetMaximumNumberOfIterations( 50 );
  invert->SetMeanErrorToleranceThreshold( 1e-4 );
  invert->SetMaxErrorToleranceThreshold( 1e-3 );
  invert->Update();
  field->SetInverseDisplacementField( invert->GetOutput() );

  auto composite = itk::CompositeTransform<T, 3>::New();
  composite->AddTransform( MakeAffine<T>() );
  composite->AddTransform( field );
  WriteTransform<T>( "composite_field_" + precision + ".h5", composite.GetPointer() );
  AddRows<T>( "composite_field_" + precision + ".h5", points );

  // The inverse composite: the inverse field applied last, the affine's
  // inverse first; its points are the images of the forward composite's
  // points inside the field.
  auto inverse = itk::CompositeTransform<T, 3>::New();
  composite->GetInverse( inverse );
  WriteTransform<T>( "inversecomposite_field_" + precision + ".h5", inverse.GetPointer() );
  std::vector<PointType> images;
  for ( const PointType& point : points )
  {
    itk::Point<T, 3> mapped;
    for ( int i = 0; i < 3; ++i )
      mapped[i] = static_cast<T>( point[i] );
    if ( itk_fixtures::MapPoint<T>( composite.GetPointer(), mapped, CoveredByField<T> ) )
    {
      PointType image;
      for ( int i = 0; i < 3; ++i )
        image[i] = mapped[i];
      images.push_back( image );
    }
  }
  AddRows<T>( "inversecomposite_field_" + precision + ".h5", images );
}

} // namespace

int
main( int argc, char** argv )
{
  if ( argc != 3 )
  {
    std::cerr << "usage: write-itk-hdf5-fixtures ITK_TEXT_FIXTURES OUTPUT_DIRECTORY\n";
    return 2;
  }
  const std::string text = argv[1];
  g_Directory = argv[2];
  g_Table.open( g_Directory + "/expected.csv" );
  g_Table << "file,x,y,z,expected_x,expected_y,expected_z,precision\n";

  itk::TransformFactoryBase::RegisterDefaultTransforms();
  itk::TransformFactory<itk::MatrixOffsetTransformBase<double, 3, 3>>::RegisterTransform();
  itk::TransformFactory<itk::MatrixOffsetTransformBase<float, 3, 3>>::RegisterTransform();
  itk::TransformFactory<itk::DisplacementFieldTransform<double, 3>>::RegisterTransform();
  itk::TransformFactory<itk::DisplacementFieldTransform<float, 3>>::RegisterTransform();

  try
  {
    for ( const auto& [file, points] : TextFixturePoints( text + "/expected.csv" ) )
    {
      // One file per kind and precision: the text files, not their copies
      // with other line ends, nor the lists picked from.
      if ( file.size() < 4 || file.compare( file.size() - 4, 4, ".tfm" ) || file.find( "_crlf" ) != std::string::npos ||
           file.find( "_cr." ) != std::string::npos )
        continue;
      const std::string to = file.substr( 0, file.size() - 4 ) + ".h5";
      if ( file.find( "_float" ) != std::string::npos )
        Convert<float>( text + "/" + file, to, points );
      else
        Convert<double>( text + "/" + file, to, points );
    }
    WriteFieldFiles<double>( "double" );
    WriteFieldFiles<float>( "float" );
  }
  catch ( const std::exception& ex )
  {
    std::cerr << "write-itk-hdf5-fixtures: " << ex.what() << "\n";
    return 1;
  }
  return 0;
}
