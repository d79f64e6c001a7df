\name{xform_points}
\alias{xform_points}
\alias{xform_points.default}
\alias{xform_points.dotprops}
\alias{xform_points.neuronlist}
\alias{xform_points.mesh3d}
\alias{xform_points.shapelist3d}
\alias{vexar_error}
\alias{vexar_unmapped_warning}
\title{Map 3D points through a chain of transformation files}
\description{
Maps 3D points (in millimetres) through a chain of image registration
transformations read from files: affine transformations, cubic B-spline
free-form deformations and 3D polynomial transformations, each applied
forward or inversely. The files can be typedstream archives (plain or
compressed), studylist directories, ITK transform files (text or binary, of
every common 3D kind) and elastix transform parameter files; see the
sections below. Points keep the form they come in: a matrix, a data frame, a
single point, surface meshes, neuron traces or any object whose class has
\code{\link{xyz}} methods.
}
\usage{
xform_points(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(),
             na = c("keep", "drop", "error", "fallback"), cols = NULL, \dots)

\method{xform_points}{default}(points, xforms, inverse = FALSE, accuracy = 0.01,
             affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
             threads = getOption("vexar.threads", NA),
             progress = interactive(),
             na = c("keep", "drop", "error", "fallback"), cols = NULL, \dots)

\method{xform_points}{dotprops}(points, xforms, inverse = FALSE, \dots,
             directions = TRUE)

\method{xform_points}{neuronlist}(points, xforms, inverse = FALSE, \dots,
             directions = TRUE)

\method{xform_points}{mesh3d}(points, xforms, inverse = FALSE, \dots,
             directions = TRUE)

\method{xform_points}{shapelist3d}(points, xforms, inverse = FALSE, \dots,
             directions = TRUE)
}
\arguments{
  \item{points}{the points, in millimetres, in one of these forms:
    \itemize{
      \item a numeric matrix with three columns, x, y and z, one point per
        row (a double matrix is used as it is, without a copy), or a wider
        one with \code{cols};
      \item a numeric vector of length 3, one point;
      \item a data frame with columns named \code{x}, \code{y} and
        \code{z} in any letter case, or with \code{cols}. Other numeric
        columns are never taken for coordinates, whatever their number: an
        id column is not x, and voxel indices are not millimetres;
      \item a surface mesh of class \code{mesh3d} (its vertices, the
        columns of the homogeneous 4 x n matrix \code{vb}) or a
        \code{shapelist3d} of such shapes, as rgl makes them;
      \item a neuron trace of class \code{neuron} (the columns \code{X},
        \code{Y}, \code{Z} of its data frame \code{d}, and the \code{x},
        \code{y}, \code{z} columns of its \code{connectors} data frame,
        when it has one), a \code{neuronlist} (all its neurons, and the
        \code{x}, \code{y}, \code{z} columns of its attached data frame,
        attribute \code{df}, when it has them, mapped together in one go),
        \code{dotprops} (its 3-column matrix \code{points}) or a surface of
        class \code{hxsurf} (the columns \code{X}, \code{Y}, \code{Z} of
        its \code{Vertices}), as nat makes them;
      \item an object of any other class with methods for
        \code{\link{xyz}} and \code{\link{xyz<-}}.
    }
    The packages that define these classes are not needed.}
  \item{xforms}{a character vector of paths of transformation files or
    studylist directories (typedstream archives, ITK transform files of
    the kinds listed below, text or binary, elastix transform parameter
    files), applied in order (the first path first), or a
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
  \item{fallback_affine}{\code{TRUE} is the older way of writing
    \code{na = "fallback"}: a point that the whole chain cannot map is mapped
    through the affine parts of the chain instead of becoming \code{NA}.
    Given with \code{na}, it must agree with it.}
  \item{warn_na}{if \code{TRUE} (the default), a warning says how many
    points could not be mapped, or were mapped through the affine parts.}
  \item{threads}{the number of threads to map with (and, where \code{xforms}
    are paths, to read large deformation archives with); \code{NA} or 0 for the
    default count, the processors this process may use (see
    \link{vexar-package} for how they are counted and for the environment
    variables that set them). Set the option \code{vexar.threads} to change
    the default for a session. In a worker of a parallel or future cluster
    (a forked child of \code{\link[parallel]{mclapply}}, a worker of a socket
    cluster of \pkg{parallel} or \pkg{parallelly}, the multisession and
    cluster plans of \pkg{future}) the default is 1 thread, so that the
    workers together use no more processors than the machine has; where a
    worker has a machine to itself, give \code{threads} or set the option in
    the worker.}
  \item{progress}{if \code{TRUE} and the \pkg{cli} package is installed, a
    call expected to take longer than cli's delay (option
    \code{cli.progress_show_after}, 2 seconds by default) reports its
    progress once that delay has passed: as a bar redrawn in place in a
    console or terminal that supports it, as a line now and then otherwise
    (\command{Rscript} or \command{R CMD BATCH} writing to a file). Shorter
    calls show nothing. The default is \code{TRUE} in interactive sessions
    only.}
  \item{na}{what becomes of a point that cannot be mapped (see Details):
    \code{"keep"} (the default) returns it as \code{NA}; \code{"drop"}
    leaves its row out (matrices and data frames only); \code{"error"}
    makes the call fail, naming how many there are; \code{"fallback"} maps
    it through the affine parts of the chain, as \code{fallback_affine =
    TRUE} does.}
  \item{cols}{for a data frame or a matrix, the three columns that hold x, y
    and z, by name or by number (such as \code{c("px", "py", "pz")} or
    \code{2:4}); the other columns are kept as they are. By default a data
    frame's columns named x, y and z (in any letter case), and a matrix's
    three columns.}
  \item{directions}{for \code{dotprops} (alone or in a \code{neuronlist})
    and meshes: if \code{TRUE} (the
    default), the tangent vectors of dotprops (\code{vect}) and the vertex
    normals of meshes (\code{normals}) are mapped with the chain's Jacobian
    matrix at their points (see Directions); if \code{FALSE}, tangents are
    kept as they were and normals dropped, as before.}
  \item{\dots}{no further arguments are accepted; a misspelt argument name
    is an error rather than silently ignored. The methods for dotprops and
    meshes pass these arguments on to the default method.}
}
\section{Directions}{
A transformation turns and stretches directions as well as moving points.
With \code{directions = TRUE}, the unit tangent \code{t} of each point of
a \code{dotprops} object (alone, or among the neurons of a
\code{neuronlist}, which is still mapped in one call) becomes \code{J t},
normalised to unit length,
where \code{J} is the Jacobian matrix of the chain at the point (see
\code{\link{xform_jacobian}}); the vertex normal \code{n} of a mesh (a
\code{mesh3d}, alone or in a \code{shapelist3d}) becomes the inverse
transpose \code{J^-T n}, normalised, which stays perpendicular to the mapped
surface and on the same side of it (a fourth, homogeneous row of the
normals is kept). For an affine transformation \code{J} is its linear part.
A direction whose point cannot be mapped becomes \code{NA}; with
\code{na = "fallback"} it is mapped with the affine parts' matrix, as its
point.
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
\section{Coming from nat}{
nat's \code{xform()} maps points from the sample (floating) space into the
reference (template) space by default; vexar applies a file as it is
written, from its reference into its floating space. The same call both
ways:
\tabular{ll}{
  nat \tab vexar \cr
  \code{xform(points, reg)} \tab \code{xform_points(points, reg, inverse = TRUE)} \cr
  \code{xform(points, reg, direction = "forward")} \tab \code{xform_points(points, reg)}
}
Print the chain (\code{read_xforms(reg)}) to see the spaces a file records
and the way it is applied.
}
\section{ITK transform files}{
ITK-based tools (ANTs among them) save a registration as a transform that
maps points of the fixed image's physical space into the moving image's: the
same direction as the other files here (reference to floating), so
\code{inverse = FALSE} applies it as the tool does. Coordinates are those of
the tool, LPS for ITK, and are used as they are: nothing is converted
silently (see \code{\link{ras_to_lps}}).

Files are recognised by their content, whatever their suffix, and may be
compressed:
\itemize{
  \item text files (\file{.tfm}, \file{.txt}; starting
    \code{#Insight Transform File V1.0}, with any line ends) holding one of
    the 3D kinds of ITK 5: \code{AffineTransform},
    \code{MatrixOffsetTransformBase}, \code{ScalableAffineTransform},
    \code{FixedCenterOfRotationAffineTransform},
    \code{CenteredAffineTransform}, \code{Rigid3DTransform},
    \code{QuaternionRigidTransform}, \code{Euler3DTransform},
    \code{CenteredEuler3DTransform}, \code{VersorTransform},
    \code{VersorRigid3DTransform}, \code{Similarity3DTransform},
    \code{ScaleVersor3DTransform}, \code{ScaleSkewVersor3DTransform},
    \code{ComposeScaleSkewVersor3DTransform}, \code{TranslationTransform},
    \code{ScaleTransform}, \code{ScaleLogarithmicTransform},
    \code{IdentityTransform} (of double or float numbers, with their centre
    of rotation, the fixed parameters, which ITK always writes and which
    must be there), or a cubic \code{BSplineTransform} or
    \code{BSplineDeformableTransform} (a grid of any origin, spacing and
    direction);
  \item a \code{CompositeTransform} file listing several of these: ITK
    applies the transform listed last first, and so does vexar;
  \item a list of independent transforms without a composite (per-volume
    motion correction writes such lists): the whole file is refused, since
    no one of them is its mapping; \code{"file.tfm#k"} names the
    \code{k}-th of them (from 1). A path is taken so only when no file of
    that whole name exists: a file whose own name ends in \code{#2} is read
    as it is;
  \item binary \file{.mat} files of the same kinds, as ITK and ANTs write
    them (MATLAB level-4 data, either byte order);
  \item HDF5 files (\file{.h5}, \file{.hdf5}) as ITK writes them (ANTs'
    \file{Composite.h5} and \file{InverseComposite.h5}, Slicer, fMRIPrep):
    the same kinds and displacement fields (\code{DisplacementFieldTransform},
    mapped as the field images below, held as double), of float or double
    numbers, a composite of them (an affine + field as ANTs and fMRIPrep
    write it), or a list picked from with \code{"file.h5#k"}. Reading them needs the HDF5
    library when vexar is installed; without it such a file gives an error
    that says so;
  \item ITK's landmark (kernel) transforms, as text or \file{.mat} files:
    \code{ThinPlateSplineKernelTransform},
    \code{VolumeSplineKernelTransform},
    \code{ElasticBodySplineKernelTransform} and
    \code{ElasticBodyReciprocalSplineKernelTransform} (source landmarks as
    the parameters, their targets as the fixed parameters; the numbers of a
    float file are used as printed, as ITK's double-precision reader does).
}
A kernel transform is computed from its landmarks when the file is read, as
ITK computes it (at most 1000 landmarks; landmarks that coincide or all lie
in one plane are refused). It is defined everywhere and inverted numerically
to within \code{accuracy}; its affine part (\code{affine_only},
\code{fallback_affine}) is the spline's own affine term.
Numbers are read as ITK's double-precision reader reads them (the numbers
of a float file as printed), whatever the locale. What ITK refuses is
refused here too, with an error that says why. Images that are not
displacement fields (NIfTI, NRRD, MetaImage) are refused, and the error
says which of them the file is.
Each linear kind is applied as an exact affine transformation, and its
inverse exactly. A B-spline is one transformation of the chain (one
\code{inverse} flag), inverted numerically to within \code{accuracy}; a
point outside its control point grid's support is \code{NA}, as for every
deformation here (ITK itself passes such a point through unchanged). With
\code{affine_only = TRUE} a B-spline counts as the identity, and so
\code{fallback_affine = TRUE} maps such a point as ITK does. A composite
file marked \code{inverse = TRUE} is inverted as a whole: the inverses of its
components, in the reverse order. Transform types not listed here (2D
transforms, B-splines of another order) are refused
with an error naming the file and the type; the package's README lists them
with the reasons.
}

\section{Displacement fields}{
Images of 3-component displacement vectors, as ANTs (\file{1Warp.nii.gz},
\file{1InverseWarp.nii.gz}), transformix (\file{deformationField.nii}) and
Slicer write them, are read from NIfTI-1 and NIfTI-2 (\file{.nii},
\file{.nii.gz}, \file{.hdr} with \file{.img}), NRRD (\file{.nrrd},
\file{.nhdr} with its data; raw or gzip) and MetaImage (\file{.mha},
\file{.mhd} with its data) files, recognised by their content. They map as
ITK's \code{DisplacementFieldTransform}: the point plus the displacement
interpolated trilinearly, in ITK's LPS frame (the grid placed as ITK's
readers place it). A point more than half a voxel beyond the outer voxel
centres is \code{NA} (ITK passes it through unchanged, as
\code{fallback_affine = TRUE} does). \code{inverse = TRUE} inverts the
field numerically to within \code{accuracy}; the inverse field a tool wrote
can be named instead, applied forward, but it is itself only an
approximation. A float field is kept as float, a double one as double, once
in memory; a header promising more than the machine's memory is refused. An
image of one value per voxel is an error that says it is an image.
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
A point cannot be mapped when it lies outside the domain of a deformation
applied forward, or when no inverse was found to within \code{accuracy}.
The other points are mapped as usual, and \code{na} says what becomes of
it:
\describe{
  \item{\code{"keep"}}{it comes back as \code{NA} in all its coordinates;}
  \item{\code{"drop"}}{its row is left out, as \code{\link{na.omit}}
    leaves rows out: the numbers of the rows left out, named by the row
    names, are the attribute \code{"na.action"} of the result, of class
    \code{"omit"}. Rows whose coordinates were missing to begin with are
    left out too;}
  \item{\code{"error"}}{the call fails with an error of class
    \code{vexar_error} that gives their number (field \code{unmapped});}
  \item{\code{"fallback"}}{it is mapped through the affine parts of the
    chain (the affine part of each transformation, as with
    \code{affine_only = TRUE}).}
}
Unless \code{warn_na = FALSE}, a warning of class
\code{vexar_unmapped_warning} then gives the number of such points (fields
\code{unmapped} and \code{fallback}). Points whose coordinates were already
missing or infinite are not counted, are not an error, and stay \code{NA}
(except with \code{"drop"}).

A file that cannot be read is an error of class \code{vexar_error}, followed
by the classes of the native routine's condition, whose message names the
file and says what is wrong with it, in the reader's words. The condition
holds the path as \code{file} and its position in \code{xforms} as
\code{index} (both \code{NA} when the failure is no file's, such as a
singular affine part met by \code{affine_only}), the reason as \code{reason}, and the
routine's condition as \code{parent}. Invalid arguments are
also errors of class \code{vexar_error}.

Matrix columns (or vector elements) named x, y and z in another order, such
as z, y, x, draw a warning: the values are used by position (give
\code{cols = c("x", "y", "z")} to use them by name).

Every call with paths reads the files. To map many point sets through the
same files, read them once with \code{\link{read_xforms}}, or put all points
into one call: a \code{neuronlist} is mapped in one go.
}
\value{
The mapped points, in the form and class of \code{points}: the coordinates
are replaced by the mapped ones (as double), while everything else (other
columns, names, row names, attributes, a mesh's faces, a neuron's other
columns, the metadata of a neuronlist) is kept. The vertex normals of a mesh
(\code{normals}) and the tangent vectors of dotprops (\code{vect}) are
mapped (see Directions); with \code{directions = FALSE} normals are
dropped (\code{rgl::addNormals()} computes them again) and tangents kept as
they are.
}
\seealso{
\code{\link{read_xforms}} to read files once; \code{\link{xyz}} for the
coordinates of objects and how other classes are mapped;
\code{\link{lps_to_ras}};
\code{\link{streamxform}} for the native routine;
\link{vexar-sampledata} for the sample files used below;
\code{vignette("vexar")}.
}
\examples{
extdata <- system.file("extdata", package = "vexar")
affine <- file.path(extdata, "affine.xform")
warp <- file.path(extdata, "warp.xform")
# Landmarks marked in subject01; warp.xform registers subject01 (floating)
# to the template (reference), and carries its own initial affine part.
points <- read.csv(file.path(extdata, "points.csv"))

# Subject points to the template; the name column is kept.
xform_points(points, warp, inverse = TRUE)

# Through the template on to subject02.
xform_points(points, file.path(extdata, c("warp.xform", "template_subject02.list")),
             inverse = c(TRUE, FALSE))

# A single point, and a matrix.
xform_points(c(x = 60, y = 70, z = 50), affine)
xform_points(as.matrix(points[, c("x", "y", "z")]), warp, affine_only = TRUE)

# There and back again gives the points back, to within the accuracy.
there <- xform_points(points, warp, inverse = TRUE, accuracy = 1e-6)
back <- xform_points(there, warp)
max(abs(as.matrix(back[, -1]) - as.matrix(points[, -1])))

# A deformation applied forward maps only the points inside its domain,
# unless the affine parts may stand in.
outside <- data.frame(x = c(60, 500), y = 70, z = 50)
xform_points(outside, warp, warn_na = FALSE)
xform_points(outside, warp, na = "drop", warn_na = FALSE)
xform_points(outside, warp, na = "fallback", warn_na = FALSE)
tryCatch(xform_points(outside, warp, na = "error"),
         vexar_error = function(e) conditionMessage(e))

# Columns with other names are named (or numbered) with cols; a data frame
# without x, y, z columns is not guessed at.
cells <- data.frame(id = 1:2, px = c(60, 70), py = 70, pz = 50)
xform_points(cells, affine, cols = c("px", "py", "pz"))

# An elastix B-spline registration after its initial Euler transform, and
# back.
elastix <- file.path(extdata, "elastix", "TransformParameters.1.txt")
moved <- xform_points(points, elastix)
xform_points(moved, elastix, inverse = TRUE)

# A small mesh, built by hand.
mesh <- structure(list(vb = rbind(t(as.matrix(points[1:3, -1])), 1),
                       it = matrix(1:3, 3)), class = "mesh3d")
xform_points(mesh, affine)$vb

# The second transform of a list of independent ITK transforms.
motion <- tempfile(fileext = ".tfm")
writeLines(c("#Insight Transform File V1.0",
             "Transform: TranslationTransform_double_3_3", "Parameters: 1 0 0",
             "Transform: TranslationTransform_double_3_3", "Parameters: 0 2 0"),
           motion)
xform_points(c(x = 60, y = 70, z = 50), paste0(motion, "#2"))

# Errors name the file that could not be read, and why.
tryCatch(xform_points(points, c(affine, file.path(extdata, "points.csv"))),
         vexar_error = function(e) conditionMessage(e))
}
\keyword{spatial}
