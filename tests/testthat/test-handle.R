# The read-once routines as R sees them: a chain read into a handle, points
# mapped through it many times, and the failures of both.

written <- function(...) test_path("fixtures", "written", ...)
hand <- function(...) test_path("fixtures", "hand", ...)

read_handle <- function(paths, inverse = FALSE) {
  .Call(vexar:::`_vexar_read_xforms`, paths, rep_len(inverse, length(paths)), 1L)
}
# The one-shot routine's arguments for the same chain: "--inverse" before each inverted path.
with_markers <- function(paths, inverse = FALSE) {
  inverse <- rep_len(inverse, length(paths))
  as.character(unlist(Map(function(path, inverted) if (inverted) c("--inverse", path) else path, paths, inverse)))
}
map_handle <- function(handle, points, accuracy = 1e-8, affineOnly = FALSE, # nolint: object_name_linter.
                       fallbackAffine = FALSE, # nolint: object_name_linter.
                       threads = NA_integer_, progress = FALSE) {
  .Call(vexar:::`_vexar_map_points`, handle, points, accuracy, affineOnly, fallbackAffine, threads,
        progress)
}
by_paths <- function(points, xformArgs, accuracy = 1e-8, affineOnly = FALSE) { # nolint: object_name_linter.
  .Call(vexar:::`_vexar_streamxform`, points, xformArgs, accuracy, affineOnly)
}

points <- as.matrix(read.csv(written("points.csv")))
dimnames(points) <- NULL

test_that("a handle maps exactly like the paths it was read from", {
  chains <- list(
    forward = list(c(written("affine.xform"), written("spline.xform"), written("polynomial.xform")), FALSE),
    inverse = list(c(written("spline.xform"), written("polynomial.xform")), TRUE),
    mixed = list(c(written("affine.xform"), written("spline.xform"), written("polynomial.xform"),
                   written("affine.tfm")), c(FALSE, TRUE, FALSE, TRUE))
  )
  for (name in names(chains)) {
    handle <- do.call(read_handle, chains[[name]])
    for (affine_only in c(FALSE, TRUE)) {
      expect_identical(map_handle(handle, points, affineOnly = affine_only),
                       by_paths(points, do.call(with_markers, chains[[name]]), affineOnly = affine_only),
                       label = paste(name, "affine only:", affine_only))
    }
  }
})

test_that("a handle reads its files once and is not changed by its use", {
  file <- tempfile(fileext = ".xform")
  on.exit(unlink(file))
  file.copy(written("spline.xform"), file)
  handle <- read_handle(file, TRUE)
  before <- map_handle(handle, points)

  # The file now holds another transformation; the handle keeps the one it read.
  file.copy(written("polynomial.xform"), file, overwrite = TRUE)
  expect_false(isTRUE(all.equal(by_paths(points, c("-i", file)), before)))
  same <- vapply(seq_len(1000), function(i) identical(map_handle(handle, points), before), TRUE)
  expect_true(all(same))
  unlink(file)
  # Affine-only and another accuracy, applied to one call, leave the handle as it was.
  expect_false(isTRUE(all.equal(map_handle(handle, points, accuracy = 10, affineOnly = TRUE), before)))
  expect_identical(map_handle(handle, points), before)
})

test_that("a handle that did not survive saving and restoring says to read the files again", {
  handle <- read_handle(written("affine.xform"))
  restored <- unserialize(serialize(handle, NULL))
  expect_error(map_handle(restored, points),
               "no longer valid .* read the transformation files again with read_xforms\\(\\)")
  expect_error(map_handle(NULL, points), "must be one made by read_xforms\\(\\)")
  expect_error(map_handle(list(), points), "must be one made by read_xforms\\(\\)")
})

test_that("points must be a double matrix with three columns", {
  handle <- read_handle(character())
  expect_error(map_handle(handle, matrix(1L, 2, 3)), "double matrix with 3 columns")
  expect_error(map_handle(handle, as.data.frame(points)), "double matrix with 3 columns")
  expect_error(map_handle(handle, c(1, 2, 3)), "double matrix with 3 columns")
  expect_error(map_handle(handle, matrix(0, 2, 4)), "3 columns .* has 4")
  expect_error(map_handle(handle, points, threads = -1L), "threads must be NA, 0 or a positive number")
  expect_identical(map_handle(handle, matrix(numeric(), 0, 3)), matrix(numeric(), 0, 3))
})

