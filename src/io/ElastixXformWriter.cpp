/*
 * Collapses the chain to one affine matrix, turns it into the parameter list of elastix's
 * AffineTransform and writes that list into a fixed parameter-file text, which then goes to the
 * path in a single write.
 */
#include "io/ElastixXformWriter.h"

namespace vexa
{

void
ElastixXformWriter::Write( const XformList& chain, const std::string& path ) const
{
  std::string parameters;
  // Each value is preceded by a space, so the list joins the keyword directly:
  // "(TransformParameters" then " 1", " 0" and so on.
  for ( const double value : ITKParameters( this->AffineMatrix( chain ) ) )
    parameters += " " + Number( value );
  // NumberOfParameters is written as 12 whatever the list holds, so the file only agrees with
  // itself while ITKParameters yields twelve values.
  const std::string text = "(Transform \"AffineTransform\")\n"
                           "(NumberOfParameters 12)\n"
                           "(TransformParameters" +
                           parameters +
                           ")\n"
                           "(InitialTransformParametersFileName \"NoInitialTransform\")\n"
                           "(HowToCombineTransforms \"Compose\")\n"
                           "(FixedImageDimension 3)\n"
                           "(MovingImageDimension 3)\n"
                           "(FixedInternalImagePixelType \"float\")\n"
                           "(MovingInternalImagePixelType \"float\")\n"
                           "(Size 1 1 1)\n"
                           "(Index 0 0 0)\n"
                           "(Spacing 1 1 1)\n"
                           "(Origin 0 0 0)\n"
                           "(Direction 1 0 0 0 1 0 0 0 1)\n"
                           "(UseDirectionCosines \"true\")\n"
                           "(CenterOfRotationPoint 0 0 0)\n"
                           "(ResampleInterpolator \"FinalBSplineInterpolator\")\n"
                           "(FinalBSplineInterpolationOrder 3)\n"
                           "(Resampler \"DefaultResampler\")\n"
                           "(DefaultPixelValue 0)\n"
                           "(ResultImageFormat \"nii\")\n"
                           "(ResultImagePixelType \"float\")\n";
  WriteFile( path, text );
}

} // namespace vexa
