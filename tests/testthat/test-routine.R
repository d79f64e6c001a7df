# The registered routine as R sees it: registration, argument conversion and
# the conditions raised for failures.

routine <- function(points, xformArgs = character(), accuracy = 0, affineOnly = FALSE) { # nolint: object_name_linter.
  .Call(vexar:::`_vexar_streamxform`, points, xformArgs, accuracy, affineOnly)
}

test_that("the .Call routines are registered, and only under their names", {
  routines <- getDLLRegisteredRoutines("vexar")
  registered <- vapply(routines$.Call, function(r) r$numParameters, 0)
  names(registered) <- vapply(routines$.Call, function(r) r$name, "")
  expect_equal(registered[order(names(registered))],
               c(`_vexar_affine_matrix` = 1, `_vexar_compose_xforms` = 6, `_vexar_describe_xforms` = 2,
                 `_vexar_image_grid` = 1, `_vexar_jacobian` = 8, `_vexar_map_file` = 9, `_vexar_map_points` = 7,
                 `_vexar_read_xforms` = 3, `_vexar_read_xforms_recording` = 4, `_vexar_rebuild_xforms` = 4,
                 `_vexar_streamxform` = 4, `_vexar_write_field` = 11, `_vexar_write_xforms` = 3))
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  expect_error(.Call("streamxform", matrix(0, 1, 3), character(), 0, FALSE, PACKAGE = "vexar"))
  expect_false(is.loaded("streamxform", PACKAGE = "vexar"))
})

test_that("an empty chain maps every point to itself, as doubles without dimnames", {
  pts <- matrix(1:6, 2, dimnames = list(c("a", "b"), c("x", "y", "z")))
  out <- routine(pts)
  expect_identical(out, matrix(as.double(1:6), 2))
  expect_null(dimnames(out))
  expect_identical(routine(matrix(TRUE, 1, 3)), matrix(1, 1, 3))
})

test_that("a matrix with no rows gives no rows, and files are still read", {
  expect_identical(routine(matrix(numeric(), 0, 3)), matrix(numeric(), 0, 3))
  expect_error(routine(matrix(numeric(), 0, 3), "no/such/file"), "vexa::ExitException")
})

test_that("rows with NA, NaN or infinite coordinates come back as NA rows", {
  pts <- rbind(c(NA, NaN, 1), c(1, 1, 1), c(Inf, -Inf, 1), c(2, 2, NaN))
  expected <- rbind(rep(NA_real_, 3), c(1, 1, 1), rep(NA_real_, 3), rep(NA_real_, 3))
  expect_identical(routine(pts), expected)
  expect_identical(routine(pts, affineOnly = TRUE), expected)
})

test_that("a polynomial whose result overflows gives an NA row, not NaN", {
  polynomial <- testthat::test_path("fixtures", "written", "polynomial.xform")
  out <- routine(matrix(c(1e308, 1, 1e308, 2, 1e308, 3), 2), polynomial)
  expect_identical(out[1, ], rep(NA_real_, 3))
  expect_true(all(is.finite(out[2, ])))
})

test_that("a points matrix without exactly three columns is refused, naming the count", {
  expect_error(routine(matrix(0, 2, 4)), "3 columns .* has 4")
  expect_error(routine(matrix(0, 2, 2)), "3 columns .* has 2")
})

test_that("argument conversion errors carry Rcpp's messages and classes", {
  cases <- list(
    list(args = list(points = "a"),
         message = "Not compatible with requested type: [type=character; target=double].",
         class = "Rcpp::not_compatible"),
    list(args = list(points = NULL),
         message = "Not compatible with requested type: [type=NULL; target=double].",
         class = "Rcpp::not_compatible"),
    list(args = list(points = c(1, 2, 3)),
         message = "Not a matrix.", class = "Rcpp::not_a_matrix"),
    list(args = list(points = matrix(0, 1, 3), xformArgs = list("a")),
         message = "Not compatible with STRSXP: [type=list].", class = "Rcpp::not_compatible"),
    list(args = list(points = matrix(0, 1, 3), accuracy = c(1, 2)),
         message = "Expecting a single value: [extent=2].", class = "Rcpp::not_compatible"),
    list(args = list(points = matrix(0, 1, 3), accuracy = numeric()),
         message = "Expecting a single value: [extent=0].", class = "Rcpp::not_compatible"),
    list(args = list(points = matrix(0, 1, 3), affineOnly = c(TRUE, FALSE)),
         message = "Expecting a single value: [extent=2].", class = "Rcpp::not_compatible"),
    list(args = list(points = matrix(0, 1, 3), accuracy = "a"),
         message = "Not compatible with requested type: [type=character; target=double].",
         class = "Rcpp::not_compatible"),
    list(args = list(points = matrix(0, 1, 3), affineOnly = list(TRUE)),
         message = "Not compatible with requested type: [type=list; target=logical].",
         class = "Rcpp::not_compatible")
  )
  for (case in cases) {
    condition <- tryCatch(do.call(routine, case$args), error = identity)
    expect_s3_class(condition, "error")
    expect_identical(conditionMessage(condition), case$message)
    expect_identical(class(condition)[1], case$class)
  }
})

