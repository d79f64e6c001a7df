# What the whole-call benchmarks in bench/ share (they source this file):
# transformation archives, written in the layout the toolkit's archive writer
# produces (each writer returns the path it wrote), the timer, and the start
# of a run.

# Prints the machine's load (figures mean little on a busy machine) and makes
# the run's scratch directory; returns its path.
bench_start <- function(prefix) {
  cat("load:", system("uptime", intern = TRUE), "\n")
  dir <- tempfile(prefix)
  dir.create(dir)
  dir
}

# An affine transformation about the centre of a 200 mm cube.
write_affine <- function(path) {
  writeLines(c("! TYPEDSTREAM 2.4", "",
               "affine_xform {",
               "\txlate 2.5 -1.25 3 ",
               "\trotate 4 -3 2 ",
               "\tscale 1.02 0.98 1.01 ",
               "\tshear 0.01 0 0.02 ",
               "\tcenter 100 100 100 ",
               "}"), path)
  path
}

# A smooth B-spline deformation of the 200 mm cube on an n x n x n grid;
# displacements of `amplitude` mm (above about 50 the deformation folds).
write_deformation <- function(path, n, amplitude = 2) {
  dims <- c(n, n, n)
  domain <- c(200, 200, 200)
  spacing <- domain / (dims - 3)
  grid <- expand.grid(i = seq_len(dims[1]) - 1, j = seq_len(dims[2]) - 1, k = seq_len(dims[3]) - 1)
  x <- (grid$i - 1) * spacing[1]
  y <- (grid$j - 1) * spacing[2]
  z <- (grid$k - 1) * spacing[3]
  coefficients <- cbind(x + amplitude * sin(y / 40), y + amplitude * sin(z / 50), z + amplitude * sin(x / 60))
  writeLines(c("! TYPEDSTREAM 2.4", "",
               "spline_warp {",
               "\tabsolute yes ",
               sprintf("\tdims %d %d %d ", dims[1], dims[2], dims[3]),
               sprintf("\tdomain %.10g %.10g %.10g ", domain[1], domain[2], domain[3]),
               sprintf("\torigin %.10g %.10g %.10g ", -spacing[1], -spacing[2], -spacing[3]),
               "\tcoefficients ",
               sprintf("%.10g %.10g %.10g ", coefficients[, 1], coefficients[, 2], coefficients[, 3]),
               "}"), path)
  cat(sprintf("deformation archive %dx%dx%d: %.1f MB\n", n, n, n, file.size(path) / 1e6))
  path
}

# Elapsed seconds of the fastest of `times` runs, with its processor seconds
# (user + system, all threads) as attribute "cpu": on a loaded machine the
# processor time of a one-thread call is the steadier figure.
best_of <- function(call, times = 5) {
  runs <- vapply(seq_len(times), function(i) {
    t <- system.time(call())
    c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
  }, c(0, 0))
  best <- which.min(runs[1, ])
  structure(runs[1, best], cpu = runs[2, best])
}

# best_of() for several calls that are compared with each other: they are
# run in turns, one run of each per round, so that every call meets the same
# moods of a machine whose speed drifts from second to second; a list of
# best times, named as `calls`.
best_of_each <- function(calls, times = 5) {
  runs <- lapply(calls, function(call) matrix(0, 2, times))
  for (round in seq_len(times)) {
    for (name in names(calls)) {
      t <- system.time(calls[[name]]())
      runs[[name]][, round] <- c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
    }
  }
  lapply(runs, function(r) {
    best <- which.min(r[1, ])
    structure(r[1, best], cpu = r[2, best])
  })
}
