/*
 * Implements ScalarImage, a 2D pixel grid or stack of frames that an origin, two direction vectors
 * and per-axis pixel sizes place in 3D space. Frame origins are computed along the normal of the
 * two directions, and 3D points are projected to pixel indices. GetPixelAt samples the TypedArray
 * bilinearly. Mirror and the aspect adjusters change the pixel array and the geometry together, so
 * that pixels keep their physical positions. Every aspect adjuster funnels into AdjustAxis, which
 * resamples one axis to the other axis' pixel size.
 */
#include "image/ScalarImage.h"

#include "system/Console.h"

#include <algorithm>
#include <cmath>

namespace vexa
{

namespace
{

// Builds a vector from the three components as given; nothing here normalizes it.
FixedVector<3, double>
UnitVector( const double x, const double y, const double z )
{
  FixedVector<3, double> v;
  v[0] = x;
  v[1] = y;
  v[2] = z;
  return v;
}

} // namespace

ScalarImage::ScalarImage()
  : ScalarImage( 0, 0, 1 )
{
}

// Starts axis-aligned: origin at zero, directions along the first two coordinate axes, pixel size
// 1, and no pixel data until SetPixelData.
ScalarImage::ScalarImage( const int dimsX, const int dimsY, const int numberOfFrames )
  : m_NumberOfFrames( numberOfFrames ),
    m_FrameToFrameSpacing( 0 ),
    m_ImageOrigin( FixedVector<3, double>::Filled( 0 ) ),
    m_ImageDirectionX( UnitVector( 1, 0, 0 ) ),
    m_ImageDirectionY( UnitVector( 0, 1, 0 ) ),
    m_ImageSlicePosition( 0 )
{
  this->m_PixelSize[0] = this->m_PixelSize[1] = 1;
  this->m_Dims[0] = dimsX;
  this->m_Dims[1] = dimsY;
}

ScalarImage::ScalarImage( const ScalarImage& other )
  : m_NumberOfFrames( other.m_NumberOfFrames ),
    m_PixelSize( other.m_PixelSize ),
    m_FrameToFrameSpacing( other.m_FrameToFrameSpacing ),
    m_ImageOrigin( other.GetImageOrigin( 0 ) ),
    m_ImageDirectionX( other.m_ImageDirectionX ),
    m_ImageDirectionY( other.m_ImageDirectionY ),
    m_ImageSlicePosition( other.m_ImageSlicePosition ),
    m_Dims( other.m_Dims )
{
  // Cloning gives the copy its own buffer, so mirroring or resampling one image leaves the other
  // untouched.
  if ( other.m_PixelData )
    this->m_PixelData = other.m_PixelData->Clone();
}

FixedVector<3, double>
ScalarImage::GetImageOrigin( const int frame ) const
{
  if ( this->m_NumberOfFrames <= 1 )
    return this->m_ImageOrigin;

  const FixedVector<3, double>& x = this->m_ImageDirectionX;
  const FixedVector<3, double>& y = this->m_ImageDirectionY;
  // The normal is directionX x directionY, made unit length on the next line; e.g. (1,0,0) and
  // (0,1,0) give (0,0,1), so frame 3 with spacing 2 lies at origin + (0,0,6).
  FixedVector<3, double> normal = UnitVector( x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0] );
  normal /= normal.RootSumOfSquares();
  return this->m_ImageOrigin + ( frame * this->m_FrameToFrameSpacing ) * normal;
}

bool
ScalarImage::GetPixelAt( double& value, const double x, const double y ) const
{
  if ( !this->m_PixelData )
    return false;
  // Written so that NaN coordinates fail too.
  if ( !( x >= 0 && x < this->m_Dims[0] - 1 && y >= 0 && y < this->m_Dims[1] - 1 ) )
    return false;

  // The upper bounds dims - 1 keep i + 1 and j + 1 inside the grid. For x = 1.25 and y = 0.5 this
  // gives i = 1, j = 0, fx = 0.25, fy = 0.5 and offset 1.
  const int i = static_cast<int>( x );
  const int j = static_cast<int>( y );
  const double fx = x - i, fy = y - j;
  const size_t offset = i + static_cast<size_t>( j ) * this->m_Dims[0];

  double v00, v10, v01, v11;
  // A padding neighbour makes Get return false, so padding values are never blended in.
  if ( !this->m_PixelData->Get( v00, offset ) || !this->m_PixelData->Get( v10, offset + 1 ) ||
       !this->m_PixelData->Get( v01, offset + this->m_Dims[0] ) || !this->m_PixelData->Get( v11, offset + this->m_Dims[0] + 1 ) )
    return false;

  // With fx = 0.25 and fy = 0.5 the weights of v00, v10, v01 and v11 are 0.375, 0.125, 0.375 and
  // 0.125.
  value = ( 1 - fy ) * ( ( 1 - fx ) * v00 + fx * v10 ) + fy * ( ( 1 - fx ) * v01 + fx * v11 );
  return true;
}

