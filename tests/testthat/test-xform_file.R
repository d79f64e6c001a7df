# xform_file(): files of points mapped in blocks by the core must give what
# xform_points() gives for the same points, keep everything but the
# coordinates byte for byte, and leave nothing under the output's name when
# they fail.

spline <- test_path("fixtures", "written", "spline.xform")
affine <- test_path("fixtures", "written", "affine.xform")

# Points inside the deformation, one outside it (NA when mapped forward) and
# one that is already NA.
file_points <- function(n = 12) {
  t <- seq(0, 1, length.out = n)
  xyz <- cbind(10 + 80 * t, 90 - 75 * t, 20 + 60 * t^2)
  xyz[3, ] <- c(150, 50, 50)
  xyz[5, 2] <- NA
  xyz
}

# Writes lines to a new file in a fresh directory (gzip-compressed when the
# name ends in .gz); returns its path.
scratch_file <- function(name, lines) {
  dir <- tempfile("vexar-file-")
  dir.create(dir)
  path <- file.path(dir, name)
  con <- if (grepl("\\.gz$", name)) gzfile(path, "w") else file(path, "w")
  writeLines(lines, con)
  close(con)
  path
}

test_that("a CSV file with a header and other columns maps as xform_points() maps its points", {
  xyz <- file_points()
  names <- sprintf("\"P, %02d\"", seq_len(nrow(xyz)))
  coord <- function(v) ifelse(is.na(v), "NA", format(v, digits = 17))
  lines <- c("name,x,y,z,note", sprintf("%s,%s,%s,%s,keep %d", names, coord(xyz[, 1]), coord(xyz[, 2]),
                                        coord(xyz[, 3]), seq_len(nrow(xyz))))
  input <- scratch_file("points.csv", lines)
  output <- file.path(dirname(input), "mapped.csv")
  expect_warning(counts <- xform_file(input, output, spline), "1 of 12 points could not be mapped")
  expect_equal(counts, c(points = 12, unmapped = 1, fallback = 0))

  out <- readLines(output)
  expect_identical(out[1], lines[1])
  # Everything but the coordinates is copied byte for byte.
  pattern <- "^(\"[^\"]*\"),([^,]*),([^,]*),([^,]*),(.*)$"
  expect_identical(sub(pattern, "\\1|\\5", out[-1]), sub(pattern, "\\1|\\5", lines[-1]))
  mapped <- as.matrix(read.csv(output)[, c("x", "y", "z")])
  dimnames(mapped) <- NULL
  expected <- xform_points(read.csv(input)[, c("x", "y", "z")], spline, warn_na = FALSE)
  expect_equal(mapped, unname(as.matrix(expected)))
  expect_true(all(is.na(mapped[c(3, 5), ])))
  expect_false(anyNA(mapped[-c(3, 5), ]))
})

test_that("text layouts read and write like the input: separators, no header, NA spelling, gzip", {
  xyz <- file_points()
  cells <- function(sep, na) {
    apply(xyz, 1, function(p) paste(ifelse(is.na(p), na, format(p, digits = 15)), collapse = sep))
  }
  expected <- xform_points(xyz, spline, inverse = TRUE, warn_na = FALSE)
  cases <- list(
    list(name = "tab.tsv", lines = cells("\t", "NA"), read_sep = "\t", na = "NA"),
    list(name = "blank.txt", lines = paste0("  ", cells("   ", "NA")), read_sep = "", na = "NA"),
    list(name = "dash.csv.gz", lines = cells(",", "-"), read_sep = ",", na = "-"),
    list(name = "crlf.csv", lines = paste0(cells(",", "NA"), "\r"), read_sep = ",", na = "NA")
  )
  for (case in cases) {
    input <- scratch_file(case$name, case$lines)
    output <- file.path(dirname(input), paste0("out_", case$name))
    xform_file(input, output, spline, inverse = TRUE, na = case$na, warn_na = FALSE)
    # gzfile() reads plain files too.
    mapped <- unname(as.matrix(read.table(gzfile(output), sep = case$read_sep, na.strings = case$na)))
    expect_equal(mapped, expected, label = case$name)
    con <- gzfile(output, "rb")
    lines <- strsplit(rawToChar(readBin(con, "raw", 1e6)), "\n", fixed = TRUE)[[1]]
    close(con)
    # NA rows are spelled as in the input; line ends are kept.
    expect_identical(startsWith(trimws(lines), case$na), is.na(expected[, 1]), label = case$name)
    expect_identical(grepl("\r$", lines), grepl("\r$", case$lines), label = case$name)
  }
})

