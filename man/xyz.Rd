\name{xyz}
\alias{xyz}
\alias{xyz<-}
\alias{xyz.default}
\alias{xyz<-.default}
\alias{xyz.data.frame}
\alias{xyz<-.data.frame}
\alias{xyz.mesh3d}
\alias{xyz<-.mesh3d}
\alias{xyz.shapelist3d}
\alias{xyz<-.shapelist3d}
\alias{xyz.neuron}
\alias{xyz<-.neuron}
\alias{xyz.neuronlist}
\alias{xyz<-.neuronlist}
\alias{xyz.dotprops}
\alias{xyz<-.dotprops}
\alias{xyz.hxsurf}
\alias{xyz<-.hxsurf}
\title{Get and set the coordinates of objects that hold 3D points}
\description{
\code{xyz()} returns the coordinates of the points an object holds, one
point per row; \code{xyz<-} puts new coordinates in their place and leaves
the rest of the object as it was. \code{\link{xform_points}} maps any object
through these two generics, so a package makes its own class mappable by
registering a method for each, without any change to vexar.
}
\usage{
xyz(x, ...)
xyz(x, ...) <- value

\method{xyz}{default}(x, cols = NULL, ...)
\method{xyz}{default}(x, cols = NULL, ...) <- value
\method{xyz}{data.frame}(x, cols = NULL, ...)
\method{xyz}{data.frame}(x, cols = NULL, ...) <- value
\method{xyz}{mesh3d}(x, ...)
\method{xyz}{mesh3d}(x, ...) <- value
\method{xyz}{shapelist3d}(x, ...)
\method{xyz}{shapelist3d}(x, ...) <- value
\method{xyz}{neuron}(x, ...)
\method{xyz}{neuron}(x, ...) <- value
\method{xyz}{neuronlist}(x, ...)
\method{xyz}{neuronlist}(x, ...) <- value
\method{xyz}{dotprops}(x, ...)
\method{xyz}{dotprops}(x, ...) <- value
\method{xyz}{hxsurf}(x, ...)
\method{xyz}{hxsurf}(x, ...) <- value
}
\arguments{
  \item{x}{an object that holds points: a numeric matrix or vector, a data
    frame, or an object of one of the classes below or of a class another
    package gives methods.}
  \item{cols}{for a matrix or a data frame, the three columns that hold x,
    y and z, by name or by number; see \code{\link{xform_points}}.}
  \item{\dots}{passed on by the generics; the methods here use none.}
  \item{value}{the new coordinates: a numeric matrix with as many rows as
    \code{xyz(x)} has and 3 columns, x, y and z, in the same order.}
}
\details{
The methods of vexar find the points here:
\tabular{ll}{
  numeric matrix \tab its 3 columns, or those \code{cols} names or numbers \cr
  numeric vector \tab its 3 elements, one point \cr
  \code{data.frame} \tab columns x, y, z (any letter case), or \code{cols} \cr
  \code{mesh3d} \tab the vertices, columns of the homogeneous \code{vb} \cr
  \code{shapelist3d} \tab the points of each shape, in order \cr
  \code{neuron} \tab \code{d}, then \code{connectors} if it has x, y, z \cr
  \code{neuronlist} \tab each neuron, then \code{attr(x, "df")} if it has x, y, z \cr
  \code{dotprops} \tab the matrix \code{points} \cr
  \code{hxsurf} \tab the data frame \code{Vertices}
}
Setting the coordinates of a \code{mesh3d} removes its vertex normals
(\code{normals}), which would no longer fit. Coordinates set into a
matrix, vector or data frame column become double; a data frame column
keeps its attributes.

A method for a new class returns, from \code{xyz()}, an n x 3 numeric
matrix, and takes, in \code{xyz<-}, an n x 3 double matrix of the same
points in the same order, returning the object. Register both as S3
methods in the package's \file{NAMESPACE}, e.g.
\code{S3method(vexar::xyz, myclass)} and
\code{S3method(vexar::"xyz<-", myclass)} (R 3.6 or later; then vexar is
needed only when its generics are), or with \code{\link{registerS3method}}.
}
\value{
\code{xyz()}: an n x 3 numeric matrix, one point per row (for a double
matrix with three columns, the matrix itself). \code{xyz<-}: \code{x} with
its coordinates replaced.
}
\seealso{\code{\link{xform_points}}}
\examples{
points <- data.frame(id = c("a", "b"), X = c(60, 10), Y = c(70, 20),
                     Z = c(50, 30))
xyz(points)
xyz(points) <- xyz(points) + 1
points

# A class of another package: landmarks held as a list of three vectors.
landmarks <- structure(list(name = c("p", "q"),
                            coords = list(c(60, 10), c(70, 20), c(50, 30))),
                       class = "mylandmarks")
registerS3method("xyz", "mylandmarks",
                 function(x, ...) do.call(cbind, x$coords),
                 envir = asNamespace("vexar"))
registerS3method("xyz<-", "mylandmarks", function(x, ..., value) {
  x$coords <- lapply(1:3, function(k) value[, k])
  x
}, envir = asNamespace("vexar"))
affine <- system.file("extdata", "affine.xform", package = "vexar")
str(xform_points(landmarks, affine))
}
\keyword{spatial}
