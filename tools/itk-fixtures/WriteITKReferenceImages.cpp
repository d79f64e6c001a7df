// Writes small reference images with ITK (scalar and vector images of
// several voxel types, on rotated, anisotropic grids, in NIfTI, NRRD and
// MetaImage) into a directory, reads each back with ITK's ImageFileReader
// (header only: UpdateOutputInformation) and prints, as CSV with 17
// significant digits, the grid ITK gives it: file, size (3), origin (3),
// spacing (3) and the direction matrix by columns (the direction of grid
// axis 1, then 2, then 3). It also writes a 2-dimensional image and one
// with 3 time points, which have no 3D grid (not printed).
//
// Usage: write-itk-reference-images <output directory>

#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkVectorImage.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace
{

using DirectionType = itk::Matrix<double, 3, 3>;

// The rotation by angles a, b, c about x, then y, then z.
DirectionType
Rotation( const double a, const double b, const double c )
{
  DirectionType x, y, z;
  x.SetIdentity();
  y.SetIdentity();
  z.SetIdentity();
  x( 1, 1 ) = std::cos( a );
  x( 1, 2 ) = -std::sin( a );
  x( 2, 1 ) = std::sin( a );
  x( 2, 2 ) = std::cos( a );
  y( 0, 0 ) = std::cos( b );
  y( 0, 2 ) = std::sin( b );
  y( 2, 0 ) = -std::sin( b );
  y( 2, 2 ) = std::cos( b );
  z( 0, 0 ) = std::cos( c );
  z( 0, 1 ) = -std::sin( c );
  z( 1, 0 ) = std::sin( c );
  z( 1, 1 ) = std::cos( c );
  return z * y * x;
}

template<class ImageType>
void
Place( ImageType* image, const unsigned int components, const itk::Size<ImageType::ImageDimension>& size,
       const double* origin, const double* spacing, const DirectionType* direction )
{
  typename ImageType::RegionType region;
  region.SetSize( size );
  image->SetRegions( region );
  typename ImageType::PointType o;
  typename ImageType::SpacingType s;
  for ( unsigned int a = 0; a < ImageType::ImageDimension; ++a )
  {
    o[a] = origin[a];
    s[a] = spacing[a];
  }
  image->SetOrigin( o );
  image->SetSpacing( s );
  if ( direction )
  {
    typename ImageType::DirectionType d;
    d.SetIdentity();
    for ( unsigned int r = 0; r < 3; ++r )
      for ( unsigned int c = 0; c < 3; ++c )
        d( r, c ) = ( *direction )( r, c );
    image->SetDirection( d );
  }
  if ( components )
    image->SetNumberOfComponentsPerPixel( components );
  image->Allocate( true );
}

template<class ImageType>
void
Write( const typename ImageType::Pointer& image, const std::string& path )
{
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName( path );
  writer->SetInput( image );
  writer->Update();
}

// The grid ITK reads from the file's header.
void
Print( const std::string& directory, const std::string& name )
{
  auto reader = itk::ImageFileReader<itk::VectorImage<double, 3>>::New();
  reader->SetFileName( directory + "/" + name );
  reader->UpdateOutputInformation();
  const auto* image = reader->GetOutput();
  const auto size = image->GetLargestPossibleRegion().GetSize();
  std::printf( "%s", name.c_str() );
  for ( unsigned int a = 0; a < 3; ++a )
    std::printf( ",%lu", static_cast<unsigned long>( size[a] ) );
  for ( unsigned int a = 0; a < 3; ++a )
    std::printf( ",%.17g", image->GetOrigin()[a] );
  for ( unsigned int a = 0; a < 3; ++a )
    std::printf( ",%.17g", image->GetSpacing()[a] );
  for ( unsigned int c = 0; c < 3; ++c )
    for ( unsigned int r = 0; r < 3; ++r )
      std::printf( ",%.17g", image->GetDirection()( r, c ) );
  std::printf( "\n" );
}

template<class ImageType>
void
Make( const std::string& directory, const std::string& name, const unsigned int components,
      const itk::Size<ImageType::ImageDimension>& size, const double* origin, const double* spacing,
      const DirectionType* direction )
{
  auto image = ImageType::New();
  Place( image.GetPointer(), components, size, origin, spacing, direction );
  Write<ImageType>( image, directory + "/" + name );
}

} // namespace

int
main( int argc, char** argv )
{
  if ( argc != 2 )
  {
    std::cerr << "usage: write-itk-reference-images <output directory>\n";
    return 2;
  }
  const std::string out = argv[1];
  const DirectionType rotated = Rotation( 0.3, -0.2, 0.5 );
  const DirectionType other = Rotation( -1.1, 0.4, 2.0 );
  DirectionType flipped;
  flipped.SetIdentity();
  flipped( 0, 0 ) = -1;
  flipped( 2, 2 ) = -1;
  const double origin[] = { -12.5, 30.25, 7.125 };
  const double origin2[] = { 3.3, -4.75, 101.5 };
  const double spacing[] = { 0.7, 1.3, 2.1 };
  const double spacing2[] = { 0.5, 0.25, 3 };

  try
  {
    Make<itk::Image<short, 3>>( out, "ref_rotated.nii.gz", 0, { { 3, 4, 5 } }, origin, spacing, &rotated );
    Make<itk::VectorImage<float, 3>>( out, "ref_vector.nii", 2, { { 2, 3, 4 } }, origin2, spacing2, &other );
    Make<itk::Image<unsigned char, 3>>( out, "ref.nrrd", 0, { { 2, 3, 6 } }, origin2, spacing2, &rotated );
    Make<itk::VectorImage<short, 3>>( out, "ref_vector.nrrd", 2, { { 4, 2, 3 } }, origin, spacing, &flipped );
    Make<itk::Image<float, 3>>( out, "ref.mha", 0, { { 4, 2, 3 } }, origin, spacing2, &other );
    Make<itk::Image<double, 3>>( out, "ref.mhd", 0, { { 2, 5, 2 } }, origin2, spacing, &rotated );
    const double flat[] = { 1, 2 };
    Make<itk::Image<float, 2>>( out, "flat.nii", 0, { { 3, 4 } }, flat, flat, nullptr );
    const double four[] = { 0, 0, 0, 0 }, ones[] = { 1, 1, 1, 1 };
    Make<itk::Image<float, 4>>( out, "time.nii", 0, { { 2, 2, 2, 3 } }, four, ones, nullptr );

    std::printf( "file,size_x,size_y,size_z,origin_x,origin_y,origin_z,spacing_x,spacing_y,spacing_z,"
                 "direction_11,direction_21,direction_31,direction_12,direction_22,direction_32,direction_13,"
                 "direction_23,direction_33\n" );
    for ( const char* name : { "ref_rotated.nii.gz", "ref_vector.nii", "ref.nrrd", "ref_vector.nrrd", "ref.mha", "ref.mhd" } )
      Print( out, name );
  }
  catch ( const itk::ExceptionObject& ex )
  {
    std::cerr << ex << "\n";
    return 1;
  }
  return 0;
}
