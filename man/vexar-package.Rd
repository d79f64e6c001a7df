\name{vexar-package}
\alias{vexar}
\alias{vexar-package}
\docType{package}
\title{vexar: map 3D points through image registration transformations}
\description{
vexar maps 3D points (landmarks, neuron traces, surface mesh vertices, in
millimetres) from one image space into another through chains of
registration transformations read from files: affine transformations, cubic
B-spline free-form deformations and 3D polynomial transformations, each
applied forward or inversely. Files can be typedstream archives (plain or
compressed), studylist directories, ITK transform files (text files of the
linear kinds, cubic B-splines and composites, and the binary \file{.mat}
files ANTs writes) and elastix transform parameter files (see
\code{\link{xform_points}}).
}
\details{
The functions:
\describe{
  \item{\code{\link{xform_points}}}{maps points held in a matrix, a data
    frame, a single point, a \code{mesh3d}, \code{shapelist3d},
    \code{neuron}, \code{neuronlist}, \code{dotprops} or \code{hxsurf}
    object, and returns them in the same form.}
  \item{\code{\link{xyz}}, \code{\link{xyz<-}}}{get and set the
    coordinates of such objects; other packages add methods for their
    classes, which \code{xform_points} then maps.}
  \item{\code{\link{read_xforms}}}{reads the files once, for mapping many
    point sets.}
  \item{\code{\link{lps_to_ras}}, \code{\link{ras_to_lps}}}{convert between
    the LPS coordinates of ITK files and RAS coordinates.}
  \item{\code{\link{streamxform}}}{the native routine itself.}
}
A registration file maps points of its reference (fixed) space into its
floating (moving) space; \code{inverse = TRUE} maps the other way. The
vignette, \code{vignette("vexar")}, walks through an example and explains
directions, accuracy, missing values, LPS and RAS, and large point sets.

The option \code{vexar.threads} sets the default number of threads of
\code{xform_points}.
}
\section{Threads}{
By default points are mapped on as many threads as there are processors
this process may use: the smallest of the logical processors of the
machine; on Linux, the processors of the process's affinity mask (as set by
\command{taskset}, \command{numactl} or a container's CPU set) and its
cgroup CPU quota (rounded to the nearest whole processor, at least one); and
the processors a batch scheduler or OpenMP limit grants, from the
environment variables \env{SLURM_CPUS_PER_TASK} (Slurm), \env{NSLOTS} (Grid
Engine), \env{PBS_NUM_PPN} (PBS, Torque) and \env{OMP_THREAD_LIMIT}.
Variables that do not hold a positive whole number are ignored.

The environment variable \env{VEXA_NUM_THREADS} (or, when it is not set,
\env{QOR_NUM_THREADS}) comes first: a positive whole number sets the count,
up to the number of logical processors; any other value draws a warning and
the default is used. The count is fixed when the package first needs it, so
set the variable before the first call. The argument \code{threads} of
\code{\link{xform_points}} and the option \code{vexar.threads} lower it for
one call or a session.
}
\section{Mount points}{
The environment variable \env{VEXA_MOUNTPOINTS} (or, when it is not set,
\env{QOR_MOUNTPOINTS}) rewrites every path before it is read, so that
registrations that name files under another machine's directories can be
read here. It is a comma-separated list of rules \code{pattern=replacement},
applied in order, each to the result of the ones before: a pattern that
begins with \code{^} replaces the start of the path (\code{^/data=/mnt/data}
reads \file{/data/x} as \file{/mnt/data/x}); any other pattern replaces
every occurrence. No escaping or trimming is done. When a rewritten path
cannot be read, the error names the path given, the path it was rewritten
to and the rules.
}
\seealso{\link{vexar-sampledata} for the sample files.}
\examples{
extdata <- system.file("extdata", package = "vexar")
xform_points(c(x = 60, y = 70, z = 50), file.path(extdata, "affine.xform"))
}
\keyword{package}