test_that("non-character transformation arguments are converted with as.character", {
  # 1 becomes the file name "1", which does not exist.
  expect_error(routine(matrix(0, 1, 3), 1), "vexa::ExitException")
})

test_that("a logical NA for affineOnly counts as TRUE and does not fail", {
  expect_identical(routine(matrix(0, 1, 3), affineOnly = NA), matrix(0, 1, 3))
})

test_that("an unreadable file ends the call with a vexa::ExitException condition", {
  condition <- tryCatch(routine(matrix(0, 1, 3), "no/such/file"), error = identity)
  expect_identical(conditionMessage(condition), "vexa::ExitException")
  expect_identical(class(condition), c("vexa::ExitException", "C++Error", "error", "condition"))
  expect_named(condition,
               c("message", "call", "cppstack", "reason", "path", "reached_from", "position", "why", "index"))
  expect_identical(condition$reason, "no/such/file: the file or directory does not exist or cannot be read")
  expect_identical(condition$index, 1L)
})

test_that("an inversion marker without a name ends the call before any file is read", {
  expect_error(routine(matrix(0, 1, 3), "--inverse"), "vexa::ExitException")
  expect_error(routine(matrix(0, 1, 3), "-i"), "vexa::ExitException")
})

# What a file holds must never make a call hang or take longer than a few
# seconds per 100 MB; the bound below is generous (the machine may be busy)
# but far below what a stall or a quadratic pass would take.
expect_quick_exit_exception <- function(path) {
  elapsed <- system.time(
    expect_error(routine(matrix(0, 1, 3), path), "vexa::ExitException")
  )[["elapsed"]]
  expect_lt(elapsed, 30)
}

test_that("a FIFO without a writer is refused at once, not waited on", {
  skip_on_os("windows")
  skip_if(Sys.which("mkfifo") == "", "mkfifo is not available")
  fifo <- tempfile(fileext = ".xform")
  on.exit(unlink(fifo))
  skip_if(system2("mkfifo", fifo) != 0, "cannot make a FIFO here")
  expect_quick_exit_exception(fifo)
})

test_that("/dev/zero is refused at once", {
  skip_if_not(file.exists("/dev/zero"))
  expect_quick_exit_exception("/dev/zero")
})

test_that("a gzip archive expanding to one endless line is refused quickly", {
  bomb <- tempfile(fileext = ".xform.gz")
  on.exit(unlink(bomb))
  con <- gzfile(bomb, "wb")
  writeLines(c("! TYPEDSTREAM 2.4", "", "affine_xform {"), con)
  chunk <- rep(charToRaw("9"), 2^20)
  for (i in seq_len(256)) writeBin(chunk, con)
  close(con)
  expect_lt(file.size(bomb), 2^20)
  expect_quick_exit_exception(bomb)
})

test_that("2^24 blank lines inside an affine section are read in one quick pass", {
  archive <- tempfile(fileext = ".xform.gz")
  on.exit(unlink(archive))
  con <- gzfile(archive, "wb")
  writeLines(c("! TYPEDSTREAM 2.4", "", "affine_xform {"), con)
  writeBin(as.raw(rep(10L, 2^24)), con)
  writeLines(c("\txlate 1 2 3 ", "\tscale 2 2 2 ", "}"), con)
  close(con)
  elapsed <- system.time(out <- routine(matrix(c(1, 1, 1), 1), archive))[["elapsed"]]
  expect_equal(out, matrix(c(3, 4, 5), 1))
  expect_lt(elapsed, 30)
})
