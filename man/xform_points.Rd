\name{xform_points}
\alias{xform_points}
\alias{xform_points.default}
\alias{xform_points.data.frame}
\alias{xform_points.mesh3d}
\alias{xform_points.neuron}
\alias{xform_points.neuronlist}
\alias{xform_points.dotprops}
\alias{vexar_error}
\alias{vexar_unmapped_warning}
\title{Map 3D points through a chain of transformation files}
\description{
Maps 3D points (in millimetres) through a chain of image registration
transformations read from files: affine transformations, cubic B-spline
free-form deformations and 3D polynomial transformations, each applied
forward or inversely. The files can be typedstream archives, studylist
directories and ITK transform files (text or binary, of every common 3D
kind; see the section below). Points keep the form they come in: a matrix, a data
frame, a single point, a surface mesh or neuron traces.
}
\usage{
xform_points(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(), \dots)

\method{xform_points}{default}(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(), \dots)
\method{xform_points}{data.frame}(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(), \dots)
\method{xform_points}{mesh3d}(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(), \dots)
\method{xform_points}{neuron}(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(), \dots)
\method{xform_points}{neuronlist}(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(), \dots)
\method{xform_points}{dotprops}(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(), \dots)
}
\arguments{
  \item{points}{the points, in millimetres, in one of these forms:
    \itemize{
      \item a numeric matrix with three columns, x, y and z, one point per
        row (a double matrix is used as it is, without a copy);
      \item a numeric vector of length 3, one point;
      \item a data frame with columns named \code{x}, \code{y} and \code{z}
        in any letter case or, when it has no such columns, exactly three
        numeric columns;
      \item a surface mesh of class \code{mesh3d} (its vertices, the
        columns of the homogeneous 4 x n matrix \code{vb});
      \item a neuron trace of class \code{neuron} (the columns \code{X},
        \code{Y}, \code{Z} of its data frame \code{d}), a \code{neuronlist}
        (all its neurons, mapped together in one go) or \code{dotprops}
        (its 3-column matrix \code{points}).
    }
    The packages that define the last classes are not needed.}
  \item{xforms}{a character vector of paths of transformation files or
    studylist directories (typedstream archives, ITK affine transform
    files, elastix transform parameter files), applied in order (the first path first), or a
    chain read once by \code{\link{read_xforms}}. A leading \code{~} is
    expanded. A file may also be named without
    its compression suffix (\code{.gz}, \code{.bz2}, \code{.xz},
    \code{.lzma}, \code{.bz} or \code{.Z}). Compressed files are read
    in-process, except \code{.Z} files, which need the \command{gunzip}
    program and cannot be read on Windows.}
  \item{inverse}{a logical vector, recycled along \code{xforms}:
    \code{TRUE} applies the transformation inversely (see Direction). Not
    allowed with a chain from \code{read_xforms}, which holds its own
    directions.}
  \item{accuracy}{for deformations and polynomial transformations applied
    inversely, the largest residual allowed, in millimetres (see Accuracy).
    Affine transformations are always inverted exactly.}
  \item{affine_only}{if \code{TRUE}, every transformation is replaced by its
    affine part (a deformation by its initial affine transformation, a
    polynomial by its linear part) before the points are mapped.}
  \item{fallback_affine}{if \code{TRUE}, a point that the whole chain cannot
    map is mapped through the affine parts of the chain instead of becoming
    \code{NA}.}
  \item{warn_na}{if \code{TRUE} (the default), a warning says how many
    points could not be mapped, or were mapped through the affine parts.}
  \item{threads}{the number of threads to map with; \code{NA} or 0 for the
    default count. Set the option \code{vexar.threads} to change the default
    for a session.}
  \item{progress}{if \code{TRUE}, progress is reported while many points are
    mapped; by default only in interactive sessions.}
  \item{\dots}{no further arguments are accepted; a misspelt argument name
    is an error rather than silently ignored.}
}
\section{Direction}{
A registration file maps points of its reference (fixed) space into its
floating (moving) space: that is the way it is applied by default. To bring
points from the floating (moving) space, such as a subject, into the
reference (fixed) space, such as a template, give \code{inverse = TRUE}.

\tabular{lll}{
  points are in \tab result in \tab \code{inverse} \cr
  reference (fixed) space \tab floating (moving) space \tab \code{FALSE} \cr
  floating (moving) space \tab reference (fixed) space \tab \code{TRUE}
}

ITK transform files are in LPS coordinates (x to the left, y to the
posterior) and are applied unchanged: convert RAS points with
\code{\link{ras_to_lps}} before, and back with \code{\link{lps_to_ras}}
after.
}
\section{ITK transform files}{
ITK-based tools (ANTs among them) save a registration as a transform that
maps points of the fixed image's physical space into the moving image's: the
same direction as the other files here (reference to floating), so
\code{inverse = FALSE} applies it as the tool does. Coordinates are those of
the tool, LPS for ITK, and are used as they are: nothing is converted
silently (see \code{\link{ras_to_lps}}).

Files are recognised by their content, whatever their suffix:
\itemize{
  \item text files (\file{.tfm}, \file{.txt}; starting
    \code{#Insight Transform File V1.0}, with any line ends) holding one of
    \code{AffineTransform}, \code{MatrixOffsetTransformBase},
    \code{Euler3DTransform}, \code{Similarity3DTransform},
    \code{VersorRigid3DTransform}, \code{ScaleVersor3DTransform},
    \code{TranslationTransform}, \code{ScaleTransform} (of double or float
    numbers, 3D, with their centre of rotation, the fixed parameters) or a
    cubic \code{BSplineTransform} (a grid of any origin, spacing and
    direction);
  \item a \code{CompositeTransform} file listing several of these: ITK
    applies the transform listed last first, and so does vexar;
  \item binary \file{.mat} files of the linear kinds, as ANTs writes them
    (MATLAB level-4 data, either byte order).
}
Each linear kind is applied as an exact affine transformation, and its
inverse exactly. A B-spline is one transformation of the chain (one
\code{inverse} flag), inverted numerically to within \code{accuracy}; a
point outside its control point grid's support is \code{NA}, as for every
deformation here (ITK itself passes such a point through unchanged). With
\code{affine_only = TRUE} a B-spline counts as the identity, and so
\code{fallback_affine = TRUE} maps such a point as ITK does. A composite
file marked \code{inverse = TRUE} is inverted as a whole: the inverses of its
components, in the reverse order. Transform types not listed here (2D
transforms, B-splines of another order, displacement fields) are refused
with an error naming the file and the type.
}

\section{elastix parameter files}{
Transform parameter files of elastix and transformix
(\file{TransformParameters.0.txt} and the like) are recognised by their
content, whatever their name, and may be compressed. The kinds read are
\code{TranslationTransform}, \code{EulerTransform},
\code{SimilarityTransform}, \code{AffineTransform} (each about its
required \code{CenterOfRotationPoint}), \code{BSplineTransform} and
\code{RecursiveBSplineTransform} of spline order 3, with the
\code{ComputeZYX} setting and the grid size, origin, spacing and direction
of a B-spline.

A file whose \code{InitialTransformParameterFileName} (or, before elastix
5.2, \code{InitialTransformParametersFileName}) is not
\code{"NoInitialTransform"} is read together with that file, found where
elastix finds it (as written: absolute or relative to the working
directory; then relative to the folder of the file that names it and the
folders above; then its last component beside that file), and so on down
the chain: its initial
transforms apply first (\code{HowToCombineTransforms "Compose"}). With
\code{inverse = TRUE} the whole chain is undone, last transform first.

Like ITK files, these files map points of the fixed image's physical space
(LPS) to the moving image's, the direction of the other files (reference to
floating); coordinates are used as they are. A point outside a B-spline's
grid support is \code{NA}: transformix returns such a point without the
B-spline's displacement, which hides that the B-spline does not cover it;
\code{fallback_affine = TRUE} gives transformix's result for such points.
With \code{affine_only = TRUE} the linear kinds are kept and a B-spline
counts as the identity; its initial transforms stay. Other transform kinds,
\code{HowToCombineTransforms "Add"}, spline orders other than 3, cycles of
initial transforms and chains of more than 64 files are errors that name
the file and what is not supported.
}
\section{Accuracy}{
A deformation or polynomial applied inversely is inverted numerically: for a
target \eqn{v}, the point \eqn{u} found satisfies
\eqn{|f(u) - v| \le} \code{accuracy}, the Euclidean distance in millimetres
in the space the transformation maps into. This bounds the residual, not
the distance of \eqn{u} to the exact preimage; where the deformation
compresses space, that distance can be larger. When no such point is found
the point is \code{NA}.
}
\details{
A point that cannot be mapped comes back as \code{NA} in all its
coordinates: a point outside the domain of a deformation applied forward,
or a point for which no inverse was found to within \code{accuracy}. The
other points are mapped as usual. With \code{fallback_affine = TRUE} such a
point is mapped through the affine parts of the chain instead. Unless
\code{warn_na = FALSE}, a warning of class \code{vexar_unmapped_warning}
then gives the number of such points (fields \code{unmapped} and
\code{fallback}); points whose coordinates were already missing or infinite
are not counted.

A file that cannot be read is an error of class \code{vexar_error}, followed
by the classes of the native routine's condition, whose message names the
file and says what is wrong with it, in the reader's words. The condition
holds the path as \code{file} (\code{NA} when the reason names none of the
paths) and the routine's condition as \code{parent}. Invalid arguments are
also errors of class \code{vexar_error}.

Matrix columns (or vector elements) named x, y and z in another order, such
as z, y, x, draw a warning: the values are used by position.

Every call with paths reads the files. To map many point sets through the
same files, read them once with \code{\link{read_xforms}}, or put all points
into one call: a \code{neuronlist} is mapped in one go.
}
\value{
The mapped points, in the form and class of \code{points}: the coordinates
are replaced by the mapped ones (as double), while everything else (other
columns, names, row names, attributes, a mesh's faces, a neuron's other
columns, the metadata of a neuronlist) is kept. Normals of a mesh and
tangent vectors of dotprops are not recomputed.
}
\seealso{
\code{\link{read_xforms}} to read files once; \code{\link{lps_to_ras}};
\code{\link{streamxform}} for the native routine;
\link{vexar-sampledata} for the sample files used below;
\code{vignette("vexar")}.
}
\examples{
extdata <- system.file("extdata", package = "vexar")
affine <- file.path(extdata, "affine.xform")
warp <- file.path(extdata, "warp.xform")
points <- read.csv(file.path(extdata, "points.csv"))

# Forward through the affine registration, then inversely through the
# deformation; the name column is kept.
xform_points(points, c(affine, warp), inverse = c(FALSE, TRUE))

# A single point, and a matrix.
xform_points(c(x = 60, y = 70, z = 50), affine)
xform_points(as.matrix(points[, c("x", "y", "z")]), warp, affine_only = TRUE)

# Forward and back again gives the points back, to within the accuracy.
there <- xform_points(points, c(affine, warp))
back <- xform_points(there, c(warp, affine), inverse = TRUE, accuracy = 1e-4)
max(abs(as.matrix(back[, -1]) - as.matrix(points[, -1])))

# A deformation applied forward maps only the points inside its domain,
# unless the affine parts may stand in.
outside <- data.frame(x = c(60, 500), y = 70, z = 50)
xform_points(outside, warp, warn_na = FALSE)
xform_points(outside, warp, fallback_affine = TRUE, warn_na = FALSE)

# An elastix B-spline registration after its initial Euler transform, and
# back.
elastix <- file.path(extdata, "elastix", "TransformParameters.1.txt")
moved <- xform_points(points, elastix)
xform_points(moved, elastix, inverse = TRUE)

# A small mesh, built by hand.
mesh <- structure(list(vb = rbind(t(as.matrix(points[1:3, -1])), 1),
                       it = matrix(1:3, 3)), class = "mesh3d")
xform_points(mesh, affine)$vb

# Errors name the file that could not be read, and why.
tryCatch(xform_points(points, c(affine, file.path(extdata, "points.csv"))),
         vexar_error = function(e) conditionMessage(e))
}
\keyword{spatial}
