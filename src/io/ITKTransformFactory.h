// vexa::ITKTransformFactory: one transformation from an ITK transform type
// name, its parameter vector and its fixed parameters, as ITK's text and
// binary transform files store them.
//
// Type names are "<Kind>_<double|float>_3_3"; the kinds read are
//   AffineTransform, MatrixOffsetTransformBase (12 parameters: the matrix A
//     row by row, then the translation t),
//   Euler3DTransform (6: angles about x, y, z in radians, then t; rotation
//     Rz·Rx·Ry, or Rz·Ry·Rx when a fourth fixed parameter is non-zero),
//   Similarity3DTransform (7: versor, t, isotropic scale s; A = s·R),
//   VersorRigid3DTransform (6: versor, t; A = R),
//   ScaleVersor3DTransform (9: versor, t, scales; A = R + diag(scales − 1)),
//   TranslationTransform (3: t; no fixed parameters),
//   ScaleTransform (3: scales; A = diag(scales)),
// all with the centre c as fixed parameters (0 when there are none): a point
// x maps to A·(x − c) + c + t. A versor is the vector part of a unit
// quaternion; one of length 1 or more is scaled just below 1, as ITK does.
// These become an AffineXform (exact inverse).
//   BSplineTransform (cubic; 18 fixed parameters: grid size, origin,
//     spacing, direction row by row; 3 coefficients per control point, all x
//     first) becomes an OrientedBSplineXform.
//   ThinPlateSplineKernelTransform, VolumeSplineKernelTransform,
//     ElasticBodySplineKernelTransform,
//     ElasticBodyReciprocalSplineKernelTransform (source landmarks as the
//     parameters, their targets as the fixed parameters, x, y, z each;
//     parameters of a float type used as they are printed) become a
//     KernelSplineXform.
// Parameters of another float type are rounded to float, as ITK holds them; fixed
// parameters are used as they are. Numbers are used as they stand, without
// any change of coordinate convention; every transformation made is
// annotated "SPACE" = "LPS", the convention of ITK-based tools.
//
// "CompositeTransform_<double|float>_3" (or _3_3) names a composite, which
// is not made here: file readers list its components.

#pragma once

#include "base/AffineXform.h"
#include "base/Xform.h"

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
  // be evaluated.
  static Xform::SmartPtr Make( const std::string& type, std::vector<double> parameters, const std::vector<double>& fixed );

  static bool IsComposite( const std::string& type );

  // x -> A·(x − c) + c + t, with A for column vectors, row by row, as an
  // AffineXform about the centre c. Throws
  // FixedSquareMatrix<4,double>::SingularMatrixException for a singular A.
  static AffineXform::SmartPtr MakeCentredAffine( const double ( &A )[3][3], const double ( &t )[3], const double ( &c )[3] );
};

} // namespace vexa
