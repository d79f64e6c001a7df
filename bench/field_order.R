# Random against image order through a large displacement field on the
# installed package (built with R's default flags):
#
#   R_LIBS=.lib Rscript bench/field_order.R [points] [voxels per axis]
#
# Samples the smooth 40^3 B-spline deformation of the 200 mm cube into a
# float displacement field of n^3 voxels (default 200: 96 MB, far beyond the
# processor's caches) written as NIfTI, reads it once, and maps `points`
# points (default 1e6, uniform in the cube's inner 160 mm) forward and
# inversely (accuracy 1e-6) in random order and in image order (sorted by z,
# then y, then x slice of 1 mm), on 1 thread, best of three runs, in ns per
# point (elapsed, and processor time). The machine's load (uptime) is printed
# first and last.
suppressPackageStartupMessages(library(vexar))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
voxels <- if (length(args) >= 2) as.integer(args[2]) else 200L

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
dir <- bench_start("vexar-bench-field-order")
warp40 <- read_xforms(write_deformation(file.path(dir, "warp40.xform"), 40))
field <- file.path(dir, "field.nii")
write_xforms(warp40, field, grid = list(origin = c(1, 1, 1), spacing = rep(198 / (voxels - 1), 3),
                                        size = rep(voxels, 3)),
             precision = "float", progress = FALSE)
cat(sprintf("field of %d^3 voxels: %.0f MB\n", voxels, file.size(field) / 2^20))

set.seed(1)
random <- matrix(runif(3 * n, 20, 180), ncol = 3)
image <- random[order(floor(random[, 3]), floor(random[, 2]), random[, 1]), ]
for (inverse in c(FALSE, TRUE)) {
  chain <- read_xforms(field, inverse = inverse)
  ns <- vapply(list(random = random, image = image), function(points) {
    t <- best_of(function() xform_points(points, chain, accuracy = 1e-6, threads = 1, progress = FALSE), times = 3)
    c(1e9 * t / n, 1e9 * attr(t, "cpu") / n)
  }, c(0, 0))
  cat(sprintf("%s: random %.0f ns/pt (cpu %.0f), image order %.0f ns/pt (cpu %.0f), ratio %.2f (cpu %.2f)\n",
              if (inverse) "inverse" else "forward", ns[1, 1], ns[2, 1], ns[1, 2], ns[2, 2],
              ns[1, 1] / ns[1, 2], ns[2, 1] / ns[2, 2]))
}
cat("load:", system("uptime", intern = TRUE), "\n")
