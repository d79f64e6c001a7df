# Whole-call benchmark of chains as values on the installed package (built
# with R's default flags):
#
#   R_LIBS=.lib Rscript bench/chain_values.R [points] [affines]
#
# Maps `points` random points (default 1e6) on one thread through a chain of
# `affines` affine archives (default 8) as read, and through the same chain
# simplified into one matrix, in nanoseconds of elapsed and processor time
# per point, best of three; then the time c(), inverse() and simplify() of
# that chain take (they read no file). The machine's load (uptime) is
# printed first and last: the figures mean little on a busy machine.
suppressPackageStartupMessages(library(vexar))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) > 0L) as.numeric(args[1]) else 1e6
k <- if (length(args) > 1L) as.integer(args[2]) else 8L

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
dir <- bench_start("vexar-bench-values")
affine <- write_affine(file.path(dir, "affine.xform"))
chain <- read_xforms(rep(affine, k), inverse = rep_len(c(FALSE, TRUE, FALSE), k))
simple <- simplify(chain)

set.seed(1)
points <- matrix(runif(3 * n, 20, 180), ncol = 3)
stopifnot(max(abs(xform_points(points, simple) - xform_points(points, chain))) < 1e-9)
for (case in list(list(name = sprintf("%d affine files", k), chain = chain),
                  list(name = "simplified, one matrix", chain = simple))) {
  time <- best_of(function() xform_points(points, case$chain, threads = 1, progress = FALSE), times = 3)
  cat(sprintf("%-24s %6.1f ns/pt (cpu %6.1f)\n", case$name, 1e9 * time / n, 1e9 * attr(time, "cpu") / n))
}
for (case in list(list(name = "c(chain, chain)", run = function() c(chain, chain)),
                  list(name = "inverse(chain)", run = function() inverse(chain)),
                  list(name = "simplify(chain)", run = function() simplify(chain)))) {
  time <- best_of(function() for (i in 1:100) case$run(), times = 3)
  cat(sprintf("%-24s %6.2f ms per call (cpu %6.2f)\n", case$name, 10 * time, 10 * attr(time, "cpu")))
}
cat("load:", system("uptime", intern = TRUE), "\n")
unlink(dir, recursive = TRUE)
