# Whole-call benchmark of the routines on the installed package (built with
# R's default flags):
#
#   R_LIBS=.lib Rscript bench/streamxform.R
#
# Writes an affine archive, a 40x40x40 and a 100x100x100 B-spline deformation
# archive (smooth deformations of a 200 mm cube) into a temporary folder, then
# times, best of a few runs:
#  - 1,000,000 random points forward through the 40x40x40 deformation, reading
#    included, on 1 thread and on all threads;
#  - 100,000 points through [affine, inverse deformation] at accuracy 1e-6;
#  - 200 calls of 500 points through a handle of the 100x100x100 deformation
#    against one call of 100,000 points through it;
#  - reading gzip-compressed archives (the 40x40x40 deformation, the affine
#    transformation), each file opened once and decompressed in one pass.
# The machine's load (uptime) is printed first and last: the figures mean
# little on a busy machine.
suppressPackageStartupMessages(library(vexar))

read_handle <- function(paths, inverse = FALSE) read_xforms(paths, inverse)$handle
map_handle <- function(handle, points, accuracy = 0, threads = NA_integer_) {
  .Call(vexar:::`_vexar_map_points`, handle, points, accuracy, FALSE, FALSE, threads, FALSE)
}

cat("load:", system("uptime", intern = TRUE), "\n")
cat("threads (all):", Sys.getenv("VEXA_NUM_THREADS", "processors"), "/", parallel::detectCores(), "processors\n")

dir <- tempfile("vexar-bench")
dir.create(dir)

# The archive writers and the timer shared with the other whole-call benchmarks.
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))
affine <- write_affine(file.path(dir, "affine.xform"))
warp40 <- write_deformation(file.path(dir, "warp40.xform"), 40)
warp100 <- write_deformation(file.path(dir, "warp100.xform"), 100)

set.seed(1)
random_points <- function(n) matrix(runif(3 * n, 20, 180), ncol = 3)
forward_points <- random_points(1e6)
inverse_points <- random_points(1e5)

per_point <- function(seconds, n) {
  sprintf("%6.0f ns/point (processor %6.0f)", 1e9 * seconds / n, 1e9 * attr(seconds, "cpu") / n)
}

read_only <- best_of(function() read_handle(warp40))
forward_1 <- best_of(function() map_handle(read_handle(warp40), forward_points, threads = 1L))
forward_all <- best_of(function() map_handle(read_handle(warp40), forward_points))
inverse_chain <- c(affine, warp40)
inverse_1 <- best_of(function() map_handle(read_handle(inverse_chain, c(FALSE, TRUE)), inverse_points, 1e-6, 1L),
                     times = 3)
inverse_all <- best_of(function() map_handle(read_handle(inverse_chain, c(FALSE, TRUE)), inverse_points, 1e-6),
                       times = 3)

cat(sprintf("reading the 40x40x40 deformation:               %7.3f s\n", read_only))
cat(sprintf("forward, 1,000,000 points, 1 thread (reading):   %7.3f s  %s\n",
            forward_1, per_point(forward_1, 1e6)))
cat(sprintf("forward, 1,000,000 points, all threads (reading): %7.3f s  %s\n",
            forward_all, per_point(forward_all, 1e6)))
cat(sprintf("inverse,   100,000 points, 1 thread (reading):   %7.3f s  %s\n",
            inverse_1, per_point(inverse_1, 1e5)))
cat(sprintf("inverse,   100,000 points, all threads (reading): %7.3f s  %s\n",
            inverse_all, per_point(inverse_all, 1e5)))

# gzip archives: the deformation, and the affine transformation whose
# reading tries the deformation and polynomial sections first.
gzip_copy <- function(path) {
  connection <- gzfile(paste0(path, ".gz"), "wb")
  writeBin(readBin(path, "raw", file.size(path)), connection)
  close(connection)
  paste0(path, ".gz")
}
warp40_gz <- gzip_copy(warp40)
affine_gz <- gzip_copy(affine)
read_gz <- best_of(function() read_handle(warp40_gz))
read_affine_gz <- best_of(function() for (i in 1:200) read_handle(affine_gz))
cat(sprintf("reading the 40x40x40 deformation, gzip:          %7.3f s\n", read_gz))
cat(sprintf("reading the affine archive, gzip, 200 times:     %7.3f s\n", read_affine_gz))

handle <- read_handle(warp100)
chunks <- lapply(seq_len(200), function(i) random_points(500))
all_points <- do.call(rbind, chunks)
many_calls <- best_of(function() for (chunk in chunks) map_handle(handle, chunk))
one_call <- best_of(function() map_handle(handle, all_points))
cat(sprintf("100x100x100 handle: 200 calls of 500 points %7.4f s, one call of 100,000 %7.4f s (ratio %.2f)\n",
            many_calls, one_call, many_calls / one_call))

cat("load:", system("uptime", intern = TRUE), "\n")
unlink(dir, recursive = TRUE)

# ---- xform_points() against the routines it calls --------------------------
#
# 1e7 rows through an affine transformation: xform_points() on a double
# matrix should cost little more than the native routines alone, in time and
# in peak R memory (the input is not copied; the result is the routine's own).
write_plain_affine <- function(path) {
  writeLines(c("! TYPEDSTREAM 2.4", "", "affine_xform {", "\txlate 2.5 -1.25 3 ", "\trotate 4 -3 2 ",
               "\tscale 1.02 0.98 1.01 ", "\tcenter 100 100 100 ", "}"), path)
  path
}

