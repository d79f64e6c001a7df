# Reading elastix parameter files from R, on the installed package (built
# with R's default flags):
#
#   R_LIBS=.lib Rscript bench/elastix_read.R
#
# Writes two B-spline parameter files with 17 significant digits per value
# into a temporary folder: a 60x60x60 grid (648,000 parameters, 13 MB) and a
# 127x127x127 grid (6.1 million parameters, 125 MB). For each it reports the
# best of five reads (read_xforms()) in processor time and MB/s of text, and
# the peak memory that one read adds to a fresh R process (VmHWM, Linux).
# The machine's load (uptime) is printed first and last: the figures mean
# little on a busy machine.
cat("load:", system("uptime", intern = TRUE), "\n")

dir <- tempfile("vexar-bench")
dir.create(dir)

write_bspline <- function(n) {
  path <- file.path(dir, sprintf("bspline%d.txt", n))
  count <- 3 * n^3
  i <- seq_len(count) - 1
  con <- file(path, "w")
  writeLines(c('(Transform "BSplineTransform")', sprintf("(NumberOfParameters %d)", count),
               '(InitialTransformParameterFileName "NoInitialTransform")',
               sprintf("(GridSize %d %d %d)", n, n, n), "(GridIndex 0 0 0)", "(GridSpacing 4 4 4)",
               "(GridOrigin -10 -10 -10)", "(GridDirection 1 0 0 0 1 0 0 0 1)",
               "(BSplineTransformSplineOrder 3)", "(TransformParameters"), con)
  writeLines(sprintf("%.17g", 2.5 * sin(0.37 * i) * cos(0.011 * i)), con)
  writeLines(")", con)
  close(con)
  path
}

# Peak memory (MB) that reading path adds to a fresh R process.
peak_mb <- function(path) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(vexar))",
    "status <- function(key) as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep(key, readLines('/proc/self/status'), value = TRUE)))",
    "invisible(read_xforms(character()))",
    "before <- status('^VmRSS')",
    sprintf("chain <- read_xforms(%s)", deparse1(path)),
    "cat((status('^VmHWM') - before) / 1024)"
  ), script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                     env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
}

suppressPackageStartupMessages(library(vexar))
for (n in c(60, 127)) {
  path <- write_bspline(n)
  mb <- file.size(path) / 1e6
  times <- replicate(5, {
    gc()
    t <- system.time(read_xforms(path))
    t[["user.self"]] + t[["sys.self"]]
  })
  built <- 3 * n^3 * 8 / 2^20
  cat(sprintf("%dx%dx%d grid, %d parameters, %.1f MB of text: %.3f s processor time (%.0f MB/s), peak %.0f MB for %.0f MB of parameters\n",
              n, n, n, 3 * n^3, mb, min(times), mb / min(times), peak_mb(path), built))
}
unlink(dir, recursive = TRUE)
cat("load:", system("uptime", intern = TRUE), "\n")
