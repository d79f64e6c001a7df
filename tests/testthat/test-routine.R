# The registered routine as R sees it: registration, argument conversion and
# the conditions raised for failures.

routine <- function(points, xformArgs = character(), accuracy = 0, affineOnly = FALSE) {
  .Call(vexar:::`_vexar_streamxform`, points, xformArgs, accuracy, affineOnly)
}

test_that("the .Call routines are registered, and only under their names", {
  routines <- getDLLRegisteredRoutines("vexar")
  registered <- vapply(routines$.Call, function(r) r$numParameters, 0)
  names(registered) <- vapply(routines$.Call, function(r) r$name, "")
  expect_equal(registered[order(names(registered))],
               c(`_vexar_map_points` = 7, `_vexar_read_xforms` = 1, `_vexar_streamxform` = 4))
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

test_that("NA and NaN coordinates pass through the chain unchanged", {
  pts <- matrix(c(NA, NaN, 1), 1)
  expect_identical(routine(pts), pts)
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
  expect_named(condition, c("message", "call", "cppstack", "reason"))
  expect_identical(condition$reason, "The file/directory no/such/file does not exist or cannot be read")
})

test_that("an inversion marker without a name ends the call before any file is read", {
  expect_error(routine(matrix(0, 1, 3), "--inverse"), "vexa::ExitException")
  expect_error(routine(matrix(0, 1, 3), "-i"), "vexa::ExitException")
})
