\name{xform_jacobian}
\alias{xform_jacobian}
\alias{xform_jacobian_det}
\title{Jacobian matrices of a chain of transformations at points}
\description{
How a chain of transformations stretches, shears, turns and flips space at
each of a set of points: the 3 x 3 matrix of the partial derivatives of the
mapped coordinates with respect to the original ones (the Jacobian matrix),
and its determinant (the local change of volume: above 1 the chain expands
space there, below 1 it shrinks it, and below 0 it folds it, turning the
neighbourhood inside out).
}
\usage{
xform_jacobian(points, xforms, inverse = FALSE, accuracy = 0.01,
               affine_only = FALSE, warn_na = TRUE,
               threads = getOption("vexar.threads", NA),
               progress = interactive(),
               na = c("keep", "error", "fallback"), cols = NULL, \dots)

xform_jacobian_det(points, xforms, inverse = FALSE, accuracy = 0.01,
                   affine_only = FALSE, warn_na = TRUE,
                   threads = getOption("vexar.threads", NA),
                   progress = interactive(),
                   na = c("keep", "error", "fallback"), cols = NULL, \dots)
}
\arguments{
  \item{points}{the points, in millimetres, in any form that
    \code{\link{xform_points}} takes (a matrix, a single point, a data
    frame, meshes, neuron traces, \dots).}
  \item{xforms, inverse, accuracy, affine_only, warn_na, threads, progress, cols}{as for
    \code{\link{xform_points}}.}
  \item{na}{what becomes of a point that the chain cannot map:
    \code{"keep"} gives it a matrix of \code{NA}s, \code{"error"} stops with
    an error, and \code{"fallback"} gives it the Jacobian of the chain's
    affine parts (through which \code{xform_points(na = "fallback")} maps
    it). Points cannot be dropped: the result has a row for each.}
  \item{\dots}{not used; any argument given here is an error.}
}
\details{
The derivatives are exact: each kind of transformation (affine, B-spline
deformations with or without an initial affine part or a grid direction,
polynomial, ITK's landmark kernel splines, and every ITK and elastix kind
read as one of these) gives its own analytic derivative, and the matrices of
the entries of a chain are multiplied by the chain rule, each taken where the
point is when it reaches that entry. An entry applied inversely contributes
the inverse of its transformation's Jacobian at the point the numeric inverse
found (the inverse function theorem), so its matrix is as exact as that
point, which \code{accuracy} bounds.

The result is an array \code{J} of dimension \code{c(n, 3, 3)}:
\code{J[i, r, c]} is the derivative of mapped coordinate \code{r} with
respect to original coordinate \code{c} at point \code{i} (1 = x, 2 = y,
3 = z), so \code{J[i, , ]} is the matrix that maps a small displacement
\code{d} (a column vector) at point \code{i} to \code{J[i, , ] \%*\% d}. This
is the arrangement ITK's \code{ComputeJacobianWithRespectToPosition} uses,
and for an affine transformation it is its linear 3 x 3 part.

Global scale factors recorded in files play no part: the determinant is that
of the mapping itself.
}
\value{
\code{xform_jacobian}: a double array of dimension \code{c(n, 3, 3)} with
dimnames \code{list(row names, c("x", "y", "z"), c("x", "y", "z"))} (the row
names of a matrix or data frame, if any), with \code{NA} matrices for points
that cannot be mapped (see \code{na}).
\code{xform_jacobian_det}: a double vector of the \code{n} determinants,
\code{NA} where the matrix is.
}
\seealso{
\code{\link{xform_points}}, which maps the points themselves;
\code{\link{read_xforms}} to read a chain once for many calls.
}
\examples{
extdata <- system.file("extdata", package = "vexar")
affine <- file.path(extdata, "affine.xform")
warp <- file.path(extdata, "warp.xform")
points <- read.csv(file.path(extdata, "points.csv"))

# An affine transformation has the same matrix everywhere: its linear part.
xform_jacobian(c(x = 60, y = 70, z = 50), affine)[1, , ]

# How the deformation changes volumes at each landmark, and inversely.
xform_jacobian_det(points, warp)
xform_jacobian_det(points, warp, inverse = TRUE)

# A small displacement d at a point maps, to first order, to J d.
p <- c(60, 70, 50)
d <- c(0.01, -0.02, 0.005)
J <- xform_jacobian(p, warp)[1, , ]
xform_points(p + d, warp) - xform_points(p, warp)
drop(J \%*\% d)

# Points outside the deformation's domain have no matrix.
xform_jacobian_det(rbind(c(60, 70, 50), c(500, 0, 0)), warp, warn_na = FALSE)
}
\keyword{spatial}
