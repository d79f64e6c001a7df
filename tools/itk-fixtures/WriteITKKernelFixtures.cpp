// Writes ITK's kernel (landmark) transforms as ITK writes them, in the text
// format (.tfm) and the binary MATLAB format (.mat), and a table of points
// mapped by ITK's own TransformPoint of each file as ITK's double-precision
// reader reads it back: the ground truth of vexar's kernel transform tests.
//
//   write-itk-kernel-fixtures OUTPUT_DIRECTORY
//
// Each kind is built from the same 12 source landmarks and their targets
// (which ITK stores as the parameters and the fixed parameters), in double
// and in float. A file read back holds only the landmarks: as every ITK
// program that reads one must, the generator then has ITK compute the
// kernel's weights (ComputeWMatrix) before mapping the points.
//
// The table, expected.csv, has one row per file and point: file, the point
// (x, y, z) and its image, printed with 17 significant digits.

#include "itkElasticBodyReciprocalSplineKernelTransform.h"
#include "itkElasticBodySplineKernelTransform.h"
#include "itkKernelTransform.h"
#include "itkThinPlateSplineKernelTransform.h"
#include "itkTransformFactory.h"
#include "itkTransformFileReader.h"
#include "itkTransformFileWriter.h"
#include "itkVolumeSplineKernelTransform.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{

std::string g_Directory;
std::ofstream g_Table;

// Source landmarks spread unevenly over a box of about 100 mm, off round
// coordinates; the targets are the sources moved by a smooth, non-affine
// displacement of a few millimetres.
std::vector<std::vector<double>>
SourceLandmarks()
{
  return { { -40.5, -30.25, -20.0 }, { 35.5, -28.0, -18.5 }, { -38.0, 32.75, -21.0 }, { 41.25, 30.0, -19.5 },
           { -36.0, -29.5, 22.0 },   { 39.0, -31.0, 20.5 },  { -42.0, 28.5, 19.0 },   { 37.5, 33.0, 23.25 },
           { 2.5, -1.5, 0.75 },      { -12.0, 15.5, -6.0 },  { 18.0, -9.0, 11.5 },    { 5.0, 22.0, -14.0 } };
}

std::vector<std::vector<double>>
TargetLandmarks()
{
  std::vector<std::vector<double>> targets = SourceLandmarks();
  for ( auto& p : targets )
  {
    const double x = p[0], y = p[1], z = p[2];
    p[0] = 1.5 + 1.02 * x + 0.03 * y + 2.0 * std::sin( y / 25.0 );
    p[1] = -2.0 + 0.98 * y - 0.02 * z + 1.5 * std::cos( x / 30.0 );
    p[2] = 0.5 + 1.01 * z + 0.04 * x + 1.0 * std::sin( ( x + y ) / 40.0 );
  }
  return targets;
}

// Points near and far from the landmarks, on landmarks and between them.
std::vector<std::vector<double>>
TestPoints()
{
  std::vector<std::vector<double>> points = { { 0.0, 0.0, 0.0 },        { 10.3, -7.1, 4.4 },    { -25.0, 12.5, -8.75 },
                                              { 30.2, 25.1, 15.9 },     { -45.0, -35.0, 25.0 }, { 60.0, -50.0, 40.0 },
                                              { -120.0, 80.0, -150.0 }, { 2.5, -1.5, 0.75 },    { 41.25, 30.0, -19.5 },
                                              { 0.001, 22.0, -14.0 } };
  return points;
}

void
PrintNumber( const double value )
{
  char buffer[32];
  std::snprintf( buffer, sizeof( buffer ), "%.17g", value );
  g_Table << buffer;
}

template<typename T>
typename itk::KernelTransform<T, 3>::PointSetType::Pointer
MakePointSet( const std::vector<std::vector<double>>& points )
{
  auto set = itk::KernelTransform<T, 3>::PointSetType::New();
  unsigned int id = 0;
  for ( const auto& p : points )
  {
    itk::Point<T, 3> point;
    for ( int i = 0; i < 3; ++i )
      point[i] = static_cast<T>( p[i] );
    set->SetPoint( id++, point );
  }
  return set;
}

