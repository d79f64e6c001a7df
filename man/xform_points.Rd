\name{xform_points}
\alias{xform_points}
\alias{vexar_error}
\title{Map 3D points through a chain of transformation files}
\description{
Maps 3D points (in millimetres) through a chain of image registration
transformations read from files: affine transformations, cubic B-spline
free-form deformations and 3D polynomial transformations, each applied
forward or inversely. Points keep the shape they come in: a matrix, a data
frame or a single point.
}
\usage{
xform_points(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, warn_na = TRUE)
}
\arguments{
  \item{points}{the points, in millimetres: a numeric matrix with three
    columns (x, y, z; one point per row), a data frame, or a numeric vector
    of length 3 (one point). In a data frame the coordinates are the columns
    named \code{x}, \code{y} and \code{z} in any letter case or, when it has
    no such columns, its first three numeric columns.}
  \item{xforms}{a character vector of paths of transformation files or
    studylist directories, applied in order: the first path is applied
    first. A leading \code{~} is expanded. A file may also be named without
    its compression suffix (\code{.gz}, \code{.bz2}, \code{.xz},
    \code{.lzma}, \code{.bz} or \code{.Z}). Compressed files are read
    in-process, except \code{.Z} files, which need the \command{gunzip}
    program and cannot be read on Windows.}
  \item{inverse}{a logical vector, recycled along \code{xforms}:
    \code{TRUE} applies the transformation inversely. Give one value for
    all transformations or one per transformation.}
  \item{accuracy}{the accuracy in millimetres to which deformations and
    polynomial transformations applied inversely are inverted numerically.
    The default of 0.01 mm is far below the voxel size of imaging data.
    Affine transformations are always inverted exactly.}
  \item{affine_only}{if \code{TRUE}, every transformation is replaced by its
    affine part (a deformation by its initial affine transformation, a
    polynomial by its linear part) before the points are mapped.}
  \item{warn_na}{if \code{TRUE} (the default), a warning says how many
    points could not be mapped.}
}
\details{
Every path is checked before anything is read: a path that exists neither
as given nor with one of the compression suffixes is an error naming it.
Paths go through the mount-point rules of the environment variable
\env{VEXA_MOUNTPOINTS} (or \env{QOR_MOUNTPOINTS} when it is not set): a
comma-separated list of \code{pattern=replacement} rules, where a pattern
beginning with \code{^} only replaces a match at the start of the path.

The files can be typedstream archives (plain or compressed) holding an
affine, polynomial or B-spline transformation, studylist directories
(the deformation of the registration if it has one, else its affine
transformation), and ITK affine transform files.

A point that cannot be mapped comes back as \code{NA} in all its
coordinates: a point outside the domain of a deformation applied forward,
or a point for which no inverse was found to within \code{accuracy}. The
other points are mapped as usual. Unless \code{warn_na = FALSE}, a warning
of class \code{vexar_unmapped_warning} then gives their number; points whose
coordinates were already missing or infinite are not counted.

\code{xform_points} is built on \code{\link{streamxform}}, the package's
native routine, which reports every failure to read a file as the bare
error \code{"vexa::ExitException"}. When that happens, \code{xform_points}
reads the files one at a time to find the one that failed, and raises an
error of class \code{vexar_error} (followed by the classes of the routine's
error) whose message names the file and says what is wrong with it. The
condition also holds the failing path as \code{file} and the routine's
error as \code{parent}. An error raised while the points are mapped (a
transformation applied inversely whose affine part is singular, so that it
has no inverse) is reported the same way. Invalid arguments and missing
files also raise errors of class \code{vexar_error}.
}
\value{
The mapped points, in the shape and class of \code{points}: the
coordinates are replaced by the mapped ones (as double), while other
columns, row names, column names and names are kept.
}
\seealso{
\code{\link{streamxform}} for the native routine;
\link{vexar-sampledata} for the sample files used below.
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

# Compressed files and studylist directories, and an ITK transform file.
xform_points(points[1:3, ], c(file.path(extdata, "warp_compressed.xform"),
                              file.path(extdata, "template_subject02.list"),
                              file.path(extdata, "affine.tfm")))

# A deformation applied forward maps only the points inside its domain.
outside <- data.frame(x = c(60, 500), y = 70, z = 50)
xform_points(outside, warp, warn_na = FALSE)

# Errors name the file that could not be read.
tryCatch(xform_points(points, c(affine, file.path(extdata, "points.csv"))),
         vexar_error = function(e) conditionMessage(e))
}
\keyword{spatial}
