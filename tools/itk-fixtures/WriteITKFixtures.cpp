// Writes ITK transform files of every 3D kind that vexar reads, in the text
// format (.tfm) and in the binary MATLAB format (.mat) as ANTs writes it, and
// a table of points mapped by ITK's own TransformPoint of each file as ITK
// reads it back: the ground truth of vexar's ITK tests.
//
//   write-itk-fixtures OUTPUT_DIRECTORY
//
// The table, expected.csv, has one row per file and point: file, the point
// (x, y, z), its image (NA where a B-spline's grid support does not cover the
// point on its way: ITK passes such a point through unchanged, vexar gives
// NA), and the precision of the file's numbers (double or float). Numbers are
// printed with 17 significant digits.

#include "itkAffineTransform.h"
#include "itkBSplineDeformableTransform.h"
#include "itkBSplineTransform.h"
#include "itkCenteredAffineTransform.h"
#include "itkCenteredEuler3DTransform.h"
#include "itkComposeScaleSkewVersor3DTransform.h"
#include "itkCompositeTransform.h"
#include "itkEuler3DTransform.h"
#include "itkFixedCenterOfRotationAffineTransform.h"
#include "itkIdentityTransform.h"
#include "itkMatrixOffsetTransformBase.h"
#include "itkQuaternionRigidTransform.h"
#include "itkRigid3DTransform.h"
#include "itkScalableAffineTransform.h"
#include "itkScaleLogarithmicTransform.h"
#include "itkScaleSkewVersor3DTransform.h"
#include "itkScaleTransform.h"
#include "itkScaleVersor3DTransform.h"
#include "itkSimilarity3DTransform.h"
#include "itkVersorTransform.h"
#include "itkTransformFactory.h"
#include "itkTransformFileReader.h"
#include "itkTransformFileWriter.h"
#include "itkTranslationTransform.h"
#include "itkVersorRigid3DTransform.h"

#include "ITKFixtureTable.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using itk_fixtures::PointType;

std::string g_Directory;
std::ofstream g_Table;

// The B-spline grid used on its own and in the composite: 7 x 6 x 8 control
// points, rotated about an oblique axis, origin off any round coordinate.
const unsigned int GridSize[3] = { 7, 6, 8 };
const double GridOrigin[3] = { -41.3, -35.7, -20.1 };
const double GridSpacing[3] = { 13.0, 15.5, 11.25 };

itk::Matrix<double, 3, 3>
GridDirection()
{
  itk::Versor<double> versor;
  itk::Vector<double, 3> axis;
  axis[0] = 0.3;
  axis[1] = -0.5;
  axis[2] = 0.8;
  versor.Set( axis, 0.35 );
  return versor.GetMatrix();
}

// Continuous grid index to physical point.
PointType
GridPoint( const double i, const double j, const double k )
{
  const itk::Matrix<double, 3, 3> direction = GridDirection();
  const double index[3] = { i, j, k };
  PointType p;
  for ( int r = 0; r < 3; ++r )
  {
    p[r] = GridOrigin[r];
    for ( int c = 0; c < 3; ++c )
      p[r] += direction[r][c] * GridSpacing[c] * index[c];
  }
  return p;
}

// The points every file maps: spread over the B-spline's support, and two
// outside it.
std::vector<PointType>
TestPoints()
{
  return { GridPoint( 1.5, 1.5, 1.5 ),  GridPoint( 3.2, 2.7, 4.1 ), GridPoint( 4.9, 3.8, 5.6 ), GridPoint( 2.25, 1.1, 3.3 ),
           GridPoint( 4.4, 2.05, 2.6 ), GridPoint( 3.0, 3.0, 3.0 ), GridPoint( 0.4, 2.0, 3.0 ), GridPoint( 3.0, 2.0, 6.6 ) };
}

// Reads the file `source` (by default the file itself) as ITK's
// double-precision reader reads it (what SimpleITK and most pipelines use: a
// float transform comes back as the double one with the numbers printed in
// the file) and adds the images of the test points through what was read to
// the table as the rows of `name`. The last column is the precision the file
// of ITK's computation: double, but float for a file that the double reader
// refuses (R float) and ITK's float reader reads.
// With `pick` (from 1), the file is a list of independent transforms and the
// rows are those of its pick-th.
template<typename R = double>
void
AddRows( const std::string& name, const std::string& source = std::string(), const size_t pick = 0 )
{
  const auto read = itk_fixtures::ReadBack<R>( g_Directory + "/" + ( source.empty() ? name : source ), name, pick );
  itk_fixtures::WriteRows<R>( g_Table, name, read.GetPointer(), TestPoints() );
}