void
ScalarImage::ProjectPixel( const FixedVector<3, double>& v, int& i, int& j ) const
{
  // Divides the offset's dot product with each direction by the squared direction length times the
  // pixel size, rounding to nearest. With unit directions, origin 0, pixel size 0.5 and v = (1.3,
  // 0, 0), 2.6 + 0.5 floors to i = 3. Nothing clamps the result to the grid.
  const FixedVector<3, double> d = v - this->m_ImageOrigin;
  i = static_cast<int>(
    floor( ( d * this->m_ImageDirectionX ) / ( this->m_ImageDirectionX.SumOfSquares() * this->m_PixelSize[0] ) + 0.5 ) );
  j = static_cast<int>(
    floor( ( d * this->m_ImageDirectionY ) / ( this->m_ImageDirectionY.SumOfSquares() * this->m_PixelSize[1] ) + 0.5 ) );
}

void
ScalarImage::Mirror( const bool horizontal, const bool vertical )
{
  const size_t dimsX = this->m_Dims[0], dimsY = this->m_Dims[1];
  if ( vertical )
  {
    // Swaps row y with row dimsY - 1 - y over the top half; for an odd row count the middle row
    // stays.
    if ( this->m_PixelData )
      for ( size_t y = 0; y < dimsY / 2; ++y )
        this->m_PixelData->BlockSwap( y * dimsX, ( dimsY - 1 - y ) * dimsX, dimsX );
    // The old last row becomes row 0, so the origin moves (dimsY - 1) pixel sizes along the unit y
    // direction before that direction flips; 4 rows of size 2 move it by 6. The horizontal case
    // below does the same per row along x.
    this->m_ImageOrigin +=
      ( ( this->m_Dims[1] - 1 ) * this->m_PixelSize[1] / this->m_ImageDirectionY.RootSumOfSquares() ) * this->m_ImageDirectionY;
    this->m_ImageDirectionY = -this->m_ImageDirectionY;
  }

  if ( horizontal )
  {
    if ( this->m_PixelData )
      for ( size_t y = 0; y < dimsY; ++y )
        this->m_PixelData->BlockReverse( y * dimsX, dimsX );
    this->m_ImageOrigin +=
      ( ( this->m_Dims[0] - 1 ) * this->m_PixelSize[0] / this->m_ImageDirectionX.RootSumOfSquares() ) * this->m_ImageDirectionX;
    this->m_ImageDirectionX = -this->m_ImageDirectionX;
  }
}

