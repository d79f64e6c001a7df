\name{read_xforms}
\alias{read_xforms}
\alias{vexar_xforms}
\alias{print.vexar_xforms}
\title{Read a chain of transformation files once, to map points many times}
\description{
Reads the transformation files and builds the chain of transformations from
them once. The result, an object of class \code{vexar_xforms}, can be given to
\code{\link{xform_points}} in place of the paths any number of times: the files
are not read again.
}
\usage{
read_xforms(xforms, inverse = FALSE)

\method{print}{vexar_xforms}(x, \dots)
}
\arguments{
  \item{xforms}{a character vector of paths of transformation files or
    studylist directories, applied in order: the first path is applied first.
    A leading \code{~} is expanded.}
  \item{inverse}{a logical vector, recycled along \code{xforms}: \code{TRUE}
    applies the transformation inversely. See \code{\link{xform_points}} for
    which way a file maps.}
  \item{x}{a \code{vexar_xforms} object.}
  \item{\dots}{ignored.}
}
\details{
The object holds the chain in memory as an external pointer, with the paths
(\code{files}) and directions (\code{inverse}) as given. It belongs to the R
session that read the files: an object saved with \code{\link{saveRDS}} or
\code{\link{save}} and restored, in this session or another, no longer holds
the chain, and \code{xform_points} then asks for the files to be read again.

A file that cannot be read is an error of class \code{vexar_error} whose
message names the file and gives the reason the reader found; its \code{file}
field is the path concerned and its \code{parent} the native routine's
condition.

Reading a large deformation takes far longer than mapping a few thousand
points through it, so a script that maps many point sets (one per neuron,
say) through the same files should read them once.
}
\value{
An object of class \code{vexar_xforms}: a list with the external pointer
\code{handle}, the paths \code{files} and the logical vector \code{inverse}.
\code{print} returns it invisibly.
}
\seealso{\code{\link{xform_points}}}
\examples{
extdata <- system.file("extdata", package = "vexar")
chain <- read_xforms(file.path(extdata, c("affine.xform", "warp.xform")),
                     inverse = c(FALSE, TRUE))
chain
points <- read.csv(file.path(extdata, "points.csv"))
xform_points(points, chain)

# Many point sets through one chain: the files were read once.
sets <- split(points, rep(1:2, length.out = nrow(points)))
lapply(sets, xform_points, chain)
}
\keyword{spatial}