test_that("a list of three double columns maps like the matrix of them, into a list of new columns", {
  handle <- read_handle(c(written("affine.xform"), written("spline.xform")), c(FALSE, TRUE))
  columns <- lapply(1:3, function(k) points[, k])
  expected <- map_handle(handle, points, fallbackAffine = TRUE)
  mapped <- map_handle(handle, columns, fallbackAffine = TRUE)
  expect_identical(mapped, structure(lapply(1:3, function(k) expected[, k]), fallback = attr(expected, "fallback")))
  expect_identical(columns, lapply(1:3, function(k) points[, k]))
  expect_identical(map_handle(handle, list(numeric(), numeric(), numeric())), list(numeric(), numeric(), numeric()))

  cases <- list(
    list(points = columns[1:2], message = "a list of points must hold 3 columns (x, y, z), but holds 2"),
    list(points = c(columns, columns[1]), message = "must hold 3 columns (x, y, z), but holds 4"),
    list(points = list(1:2, c(1, 2), c(1, 2)), message = "must be double vectors of the same length"),
    list(points = list(c(1, 2), c(1, 2), 1), message = "must be double vectors of the same length"),
    list(points = list(c(1, 2), c(1, 2), NULL), message = "must be double vectors of the same length"))
  for (case in cases)
    expect_error(map_handle(handle, case$points), case$message, fixed = TRUE)
})

test_that("a failure to read carries the failing file, its link and the reason as fields", {
  truncated <- tempfile(fileext = ".xform")
  on.exit(unlink(truncated))
  archive <- readBin(written("spline.xform"), "raw", file.size(written("spline.xform")))
  writeBin(archive[seq_len(length(archive) %/% 2)], truncated)

  cases <- list(
    list(file = written("no-such.xform"), why = "the file or directory does not exist or cannot be read"),
    list(file = hand("not_a_transformation.csv"), why = "does not seem to be in a supported transformation format"),
    list(file = truncated, why = "could not read target-to-reference transformation ("),
    list(file = hand("singular.xform"), why = "singular matrix encountered reading transformation"),
    list(file = hand("degree5.xform"), why = "polynomial degree unsupported (Supported degrees are 0 through 4)")
  )
  affine <- written("affine.xform")
  for (case in cases) {
    # The failing file is the second link; the one-shot routine's markers count as no link.
    for (call in list(function() read_handle(c(affine, case$file), c(FALSE, TRUE)),
                      function() by_paths(points, c(affine, "-i", case$file)))) {
      condition <- tryCatch(call(), error = identity)
      expect_identical(class(condition), c("vexa::ExitException", "C++Error", "error", "condition"))
      expect_identical(conditionMessage(condition), "vexa::ExitException")
      expect_identical(condition$path, case$file)
      expect_identical(condition$index, 2L)
      expect_true(startsWith(condition$why, case$why), label = condition$why)
      expect_identical(condition$reason, paste0(case$file, ": ", condition$why))
      expect_identical(condition$reached_from, NA_character_)
      expect_identical(condition$position, NA_character_)
    }
  }
  condition <- tryCatch(by_paths(points, c(affine, "-i")), error = identity)
  expect_identical(condition$reason, "'--inverse' / '-i' must be followed by at least one more transformation")
  expect_null(condition$index)
})

test_that("fallback_affine maps rows the chain cannot through its affine parts, and counts them", {
  handle <- read_handle(c(written("affine.xform"), written("spline.xform")))
  pts <- rbind(c(-40, 0, 0), c(50, 50, 50), c(NA, 1, 1), c(500, 500, 500), c(Inf, 0, 0))
  full <- map_handle(handle, pts)
  affine <- map_handle(handle, pts, affineOnly = TRUE)
  expect_identical(is.na(full[, 1]), c(TRUE, FALSE, TRUE, TRUE, TRUE))
  expect_null(attr(full, "fallback"))

  out <- map_handle(handle, pts, fallbackAffine = TRUE)
  expect_identical(attr(out, "fallback"), 2L)
  attr(out, "fallback") <- NULL
  expected <- full
  expected[c(1, 4), ] <- affine[c(1, 4), ]
  expect_identical(out, expected)
  # Rows with NA or infinite coordinates stay NA and are not counted.
  expect_true(all(is.na(out[c(3, 5), ])))
  expect_identical(attr(map_handle(handle, pts, affineOnly = TRUE, fallbackAffine = TRUE), "fallback"), 0L)
})

