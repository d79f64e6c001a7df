// vexa::ImageGrid: the grid of an image as its header places it (sizes of
// the three spatial axes, origin, spacing, direction), in ITK's physical
// (LPS) frame, and the reading of that grid from a NIfTI, NRRD or MetaImage
// file's header alone.
//
// Contract:
// - The image readers (NiftiFieldIO, NrrdFieldIO, MetaImageFieldIO) turn
//   their header's geometry into this grid with the same code for a
//   displacement field and for any other image, so a field written on the
//   grid of an image lies on that image's grid exactly.
// - Read takes any image of those formats, scalar or vector, of any voxel
//   type, of three spatial dimensions (a fourth of size 1, as a single time
//   point, is allowed): its header is read, never its data (a separate data
//   file is not even opened). A file that is missing, not one of those
//   formats, an image of other dimensions, or whose geometry is not finite,
//   has a non-positive spacing or a singular direction is a ReadError
//   naming the file.

#pragma once

#include "base/DisplacementFieldXform.h"
#include "numerics/Matrix3x3.h"

#include <string>

namespace vexa
{

class ImageGrid
{
public:
  DisplacementFieldXform::IndexType m_Dims;
  Xform::SpaceVectorType m_Origin;
  Xform::SpaceVectorType m_Spacing;
  // Column c: the direction of grid axis c.
  Matrix3x3<double> m_Direction;

  // Sets direction and spacing from one vector per grid axis (the axis
  // times its spacing); false when a vector is zero or not finite.
  bool SetAxes( const double axes[3][3] );

  // The grid of the image file at path, from its header.
  static ImageGrid Read( const std::string& path );
};

} // namespace vexa
