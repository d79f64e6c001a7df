/*
 * Tests ScalarImage geometry and resampling: bilinear lookup with validity rules, the origins of
 * frames in a stack, and mirroring that keeps physical positions. It also covers projection to the
 * nearest pixel, resampling to square or isotropic pixels, and copies that own their pixel data.
 * MakeImage builds a float pixel array with x fastest; every value used is exact in float.
 */
#include "image/ScalarImage.h"

#include "support/TestImages.h"
#include "support/TestPoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vexa::FixedVector;
using vexa::ScalarImage;
using vexa::TypedArray;

using vexa::test::MakePoint;
using vexa::test::Values;

namespace
{

// An image of the dims with the pixel values (x fastest) as float data.
ScalarImage
MakeImage( const int dimsX, const int dimsY, const std::vector<double>& pixels )
{
  ScalarImage image( dimsX, dimsY );
  TypedArray::SmartPtr data = TypedArray::Create( vexa::TYPE_FLOAT, pixels.size() );
  for ( size_t i = 0; i < pixels.size(); ++i )
    data->Set( pixels[i], i );
  image.SetPixelData( data );
  return image;
}

} // namespace

TEST( ScalarImage, BilinearPixelValues )
{
  ScalarImage image = MakeImage( 2, 2, { 1, 2, 3, 4 } );
  const struct
  {
    double x, y;
    bool valid;
    double value;
  } cases[] = {
    { 0.5, 0.5, true, 2.5 }, { 0, 0, true, 1 },     { 0.25, 0, true, 1.25 }, { 1, 0, false, 0 },
    { 0, 1, false, 0 },      { -0.1, 0, false, 0 }, { NAN, 0.5, false, 0 },
  };
  for ( const auto& c : cases )
  {
    // Sentinel value; it is only checked when the lookup succeeds.
    double value = -7;
    EXPECT_EQ( c.valid, image.GetPixelAt( value, c.x, c.y ) ) << c.x << "," << c.y;
    if ( c.valid )
      EXPECT_DOUBLE_EQ( c.value, value ) << c.x << "," << c.y;
  }

  // Marking pixel 3 (value 4) as padding makes any interpolation that touches it fail.
  image.GetPixelData()->SetPaddingAt( 3 );
  double value;
  EXPECT_FALSE( image.GetPixelAt( value, 0.5, 0.5 ) );
  EXPECT_FALSE( ScalarImage( 2, 2 ).GetPixelAt( value, 0.5, 0.5 ) ); // no pixel data
}

TEST( ScalarImage, FramesOfAStackFollowTheNormal )
{
  ScalarImage stack( 2, 2, 3 );
  stack.SetImageOrigin( MakePoint( 1, 2, 3 ) );
  stack.SetFrameToFrameSpacing( 3 );
  // Frame 2 lies 2 * 3 along the default normal: z = 3 + 6 = 9. An image without a third dimension
  // ignores the frame index.
  EXPECT_EQ( MakePoint( 1, 2, 9 ), stack.GetImageOrigin( 2 ) );

  ScalarImage single( 2, 2 );
  single.SetImageOrigin( MakePoint( 1, 2, 3 ) );
  single.SetFrameToFrameSpacing( 3 );
  EXPECT_EQ( MakePoint( 1, 2, 3 ), single.GetImageOrigin( 2 ) );
}

TEST( ScalarImage, MirrorKeepsPhysicalPositions )
{
  ScalarImage image = MakeImage( 4, 2, { 1, 2, 3, 4, 5, 6, 7, 8 } );
  image.SetPixelSize( 2, 1 );
  image.Mirror( true, false );
  // Mirroring x moves the origin to the old last pixel, (4 - 1) * 2 = 6, reverses the x direction
  // and reverses each row.
  EXPECT_EQ( MakePoint( 6, 0, 0 ), image.GetImageOrigin() );
  EXPECT_EQ( MakePoint( -1, 0, 0 ), image.GetImageDirectionX() );
  EXPECT_EQ( std::vector<double>( { 4, 3, 2, 1, 8, 7, 6, 5 } ), Values( *image.GetPixelData() ) );

  image.Mirror( false, true );
  // Mirroring y then moves the origin by (2 - 1) * 1 and reverses the rows.
  EXPECT_EQ( MakePoint( 6, 1, 0 ), image.GetImageOrigin() );
  EXPECT_EQ( MakePoint( 0, -1, 0 ), image.GetImageDirectionY() );
  EXPECT_EQ( std::vector<double>( { 8, 7, 6, 5, 4, 3, 2, 1 } ), Values( *image.GetPixelData() ) );
}

