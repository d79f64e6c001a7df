# Reading deformation archives on the installed package, plain and gzip, on 1
# and 2 threads, against zlib's own decompression of the same .gz file:
#
#   R_LIBS=.lib Rscript bench/archive_read.R [grids] [folder]
#
# For B-spline deformations on grids of 80^3, 120^3 and 200^3 control points
# (or the sizes given, comma separated), written by bench/common.R into
# `folder` (default a temporary one; taken from there when they exist) and
# compressed there with gzip -6. Each figure is the best of five runs:
# seconds elapsed and of processor time (all threads), and MB/s of archive
# text. "plain, inverse" reads the plain archive for inverse mapping, which
# adds the preparation of the deformation's inverse (the bound of its
# displacement gradient, on as many threads). "zlib" is the .gz file read
# whole through R's gzfile() connection (zlib's inflate into one buffer of the
# text's size); "gzip -dc" the gzip program writing to /dev/null (its own
# inflater). The machine's load (uptime) is printed first and last.
suppressPackageStartupMessages(library(vexar))
args <- commandArgs(trailingOnly = TRUE)
grids <- if (length(args) >= 1) as.integer(strsplit(args[1], ",")[[1]]) else c(80L, 120L, 200L)

cat("load:", system("uptime", intern = TRUE), "\n")
dir <- if (length(args) >= 2) args[2] else tempfile("vexar-bench-read")
dir.create(dir, showWarnings = FALSE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
source(file.path(dirname(script), "common.R"))

read_handle <- function(path, threads, inverse = FALSE) .Call(vexar:::`_vexar_read_xforms`, path, inverse, threads)

rows <- list()
add <- function(grid, what, threads, time, megabytes) {
  rows[[length(rows) + 1L]] <<- data.frame(grid = grid, read = what, threads = threads, elapsed_s = as.numeric(time),
                                           cpu_s = attr(time, "cpu"), mb_per_s = megabytes / as.numeric(time))
}
for (grid in grids) {
  plain <- file.path(dir, sprintf("warp%d.xform", grid))
  if (!file.exists(plain))
    write_deformation(plain, grid)
  gz <- paste0(plain, ".gz")
  if (!file.exists(gz))
    system2("gzip", c("-6", "-k", "-c", shQuote(plain)), stdout = gz)
  megabytes <- file.size(plain) / 1e6
  for (threads in 1:2) {
    add(grid, "plain", threads, best_of(function() read_handle(plain, threads)), megabytes)
    add(grid, "gzip", threads, best_of(function() read_handle(gz, threads)), megabytes)
    add(grid, "plain, inverse", threads, best_of(function() read_handle(plain, threads, inverse = TRUE)), megabytes)
  }
  inflate <- function() {
    con <- gzfile(gz, "rb")
    on.exit(close(con))
    readBin(con, "raw", file.size(plain))
  }
  add(grid, "zlib", 1L, best_of(inflate), megabytes)
  runs <- vapply(1:5, function(i) {
    t <- system.time(system2("gzip", c("-dc", shQuote(gz)), stdout = FALSE))
    c(t[["elapsed"]], t[["user.child"]] + t[["sys.child"]])
  }, c(0, 0))
  best <- which.min(runs[1, ])
  add(grid, "gzip -dc", 1L, structure(runs[1, best], cpu = runs[2, best]), megabytes)
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
cat("load:", system("uptime", intern = TRUE), "\n")
