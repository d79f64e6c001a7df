# Whole-call benchmark of xform_jacobian() on the installed package (built
# with R's default flags):
#
#   R_LIBS=.lib Rscript bench/xform_jacobian.R [points]
#
# Times, best of five runs taken in turns, xform_points(), xform_jacobian() and
# xform_jacobian_det() of `points` random points (default 1e6, in the 200 mm
# cube) through the 40x40x40 B-spline deformation, forward, on 1 thread and on
# 2, in nanoseconds per point, and the ratio of each to xform_points() (the
# Jacobian computes the point too, and the derivatives of the spline along
# each axis; the determinants are one number a point rather than nine). The
# machine's load (uptime) is printed first and last: the figures mean little
# on a busy machine.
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
  # In turns (best_of_each): the machine's speed drifts, and the ratios are
  # what the figures are for.
  best <- best_of_each(list(
    map = function() xform_points(points, warp40, threads = threads, progress = FALSE),
    jac = function() xform_jacobian(points, warp40, threads = threads, progress = FALSE),
    det = function() xform_jacobian_det(points, warp40, threads = threads, progress = FALSE)
  ), times = 5)
  map <- best$map
  jac <- best$jac
  det <- best$det
  figures <- function(name, time) {
    sprintf("%s %.0f ns/pt (cpu %.0f)", name, 1e9 * time / n, 1e9 * attr(time, "cpu") / n)
  }
  ratio <- function(time) sprintf("ratio %.2f (cpu %.2f)", time / map, attr(time, "cpu") / attr(map, "cpu"))
  cat(sprintf("%d thread%s: %s\n  %s, %s\n  %s, %s\n", threads, if (threads > 1) "s" else " ",
              figures("xform_points", map), figures("xform_jacobian", jac), ratio(jac),
              figures("xform_jacobian_det", det), ratio(det)))
}
cat("load:", system("uptime", intern = TRUE), "\n")
unlink(dir, recursive = TRUE)
