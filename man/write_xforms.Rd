\name{write_xforms}
\alias{write_xforms}
\title{Write a chain of transformations to a file other tools read}
\description{
Writes a chain of transformations (read by \code{\link{read_xforms}}, or the
files named by path) to one file in a format that ITK, ANTs, elastix or this
package read. Affine chains are collapsed into one matrix (the product of
their entries' matrices, inverse entries inverted exactly); a single B-spline
deformation is written to an ITK \code{BSplineTransform} or to the package's
own archive format, a single polynomial transformation to the archive; any
chain can be sampled on a grid into a displacement field image (NIfTI, NRRD,
MetaImage) that ITK, ANTs and elastix read. A chain that a format cannot hold
is refused, with the reason, and nothing is written.
}
\usage{
write_xforms(xforms, path, format = NULL, inverse = FALSE, grid = NULL,
             precision = c("double", "float"), accuracy = 0.01,
             threads = getOption("vexar.threads", NA), progress = interactive())
}
\arguments{
  \item{xforms}{a chain read by \code{\link{read_xforms}}, or a character
    vector of transformation file paths, as for \code{\link{xform_points}}.}
  \item{path}{the file to write (replaced if it exists).}
  \item{format}{one of the formats below; \code{NULL} chooses it from the
    suffix of \code{path} (in any letter case): \code{.tfm} \code{"itk"},
    \code{.mat} \code{"ants"}, \code{.xform} \code{"typedstream"},
    \code{.nii} or \code{.nii.gz} \code{"nifti"}, \code{.nrrd} or
    \code{.nhdr} \code{"nrrd"}, \code{.mha} or \code{.mhd}
    \code{"metaimage"}.}
  \item{inverse}{as for \code{\link{xform_points}}, when \code{xforms} are
    paths.}
  \item{grid}{for the image formats: the grid to sample the chain on, a list
    of \code{origin} (the first grid point, mm), \code{spacing} (mm per
    grid step, positive), \code{size} (grid points per axis) and
    \code{direction} (a 3 x 3 matrix whose column \code{a} is the unit
    direction of grid axis \code{a}; the identity when left out): grid index
    \code{g} (from 0) lies at \code{origin + direction \%*\% (spacing * g)}.
    These are ITK's image origin, spacing and direction, in the frame the
    chain maps (see Image formats). Or the path of a reference image
    (NIfTI \code{.nii}, \code{.nii.gz} or \code{.hdr}, NRRD \code{.nrrd}
    or \code{.nhdr}, MetaImage \code{.mha} or \code{.mhd}; scalar or
    vector, of any voxel type): its header gives the grid (size of its
    three spatial axes, origin, spacing, direction) as ITK reads it, in
    ITK's LPS frame (a NIfTI file's sform, else its qform, else its voxel
    sizes; NRRD's space directions and origin; MetaImage's Offset,
    ElementSpacing and TransformMatrix). Only the header is read, never the
    image data. An image of other than three spatial dimensions (a fourth of
    size 1 is taken as a single time point) is an error. The grid is
    checked before anything is allocated: a field larger than the
    machine's memory is refused.
    \code{NULL} writes a chain that is already a single displacement field
    (a field image read from a file) as it is.}
  \item{precision}{the type of the written displacements: \code{"double"}
    (the default: the sampled values exactly) or \code{"float"} (half the
    size; each value rounded once, about 1e-7 of its size).}
  \item{accuracy, threads, progress}{as for \code{\link{xform_points}}:
    the accuracy of numeric inverses in the chain, the threads that sample
    the grid, and a progress bar for long runs (Ctrl-C stops the run, and
    nothing is written).}
}
\section{Formats}{
\describe{
  \item{\code{"itk"}}{an ITK text transform file (read by ITK's
    \code{TransformFileReader}, ANTs and 3D Slicer) holding one
    \code{AffineTransform_double_3_3}. Its \code{Parameters} are the 3 x 3
    matrix \code{A} row by row and then the translation \code{t}, and its
    \code{FixedParameters} (the centre) are 0: a point \code{x} (a column
    vector) maps to \code{A x + t}; or a single B-spline deformation (see
    below). Coordinates are written as the chain maps
    them, without a change of axes (ITK tools work in LPS coordinates; see
    \code{\link{lps_to_ras}}). Numbers are written so that they read back
    exactly.}
  \item{\code{"ants"}}{the same transformation in the binary MATLAB (level
    4) file that ITK writes with a \code{.mat} suffix and ANTs uses for its
    affine registrations: a 12 x 1 double matrix
    \code{AffineTransform_double_3_3} (\code{A} row by row, then \code{t})
    and a 3 x 1 matrix \code{fixed} (the centre, 0), little-endian; or a
    single B-spline deformation, as its \code{BSplineTransform_double_3_3}
    and \code{fixed} matrices.}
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
  \item{\code{"nifti"}, \code{"nrrd"}, \code{"metaimage"}}{a displacement
    field image, as ITK writes the field of a
    \code{DisplacementFieldTransform} (and ANTs its \code{Warp.nii.gz}):
    see Image formats.}
}
An affine chain goes to every format but the images. A single B-spline
deformation applied forward goes to \code{"itk"}, \code{"ants"} and
\code{"typedstream"}; a deformation applied inversely, a polynomial
transformation (except to \code{"typedstream"}) and longer chains with
deformations are refused by these formats: sample them into an image.
}
\section{B-spline deformations in ITK files}{
\code{"itk"} and \code{"ants"} write a single B-spline deformation applied
forward as a \code{BSplineTransform_double_3_3} of order 3: its
\code{Parameters} are the displacements of the control points from their
undeformed positions (all x, then all y, then all z, the first grid axis
fastest) and its \code{FixedParameters} the grid size, origin (of control
point 0), spacing and direction (row by row). The package's own deformations
(the archives' \code{spline_warp}) hold the positions of control points on
an unrotated grid whose control point 0 lies one spacing below the origin;
cubic B-splines reproduce those undeformed positions, so the displacements
describe the same mapping, and ITK's \code{TransformPoint} maps every point
of the deformation's domain as the chain does, to rounding (1e-12 mm checked
against ITK). Deformations read from ITK or elastix files are written back
on their own grids. Outside the domain (the box spanned by the control points
one in from the grid's border) the chain has no value (NA), while ITK returns
a point unchanged.
}
\section{Image formats}{
The chain is mapped at every grid point \code{x} (on all threads, with
Ctrl-C and progress, as \code{\link{xform_points}} maps points) and the
image holds the displacement \code{u(x) = chain(x) - x}: a reader maps a
point \code{x} to \code{x + u(x)}, with \code{u} interpolated trilinearly
between grid points. That is what ITK's \code{DisplacementFieldTransform}
does with the file, and the direction of the chain: for a registration, fixed
(reference) space to moving (floating) space, the field ANTs and
\code{antsApplyTransforms} apply as a \code{Warp}. Coordinates are taken
as the chain maps them: ITK takes them as LPS. A chain of ITK or elastix
files is in LPS already; a chain of typedstream archives maps RAS
coordinates, and its field is only right for tools that pass RAS
coordinates too (see \code{\link{ras_to_lps}}).

Grid points the chain cannot map (outside a deformation's domain, or no
inverse found) get displacement 0, as ITK's own field generators give
outside their domain; a warning of class
\code{"vexar_unmapped_warning"} counts them.

At the grid points the written field reproduces the chain (in double
precision; to the rounding of each value in float, about 1e-7 of the
displacement), where the file stores the grid's placement exactly (NRRD and
MetaImage always; NIfTI on the grid rounded as below). Between them the trilinear interpolation differs from the
chain by about h^2/8 times the displacement's second derivative (h the grid
spacing): for the sample deformation (control points 50 to 70 mm apart)
sampled every 8 mm (16 mm along one axis), at most 0.034 mm (measured on
20000 points), and every 4 mm (8 mm), at most 0.009 mm. At the grid points
a reader computes \code{x + (chain(x) - x)}, which is the chain's value to
rounding (an ulp or so: 3e-14 mm at 140 mm).
\describe{
  \item{\code{"nifti"}}{a NIfTI-1 file (\code{.nii}, gzip-compressed when
    the name ends in \code{.gz}) of five dimensions (x, y, z, 1, 3) with
    intent \code{vector}, float or double, the three components stored one
    after the other (NIfTI's vector layout), as ITK writes it. NIfTI's frame
    is RAS: the grid is turned into its sform and qform (code 1) by negating
    x and y; the vectors are stored as they are (ITK's LPS frame; ITK turns
    neither on reading). NIfTI-1 holds the geometry in single precision, so
    the grid is rounded to what the file holds before it is sampled, and its
    axes must be orthogonal; at most 32767 points per axis.}
  \item{\code{"nrrd"}}{a NRRD file (\code{.nrrd}, or a \code{.nhdr}
    header with its data in the \code{.raw} file beside it), a 4D image of
    vectors in \code{left-posterior-superior} space with raw little-endian
    data, as ITK writes it; the grid is stored to full precision.}
  \item{\code{"metaimage"}}{a MetaImage (\code{.mha}, or a \code{.mhd}
    header with its data in the \code{.raw} file beside it) of three
    channels per voxel, uncompressed, as ITK writes it; the grid is stored to
    full precision.}
}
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

# A B-spline deformation as ITK's BSplineTransform; the inverse has no such form.
warp <- file.path(extdata, "warp.xform")
write_xforms(warp, file.path(dir, "warp.tfm"))
xform_points(p, file.path(dir, "warp.tfm"))
xform_points(p, warp)
tryCatch(write_xforms(warp, file.path(dir, "inverse.tfm"), inverse = TRUE),
         vexar_error = function(e) conditionMessage(e))

# The whole chain, inverse deformation included, sampled every 4 mm into a
# displacement field as ANTs writes one.
to_subject02 <- read_xforms(file.path(extdata, c("warp.xform", "template_subject02.list")),
                            inverse = c(TRUE, FALSE))
grid <- list(origin = c(20, 30, 20), spacing = c(4, 4, 4), size = c(21, 21, 16))
field <- write_xforms(to_subject02, file.path(dir, "to_subject02.nii.gz"), grid = grid,
                      progress = FALSE)
xform_points(p, field)
xform_points(p, to_subject02)
# The same grid, taken from the header of the image just written.
write_xforms(to_subject02, file.path(dir, "to_subject02.nrrd"), grid = field, progress = FALSE)
}
\keyword{file}