test_that("coordinate columns are chosen by name or position, in any order", {
  xyz <- file_points()[-c(3, 5), ]
  lines <- c("id,Z,Y,X", sprintf("%d,%.17g,%.17g,%.17g", seq_len(nrow(xyz)), xyz[, 3], xyz[, 2], xyz[, 1]))
  input <- scratch_file("zyx.csv", lines)
  expected <- xform_points(xyz, affine)
  for (columns in list(NULL, c("X", "Y", "Z"), c(4, 3, 2))) {
    output <- tempfile(fileext = ".csv")
    xform_file(input, output, affine, columns = columns)
    mapped <- unname(as.matrix(read.csv(output)[, c("X", "Y", "Z")]))
    expect_equal(mapped, expected, label = paste(columns, collapse = ","))
  }
})

test_that("binary files of doubles and floats map their points and keep the bytes around them", {
  xyz <- file_points(300)
  expected <- xform_points(xyz, spline, warn_na = FALSE)
  for (size in c(8L, 4L)) {
    input <- tempfile(fileext = ".bin")
    head <- as.raw(1:7)
    tail <- charToRaw("tail")
    con <- file(input, "wb")
    writeBin(head, con)
    writeBin(as.vector(t(xyz)), con, size = size)
    writeBin(tail, con)
    close(con)
    output <- tempfile(fileext = ".bin")
    counts <- xform_file(input, output, spline, binary = if (size == 8L) "double" else "float",
                         offset = length(head), count = nrow(xyz), warn_na = FALSE)
    expect_equal(counts[["points"]], nrow(xyz))
    con <- file(output, "rb")
    expect_identical(readBin(con, "raw", length(head)), head)
    mapped <- matrix(readBin(con, "double", 3 * nrow(xyz), size = size), ncol = 3, byrow = TRUE)
    expect_identical(readBin(con, "raw", 100), tail)
    close(con)
    if (size == 8L) {
      expect_identical(mapped, expected)
    } else {
      # Floats in, floats out: within float rounding of the mapped doubles.
      expect_identical(is.na(mapped), is.na(expected))
      expect_equal(mapped, expected, tolerance = 1e-5)
    }
  }
})

test_that("the output is the same byte for byte on one thread and on two", {
  xyz <- file_points(20000)
  input <- scratch_file("many.csv", c("x,y,z", sprintf("%.17g,%.17g,%.17g", xyz[, 1], xyz[, 2], xyz[, 3])))
  one <- tempfile(fileext = ".csv")
  two <- tempfile(fileext = ".csv")
  xform_file(input, one, spline, inverse = TRUE, threads = 1, warn_na = FALSE)
  xform_file(input, two, spline, inverse = TRUE, threads = 2, warn_na = FALSE)
  expect_identical(tools::md5sum(one)[[1]], tools::md5sum(two)[[1]])
  expect_equal(unname(as.matrix(read.csv(one))), xform_points(xyz, spline, inverse = TRUE, warn_na = FALSE))
})

test_that("a malformed line is an error naming its line, and no output appears under the final name", {
  good <- sprintf("%d,%d,%d", 1:5000, 2L, 3L)
  cases <- list(
    list(lines = c("x,y,z", "1,2,3", "4,five,6", "7,8,9"), message = "bad.csv: line 3: 'five' in column 2 \\(y\\)"),
    list(lines = c("x,y,z", good, "1,2"), message = "bad.csv: line 5002: expected at least 3 fields, found 2"),
    list(lines = c(good[1:10], "1,2,3e999"), message = "bad.csv: line 11: '3e999' in column 3")
  )
  for (case in cases) {
    input <- scratch_file("bad.csv", case$lines)
    output <- file.path(dirname(input), "out.csv")
    expect_error(xform_file(input, output, affine), case$message, class = "vexar_error")
    expect_false(file.exists(output))
    # Nor is a temporary file left beside it.
    expect_identical(list.files(dirname(input), all.files = TRUE, no.. = TRUE), "bad.csv")
  }
  # An existing file under the output's name is left as it was.
  writeLines("old", output)
  expect_error(xform_file(input, output, affine), "line 11", class = "vexar_error")
  expect_identical(readLines(output), "old")
})

