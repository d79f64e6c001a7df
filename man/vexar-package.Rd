\name{vexar-package}
\alias{vexar}
\alias{vexar-package}
\docType{package}
\title{vexar: map 3D points through image registration transformations}
\description{
vexar maps 3D points (landmarks, neuron traces, surface mesh vertices, in
millimetres) from one image space into another through chains of
registration transformations read from files: affine transformations, cubic
B-spline free-form deformations and 3D polynomial transformations, each
applied forward or inversely. Files can be typedstream archives (plain or
compressed), studylist directories, ITK transform files (text files of the
linear kinds, cubic B-splines and composites, and the binary \file{.mat}
files ANTs writes) and elastix transform parameter files (see
\code{\link{xform_points}}).
}
\details{
The functions:
\describe{
  \item{\code{\link{xform_points}}}{maps points held in a matrix, a data
    frame, a single point, a \code{mesh3d}, \code{shapelist3d},
    \code{neuron}, \code{neuronlist}, \code{dotprops} or \code{hxsurf}
    object, and returns them in the same form.}
  \item{\code{\link{xyz}}, \code{\link{xyz<-}}}{get and set the
    coordinates of such objects; other packages add methods for their
    classes, which \code{xform_points} then maps.}
  \item{\code{\link{read_xforms}}}{reads the files once, for mapping many
    point sets.}
  \item{\code{\link{lps_to_ras}}, \code{\link{ras_to_lps}}}{convert between
    the LPS coordinates of ITK files and RAS coordinates.}
  \item{\code{\link{streamxform}}}{the native routine itself.}
}
A registration file maps points of its reference (fixed) space into its
floating (moving) space; \code{inverse = TRUE} maps the other way. The
vignette, \code{vignette("vexar")}, walks through an example and explains
directions, accuracy, missing values, LPS and RAS, and large point sets.

The option \code{vexar.threads} sets the default number of threads of
\code{xform_points}.
}
\seealso{\link{vexar-sampledata} for the sample files.}
\examples{
extdata <- system.file("extdata", package = "vexar")
xform_points(c(x = 60, y = 70, z = 50), file.path(extdata, "affine.xform"))
}
\keyword{package}
