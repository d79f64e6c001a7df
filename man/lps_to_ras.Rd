\name{lps_to_ras}
\alias{lps_to_ras}
\alias{ras_to_lps}
\title{Convert points between LPS and RAS coordinates}
\description{
Converts points between the two common conventions for world coordinates:
LPS, where x grows towards the left, y towards the posterior and z towards
the superior (the convention of ITK and of its transform files), and RAS,
where x grows towards the right, y towards the anterior and z towards the
superior. The conversion negates x and y; it is its own inverse, so both
functions do the same.
}
\usage{
lps_to_ras(points)
ras_to_lps(points)
}
\arguments{
  \item{points}{points in any form \code{\link{xform_points}} accepts: a
    numeric matrix with three columns, a data frame with columns x, y, z, a
    numeric vector of length 3, or an object of a class with
    \code{\link{xyz}} methods (\code{mesh3d}, \code{shapelist3d},
    \code{neuron}, \code{neuronlist}, \code{dotprops}, \code{hxsurf}, and
    those other packages add).}
}
\details{
An ITK transform file maps LPS coordinates, and \code{\link{xform_points}}
applies it unchanged. To map RAS points through it, convert them to LPS, map
them, and convert the result back, as in the example.
}
\value{
\code{points} with x and y negated, in the same form.
}
\seealso{\code{\link{xform_points}}}
\examples{
itk <- system.file("extdata", "affine.tfm", package = "vexar")
ras <- data.frame(x = c(-60, -40), y = c(-70, -65), z = c(50, 55))
lps_to_ras(xform_points(ras_to_lps(ras), itk))
}
\keyword{spatial}