template<typename T, typename R = double>
void
WriteFixture( const std::string& name, const typename itk::Transform<T, 3, 3>::Pointer& transform )
{
  auto writer = itk::TransformFileWriterTemplate<T>::New();
  writer->SetInput( transform );
  writer->SetFileName( g_Directory + "/" + name );
  writer->Update();
  AddRows<R>( name );
}

template<typename T>
void
SetCenter( itk::MatrixOffsetTransformBase<T, 3, 3>* transform )
{
  itk::Point<T, 3> center;
  center[0] = 10.5;
  center[1] = -20.25;
  center[2] = 15.0;
  transform->SetCenter( center );
}

template<typename T>
itk::Vector<T, 3>
MakeVector( const double x, const double y, const double z )
{
  itk::Vector<T, 3> v;
  v[0] = x;
  v[1] = y;
  v[2] = z;
  return v;
}

template<typename T>
itk::Versor<T>
MakeVersor( const double x, const double y, const double z, const double angle )
{
  itk::Versor<T> versor;
  versor.Set( MakeVector<T>( x, y, z ), angle );
  return versor;
}

template<typename T>
typename itk::MatrixOffsetTransformBase<T, 3, 3>::MatrixType
GeneralMatrix()
{
  const double values[3][3] = { { 1.1, 0.2, -0.1 }, { 0.05, 0.9, 0.3 }, { -0.2, 0.1, 1.2 } };
  typename itk::MatrixOffsetTransformBase<T, 3, 3>::MatrixType matrix;
  for ( int r = 0; r < 3; ++r )
    for ( int c = 0; c < 3; ++c )
      matrix[r][c] = values[r][c];
  return matrix;
}

// Each linear kind with a centre and parameters that tell its conventions
// apart; `suffix` is the file name ending (".tfm" or ".mat").
template<typename T>
void
WriteLinearKinds( const std::string& precision, const std::string& suffix )
{
  const std::string tail = "_" + precision + suffix;
  {
    auto t = itk::AffineTransform<T, 3>::New();
    SetCenter<T>( t );
    t->SetMatrix( GeneralMatrix<T>() );
    t->SetTranslation( MakeVector<T>( 3.5, -2.25, 7.0 ) );
    WriteFixture<T>( "affine" + tail, t.GetPointer() );
  }
  {
    auto t = itk::MatrixOffsetTransformBase<T, 3, 3>::New();
    SetCenter<T>( t );
    typename itk::MatrixOffsetTransformBase<T, 3, 3>::MatrixType matrix = GeneralMatrix<T>();
    matrix[0][1] = -0.35;
    t->SetMatrix( matrix );
    t->SetTranslation( MakeVector<T>( -1.5, 4.25, 0.5 ) );
    WriteFixture<T>( "matrixoffset" + tail, t.GetPointer() );
  }
  for ( const bool zyx : { false, true } )
  {
    auto t = itk::Euler3DTransform<T>::New();
    SetCenter<T>( t );
    t->SetComputeZYX( zyx );
    t->SetRotation( 0.1, -0.25, 0.4 );
    t->SetTranslation( MakeVector<T>( 1.0, 2.0, 3.0 ) );
    WriteFixture<T>( std::string( zyx ? "euler_zyx" : "euler" ) + tail, t.GetPointer() );
  }
  {
    auto t = itk::Similarity3DTransform<T>::New();
    SetCenter<T>( t );
    t->SetRotation( MakeVersor<T>( 1, 2, 3, 0.3 ) );
    t->SetScale( 1.15 );
    t->SetTranslation( MakeVector<T>( -4.0, 0.5, 2.75 ) );
    WriteFixture<T>( "similarity" + tail, t.GetPointer() );
  }
  {
    auto t = itk::VersorRigid3DTransform<T>::New();
    SetCenter<T>( t );
    t->SetRotation( MakeVersor<T>( -1, 0.5, 2, 0.6 ) );
    t->SetTranslation( MakeVector<T>( 2.5, -1.25, -3.0 ) );
    WriteFixture<T>( "versorrigid" + tail, t.GetPointer() );
  }
  {
    auto t = itk::ScaleVersor3DTransform<T>::New();
    SetCenter<T>( t );
    t->SetRotation( MakeVersor<T>( 0.2, -1, 0.4, 0.45 ) );
    t->SetScale( MakeVector<T>( 1.1, 0.95, 1.2 ) );
    t->SetTranslation( MakeVector<T>( 0.75, 1.5, -2.5 ) );
    WriteFixture<T>( "scaleversor" + tail, t.GetPointer() );
  }
  {
    auto t = itk::TranslationTransform<T, 3>::New();
    t->SetOffset( MakeVector<T>( 4.5, -3.25, 1.75 ) );
    WriteFixture<T>( "translation" + tail, t.GetPointer() );
  }
  {
    auto t = itk::ScaleTransform<T, 3>::New();
    itk::Point<T, 3> center;
    center[0] = 3;
    center[1] = 4;
    center[2] = -5;
    t->SetCenter( center );
    t->SetScale( MakeVector<T>( 1.2, 0.8, 1.05 ) );
    WriteFixture<T>( "scale" + tail, t.GetPointer() );
  }
}

