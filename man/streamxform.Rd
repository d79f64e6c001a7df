\name{streamxform}
\alias{streamxform}
\title{Map 3D points through a chain of transformation files (low level)}
\description{
Maps every row of a matrix of 3D points through a chain of coordinate
transformations read from files: affine transformations, cubic B-spline
free-form deformations and 3D polynomial transformations, from typedstream
archives (plain or compressed with gzip, bzip2 or xz; \code{.Z} files
only where the \command{gunzip} program can be started, not on Windows),
studylist directories or ITK transform files. This is the package's registered native routine with no
checks or conveniences added.
}
\usage{
streamxform(points, xformArgs, accuracy = 0.01, affineOnly = FALSE)
}
\arguments{
  \item{points}{a numeric (or integer or logical) matrix with three columns,
    x, y and z in millimetres, one point per row.}
  \item{xformArgs}{a character vector of transformation file or directory
    names, applied in order (first name first). A name preceded by the
    element \code{"--inverse"} or \code{"-i"} is applied inversely.}
  \item{accuracy}{the accuracy in millimetres to which deformations and
    polynomial transformations are inverted numerically. Affine
    transformations are always inverted exactly.}
  \item{affineOnly}{if \code{TRUE}, every transformation is replaced by its
    affine part before the points are mapped.}
}
\details{
Every file is read before any point is mapped; a file that cannot be read,
an inversion marker without a following name, or a singular affine matrix
ends the call with an error whose message is \code{"vexa::ExitException"}.
The condition carries the reason as \code{reason} (one line); for a file that
cannot be read also \code{path} (the file that failed), \code{reached_from}
(the file that named it, such as an elastix parameter file naming its
initial transform; \code{NA} for none), \code{position}, \code{why} and
\code{index}, the number of the transformation (not counting markers) whose
reading failed.

A point that cannot be mapped (outside the domain of a deformation applied
forward, or with no inverse found to the requested accuracy) comes back as a
row of \code{NA}; the other rows are mapped as usual.

Like every routine wrapped the standard Rcpp way, this one saves and
restores R's random-number state around the call (it draws no random
numbers), which creates \code{.Random.seed} in a session that has none;
parallel back ends such as future then report random numbers drawn without
declaring so. \code{\link{xform_points}} leaves the state alone.
}
\value{
A numeric matrix of the same shape as \code{points}, without dimnames,
holding the mapped points.
}
\examples{
pts <- matrix(c(1, 2, 3, 4, 5, 6), ncol = 3, byrow = TRUE)
# An empty chain maps every point to itself.
streamxform(pts, character(), 0, FALSE)
}