test_that("wrong arguments and unreadable files are errors that say what is wrong", {
  input <- scratch_file("p.csv", c("x,y,z", "1,2,3"))
  output <- tempfile(fileext = ".csv")
  cases <- list(
    list(args = list(input = 1), message = "'input' must be a single file path"),
    list(args = list(input = tempfile()), message = "the input file .* does not exist"),
    list(args = list(sep = ";"), message = "'sep' must be NULL"),
    list(args = list(columns = c("x", "y")), message = "'columns' must name or number"),
    list(args = list(columns = c(1, 1, 2)), message = "'columns' must name or number"),
    list(args = list(columns = c(1, 2, 1e20)), message = "'columns' must name or number"),
    list(args = list(binary = "double", offset = 1e300), message = "'offset' must be a whole number"),
    list(args = list(binary = "double", count = Inf), message = "'count' must be NA"),
    list(args = list(binary = "int"), message = "'binary' must be NULL"),
    list(args = list(offset = -1), message = "'offset' must be a whole number"),
    list(args = list(count = 1.5), message = "'count' must be NA"),
    list(args = list(accuracy = 0), message = "'accuracy' must be a single positive number"),
    list(args = list(columns = c("a", "b", "c")), message = "p.csv: the header has no column named 'a'"),
    list(args = list(xforms = test_path("fixtures", "hand", "not_a_transformation.csv")),
         message = "not_a_transformation.csv")
  )
  for (case in cases) {
    args <- modifyList(list(input = input, output = output, xforms = affine), case$args)
    expect_error(do.call(xform_file, args), case$message, class = "vexar_error", label = case$message)
  }
  expect_false(file.exists(output))
  # A binary file that ends inside a point, or holds fewer points than asked.
  bin <- tempfile(fileext = ".bin")
  writeBin(c(1, 2, 3, 4), bin)
  expect_error(xform_file(bin, output, affine, binary = "double"), "ends inside a point, 8 bytes after point 1")
  expect_error(xform_file(bin, output, affine, binary = "double", count = 2), "holds 1 points after the offset, not 2")
  expect_false(file.exists(output))
})

test_that("Ctrl-C stops a file being mapped, leaves nothing under the output's name, and the session goes on", {
  skip_on_os("windows") # no SIGINT to send to another process there
  files <- child_files()
  dir <- dirname(files[["script"]])
  input <- file.path(dir, "many.bin")
  output <- file.path(dir, "mapped.bin")
  # The child maps 2,000,000 points through ten inverse deformations, far
  # longer than the test waits; after the interrupt it lists the directory's
  # files and maps a small file.
  child <- interrupt_child(files, c(
    "suppressPackageStartupMessages(library(vexar))",
    sprintf("chain <- read_xforms(rep(%s, 10), inverse = TRUE)", deparse1(normalizePath(spline))),
    sprintf("writeBin(runif(6e6, 20, 80), %s)", deparse1(input)),
    interrupted_call(files, sprintf("xform_file(%s, %s, chain, binary = 'double', accuracy = 1e-6, warn_na = FALSE)",
                                    deparse1(input), deparse1(output))),
    sprintf("left <- paste(sort(list.files(%s, pattern = '^mapped', all.files = TRUE)), collapse = ' ')",
            deparse1(dir)),
    sprintf("small <- file.path(%s, 'small.csv')", deparse1(dir)),
    "writeLines(c('x,y,z', '50,50,50'), small)",
    outcome_report(files, also = "left",
                   sprintf("xform_file(small, file.path(%s, 'small_out.csv'), chain)[['points']]", deparse1(dir)))
  ), delay = 1)
  expect_identical(child$outcome, c("interrupted", "", "1"))
})
