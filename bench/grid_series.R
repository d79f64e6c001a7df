# Grid-size series of the point loop on the installed package (built with R's
# default flags):
#
#   R_LIBS=.lib Rscript bench/grid_series.R [points] [grids] [folder]
#
# (archives are written into `folder`, default a temporary one, and taken
# from there when they exist, since writing the 200^3 one takes a while).
# For B-spline deformations of a 200 mm cube on grids of 40^3, 80^3, 120^3
# and 200^3 control points (or the sizes given, comma separated), maps
# `points` points (default 1e6, uniform in the cube's inner 160 mm) forward
# and inversely (accuracy 1e-6) in random order and in image order (the same
# points sorted by z, then y, then x slice of 1 mm voxels), on 1 and on 2
# threads. Each figure is the best of five runs (of three for whole calls),
# the two orders of a grid, direction and thread count timed in turns
# (best_of_each), so that their ratio does not depend on the machine's drift:
#  - map: mapping alone, through a chain read once (ns per point, elapsed,
#    and processor time of all threads, which stays steady on a busy machine);
#  - call: the whole xform_points() call with the file's path, reading
#    included (seconds, elapsed and processor time of all threads);
#  - read: reading the archive alone on as many threads (seconds).
# Then the ratios the point loop is judged by: random order against image
# order, 120^3 random order against 40^3 image order, and the speed-up of two
# threads, and the inverse on a folded grid (40^3, displacements large enough
# to fold; a tenth of the points). The machine's load (uptime) is printed first and last.
suppressPackageStartupMessages(library(vexar))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
grids <- if (length(args) >= 2) as.integer(strsplit(args[2], ",")[[1]]) else c(40L, 80L, 120L, 200L)

cat("load:", system("uptime", intern = TRUE), "\n")
dir <- if (length(args) >= 3) args[3] else tempfile("vexar-bench-grid")
dir.create(dir, showWarnings = FALSE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

read_handle <- function(path, inverse = FALSE, threads = 1L) .Call(vexar:::`_vexar_read_xforms`, path, inverse, threads)
map_handle <- function(handle, points, accuracy, threads) {
  .Call(vexar:::`_vexar_map_points`, handle, points, accuracy, FALSE, FALSE, threads, FALSE)
}

set.seed(1)
random <- matrix(runif(3 * n, 20, 180), ncol = 3)
image <- random[order(floor(random[, 3]), floor(random[, 2]), random[, 1]), ]
orders <- list(random = random, image = image)
accuracy <- c(forward = 0.01, inverse = 1e-6) # forward mapping ignores the accuracy

rows <- list()
for (grid in grids) {
  path <- file.path(dir, sprintf("warp%d.xform", grid))
  if (!file.exists(path))
    write_deformation(path, grid)
  read <- best_of(function() read_handle(path), times = 3)
  read2 <- best_of(function() read_handle(path, threads = 2L), times = 3)
  cat(sprintf("  read %d^3: %.3f s (processor %.3f s), on 2 threads %.3f s (processor %.3f s); load: %s\n", grid,
              read, attr(read, "cpu"), read2, attr(read2, "cpu"), system("uptime", intern = TRUE)))
  for (direction in names(accuracy)) {
    handle <- read_handle(path, direction == "inverse")
    # The orders are timed in turns, one thread count after the other (a
    # call on two threads right after one on one thread finds the other
    # core's caches cold, which a user's calls on two threads do not).
    for (threads in 1:2) {
      maps <- best_of_each(lapply(orders, function(points) {
        function() map_handle(handle, points, accuracy[[direction]], threads)
      }), times = 5)
      calls <- best_of_each(lapply(orders, function(points) {
        function() {
          xform_points(points, path, inverse = direction == "inverse", accuracy = accuracy[[direction]],
                       threads = threads, warn_na = FALSE, progress = FALSE)
        }
      }), times = 3)
      for (order in names(orders)) {
        map <- maps[[order]]
        call <- calls[[order]]
        rows[[length(rows) + 1]] <- data.frame(grid = grid, direction = direction, order = order,
                                               threads = threads, read_s = if (threads == 1) read else read2,
                                               map_ns = 1e9 * map / n, map_cpu_ns = 1e9 * attr(map, "cpu") / n,
                                               call_s = as.numeric(call), call_cpu_s = attr(call, "cpu"))
      }
    }
  }
}
table <- do.call(rbind, rows)
print(format(table, digits = 3), row.names = FALSE)

pick <- function(g, d, o, t, column) {
  table[[column]][table$grid == g & table$direction == d & table$order == o & table$threads == t]
}
cat("\nrandom / image order (map, 1 thread; target <= 1.3):\n")
for (direction in names(accuracy))
  cat(sprintf("  %-8s %s\n", direction, paste(sprintf("%d^3 %.2f", grids, vapply(grids, function(g) {
    pick(g, direction, "random", 1, "map_cpu_ns") / pick(g, direction, "image", 1, "map_cpu_ns")
  }, 0)), collapse = "  ")))
if (all(c(40L, 120L) %in% grids))
  cat(sprintf("120^3 random / 40^3 image (forward map, 1 thread; target <= 1.5): %.2f\n",
              pick(120, "forward", "random", 1, "map_cpu_ns") / pick(40, "forward", "image", 1, "map_cpu_ns")))
cat("2-thread speed-up, random order (map | whole call; target >= 1.8):\n")
for (direction in names(accuracy))
  cat(sprintf("  %-8s %s\n", direction, paste(sprintf("%d^3 %.2f | %.2f", grids, vapply(grids, function(g) {
    pick(g, direction, "random", 1, "map_ns") / pick(g, direction, "random", 2, "map_ns")
  }, 0), vapply(grids, function(g) {
    pick(g, direction, "random", 1, "call_s") / pick(g, direction, "random", 2, "call_s")
  }, 0)), collapse = "  ")))
cat(sprintf("inverse points per second and thread (accuracy 1e-6, random order): %s\n",
            paste(sprintf("%d^3 %.2f M", grids, vapply(grids, function(g) {
              1e3 / pick(g, "inverse", "random", 1, "map_cpu_ns")
            }, 0)), collapse = "  ")))

folded <- file.path(dir, "folded40.xform")
if (!file.exists(folded))
  write_deformation(folded, 40, amplitude = 60)
handle <- read_handle(folded, TRUE)
# Points without a preimage cost many searches: a tenth of the points.
few <- random[seq_len(ceiling(n / 10)), ]
inverse_folded <- best_of(function() map_handle(handle, few, 1e-6, 1L), times = 2)
unmapped <- mean(is.na(map_handle(handle, few, 1e-6, 1L)[, 1]))
cat(sprintf(paste("folded 40^3 grid, inverse, %d random points, 1 thread: %.0f ns/point (processor %.0f),",
                  "%.1f%% not inverted\n"),
            nrow(few), 1e9 * inverse_folded / nrow(few), 1e9 * attr(inverse_folded, "cpu") / nrow(few), 100 * unmapped))
cat("load:", system("uptime", intern = TRUE), "\n")
