\name{xform_file}
\alias{xform_file}
\title{Map the 3D points of a file into another file}
\description{
Maps the points of a delimited text file (CSV, TSV or columns separated by
blanks) or of a binary file of doubles or floats through a chain of
transformation files, and writes them to a file of the same layout. The
file is streamed in blocks on all threads, so files of far more points than
fit in memory (whole connectomes, light-sheet detections, dense meshes) can
be mapped; only a few megabytes are held at a time. Everything but the
coordinates is copied byte for byte.
}
\usage{
xform_file(input, output, xforms, inverse = FALSE, accuracy = 0.01,
           affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
           threads = getOption("vexar.threads", NA),
           progress = interactive(), sep = NULL, header = NA,
           columns = NULL, na = "NA", binary = NULL, offset = 0,
           count = NA)
}
\arguments{
  \item{input}{the path of the file of points, plain or compressed with
    gzip (recognised by its content). A leading \code{~} is expanded.}
  \item{output}{the path of the file to write; gzip-compressed when it
    ends in \code{.gz}. It is written under a temporary name in the same
    folder and renamed only when the whole file is written, so a failure
    or an interrupt leaves nothing under this name (an existing file there
    is replaced only on success).}
  \item{xforms, inverse, accuracy, affine_only, fallback_affine, warn_na,
    threads, progress}{as in \code{\link{xform_points}}: the transformation
    files or a chain from \code{\link{read_xforms}}, their directions, the
    accuracy of numeric inverses in millimetres, the affine reduction, the
    fallback through the affine parts, the warning about unmapped points,
    the number of threads and the progress bar (which counts bytes of the
    input).}
  \item{sep}{the field separator of a text file: \code{","}, \code{"\t"}
    or \code{" "} (runs of blanks and tabs; leading blanks start no field).
    \code{NULL} takes it from the first line: a tab there means tabs, else a
    comma commas, else blanks. Fields in double quotes may contain the
    separator.}
  \item{header}{whether the first line is a header, copied unchanged.
    \code{NA} decides from the first line: it is a header when its
    coordinate fields are not all numbers.}
  \item{columns}{the x, y and z columns: three header names, or three
    positions counted from 1, in the order x, y, z. \code{NULL} takes the
    columns named x, y and z (in any letter case) of a file with a header,
    and the first three columns of a file without one.}
  \item{na}{the spelling of a missing coordinate in the file, read and
    written; empty coordinate fields also read as missing.}
  \item{binary}{\code{NULL} for a text file, or \code{"double"} or
    \code{"float"} for a binary file of points stored as three numbers each
    (x, y, z) in the machine's byte order. Failed points are written as
    \code{NA} (\code{NaN} for floats).}
  \item{offset}{for a binary file, the number of bytes before the first
    point, copied unchanged.}
  \item{count}{for a binary file, the number of points to map, \code{NA}
    for all that follow the offset; bytes after them are copied unchanged.}
}
\details{
Lines without coordinates that hold nothing but blanks are copied as they
are. Every other line must have the coordinate columns, each a number (as R
and C write them, \code{Inf} and \code{NaN} included), the \code{na}
spelling or empty; otherwise the call fails with an error that names the
file and the line (counted from 1, the header included). Line ends
(\code{"\n"} or \code{"\r\n"}) are kept. Numbers are written in the
shortest form that reads back as the same double; rows that cannot be
mapped are written as the \code{na} spelling, as are missing and \code{NaN}
coordinates.

The points are mapped exactly as \code{\link{xform_points}} maps them, and
the output does not depend on the number of threads. Ctrl-C stops the call
between blocks.

The command-line program \command{vexar-map}, built from the package
sources with CMake, maps files the same way outside R (see the README).
}
\value{
Invisibly, a named double vector: \code{points}, the number of points read;
\code{unmapped}, those with finite coordinates that could not be mapped and
are \code{NA}; \code{fallback}, those mapped through the affine parts.
}
\seealso{
\code{\link{xform_points}} for points in memory, \code{\link{read_xforms}}
to read the transformations once for many files.
}
\examples{
extdata <- system.file("extdata", package = "vexar")
input <- file.path(extdata, "points.csv")
output <- tempfile(fileext = ".csv.gz")
chain <- read_xforms(file.path(extdata, c("affine.xform", "warp.xform")),
                     inverse = c(FALSE, TRUE))
xform_file(input, output, chain)
head(read.csv(output), 3)

# The same points as xform_points() maps them.
all.equal(read.csv(output), xform_points(read.csv(input), chain))

# A binary file of doubles: x, y, z of each point in turn.
binary_in <- tempfile(fileext = ".bin")
writeBin(c(20, 30, 25, 60, 70, 50), binary_in)
binary_out <- tempfile(fileext = ".bin")
xform_file(binary_in, binary_out, chain, binary = "double")
matrix(readBin(binary_out, "double", 6), ncol = 3, byrow = TRUE)
}
