// vexa::ScalarImage: a 2D image, or a stack of equally spaced 2D frames,
// placed in 3D space.
//
// Pixels are a TypedArray, x fastest. Pixel (0, 0) lies at the image origin;
// the x and y axes run along the two direction vectors, one pixel size per
// pixel step (directions need not be unit vectors: positions use direction /
// |direction|). Frames of a stack follow each other along the unit normal
// directionX x directionY, frame spacing apart. Volumes hand out their
// orthogonal slices as ScalarImage objects.

#pragma once

#include "image/TypedArray.h"
#include "numerics/FixedVector.h"
#include "system/SmartPointer.h"

namespace vexa
{

class ScalarImage
{
public:
  using Self = ScalarImage;
  using SmartPtr = SmartPointer<Self>;

  // No pixel data, dims 0 x 0, one frame.
  ScalarImage();

  // Those dims and frames, pixel size (1, 1), no pixel data.
  ScalarImage( const int dimsX, const int dimsY, const int numberOfFrames = 1 );

  // Copies every field and gives the copy its own pixel data.
  ScalarImage( const ScalarImage& other );

  ScalarImage& operator=( const ScalarImage& ) = delete;

  virtual ~ScalarImage() = default;

  const FixedVector<2, int>& GetDims() const { return this->m_Dims; }
  void SetDims( const FixedVector<2, int>& dims ) { this->m_Dims = dims; }

  // Number of pixels of one frame.
  size_t GetNumberOfPixels() const { return static_cast<size_t>( this->m_Dims[0] ) * static_cast<size_t>( this->m_Dims[1] ); }

  int GetNumberOfFrames() const { return this->m_NumberOfFrames; }

  TypedArray::SmartPtr GetPixelData() { return this->m_PixelData; }
  TypedArray::SmartConstPtr GetPixelData() const { return this->m_PixelData; }
  void SetPixelData( const TypedArray::SmartPtr& pixelData ) { this->m_PixelData = pixelData; }

  const FixedVector<2, double>& GetPixelSize() const { return this->m_PixelSize; }
  double GetPixelSize( const int axis ) const { return this->m_PixelSize[axis]; }
  void SetPixelSize( const double x, const double y )
  {
    this->m_PixelSize[0] = x;
    this->m_PixelSize[1] = y;
  }

  double GetFrameToFrameSpacing() const { return this->m_FrameToFrameSpacing; }
  void SetFrameToFrameSpacing( const double spacing ) { this->m_FrameToFrameSpacing = spacing; }

  // The origin of a frame: the origin itself for a single image, else moved frame * spacing along the normal.
  FixedVector<3, double> GetImageOrigin( const int frame = 0 ) const;
  void SetImageOrigin( const FixedVector<3, double>& origin ) { this->m_ImageOrigin = origin; }

  const FixedVector<3, double>& GetImageDirectionX() const { return this->m_ImageDirectionX; }
  const FixedVector<3, double>& GetImageDirectionY() const { return this->m_ImageDirectionY; }
  void SetImageDirectionX( const FixedVector<3, double>& direction ) { this->m_ImageDirectionX = direction; }
  void SetImageDirectionY( const FixedVector<3, double>& direction ) { this->m_ImageDirectionY = direction; }

  double GetImageSlicePosition() const { return this->m_ImageSlicePosition; }
  void SetImageSlicePosition( const double position ) { this->m_ImageSlicePosition = position; }

  // Bilinear interpolation at pixel coordinates (x, y); false outside
  // [0, dimsX - 1) x [0, dimsY - 1), at a padding neighbour, or without pixel data.
  bool GetPixelAt( double& value, const double x, const double y ) const;

  // The pixel (i, j) closest to the projection of the physical point v into the image plane.
  void ProjectPixel( const FixedVector<3, double>& v, int& i, int& j ) const;

  // Mirrors the pixels (vertical first, then horizontal) and moves origin and
  // directions so that every pixel keeps its physical position.
  void Mirror( const bool horizontal, const bool vertical );

  // Resamples along x (AdjustAspectX) or y (AdjustAspectY) so that the pixels
  // become square with the other axis' pixel size; interpolate blends the two
  // neighbouring source pixels linearly, otherwise the nearest one is taken.
  void AdjustAspectX( const bool interpolate = false );
  void AdjustAspectY( const bool interpolate = false );

  // Adjusts the axis with the larger pixel size; nothing when they are equal.
  void AdjustAspect( const bool interpolate = false );

  // Resamples to square pixels of the given size where that is finer than the current one.
  void AdjustToIsotropic( const double pixelSize, const bool interpolate = false );

  // Describes the image on StdErr.
  void Print() const;

private:
  // Resamples along one axis to newDims pixels of the other axis' pixel size.
  void AdjustAxis( const int axis, const bool interpolate );

  int m_NumberOfFrames;

  TypedArray::SmartPtr m_PixelData;

  FixedVector<2, double> m_PixelSize;

  double m_FrameToFrameSpacing;

  FixedVector<3, double> m_ImageOrigin;

  FixedVector<3, double> m_ImageDirectionX;

  FixedVector<3, double> m_ImageDirectionY;

  double m_ImageSlicePosition;

  FixedVector<2, int> m_Dims;
};

} // namespace vexa