TEST( ScalarImage, ProjectPixelRoundsToTheClosestPixel )
{
  ScalarImage image( 10, 10 );
  image.SetPixelSize( 2, 0.5 );
  image.SetImageOrigin( MakePoint( 1, 1, 0 ) );
  int i = -1, j = -1;
  // (5.9 - 1) / 2 = 2.45 and (2.2 - 1) / 0.5 = 2.4 both round to 2; the z coordinate plays no
  // part.
  image.ProjectPixel( MakePoint( 5.9, 2.2, 7 ), i, j );
  EXPECT_EQ( 2, i );
  EXPECT_EQ( 2, j );
}

TEST( ScalarImage, AspectAdjustment )
{
  // Pixel size x 1, y 2: the y axis is resampled at steps of half a pixel.
  ScalarImage image = MakeImage( 2, 3, { 0, 1, 10, 11, 20, 21 } );
  image.SetPixelSize( 1, 2 );
  ScalarImage nearest( image );
  // Three rows at size 2 become (3 - 1) * 2 + 1 = 5 rows at size 1, with the new rows midway
  // between their neighbours: 5, 6 and 15, 16.
  image.AdjustAspect( true );
  EXPECT_EQ( 5, image.GetDims()[1] );
  EXPECT_EQ( 1, image.GetPixelSize( 1 ) );
  EXPECT_EQ( std::vector<double>( { 0, 1, 5, 6, 10, 11, 15, 16, 20, 21 } ), Values( *image.GetPixelData() ) );

  // Nearest-neighbour resampling takes rows 0, 1, 1, 2, 2 for y = 0, 0.5, 1, 1.5, 2, so half steps
  // round up.
  nearest.AdjustAspectY( false );
  EXPECT_EQ( std::vector<double>( { 0, 1, 10, 11, 10, 11, 20, 21, 20, 21 } ), Values( *nearest.GetPixelData() ) );

  ScalarImage square = MakeImage( 2, 2, { 1, 2, 3, 4 } );
  // Square pixels leave dims and data unchanged.
  square.AdjustAspect( true );
  EXPECT_EQ( 2, square.GetDims()[0] );
  EXPECT_EQ( 2, square.GetDims()[1] );
  EXPECT_EQ( std::vector<double>( { 1, 2, 3, 4 } ), Values( *square.GetPixelData() ) );

  ScalarImage coarse = MakeImage( 2, 2, { 1, 2, 3, 4 } );
  // Pixel size 1 to 0.5 gives (2 - 1) / 0.5 + 1 = 3 pixels per axis, with bilinear values between
  // the originals.
  coarse.AdjustToIsotropic( 0.5, true );
  EXPECT_EQ( 3, coarse.GetDims()[0] );
  EXPECT_EQ( 3, coarse.GetDims()[1] );
  EXPECT_EQ( 0.5, coarse.GetPixelSize( 0 ) );
  EXPECT_EQ( 0.5, coarse.GetPixelSize( 1 ) );
  EXPECT_EQ( std::vector<double>( { 1, 1.5, 2, 2, 2.5, 3, 3, 3.5, 4 } ), Values( *coarse.GetPixelData() ) );
}

TEST( ScalarImage, CopyOwnsItsPixels )
{
  ScalarImage image = MakeImage( 2, 1, { 1, 2 } );
  const ScalarImage copy( image );
  // Writing to the original after copying must not show in the copy, so the copy holds its own
  // pixel array.
  image.GetPixelData()->Set( 5, 0 );
  EXPECT_EQ( 1, copy.GetPixelData()->ValueAt( 0 ) );
  // Copying an image that has no pixel data gives a copy without any.
  EXPECT_FALSE( ScalarImage( ScalarImage( 3, 3 ) ).GetPixelData() );
}

TEST( ScalarImage, MirrorOfAnEmptyImageKeepsAFiniteOrigin )
{
  ScalarImage empty;
  empty.Mirror( true, true );
  EXPECT_EQ( MakePoint( -1, -1, 0 ), empty.GetImageOrigin() ); // (dims - 1) pixels along each direction
}