test_that("a polynomial with a singular linear part fails when read inversely, and maps forward", {
  singular <- tempfile(fileext = ".xform")
  on.exit(unlink(singular))
  # Degree 1 with an x coefficient of -1 for x: the linear part is singular.
  writeLines(c("! TYPEDSTREAM 2.4", "", "polynomial_xform {", "\tdegree 1 ", "\tcenter 0 0 0 ",
               "\tcoefficients 0 0 0 -1 0 0 0 0 0 0 0 0 ", "}"), singular)
  pts <- matrix(runif(3000), ncol = 3)
  condition <- tryCatch(read_handle(singular, TRUE), error = identity)
  expect_identical(conditionMessage(condition), "vexa::ExitException")
  expect_identical(condition$path, singular)
  expect_identical(condition$index, 1L)
  expect_identical(condition$why,
                   "its polynomial's global affine part is singular, so it cannot be applied inversely")
  # Forward it maps; its affine parts cannot be built, so there is no fallback to use.
  forward <- read_handle(singular)
  expect_identical(map_handle(forward, pts, fallbackAffine = TRUE),
                   structure(map_handle(forward, pts), fallback = 0L))
})

test_that("results are the same bit for bit on 1, 2, 3 and 8 threads", {
  set.seed(15)
  n <- 6000
  pts <- matrix(runif(3 * n, -20, 120), ncol = 3)
  pts[seq(7, n, by = 97), ] <- NA
  pts[seq(11, n, by = 89), 2] <- NaN
  chains <- list(
    forward = list(c(written("affine.xform"), written("spline.xform"), written("polynomial.xform")), FALSE),
    inverse = list(c(written("polynomial.xform"), written("spline.xform"), written("affine.xform")), TRUE)
  )
  for (name in names(chains)) {
    handle <- do.call(read_handle, chains[[name]])
    serial <- map_handle(handle, pts, accuracy = 1e-6, fallbackAffine = TRUE, threads = 1L)
    # Rows that fail and rows that map are both present.
    expect_gt(sum(is.na(serial[, 1])), n / 100)
    expect_gt(sum(!is.na(serial[, 1])), n / 2)
    # Asking for a progress bar outside an interactive session shows none and changes nothing.
    expect_identical(map_handle(handle, pts, accuracy = 1e-6, fallbackAffine = TRUE, progress = TRUE), serial)
    for (threads in c(2L, 3L, 8L, 0L, NA)) {
      expect_identical(map_handle(handle, pts, accuracy = 1e-6, fallbackAffine = TRUE, threads = threads),
                       serial, label = paste(name, "on", threads, "threads"))
    }
  }
})

test_that("Ctrl-C stops a long call at once, with R's interrupt, and the session goes on", {
  skip_on_os("windows") # no SIGINT to send to another process there
  files <- child_files()

  # The child maps 2,000,000 points through ten inverse deformations, which
  # takes far longer than the test waits, and notes when the interrupt
  # arrived; then it tries a small call.
  child <- interrupt_child(files, c(
    sprintf("handle <- .Call(vexar:::`_vexar_read_xforms`, rep(%s, 10), rep(TRUE, 10), 1L)",
            deparse1(normalizePath(written("spline.xform")))),
    "map <- function(points) {",
    "  .Call(vexar:::`_vexar_map_points`, handle, points, 1e-6, FALSE, FALSE, NA_integer_, FALSE)",
    "}",
    "points <- matrix(runif(6e6, 20, 80), ncol = 3)",
    "small <- matrix(c(50, 50, 50), 1)",
    "expected <- map(small)",
    interrupted_call(files, "map(points)", interrupted = "format(as.numeric(Sys.time()), digits = 15)"),
    outcome_report(files, "identical(map(small), expected)")
  ), delay = 1)
  outcome <- child$outcome
  signalled <- child$signalled
  expect_length(outcome, 2)
  interrupted <- suppressWarnings(as.numeric(outcome[1]))
  expect_false(is.na(interrupted), label = outcome[1])
  # Within half a second on a quiet machine; the bound leaves room for a busy one.
  expect_lt(interrupted - signalled, 3)
  expect_identical(outcome[2], "TRUE")
})
