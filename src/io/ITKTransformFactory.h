// vexa::ITKTransformFactory: one transformation from an ITK transform type
// name, its parameter vector and its fixed parameters, as ITK's text and
// binary transform files store them.
//
// Type names are "<Kind>_<double|float>_3_3". The linear kinds map a point
// x to A·(x − c) + c + t, with the centre c from the fixed parameters, which
// ITK always writes and which are required (a missing centre would silently
// move every point); t and A from the parameters:
//   AffineTransform, MatrixOffsetTransformBase, ScalableAffineTransform,
//     Rigid3DTransform (12: A row
//     by row, then t; a rigid matrix must be orthogonal within ITK's
//     tolerance of 1e-10, or 1e-5 for float),
//   FixedCenterOfRotationAffineTransform (15, of which ITK uses the first 12
//     as above),
//   CenteredAffineTransform (15: A, c, t; c in the parameters),
//   Euler3DTransform (6: angles about x, y, z in radians, then t; rotation
//     Rz·Rx·Ry, or Rz·Ry·Rx when a fourth fixed parameter is non-zero),
//   CenteredEuler3DTransform (9: angles, c, t; the order as above),
//   QuaternionRigidTransform (7: quaternion x y z w, t; the rotation matrix
//     of the quaternion as it stands, not normalised, as ITK builds it),
//   VersorTransform (3: versor; longer than 1 refused; x maps to R·x, the
//     centre written but not applied, as ITK's reader leaves it: it sets
//     the centre while the rotation is the identity, and the rotation set
//     after it does not move the offset),
//   VersorRigid3DTransform (6: versor, t; A = R),
//   Similarity3DTransform (7: versor, t, isotropic scale s; A = s·R),
//   ScaleVersor3DTransform (9: versor, t, scales; A = R + diag(scales − 1)),
//   ScaleSkewVersor3DTransform (15: versor, t, scales, six skews added to
//     the off-diagonal entries of the above row by row),
//   ComposeScaleSkewVersor3DTransform (12: versor, t, scales, skews k0 k1
//     k2; A = R·diag(scales)·[[1 k0 k1] [0 1 k2] [0 0 1]]),
//   IdentityTransform (none, and no fixed parameters),
//   TranslationTransform (3: t; no fixed parameters),
//   ScaleTransform (3: scales; A = diag(scales)),
//   ScaleLogarithmicTransform (3: logarithms of the scales).
// A versor is the vector part of a unit quaternion; one of length 1 or more
// is scaled just below 1, as ITK does. These become an AffineXform (exact
// inverse). A matrix too large to use or singular is refused as such.
//   BSplineTransform and BSplineDeformableTransform (cubic; 18 fixed
//     parameters: grid size, origin, spacing, direction row by row; 3
//     coefficients per control point, all x first) become an
//     OrientedBSplineXform.
//   ThinPlateSplineKernelTransform, VolumeSplineKernelTransform,
//     ElasticBodySplineKernelTransform,
//     ElasticBodyReciprocalSplineKernelTransform (source landmarks as the
//     parameters, their targets as the fixed parameters, x, y, z each)
//     become a KernelSplineXform.
//   DisplacementFieldTransform (18 fixed parameters: grid size in voxels,
//     at least 1 per axis, origin, spacing, direction row by row; 3
//     displacements per voxel, interleaved in ITK's buffer order, x fastest)
//     becomes a DisplacementFieldXform holding them as double; the grid is
//     checked before the transformation is made.
// The parameters of a float type are used as printed, as ITK's
// double-precision reader (which most pipelines use) takes them. Numbers are
// used as they stand, without any change of coordinate convention; every
// transformation made is annotated "SPACE" = "LPS", the convention of
// ITK-based tools.
//
// "CompositeTransform_<double|float>_3" (or _3_3) names a composite, which
// is not made here: file readers list its components.

#pragma once

#include "base/AffineXform.h"
#include "base/Xform.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vexa
{

class ITKTransformFactory
{
public:
  // Throws Exception with a message naming the type (and what is wrong with
  // it) for a type not read, the wrong number of parameters or fixed
  // parameters, a non-finite number, a singular matrix or a grid that cannot
  // be evaluated. A field's parameters are moved into it: pass them with
  // std::move where they are not needed afterwards.
  static Xform::SmartPtr Make( const std::string& type, std::vector<double> parameters, const std::vector<double>& fixed );

  static bool IsComposite( const std::string& type );

  // For a displacement field type, the number of parameters its grid (from
  // the fixed parameters, checked as Make checks it) needs, so that a reader
  // can check a count before it allocates; 0 for any other type. Throws
  // Exception as Make does for a grid that is wrong.
  static size_t DisplacementFieldValues( const std::string& type, const std::vector<double>& fixed );

  // x -> A·(x − c) + c + t, with A for column vectors, row by row, as an
  // AffineXform about the centre c. Throws
  // FixedSquareMatrix<4,double>::SingularMatrixException for a singular A.
  static AffineXform::SmartPtr MakeCentredAffine( const double ( &A )[3][3], const double ( &t )[3], const double ( &c )[3] );
};

} // namespace vexa
