\name{read_xforms}
\alias{read_xforms}
\alias{vexar_xforms}
\alias{print.vexar_xforms}
\alias{summary.vexar_xforms}
\alias{vexar_chain_warning}
\title{Read a chain of transformation files once, to map points many times}
\description{
Reads the transformation files and builds the chain of transformations from
them once. The result, an object of class \code{vexar_xforms}, can be given to
\code{\link{xform_points}} in place of the paths any number of times: the files
are not read again.
}
\usage{
read_xforms(xforms, inverse = FALSE, embed = TRUE, threads = getOption("vexar.threads", NA))

\method{print}{vexar_xforms}(x, \dots)

\method{summary}{vexar_xforms}(object, \dots)
}
\arguments{
  \item{xforms}{a character vector of paths of transformation files or
    studylist directories, applied in order: the first path is applied first.
    A leading \code{~} is expanded.}
  \item{inverse}{a logical vector, recycled along \code{xforms}: \code{TRUE}
    applies the transformation inversely. See \code{\link{xform_points}} for
    which way a file maps.}
  \item{embed}{if \code{TRUE} (the default), the object keeps the bytes of
    every file the read opened, so that another R process can build the same
    chain without the files; if \code{FALSE}, only their paths and hashes,
    for files too large to copy that every process can read at the same
    paths (a shared file system).}
  \item{threads}{the number of threads that read the coefficients of a large
    deformation archive (from about a megabyte of text on) and prepare the
    inverse of a large deformation read with \code{inverse = TRUE}, as in
    \code{\link{xform_points}}: \code{NA} or 0 for the default count; 1
    reads on R's thread alone. The chain read is the same for any count.}
  \item{x, object}{a \code{vexar_xforms} object.}
  \item{\dots}{ignored.}
}
\details{
The object holds the chain in memory as an external pointer, with the paths
(\code{files}) and directions (\code{inverse}) as given, and the record of
the read (\code{travel}): every file the read opened (the files given and the
files they name, such as the members of a studylist and the initial
transforms of an elastix file; a compressed file as stored, compressed), by
its absolute path, with a hash of its bytes (64-bit FNV-1a) and, with
\code{embed = TRUE}, the bytes themselves.

The external pointer lives only in the R process that read the files. An
object saved with \code{\link{saveRDS}} or \code{\link{save}} and restored,
or sent to a worker of \pkg{parallel}, \pkg{future}, \pkg{callr} or
\pkg{mirai} (which serialise it), comes back without the chain; the first
call that maps through it there rebuilds the chain from the record, once per
process (the process keeps the last 8 chains it rebuilt), and maps exactly as
the original: the results are identical. Every file is checked against its
hash first. The embedded bytes are written to a temporary directory, removed
again, and read under the paths, working directory and mount-point rules of
the original read, so the names a studylist or an elastix file gives lead to
the same files; the original files need not exist. With
\code{embed = FALSE} the files are read at their recorded paths, and a file
that cannot be read there, or whose bytes differ from those read first, is
an error of class \code{vexar_error} that names it (its \code{file} field).
An object of an earlier version, without the record, asks for the files to be
read again.

\code{print} also says how the chain travels and how many bytes it takes
serialised (before any compression \code{saveRDS} applies): with the
embedded files, about their size.

\code{print} lists the files in the order they are applied, each with its
direction and the spaces it takes points from and to, as the file records
them: typedstream archives and studylists name their reference and floating
studies (\code{reference_study}, \code{floating_study}); ITK and elastix
files record no image, and are shown as such. When the first and the last
file record their spaces, the line below says where the chain takes points.
\code{summary} gives the same as a data frame, with what each file's
transformations are: \code{kind} (\code{"affine"}, \code{"B-spline
deformation"}, \code{"B-spline deformation (oriented grid)"} for ITK and
elastix B-splines, \code{"displacement field"}, \code{"polynomial of
degree 2"}, \code{"kernel spline of 10 landmarks"}; several joined by
\code{" + "} when one file holds several), \code{format} (the format of the
file: \code{"typedstream archive"}, \code{"studylist"}, \code{"ITK transform
(text)"}, \code{"ITK transform (MATLAB)"}, \code{"ITK transform (HDF5)"},
\code{"elastix parameters"}, \code{"NIfTI field"}, \code{"NRRD field"},
\code{"MetaImage field"}), and for a transformation on a grid (the first of
the file's): \code{grid} (the number of control points or voxels per axis
and their spacing), \code{domain} (a matrix column with the box, in
millimetres, where the transformation is defined: \code{x_from},
\code{x_to}, \code{y_from}, ...; in the space its points come from when it
is applied forward), \code{det_min} and \code{det_max} (the range of the
Jacobian determinant over the grid's control points or voxel centres inside
the domain, of the transformation as the file defines it: applied inversely,
its determinant at a mapped point is the reciprocal) and \code{folded}
(\code{TRUE} where that range reaches 0 or below: the transformation folds
space there, and has no inverse). Other kinds have \code{NA} there.
\code{summary} computes the determinant once per grid point, which takes a
moment for a large displacement field; \code{print} does not.

Where two files in a row both record their spaces and the first ends in
another space than the second starts in, or the second leads straight back
to the space the first started in (the same pair of images there and back),
\code{read_xforms} warns with a condition of class
\code{vexar_chain_warning} that names both spaces; \code{xform_points}
given paths checks them alike. A deformation archive carries its own initial
affine transformation: chaining it after the affine registration of the
same images applies that part twice, and draws this warning.

A file that cannot be read is an error of class \code{vexar_error} whose
message names the file and gives the reason the reader found. Its fields:
\code{file}, the element of \code{xforms} whose reading failed;
\code{index}, its position in \code{xforms}; \code{reason}, the reason as
one line (it names the file that failed, which may be another file that
\code{file} names, such as an elastix initial transform, and then says which
file it was reached from); and \code{parent}, the native routine's condition.

Reading a large deformation takes far longer than mapping a few thousand
points through it, so a script that maps many point sets (one per neuron,
say) through the same files should read them once.
}
\value{
An object of class \code{vexar_xforms}: a list with the external pointer
\code{handle}, the paths \code{files}, the logical vector \code{inverse},
the spaces each file takes points \code{from} and \code{to} (character,
\code{NA} where the file records none), and the record \code{travel}
described above. \code{print} returns it invisibly.
\code{summary} returns a data frame with a row per file and the columns
\code{file}, \code{direction}, \code{reference}, \code{floating},
\code{from}, \code{to}, \code{kind}, \code{format}, \code{grid},
\code{domain}, \code{det_min}, \code{det_max} and \code{folded}.
}
\seealso{\code{\link{xform_points}}; \code{\link{chain-values}} for
joining, inverting, taking apart and simplifying chains.}
\examples{
extdata <- system.file("extdata", package = "vexar")
# Landmarks of subject01, taken to the template and on to subject02.
chain <- read_xforms(file.path(extdata, c("warp.xform", "template_subject02.list")),
                     inverse = c(TRUE, FALSE))
chain
summary(chain)
# A copy as a worker receives it maps as the original does.
copy <- unserialize(serialize(chain, NULL))
identical(xform_points(c(60, 70, 50), copy), xform_points(c(60, 70, 50), chain))
points <- read.csv(file.path(extdata, "points.csv"))
xform_points(points, chain)

# Many point sets through one chain: the files were read once.
sets <- split(points, rep(1:2, length.out = nrow(points)))
lapply(sets, xform_points, chain)

# The affine registration and the deformation of the same images do not
# chain: the deformation carries its affine part.
tryCatch(read_xforms(file.path(extdata, c("affine.xform", "warp.xform")), inverse = c(FALSE, TRUE)),
         vexar_chain_warning = conditionMessage)
}
\keyword{spatial}