// A transform of an older kind with the given parameters about the centre
// of SetCenter (when `centred`).
template<typename Kind>
typename Kind::Pointer
WithParameters( const std::vector<double>& values, const bool centred = true )
{
  auto t = Kind::New();
  if ( centred )
    SetCenter<typename Kind::ScalarType>( t );
  typename Kind::ParametersType parameters( t->GetNumberOfParameters() );
  if ( parameters.size() != values.size() )
    throw std::runtime_error( std::string( t->GetNameOfClass() ) + " has " + std::to_string( parameters.size() ) +
                              " parameters" );
  for ( unsigned int n = 0; n < parameters.size(); ++n )
    parameters[n] = values[n];
  t->SetParameters( parameters );
  return t;
}

// The kinds older pipelines (Slicer, ITK 3 programs) still write, with
// parameters that tell their conventions apart.
template<typename T>
void
WriteOlderKinds( const std::string& precision, const std::string& suffix )
{
  const std::string tail = "_" + precision + suffix;
  // Not a unit quaternion: ITK builds the matrix from it as it stands.
  WriteFixture<T>( "quaternionrigid" + tail,
                   WithParameters<itk::QuaternionRigidTransform<T>>( { 0.1, -0.2, 0.15, 0.95, 1.5, -2.0, 3.0 } ).GetPointer() );
  {
    auto t = itk::Rigid3DTransform<T>::New();
    SetCenter<T>( t );
    t->SetMatrix( MakeVersor<T>( 0.4, 1, -0.3, 0.5 ).GetMatrix() );
    t->SetTranslation( MakeVector<T>( -2.5, 1.0, 0.25 ) );
    // Printed as float, the matrix is orthogonal only to float precision:
    // ITK's double reader refuses the file, its float reader reads it.
    WriteFixture<T, T>( "rigid3d" + tail, t.GetPointer() );
  }
  WriteFixture<T>( "versor" + tail, WithParameters<itk::VersorTransform<T>>( { 0.1, 0.2, -0.3 } ).GetPointer() );
  // Matrix, centre, translation.
  WriteFixture<T>( "centeredaffine" + tail,
                   WithParameters<itk::CenteredAffineTransform<T, 3>>(
                     { 1.1, 0.2, -0.1, 0.05, 0.9, 0.3, -0.2, 0.1, 1.2, 12.5, -8.0, 4.25, 3.5, -2.25, 7.0 }, false )
                     .GetPointer() );
  // Angles, centre, translation.
  WriteFixture<T>( "centeredeuler" + tail,
                   WithParameters<itk::CenteredEuler3DTransform<T>>( { 0.1, -0.25, 0.4, 12.5, -8.0, 4.25, 1.0, 2.0, 3.0 }, false )
                     .GetPointer() );
  {
    auto t = itk::FixedCenterOfRotationAffineTransform<T, 3>::New();
    SetCenter<T>( t );
    t->SetMatrix( GeneralMatrix<T>() );
    t->SetTranslation( MakeVector<T>( -1.25, 0.5, 2.0 ) );
    WriteFixture<T>( "fixedcenteraffine" + tail, t.GetPointer() );
  }
  // Versor, translation, scales, skews.
  WriteFixture<T>( "scaleskewversor" + tail,
                   WithParameters<itk::ScaleSkewVersor3DTransform<T>>(
                     { 0.05, -0.1, 0.2, 1.5, -0.5, 2.0, 1.1, 0.9, 1.05, 0.02, -0.03, 0.04, 0.05, -0.06, 0.07 } )
                     .GetPointer() );
  WriteFixture<T>( "composescaleskewversor" + tail, WithParameters<itk::ComposeScaleSkewVersor3DTransform<T>>(
                                                      { 0.05, -0.1, 0.2, 1.5, -0.5, 2.0, 1.1, 0.9, 1.05, 0.02, -0.03, 0.04 } )
                                                      .GetPointer() );
  {
    auto t = itk::ScalableAffineTransform<T, 3>::New();
    SetCenter<T>( t );
    t->SetMatrix( GeneralMatrix<T>() );
    t->SetTranslation( MakeVector<T>( 0.5, 1.25, -2.0 ) );
    WriteFixture<T>( "scalableaffine" + tail, t.GetPointer() );
  }
  WriteFixture<T>( "identity" + tail, itk::IdentityTransform<T, 3>::New().GetPointer() );
  WriteFixture<T>( "scalelogarithmic" + tail,
                   WithParameters<itk::ScaleLogarithmicTransform<T, 3>>( { 0.1, -0.2, 0.05 } ).GetPointer() );
}

