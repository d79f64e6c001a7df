// vexa::NiftiFieldWriter: the format "nifti", a displacement field as ITK's
// NIfTI writer (and so ANTs) writes one: a NIfTI-1 image (".nii", or gzip
// data for a name ending in ".gz") of 5 dimensions (X, Y, Z, 1, 3) with
// intent "vector" (1007), float (16) or double (64) values, stored planar
// as NIfTI's vector layout has them (all x components, then all y, then all
// z), after a header of 348 bytes and an empty extension flag (data at byte
// 352), little-endian.
//
// - Geometry: the file's frame is RAS, so the LPS grid is turned (x and y
//   negated) into the sform (code 1, scanner) and the equivalent qform
//   (code 1: the rotation as a quaternion, qfac -1 for a left-handed grid);
//   pixdim holds the spacings. The vectors are written as they are (ITK's
//   LPS frame: ITK neither turns them on writing nor on reading).
// - NIfTI-1 holds these numbers in single precision, so StoreGrid rounds
//   the grid to the numbers the file holds, as the readers take them back
//   (spacing from pixdim, direction from the sform's normalised columns);
//   a field sampled on that grid is exact where the file says its voxels
//   lie. The qform holds rotations only: grids whose axes are not
//   orthogonal are refused, and so are sizes beyond 32767 voxels per axis.
// - Units: millimetres and seconds (xyzt_units 10); scaling slope 1,
//   intercept 0.

#pragma once

#include "io/FieldImageWriter.h"

namespace vexa
{

class NiftiFieldWriter : public FieldImageWriter
{
public:
  const char* Name() const override { return "nifti"; }

  void StoreGrid( const FixedVector<3, int>& dims, Xform::SpaceVectorType& origin, Xform::SpaceVectorType& spacing,
                  Matrix3x3<double>& direction ) const override;

protected:
  void WriteField( const DisplacementFieldXform& field, const std::string& path ) const override;

private:
  // Throws Exception for sizes beyond NIfTI-1's 16-bit dimensions.
  static void CheckSize( const FixedVector<3, int>& dims );
};

} // namespace vexa
