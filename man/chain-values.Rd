\name{chain-values}
\alias{chain-values}
\alias{c.vexar_xforms}
\alias{rev.vexar_xforms}
\alias{[.vexar_xforms}
\alias{length.vexar_xforms}
\alias{inverse}
\alias{inverse.vexar_xforms}
\alias{simplify}
\alias{simplify.vexar_xforms}
\alias{affine_part}
\alias{as.matrix.vexar_xforms}
\title{Chains of transformations as values: join, reverse, invert, take apart, simplify}
\description{
Chains read with \code{\link{read_xforms}} are values: they can be joined,
reversed, inverted, taken apart, reduced to their affine parts and
simplified, and an affine chain gives its matrix. None of these reads a file
again; the new chain shares the transformations of the chains it was made
from.
}
\usage{
\method{c}{vexar_xforms}(\dots)

\method{rev}{vexar_xforms}(x)

\method{[}{vexar_xforms}(x, i)

\method{length}{vexar_xforms}(x)

inverse(x, \dots)

\method{inverse}{vexar_xforms}(x, \dots)

simplify(x, \dots)

\method{simplify}{vexar_xforms}(x, \dots)

affine_part(xforms, inverse = FALSE)

\method{as.matrix}{vexar_xforms}(x, \dots)
}
\arguments{
  \item{\dots}{for \code{c}: chains and character vectors of paths of
    transformation files, each path read and applied forward (use
    \code{read_xforms(path, inverse = TRUE)} for an inverse one); the first
    argument must be a chain. Ignored by the other functions.}
  \item{x}{a \code{vexar_xforms} object.}
  \item{i}{the entries to take: positive numbers (in any order, repeated if
    you like), negative numbers (the entries left out) or a logical vector.}
  \item{xforms, inverse}{a chain, or paths of files and their directions as
    \code{\link{read_xforms}} takes them.}
}
\details{
An \emph{entry} of a chain is a file as \code{print} lists it. A file that
holds several transformations (an ITK composite, an elastix parameter file
with its chain of initial transforms, an ANTs composite) is one entry: its
transformations stay together, in their order, and are inverted together.

\code{c} applies the chains one after the other, in the order given, and
warns as \code{read_xforms} does where consecutive entries record spaces that
do not join. \code{inverse} is the inverse chain: the entries in the
reverse order, each applied the other way, so that it takes points back to
where the chain took them from; \code{inverse(inverse(x))} maps as
\code{x}. \code{rev} is the same as \code{inverse}: a chain run backwards
(to take entries in another order without inverting them, use
\code{x[i]}, e.g. \code{x[rev(seq_along(x))]}). \code{x[i]} is the chain of the entries \code{i}, and
\code{length} counts the entries. A chain made so maps exactly (to the last
bit) as the same files read with \code{read_xforms} in that order and with
those directions.

\code{affine_part} is the chain of the affine parts of the entries, as
\code{xform_points(affine_only = TRUE)} and \code{fallback_affine} use them:
a deformation's initial affine transformation, a polynomial's affine terms,
the identity for an ITK B-spline or displacement field, which displace from
the identity.

\code{simplify} multiplies every run of consecutive entries that are affine
(all of their transformations are) into one matrix, which is one entry
(\code{print} lists it with the files it came from, its direction as
\code{"one matrix: affine entries multiplied"}, and \code{", inverted"}
after \code{inverse}); other entries stay as they
are. A chain of affine transformations then costs one matrix product per
point. The simplified chain maps within about 1e-12 (relative) of the
original: the product is rounded once more.

\code{as.matrix} of a chain of affine transformations only is the 4 x 4
matrix of the whole chain for column vectors in homogeneous coordinates: a
point \code{p} maps to \code{(M \%*\% c(p, 1))[1:3]}; the linear part is
\code{M[1:3, 1:3]} and the translation \code{M[1:3, 4]}, in the coordinates
of the files (LPS for ITK and elastix files, RAS for typedstream archives).
The empty chain's matrix is the identity. A chain with any other entry is
an error that names the entry; \code{as.matrix(affine_part(x))} gives the
matrix of its affine parts.

The chains made here travel as read chains do (see
\code{\link{read_xforms}}): they keep the chains they were made from, with
their files' bytes, and a copy restored in another R process is made again
from those.

Errors are of class \code{vexar_error}: an index out of range, a value that
is neither a chain nor a path in \code{c}, a file \code{c} cannot read, and
\code{as.matrix} of a chain that is not affine.
}
\value{
A \code{vexar_xforms} object, except \code{length} (an integer) and
\code{as.matrix} (a 4 x 4 numeric matrix).
}
\seealso{\code{\link{read_xforms}}, \code{\link{xform_points}},
\code{\link{write_xforms}}}
\examples{
extdata <- system.file("extdata", package = "vexar")
warp <- read_xforms(file.path(extdata, "warp.xform"))
affine <- read_xforms(file.path(extdata, "affine.tfm"))

# From subject01 to the template and on to subject02.
chain <- c(inverse(warp), file.path(extdata, "template_subject02.list"))
chain
length(chain)
chain[2]
point <- c(60, 70, 50)
xform_points(xform_points(point, chain), inverse(chain), accuracy = 1e-6)

# Affine chains collapse into one matrix.
twice <- c(affine, affine)
m <- as.matrix(twice)
m
as.matrix(simplify(twice))
drop(m \%*\% c(point, 1))[1:3]
xform_points(point, twice)

# The affine part of a deformation.
as.matrix(affine_part(warp))
}