// The B-spline grid above with smooth displacements of a few millimetres.
template<typename T, typename Kind = itk::BSplineTransform<T, 3, 3>>
typename Kind::Pointer
MakeBSpline()
{
  auto t = Kind::New();
  typename Kind::FixedParametersType fixed( 18 );
  const itk::Matrix<double, 3, 3> direction = GridDirection();
  for ( int a = 0; a < 3; ++a )
  {
    fixed[a] = GridSize[a];
    fixed[3 + a] = GridOrigin[a];
    fixed[6 + a] = GridSpacing[a];
    for ( int c = 0; c < 3; ++c )
      fixed[9 + 3 * a + c] = direction[a][c];
  }
  t->SetFixedParameters( fixed );
  typename Kind::ParametersType parameters( t->GetNumberOfParameters() );
  for ( unsigned int n = 0; n < parameters.size(); ++n )
    parameters[n] = 3.0 * std::sin( 0.37 * n ) + 1.5 * std::cos( 0.11 * n * n );
  t->SetParametersByValue( parameters );
  return t;
}

// A big-endian copy of a little-endian MATLAB level-4 file: every header word
// and every number byte-swapped, the type word's byte-order digit set.
void
WriteBigEndianCopy( const std::string& from, const std::string& to )
{
  std::ifstream in( g_Directory + "/" + from, std::ios::binary );
  const std::vector<char> bytes( ( std::istreambuf_iterator<char>( in ) ), std::istreambuf_iterator<char>() );
  std::vector<char> out;
  size_t at = 0;
  auto word = [&bytes]( const size_t offset )
  {
    int32_t value;
    std::memcpy( &value, bytes.data() + offset, 4 );
    return value;
  };
  auto putSwapped = [&out]( const char* p, const size_t n )
  {
    for ( size_t i = 0; i < n; ++i )
      out.push_back( p[n - 1 - i] );
  };
  while ( at + 20 <= bytes.size() )
  {
    int32_t header[5];
    for ( int i = 0; i < 5; ++i )
      header[i] = word( at + 4 * i );
    const size_t element = ( header[0] % 100 ) / 10 == 1 ? 4 : 8;
    header[0] += 1000;
    for ( int32_t h : header )
      putSwapped( reinterpret_cast<const char*>( &h ), 4 );
    at += 20;
    out.insert( out.end(), bytes.begin() + at, bytes.begin() + at + header[4] );
    at += header[4];
    for ( int32_t n = 0; n < header[1] * header[2]; ++n, at += element )
      putSwapped( bytes.data() + at, element );
  }
  std::ofstream( g_Directory + "/" + to, std::ios::binary ).write( out.data(), out.size() );
}

// A text file with its line ends replaced.
void
WriteLineEndCopy( const std::string& from, const std::string& to, const std::string& lineEnd )
{
  std::ifstream in( g_Directory + "/" + from );
  std::ofstream out( g_Directory + "/" + to, std::ios::binary );
  std::string line;
  while ( std::getline( in, line ) )
    out << line << lineEnd;
}

} // namespace