bench_xform_points_overhead <- function(n = 1e7) {
  dir <- tempfile("vexar-bench-xp")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  affine <- write_plain_affine(file.path(dir, "affine.xform"))
  points <- matrix(runif(3 * n, 0, 200), ncol = 3)
  handle <- read_xforms(affine)

  # Elapsed seconds (best of three) and the R heap's peak above what was in
  # use before the call, in MB.
  measure <- function(call) {
    seconds <- min(vapply(1:3, function(i) system.time(call())[["elapsed"]], 0))
    invisible(gc(reset = TRUE))
    before <- sum(gc()[, 2L])
    call()
    c(seconds = seconds, peak_mb = sum(gc()[, 6L]) - before)
  }
  results <- rbind(
    "streamxform (routine, reads the file)" = measure(function() streamxform(points, affine, 0.01, FALSE)),
    "map_points (routine, read once)" = measure(function() {
      .Call(vexar:::`_vexar_map_points`, handle$handle, points, 0.01, FALSE, FALSE, NA_integer_, FALSE)
    }),
    "xform_points, paths" = measure(function() xform_points(points, affine, progress = FALSE)),
    "xform_points, read_xforms() chain" = measure(function() xform_points(points, handle, progress = FALSE)))
  cat(sprintf("\nxform_points() overhead, %g rows through an affine transformation:\n", n))
  print(round(results, 3))
  base <- results["map_points (routine, read once)", ]
  cat(sprintf("xform_points with a chain / map_points: %.2fx time, %.2fx peak memory\n",
              results[4L, "seconds"] / base[["seconds"]], results[4L, "peak_mb"] / base[["peak_mb"]]))
}
bench_xform_points_overhead()

# ---- Data frames against matrices ------------------------------------------
#
# 1e7 rows through an affine transformation, as a double matrix and as a data
# frame with columns x, y, z (and as one with an id column besides): a data
# frame's columns go to the routine and come back without being gathered
# into a matrix, so it should cost about what a matrix costs, and the call's
# peak, input included, should stay within twice the input. Each kind runs in
# a child R process, whose peak resident memory (VmHWM, reset just before the
# call through /proc/self/clear_refs) is read from /proc/self/status; Linux
# only.
bench_data_frame_vs_matrix <- function(n = 1e7) {
  if (!file.exists("/proc/self/clear_refs"))
    return(invisible(cat("\ndata frames against matrices: needs Linux's /proc\n")))
  dir <- tempfile("vexar-bench-df")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  affine <- write_plain_affine(file.path(dir, "affine.xform"))
  child <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(vexar))",
    "args <- commandArgs(TRUE)",
    "n <- as.numeric(args[2])",
    "kib <- function(field) {",
    "  line <- grep(paste0('^', field, ':'), readLines('/proc/self/status'), value = TRUE)",
    "  as.numeric(gsub('[^0-9]', '', line))",
    "}",
    "set.seed(1)",
    "x <- runif(n, 0, 200); y <- runif(n, 0, 200); z <- runif(n, 0, 200)",
    "input <- switch(args[1], matrix = cbind(x, y, z), frame = data.frame(x, y, z),",
    "                frame_id = data.frame(id = seq_len(n), x, y, z))",
    "rm(x, y, z)",
    "chain <- read_xforms(args[3])",
    "times <- vapply(1:3, function(i) system.time(xform_points(input, chain, progress = FALSE)), numeric(5))",
    "seconds <- c(min(times['elapsed', ]), min(times['user.self', ] + times['sys.self', ]))",
    "invisible(gc())",
    "writeLines('5', '/proc/self/clear_refs')",
    "before <- kib('VmRSS')",
    "result <- xform_points(input, chain, progress = FALSE)",
    "size <- as.numeric(object.size(input))",
    "cat(seconds, size / 2^20, 1 + (kib('VmHWM') - before) * 1024 / size, '\\n')"), child)
  kinds <- c(matrix = "double matrix", frame = "data frame x, y, z", frame_id = "data frame id, x, y, z")
  results <- t(vapply(names(kinds), function(kind) {
    out <- system2(file.path(R.home("bin"), "Rscript"), c(child, kind, format(n, scientific = FALSE), affine),
                   stdout = TRUE)
    as.numeric(strsplit(trimws(tail(out, 1L)), " +")[[1L]])
  }, numeric(4)))
  dimnames(results) <- list(kinds, c("seconds", "processor_s", "input_mb", "peak_per_input"))
  cat(sprintf("\ndata frames against matrices, %g rows through an affine transformation (load: %s):\n", n,
              sub(".*load average: ", "", system("uptime", intern = TRUE))))
  print(round(results, 3))
  ratio <- function(kind, column) results[kind, column] / results[1L, column]
  cat(sprintf("data frame / matrix time: %.2fx (x, y, z), %.2fx (id, x, y, z); processor time %.2fx, %.2fx\n",
              ratio(2L, "seconds"), ratio(3L, "seconds"), ratio(2L, "processor_s"), ratio(3L, "processor_s")))
}
bench_data_frame_vs_matrix()
