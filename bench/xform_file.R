# Whole-call benchmark of xform_file() on the installed package (built with
# R's default flags):
#
#   R_LIBS=.lib Rscript bench/xform_file.R [points]
#
# Writes a CSV file of `points` random points (default 1e7; x,y,z in a 200 mm
# cube with three decimals, about 24 bytes a line, as detections are usually
# stored) and times, best of two runs, xform_file() through
#  - the empty chain (reading, parsing, formatting and writing only),
#  - an affine transformation,
#  - the 40x40x40 B-spline deformation, forward,
# each on 1 thread and on 2, in points per second and MB of input text per
# second; then the peak resident memory of a fresh R process that maps 1e6
# and 1e7 points through the affine transformation (it should not grow with
# the file). The machine's load (uptime) is printed first and last: the
# figures mean little on a busy machine.
suppressPackageStartupMessages(library(vexar))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.numeric(args[1]) else 1e7

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
dir <- bench_start("vexar-bench-file")
affine <- write_affine(file.path(dir, "affine.xform"))
warp40 <- write_deformation(file.path(dir, "warp40.xform"), 40)

# The points file, written a million lines at a time.
write_points <- function(path, n) {
  con <- file(path, "w")
  writeLines("x,y,z", con)
  set.seed(1)
  for (first in seq(1, n, by = 1e6)) {
    m <- min(1e6, n - first + 1)
    p <- matrix(runif(3 * m, 20, 180), ncol = 3)
    writeLines(sprintf("%.3f,%.3f,%.3f", p[, 1], p[, 2], p[, 3]), con)
  }
  close(con)
  path
}
input <- write_points(file.path(dir, "points.csv"), n)
output <- file.path(dir, "mapped.csv")
input_mb <- file.size(input) / 1e6
cat(sprintf("input: %.0f points, %.0f MB of text\n", n, input_mb))

chains <- list("empty chain" = read_xforms(character()), "affine" = read_xforms(affine),
               "40^3 deformation" = read_xforms(warp40))
for (name in names(chains)) {
  for (threads in 1:2) {
    seconds <- best_of(function() xform_file(input, output, chains[[name]], threads = threads, warn_na = FALSE,
                                             progress = FALSE), times = 2)
    cat(sprintf(paste("%-17s %d thread%s: %6.2f s  %5.2f M points/s  %6.1f MB/s in  %6.1f MB/s out",
                      " processor %6.2f s (%4.0f ns/point)\n"), name, threads,
                if (threads > 1) "s" else " ", seconds, n / seconds / 1e6, input_mb / seconds,
                file.size(output) / 1e6 / seconds, attr(seconds, "cpu"), 1e9 * attr(seconds, "cpu") / n))
  }
}

# Peak resident memory (VmHWM) of a fresh R process that maps m points.
peak_rss_mb <- function(m) {
  small <- write_points(file.path(dir, sprintf("points_%.0f.csv", m)), m)
  code <- sprintf(paste0("suppressPackageStartupMessages(library(vexar)); ",
                         "xform_file('%s', '%s', '%s', threads = 2, progress = FALSE); ",
                         "cat(grep('VmHWM', readLines('/proc/self/status'), value = TRUE))"),
                  small, output, affine)
  hwm <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  unlink(small)
  as.numeric(gsub("[^0-9]", "", hwm)) / 1024
}
if (file.exists("/proc/self/status")) {
  rss <- vapply(c(1e6, 1e7), peak_rss_mb, 0)
  cat(sprintf("peak RSS of an R process mapping 1e6 points: %.0f MB, 1e7 points: %.0f MB (ratio %.2f)\n",
              rss[1], rss[2], rss[2] / rss[1]))
}

cat("load:", system("uptime", intern = TRUE), "\n")
unlink(dir, recursive = TRUE)