void
ScalarImage::AdjustAxis( const int axis, const bool interpolate )
{
  // Source pixels per target pixel; e.g. pixel sizes (1, 2) along axis 1 give 0.5. Zero, negative
  // or NaN steps and empty axes leave the image unchanged.
  const int other = 1 - axis;
  const double stepInSource = this->m_PixelSize[other] / this->m_PixelSize[axis];
  const int oldDims = this->m_Dims[axis];
  if ( oldDims < 1 || !( stepInSource > 0 ) )
    return;
  // Targets sit at 0, step, 2*step, ... up to the last source pixel: 5 rows with step 0.5 give
  // floor(4 / 0.5) + 1 = 9.
  const double newDimsReal = floor( ( oldDims - 1 ) / stepInSource ) + 1;
  // A pixel size ratio that would make the image absurdly large is refused.
  if ( !( newDimsReal <= 0x7fffffff ) )
    return;
  const int newDims = static_cast<int>( newDimsReal );

  FixedVector<2, int> dims = this->m_Dims;
  dims[axis] = newDims;

  if ( this->m_PixelData )
  {
    const TypedArray& source = *this->m_PixelData;
    // If allocation fails, the image is left unchanged.
    TypedArray::SmartPtr target = TypedArray::Create( source.GetType(), static_cast<size_t>( dims[0] ) * dims[1] );
    if ( !target || target->GetDataSize() != static_cast<size_t>( dims[0] ) * dims[1] )
      return;
    if ( source.GetPaddingFlag() )
      target->SetPaddingPtr( source.GetPaddingPtr() );
    target->SetDataClass( source.GetDataClass() );

    // Along x, neighbours are 1 apart and rows dims[0] apart; along y, the reverse.
    const size_t oldStride = ( axis == 0 ) ? 1 : this->m_Dims[0];
    const size_t newStride = ( axis == 0 ) ? 1 : dims[0];
    const size_t otherStride = ( axis == 0 ) ? this->m_Dims[0] : 1;
    const size_t newOtherStride = ( axis == 0 ) ? dims[0] : 1;
    for ( int n = 0; n < newDims; ++n )
    {
      const double position = n * stepInSource;
      int from = static_cast<int>( position );
      double f = position - from;
      if ( !interpolate )
      {
        from = std::min( static_cast<int>( floor( position + 0.5 ) ), oldDims - 1 );
        f = 0;
      }
      // The last source pixel has no upper neighbour and is used alone; with 5 rows and step 0.5,
      // n = 8 lands on row 4.
      if ( from >= oldDims - 1 )
      {
        from = oldDims - 1;
        f = 0;
      }
      for ( int m = 0; m < this->m_Dims[other]; ++m )
      {
        const size_t sourceOffset = from * oldStride + m * otherStride;
        const size_t targetOffset = n * newStride + m * newOtherStride;
        double v0 = 0, v1 = 0;
        const bool valid0 = source.Get( v0, sourceOffset );
        // The second neighbour is read only when it has weight. A padding source makes the target
        // padding, choosing a padding value if the array has none.
        const bool valid1 = ( f > 0 ) ? source.Get( v1, sourceOffset + oldStride ) : true;
        if ( valid0 && valid1 )
          target->Set( ( f > 0 ) ? ( 1 - f ) * v0 + f * v1 : v0, targetOffset );
        else
          target->SetPaddingAt( targetOffset );
      }
    }
    this->m_PixelData = target;
  }

  this->m_Dims = dims;
  this->m_PixelSize[axis] = this->m_PixelSize[other];
}

void
ScalarImage::AdjustAspectX( const bool interpolate )
{
  this->AdjustAxis( 0, interpolate );
}

void
ScalarImage::AdjustAspectY( const bool interpolate )
{
  this->AdjustAxis( 1, interpolate );
}

void
ScalarImage::AdjustAspect( const bool interpolate )
{
  if ( this->m_PixelSize[0] < this->m_PixelSize[1] )
    this->AdjustAspectY( interpolate );
  else if ( this->m_PixelSize[1] < this->m_PixelSize[0] )
    this->AdjustAspectX( interpolate );
}

void
ScalarImage::AdjustToIsotropic( const double pixelSize, const bool interpolate )
{
  // The y pixel size is swapped in temporarily so that AdjustAspectX resamples x to pixelSize; y
  // is then restored and resampled if it is coarser. Sizes (1, 2) with pixelSize 0.5 end as (0.5,
  // 0.5).
  if ( pixelSize < this->m_PixelSize[0] )
  {
    const double pixelSizeY = this->m_PixelSize[1];
    this->m_PixelSize[1] = pixelSize;
    this->AdjustAspectX( interpolate );
    this->m_PixelSize[1] = pixelSizeY;
    if ( this->m_PixelSize[1] > this->m_PixelSize[0] )
      this->AdjustAspectY( interpolate );
  }
  else if ( this->m_PixelSize[0] < this->m_PixelSize[1] )
  {
    this->AdjustAspectY( interpolate );
  }
}

void
ScalarImage::Print() const
{
  // Only geometry is printed, not pixel values.
  StdErr.printf( "ScalarImage at %p\n", static_cast<const void*>( this ) );
  StdErr.printf( "  Dimensions: [%d,%d]\n", this->m_Dims[0], this->m_Dims[1] );
  StdErr.printf( "  Pixel size: [%f,%f]\n", this->m_PixelSize[0], this->m_PixelSize[1] );
  StdErr.printf( "  Origin: [%f,%f,%f]\n", this->m_ImageOrigin[0], this->m_ImageOrigin[1], this->m_ImageOrigin[2] );
  StdErr.printf( "  DirectionX: [%f,%f,%f]\n", this->m_ImageDirectionX[0], this->m_ImageDirectionX[1],
                 this->m_ImageDirectionX[2] );
  StdErr.printf( "  DirectionY: [%f,%f,%f]\n", this->m_ImageDirectionY[0], this->m_ImageDirectionY[1],
                 this->m_ImageDirectionY[2] );
}

} // namespace vexa
