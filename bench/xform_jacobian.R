# Whole-call benchmark of xform_jacobian() on the installed package (built
# with R's default flags):
#
#   R_LIBS=.lib Rscript bench/xform_jacobian.R [points]
#
# Times, best of three runs, xform_points() and xform_jacobian() of `points`
# random points (default 1e6, in the 200 mm cube) through the 40x40x40
# B-spline deformation, forward, on 1 thread and on 2, in nanoseconds per
# point, and the ratio of the two (the Jacobian computes the point too, and
# the derivatives of the spline along each axis). The machine's load (uptime)
# is printed first and last: the figures mean little on a busy machine.
suppressPackageStartupMessages(library(vexar))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e6

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
dir <- bench_start("vexar-bench-jacobian")
warp40 <- read_xforms(write_deformation(file.path(dir, "warp40.xform"), 40))

set.seed(1)
points <- matrix(runif(3 * n, 20, 180), ncol = 3)
for (threads in 1:2) {
  map <- best_of(function() xform_points(points, warp40, threads = threads, progress = FALSE), times = 3)
  jac <- best_of(function() xform_jacobian(points, warp40, threads = threads, progress = FALSE), times = 3)
  cat(sprintf(paste("%d thread%s: xform_points %.0f ns/pt (cpu %.0f), xform_jacobian %.0f ns/pt (cpu %.0f),",
                    "ratio %.2f (cpu %.2f)\n"),
              threads, if (threads > 1) "s" else " ", 1e9 * map / n, 1e9 * attr(map, "cpu") / n, 1e9 * jac / n,
              1e9 * attr(jac, "cpu") / n, jac / map, attr(jac, "cpu") / attr(map, "cpu")))
}
cat("load:", system("uptime", intern = TRUE), "\n")
unlink(dir, recursive = TRUE)
