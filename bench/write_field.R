# Whole-call benchmark of write_xforms() to displacement field images on the
# installed package (built with R's default flags):
#
#   R_LIBS=.lib Rscript bench/write_field.R [points per axis]
#
# Samples the 40x40x40 B-spline deformation of the 200 mm cube on an n^3 grid
# (default 128) and writes it as a NIfTI (.nii and .nii.gz), NRRD and
# MetaImage field in double precision, on 1 thread and on 2, best of three
# runs, in nanoseconds per grid point (elapsed and processor time), beside
# xform_points() of the same number of points for comparison. The machine's
# load (uptime) is printed first and last: the figures mean little on a busy
# machine.
suppressPackageStartupMessages(library(vexar))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[1]) else 128L

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
dir <- bench_start("vexar-bench-field")
warp40 <- read_xforms(write_deformation(file.path(dir, "warp40.xform"), 40))

grid <- list(origin = c(10, 10, 10), spacing = rep(180 / (n - 1), 3), size = rep(n, 3))
points <- n^3
set.seed(1)
random <- matrix(runif(3 * points, 10, 190), ncol = 3)
for (threads in 1:2) {
  map <- best_of(function() xform_points(random, warp40, threads = threads, progress = FALSE), times = 3)
  cat(sprintf("%d thread%s: xform_points of %d random points %.0f ns/pt (cpu %.0f)\n", threads,
              if (threads > 1) "s" else " ", points, 1e9 * map / points, 1e9 * attr(map, "cpu") / points))
  for (file in c("field.nii", "field.nii.gz", "field.nrrd", "field.mha")) {
    path <- file.path(dir, file)
    t <- best_of(function() write_xforms(warp40, path, grid = grid, threads = threads, progress = FALSE), times = 3)
    cat(sprintf("%d thread%s: %-12s %d^3 grid, %.0f MB: %.0f ns/pt (cpu %.0f)\n", threads,
                if (threads > 1) "s" else " ", file, n, file.size(path) / 1e6, 1e9 * t / points,
                1e9 * attr(t, "cpu") / points))
  }
}
cat("load:", system("uptime", intern = TRUE), "\n")
unlink(dir, recursive = TRUE)
