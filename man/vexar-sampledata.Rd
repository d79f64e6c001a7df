\name{vexar-sampledata}
\alias{vexar-sampledata}
\title{Sample transformation files and points shipped with vexar}
\description{
The directory \code{system.file("extdata", package = "vexar")} holds one
small file of every kind the package reads, all made up for the examples.
Their spaces all cover one box of 120 x 140 x 100 mm from the origin, the domain
of the deformation, whose centre (60, 70, 50) is the centre of the affine
transformations. All transformations are mild (a few degrees, a few per cent,
a few millimetres), so points inside the box stay near it.
}
\details{
\describe{
  \item{\file{affine.xform}}{a typedstream archive with a 12-parameter affine
    registration (translation, rotation, scales and shears about the centre)
    of \file{images/subject01.nii} (floating) to \file{images/template.nii}
    (reference), inside a \code{registration} section that names the two
    studies.}
  \item{\file{warp.xform}}{a deformable registration of the same pair: a
    typedstream archive with a cubic B-spline free-form deformation on
    5 x 5 x 5 control points, with its own initial affine transformation (a
    smooth, invertible displacement of at most 3 mm on top of it). The
    deformation includes that affine part, so this file alone maps between
    the template and subject01; it is not meant to follow
    \file{affine.xform} in a chain.}
  \item{\file{warp_compressed.xform.gz}}{the same deformation,
    gzip-compressed; it can be named with or without \code{.gz}.}
  \item{\file{polynomial.xform}}{a typedstream archive with a polynomial
    transformation of degree 2 about the centre, registering
    \file{images/subject03.nii} to the template.}
  \item{\file{template_subject02.list}}{a studylist directory (files
    \file{studylist} and \file{registration}) with a rigid registration of
    \file{images/subject02.nii} (floating) to the template (reference).}
  \item{\file{affine.tfm}}{an ITK affine transform file with a non-zero
    centre of rotation (FixedParameters).}
  \item{\file{elastix/TransformParameters.1.txt}}{an elastix B-spline
    registration (control points 40 mm apart over the box) whose initial
    transform is \file{elastix/TransformParameters.0.txt}, an Euler
    transform about the centre: reading the first reads both.}
  \item{\file{points.csv}}{eight landmarks marked in subject01, inside the
    deformation's domain, with columns \code{name}, \code{x}, \code{y},
    \code{z}.}
  \item{\file{points_template.csv}}{the same landmarks in the template: the
    positions that \file{warp.xform} maps onto the points of
    \file{points.csv}, computed by the script that wrote the files from the
    deformation's own definition. \code{xform_points(points, "warp.xform",
    inverse = TRUE)} gives them to within its \code{accuracy}.}
}
The files are written by the script \file{tools/make-extdata.R} in the
package's source repository.
}
\seealso{\code{\link{xform_points}}}
\examples{
extdata <- system.file("extdata", package = "vexar")
list.files(extdata, recursive = TRUE)
subject <- read.csv(file.path(extdata, "points.csv"))
template <- read.csv(file.path(extdata, "points_template.csv"))
mapped <- xform_points(subject, file.path(extdata, "warp.xform"), inverse = TRUE)
max(abs(as.matrix(mapped[, -1]) - as.matrix(template[, -1])))
}
\keyword{datasets}