// Reads the file as ITK's double-precision reader does, computes the weights
// and adds the images of the test points to the table.
void
AddRows( const std::string& name )
{
  auto reader = itk::TransformFileReaderTemplate<double>::New();
  reader->SetFileName( g_Directory + "/" + name );
  reader->Update();
  if ( reader->GetTransformList()->size() != 1 )
    throw std::runtime_error( name + ": read back " + std::to_string( reader->GetTransformList()->size() ) + " transforms" );
  auto* read = dynamic_cast<itk::KernelTransform<double, 3>*>( reader->GetTransformList()->front().GetPointer() );
  if ( !read )
    throw std::runtime_error( name + ": read back no kernel transform" );
  read->ComputeWMatrix();

  for ( const auto& p : TestPoints() )
  {
    itk::Point<double, 3> point;
    for ( int i = 0; i < 3; ++i )
      point[i] = p[i];
    const itk::Point<double, 3> mapped = read->TransformPoint( point );
    g_Table << name;
    for ( int i = 0; i < 3; ++i )
    {
      g_Table << ",";
      PrintNumber( point[i] );
    }
    for ( int i = 0; i < 3; ++i )
    {
      g_Table << ",";
      PrintNumber( mapped[i] );
    }
    g_Table << "\n";
  }
}

template<typename TKernel, typename T>
void
WriteKind( const std::string& kind, const std::string& precision )
{
  auto transform = TKernel::New();
  transform->SetSourceLandmarks( MakePointSet<T>( SourceLandmarks() ) );
  transform->SetTargetLandmarks( MakePointSet<T>( TargetLandmarks() ) );
  transform->ComputeWMatrix();

  for ( const std::string suffix : { ".tfm", ".mat" } )
  {
    const std::string name = kind + "_" + precision + suffix;
    auto writer = itk::TransformFileWriterTemplate<T>::New();
    writer->SetInput( transform );
    writer->SetFileName( g_Directory + "/" + name );
    writer->Update();
    AddRows( name );
  }
}

template<typename T>
void
WriteKinds( const std::string& precision )
{
  WriteKind<itk::ThinPlateSplineKernelTransform<T, 3>, T>( "thinplate", precision );
  WriteKind<itk::ElasticBodySplineKernelTransform<T, 3>, T>( "elasticbody", precision );
  WriteKind<itk::ElasticBodyReciprocalSplineKernelTransform<T, 3>, T>( "elasticreciprocal", precision );
  WriteKind<itk::VolumeSplineKernelTransform<T, 3>, T>( "volume", precision );
}

template<typename T>
void
RegisterKinds()
{
  itk::TransformFactory<itk::ThinPlateSplineKernelTransform<T, 3>>::RegisterTransform();
  itk::TransformFactory<itk::ElasticBodySplineKernelTransform<T, 3>>::RegisterTransform();
  itk::TransformFactory<itk::ElasticBodyReciprocalSplineKernelTransform<T, 3>>::RegisterTransform();
  itk::TransformFactory<itk::VolumeSplineKernelTransform<T, 3>>::RegisterTransform();
}

} // namespace

int
main( int argc, char** argv )
{
  if ( argc != 2 )
  {
    std::cerr << "usage: write-itk-kernel-fixtures OUTPUT_DIRECTORY\n";
    return 2;
  }
  g_Directory = argv[1];
  g_Table.open( g_Directory + "/expected.csv" );
  g_Table << "file,x,y,z,expected_x,expected_y,expected_z\n";

  itk::TransformFactoryBase::RegisterDefaultTransforms();
  RegisterKinds<double>();
  RegisterKinds<float>();
  try
  {
    WriteKinds<double>( "double" );
    WriteKinds<float>( "float" );
  }
  catch ( const std::exception& ex )
  {
    std::cerr << "write-itk-kernel-fixtures: " << ex.what() << "\n";
    return 1;
  }
  return 0;
}
