# Whole-call benchmark of the routine: reading the transformation files and
# mapping points, timed apart.
#
#   R_LIBS=.lib Rscript bench/streamxform.R
#
# Writes an affine archive and a 40x40x40 B-spline deformation archive (a
# smooth deformation of a 200 mm cube) into a temporary folder, then maps
# 1,000,000 points forward through [affine, deformation] and 100,000 points
# through [affine, inverse deformation].
suppressPackageStartupMessages(library(vexar))

dir <- tempfile("vexar-bench")
dir.create(dir)

affine <- file.path(dir, "affine.xform")
writeLines(c("! TYPEDSTREAM 2.4", "",
             "affine_xform {",
             "\txlate 2.5 -1.25 3 ",
             "\trotate 4 -3 2 ",
             "\tscale 1.02 0.98 1.01 ",
             "\tshear 0.01 0 0.02 ",
             "\tcenter 100 100 100 ",
             "}"), affine)

dims <- c(40, 40, 40)
domain <- c(200, 200, 200)
spacing <- domain / (dims - 3)
grid <- expand.grid(i = seq_len(dims[1]) - 1, j = seq_len(dims[2]) - 1, k = seq_len(dims[3]) - 1)
x <- (grid$i - 1) * spacing[1]
y <- (grid$j - 1) * spacing[2]
z <- (grid$k - 1) * spacing[3]
coefficients <- cbind(x + 2 * sin(y / 40), y + 2 * sin(z / 50), z + 2 * sin(x / 60))
warp <- file.path(dir, "warp.xform")
writeLines(c("! TYPEDSTREAM 2.4", "",
             "spline_warp {",
             "\tabsolute yes ",
             sprintf("\tdims %d %d %d ", dims[1], dims[2], dims[3]),
             sprintf("\tdomain %.10g %.10g %.10g ", domain[1], domain[2], domain[3]),
             sprintf("\torigin %.10g %.10g %.10g ", -spacing[1], -spacing[2], -spacing[3]),
             "\tcoefficients ",
             sprintf("%.10g %.10g %.10g ", coefficients[, 1], coefficients[, 2], coefficients[, 3]),
             "}"), warp)
cat(sprintf("deformation archive: %.1f MB\n", file.size(warp) / 1e6))

set.seed(1)
random_points <- function(n) matrix(runif(3 * n, 20, 180), ncol = 3)
forward_points <- random_points(1e6)
inverse_points <- random_points(1e5)

best_of <- function(call, times = 5) {
  min(vapply(seq_len(times), function(i) system.time(call())[["elapsed"]], 0))
}

chain <- c(affine, warp)
inverse_chain <- c(affine, "--inverse", warp)
read_only <- best_of(function() streamxform(matrix(0, 0, 3), chain, 0, FALSE))
forward <- best_of(function() streamxform(forward_points, chain, 0, FALSE))
inverse <- best_of(function() streamxform(inverse_points, inverse_chain, 1e-6, FALSE), times = 3)

cat(sprintf("reading the two files:                    %7.3f s\n", read_only))
cat(sprintf("forward, 1,000,000 points (incl. reading): %7.3f s  (mapping %.0f ns/point)\n",
            forward, 1e9 * (forward - read_only) / 1e6))
cat(sprintf("inverse,   100,000 points (incl. reading): %7.3f s  (mapping %.0f ns/point)\n",
            inverse, 1e9 * (inverse - read_only) / 1e5))
unlink(dir, recursive = TRUE)

# ---- xform_points() against the routines it calls --------------------------
#
# 1e7 rows through an affine transformation: xform_points() on a double
# matrix should cost little more than the native routines alone, in time and
# in peak R memory (the input is not copied; the result is the routine's own).
bench_xform_points_overhead <- function(n = 1e7) {
  dir <- tempfile("vexar-bench-xp")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  affine <- file.path(dir, "affine.xform")
  writeLines(c("! TYPEDSTREAM 2.4", "", "affine_xform {", "\txlate 2.5 -1.25 3 ", "\trotate 4 -3 2 ",
               "\tscale 1.02 0.98 1.01 ", "\tcenter 100 100 100 ", "}"), affine)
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
