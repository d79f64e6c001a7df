\name{vexar-sampledata}
\alias{vexar-sampledata}
\title{Sample transformation files and points shipped with vexar}
\description{
The directory \code{system.file("extdata", package = "vexar")} holds one
small file of every kind the package reads, all made up for the examples.
They share one space: a box of 120 x 140 x 100 mm from the origin, the domain
of the deformation, whose centre (60, 70, 50) is the centre of the affine
transformations. All transformations are mild (a few degrees, a few per cent,
a few millimetres), so points inside the box stay near it.
}
\details{
\describe{
  \item{\file{affine.xform}}{a typedstream archive with a 12-parameter affine
    registration (translation, rotation, scales and shears about the centre),
    inside a \code{registration} section that names the reference and
    floating studies.}
  \item{\file{warp.xform}}{a typedstream archive with a cubic B-spline
    free-form deformation on 5 x 5 x 5 control points, with its initial
    affine transformation: a smooth, invertible displacement of at most
    3 mm on top of that affine transformation.}
  \item{\file{warp_compressed.xform.gz}}{the same deformation,
    gzip-compressed; it can be named with or without \code{.gz}.}
  \item{\file{polynomial.xform}}{a typedstream archive with a polynomial
    transformation of degree 2 about the centre.}
  \item{\file{template_subject02.list}}{a studylist directory (files
    \file{studylist} and \file{registration}) with a rigid registration.}
  \item{\file{affine.tfm}}{an ITK affine transform file with a non-zero
    centre of rotation (FixedParameters).}
  \item{\file{elastix/TransformParameters.1.txt}}{an elastix B-spline
    registration (control points 40 mm apart over the box) whose initial
    transform is \file{elastix/TransformParameters.0.txt}, an Euler
    transform about the centre: reading the first reads both.}
  \item{\file{points.csv}}{eight sample points inside the deformation's
    domain, with columns \code{name}, \code{x}, \code{y}, \code{z}.}
}
The files are written by the script \file{tools/make-extdata.R} in the
package's source repository.
}
\seealso{\code{\link{xform_points}}}
\examples{
extdata <- system.file("extdata", package = "vexar")
list.files(extdata, recursive = TRUE)
read.csv(file.path(extdata, "points.csv"))
}
\keyword{datasets}