int
main( int argc, char** argv )
{
  if ( argc != 2 )
  {
    std::cerr << "usage: write-itk-fixtures OUTPUT_DIRECTORY\n";
    return 2;
  }
  g_Directory = argv[1];
  g_Table.open( g_Directory + "/expected.csv" );
  g_Table << "file,x,y,z,expected_x,expected_y,expected_z,precision\n";

  itk::TransformFactoryBase::RegisterDefaultTransforms();
  itk::TransformFactory<itk::MatrixOffsetTransformBase<double, 3, 3>>::RegisterTransform();
  itk::TransformFactory<itk::MatrixOffsetTransformBase<float, 3, 3>>::RegisterTransform();

  try
  {
    WriteLinearKinds<double>( "double", ".tfm" );
    WriteLinearKinds<float>( "float", ".tfm" );
    WriteLinearKinds<double>( "double", ".mat" );
    WriteLinearKinds<float>( "float", ".mat" );

    WriteFixture<double>( "bspline_double.tfm", MakeBSpline<double>().GetPointer() );
    WriteFixture<float>( "bspline_float.tfm", MakeBSpline<float>().GetPointer() );
    WriteOlderKinds<double>( "double", ".tfm" );
    WriteOlderKinds<float>( "float", ".tfm" );
    WriteOlderKinds<double>( "double", ".mat" );
    WriteOlderKinds<float>( "float", ".mat" );
    WriteFixture<double>( "bsplinedeformable_double.tfm",
                          MakeBSpline<double, itk::BSplineDeformableTransform<double, 3, 3>>().GetPointer() );
    WriteFixture<float>( "bsplinedeformable_float.tfm",
                         MakeBSpline<float, itk::BSplineDeformableTransform<float, 3, 3>>().GetPointer() );
    WriteFixture<double>( "bspline_double.mat", MakeBSpline<double>().GetPointer() );

    // Listed: affine, B-spline, Euler; applied: Euler, B-spline, affine.
    auto composite = itk::CompositeTransform<double, 3>::New();
    auto affine = itk::AffineTransform<double, 3>::New();
    SetCenter<double>( affine );
    affine->SetMatrix( GeneralMatrix<double>() );
    affine->SetTranslation( MakeVector<double>( 3.5, -2.25, 7.0 ) );
    auto euler = itk::Euler3DTransform<double>::New();
    SetCenter<double>( euler );
    euler->SetRotation( 0.02, -0.03, 0.05 );
    euler->SetTranslation( MakeVector<double>( 1.0, -0.5, 0.75 ) );
    composite->AddTransform( affine );
    composite->AddTransform( MakeBSpline<double>() );
    composite->AddTransform( euler );
    WriteFixture<double>( "composite_double.tfm", composite.GetPointer() );

    // A list of independent transforms, as per-volume motion correction
    // writes: not a composite.
    {
      auto writer = itk::TransformFileWriterTemplate<double>::New();
      for ( int n = 0; n < 3; ++n )
      {
        auto t = itk::Euler3DTransform<double>::New();
        SetCenter<double>( t );
        t->SetRotation( 0.01 * n, -0.02 * n, 0.03 * ( n + 1 ) );
        t->SetTranslation( MakeVector<double>( 0.5 * n, -0.25, 1.0 + n ) );
        writer->AddTransform( t );
      }
      writer->SetFileName( g_Directory + "/motion_list_double.tfm" );
      writer->Update();
      for ( size_t pick = 1; pick <= 3; ++pick )
        AddRows( "motion_list_double.tfm#" + std::to_string( pick ), "motion_list_double.tfm", pick );
    }
    // ITK's HDF5 transform file, which vexar does not read: no rows.
    {
      auto writer = itk::TransformFileWriterTemplate<double>::New();
      auto t = itk::AffineTransform<double, 3>::New();
      t->SetMatrix( GeneralMatrix<double>() );
      writer->SetInput( t );
      writer->SetFileName( g_Directory + "/affine_double.h5" );
      writer->Update();
    }

    WriteLineEndCopy( "affine_double.tfm", "affine_double_crlf.tfm", "\r\n" );
    AddRows( "affine_double_crlf.tfm" );
    // ITK reads no file with lines ended by CR alone: the rows are those of
    // the original.
    WriteLineEndCopy( "composite_double.tfm", "composite_double_cr.tfm", "\r" );
    AddRows( "composite_double_cr.tfm", "composite_double.tfm" );
    for ( const char* name : { "affine_float", "euler_double", "scaleversor_double" } )
    {
      WriteBigEndianCopy( std::string( name ) + ".mat", std::string( name ) + "_be.mat" );
      AddRows( std::string( name ) + "_be.mat" );
    }
  }
  catch ( const std::exception& ex )
  {
    std::cerr << "write-itk-fixtures: " << ex.what() << "\n";
    return 1;
  }
  return 0;
}
