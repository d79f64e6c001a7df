\name{write_xforms}
\alias{write_xforms}
\title{Write a chain of transformations to a file other tools read}
\description{
Writes a chain of transformations (read by \code{\link{read_xforms}}, or the
files named by path) to one file in a format that ITK, ANTs, elastix or this
package read. Affine chains are collapsed into one matrix (the product of
their entries' matrices, inverse entries inverted exactly); a single
deformation or polynomial transformation is written to the package's own
archive format. A chain that a format cannot hold exactly is refused, with
the reason, and nothing is written.
}
\usage{
write_xforms(xforms, path, format = NULL, inverse = FALSE)
}
\arguments{
  \item{xforms}{a chain read by \code{\link{read_xforms}}, or a character
    vector of transformation file paths, as for \code{\link{xform_points}}.}
  \item{path}{the file to write (replaced if it exists).}
  \item{format}{one of the formats below; \code{NULL} chooses it from the
    suffix of \code{path}: \code{.tfm} \code{"itk"}, \code{.mat}
    \code{"ants"}, \code{.xform} \code{"typedstream"}.}
  \item{inverse}{as for \code{\link{xform_points}}, when \code{xforms} are
    paths.}
}
\section{Formats}{
\describe{
  \item{\code{"itk"}}{an ITK text transform file (read by ITK's
    \code{TransformFileReader}, ANTs and 3D Slicer) holding one
    \code{AffineTransform_double_3_3}. Its \code{Parameters} are the 3 x 3
    matrix \code{A} row by row and then the translation \code{t}, and its
    \code{FixedParameters} (the centre) are 0: a point \code{x} (a column
    vector) maps to \code{A x + t}. Coordinates are written as the chain maps
    them, without a change of axes (ITK tools work in LPS coordinates; see
    \code{\link{lps_to_ras}}). Numbers are written so that they read back
    exactly.}
  \item{\code{"ants"}}{the same transformation in the binary MATLAB (level
    4) file that ITK writes with a \code{.mat} suffix and ANTs uses for its
    affine registrations: a 12 x 1 double matrix
    \code{AffineTransform_double_3_3} (\code{A} row by row, then \code{t})
    and a 3 x 1 matrix \code{fixed} (the centre, 0), little-endian.}
  \item{\code{"elastix"}}{an elastix transform parameter file of an
    \code{AffineTransform} (\code{TransformParameters} as above,
    \code{CenterOfRotationPoint 0 0 0}, no initial transform), which
    transformix applies to points of the fixed image: it maps them as the
    chain does. The image geometry it carries (a single voxel at the origin)
    does not affect points.}
  \item{\code{"typedstream"}}{the package's own archive: an affine chain as
    an \code{affine_xform} section (its parameters decomposed from the
    matrix, which they reproduce to rounding, about 1e-15), or a single
    B-spline deformation or polynomial transformation applied forward, as
    it is. Numbers carry 17 significant digits.}
}
Deformations are written only to \code{"typedstream"}, and only alone and
forward: a deformation applied inversely has no exact form in any of these
formats, and the ITK-family formats here hold affine transformations only.
}
\value{\code{path}, invisibly.}
\seealso{\code{\link{read_xforms}}, \code{\link{xform_points}}.}
\examples{
extdata <- system.file("extdata", package = "vexar")
chain <- read_xforms(file.path(extdata, c("affine.xform", "template_subject02.list")),
                     inverse = c(TRUE, FALSE))
dir <- tempfile()
dir.create(dir)

# One matrix for the whole chain, as ITK, ANTs and elastix read it.
itk <- write_xforms(chain, file.path(dir, "chain.tfm"))
cat(readLines(itk), sep = "\n")
write_xforms(chain, file.path(dir, "chain.mat"))
write_xforms(chain, file.path(dir, "chain.txt"), format = "elastix")

# The written file maps points as the chain does.
p <- c(60, 70, 50)
xform_points(p, chain)
xform_points(p, itk)

# A deformation cannot be written as an affine transformation.
tryCatch(write_xforms(file.path(extdata, "warp.xform"), file.path(dir, "warp.tfm")),
         vexar_error = function(e) conditionMessage(e))
}
\keyword{file}
