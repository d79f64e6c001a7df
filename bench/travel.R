# Whole-call benchmark of chains that travel, on the installed package:
#
#   R_LIBS=.lib Rscript bench/travel.R
#
# Reads the 40x40x40 B-spline deformation archive with read_xforms() (with
# its bytes, and paths only) and times, best of five runs: the read; serialize()
# of the chain (what saveRDS() and the workers' transfer do before any
# compression) with its size; unserialize(); the first map of one point
# through the restored copy, which rebuilds the chain (the process's cache of
# rebuilt chains is emptied before each run); and a map through a second copy,
# which finds the rebuilt chain. The same read without the record
# (xform_points() given the path) is the baseline of the rebuild. The
# machine's load (uptime) is printed first and last.
suppressPackageStartupMessages(library(vexar))
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
dir <- bench_start("vexar-bench-travel")
warp40 <- write_deformation(file.path(dir, "warp40.xform"), 40)
point <- c(100, 100, 100)
cache <- vexar:::travel_cache

report <- function(label, seconds, extra = "") {
  cat(sprintf("%-44s %8.1f ms%s\n", label, 1000 * seconds, extra))
}

report("xform_points(point, path): read and map", best_of(function() xform_points(point, warp40)))
for (embed in c(TRUE, FALSE)) {
  cat(sprintf("embed = %s\n", embed))
  report("  read_xforms()", best_of(function() read_xforms(warp40, embed = embed)))
  chain <- read_xforms(warp40, embed = embed)
  bytes <- serialize(chain, NULL)
  report("  serialize()", best_of(function() serialize(chain, NULL)),
         sprintf("  (%.1f MB)", length(bytes) / 1e6))
  report("  unserialize()", best_of(function() unserialize(bytes)))
  report("  first map in a process: rebuild", best_of(function() {
    cache$keys <- character()
    cache$handles <- list()
    xform_points(point, unserialize(bytes))
  }))
  report("  map through another copy: cached", best_of(function() xform_points(point, unserialize(bytes))))
  stopifnot(identical(xform_points(point, unserialize(bytes)), xform_points(point, chain)))
}
unlink(dir, recursive = TRUE)
cat("load:", system("uptime", intern = TRUE), "\n")
