# xform_jacobian() and xform_jacobian_det(): each kind's exact derivatives
# against central differences of xform_points(), the chain rule through
# forward and inverse entries, ITK's own Jacobians (fixtures/itk/jacobian.csv,
# written by tools/make-itk-jacobian-fixtures), folds, unmapped points and
# the arguments.

itk_fixture <- function(name) test_path("fixtures", "itk", name)

# Central differences of xform_points() with step h, as an n x 3 x 3 array
# [i, r, c] = d output_r / d input_c.
numeric_jacobian <- function(points, xforms, h = 1e-3, ...) {
  n <- nrow(points)
  j <- array(NA_real_, c(n, 3L, 3L))
  for (c in 1:3) {
    step <- matrix(0, n, 3L)
    step[, c] <- h
    hi <- xform_points(points + step, xforms, warn_na = FALSE, ...)
    lo <- xform_points(points - step, xforms, warn_na = FALSE, ...)
    j[, , c] <- (hi - lo) / (2 * h)
  }
  j
}

# Largest difference relative to the largest element (at least 1).
relative_error <- function(actual, expected) {
  max(abs(actual - expected)) / max(1, abs(expected))
}

points_of <- function(file) {
  rows <- read.csv(itk_fixture("expected.csv"), stringsAsFactors = FALSE)
  rows <- rows[rows$file == file & !is.na(rows$expected_x), ]
  unname(as.matrix(rows[c("x", "y", "z")]))
}

test_that("each kind's Jacobian equals central differences of its mapping", {
  sample_xyz <- unname(as.matrix(read.csv(sample_file("points.csv"))[c("x", "y", "z")]))
  kernel_points <- unname(as.matrix(read.csv(test_path("fixtures", "itk-kernel", "expected.csv"))[c("x", "y", "z")]))
  elastix_points <- as.matrix(read.table(test_path("fixtures", "elastix", "points.txt"), skip = 2))
  cases <- list(
    list(xforms = sample_file("affine.xform"), points = sample_xyz),
    list(xforms = sample_file("warp.xform"), points = sample_xyz),
    list(xforms = sample_file("polynomial.xform"), points = sample_xyz),
    list(xforms = sample_file("template_subject02.list"), points = sample_xyz),
    list(xforms = itk_fixture("bspline_double.tfm"), points = points_of("bspline_double.tfm")),
    list(xforms = itk_fixture("bsplinedeformable_double.tfm"), points = points_of("bsplinedeformable_double.tfm")),
    list(xforms = itk_fixture("composite_double.tfm"), points = points_of("composite_double.tfm")),
    list(xforms = itk_fixture("scaleskewversor_double.mat"), points = points_of("scaleskewversor_double.mat")),
    list(xforms = test_path("fixtures", "itk-kernel", "thinplate_double.tfm"), points = kernel_points),
    list(xforms = test_path("fixtures", "itk-kernel", "elasticbody_double.tfm"), points = kernel_points),
    list(xforms = test_path("fixtures", "itk-kernel", "elasticreciprocal_double.tfm"), points = kernel_points),
    list(xforms = test_path("fixtures", "elastix", "bspline.txt"), points = elastix_points),
    list(xforms = test_path("fixtures", "elastix", "euler.txt"), points = elastix_points),
    list(xforms = test_path("fixtures", "elastix", "chain_bspline.txt"), points = elastix_points)
  )
  for (case in cases) {
    j <- xform_jacobian(case$points, case$xforms, warn_na = FALSE)
    inside <- !is.na(j[, 1L, 1L])
    expect_gt(sum(inside), 0L)
    expected <- numeric_jacobian(case$points[inside, , drop = FALSE], case$xforms)
    expect_lte(relative_error(unname(j[inside, , , drop = FALSE]), expected), 1e-6, label = case$xforms)
  }
})

test_that("the chain rule holds through forward and inverse entries, and the determinant is the matrices'", {
  sample_xyz <- unname(as.matrix(read.csv(sample_file("points.csv"))[c("x", "y", "z")]))
  files <- sample_file(c("affine.xform", "warp.xform", "polynomial.xform"))
  directions <- list(c(FALSE, FALSE, FALSE), c(TRUE, FALSE, TRUE), c(FALSE, TRUE, FALSE), c(TRUE, TRUE, TRUE))
  for (inverse in directions) {
    # Not registrations that join: a test of the derivatives only.
    chain <- suppressWarnings(read_xforms(files, inverse = inverse))
    j <- xform_jacobian(sample_xyz, chain, accuracy = 1e-10, warn_na = FALSE)
    inside <- !is.na(j[, 1L, 1L])
    expect_gt(sum(inside), 4L)
    expected <- numeric_jacobian(sample_xyz[inside, ], chain, accuracy = 1e-10)
    expect_lte(relative_error(unname(j[inside, , , drop = FALSE]), expected), 1e-6,
               label = paste(inverse, collapse = " "))

    det <- xform_jacobian_det(sample_xyz, chain, accuracy = 1e-10, warn_na = FALSE)
    expect_equal(det[inside], apply(j[inside, , , drop = FALSE], 1L, det), tolerance = 1e-12)
    expect_true(all(is.na(det[!inside])))
  }

  # A file and its inverse: the product of the two Jacobians is the identity.
  chain <- suppressWarnings(read_xforms(files[c(2, 2)], inverse = c(FALSE, TRUE)))
  j <- xform_jacobian(sample_xyz, chain, accuracy = 1e-12, warn_na = FALSE)
  inside <- !is.na(j[, 1L, 1L])
  for (i in which(inside))
    expect_equal(unname(j[i, , ]), diag(3), tolerance = 1e-8)
})

test_that("the Jacobians of ITK's linear kinds are ITK's own", {
  expected <- read.csv(itk_fixture("jacobian.csv"), stringsAsFactors = FALSE)
  files <- unique(expected$file)
  expect_gte(length(files), 40L)
  for (file in files) {
    rows <- expected[expected$file == file, ]
    j <- xform_jacobian(as.matrix(rows[c("x", "y", "z")]), itk_fixture(file))
    # ITK's rows are output coordinates, its columns input ones, as ours.
    itk <- array(as.matrix(rows[paste0("j", rep(1:3, 3), rep(1:3, each = 3))]), c(nrow(rows), 3L, 3L))
    expect_lte(max(abs(unname(j) - itk)), 1e-9, label = file)
  }
})

test_that("the determinant is negative where a deformation folds its grid, as differences show", {
  folded <- folded_itk_bspline()

  points <- points_of("bspline_double.tfm")
  det <- xform_jacobian_det(points, folded, warn_na = FALSE)
  expect_true(any(det < 0, na.rm = TRUE))
  expect_true(any(det > 0, na.rm = TRUE))
  numeric <- apply(numeric_jacobian(points, folded), 1L, det)
  inside <- !is.na(det)
  expect_identical(sign(det[inside]), sign(numeric[inside]))
  expect_equal(det[inside], numeric[inside], tolerance = 1e-6)
})

test_that("points that cannot be mapped get NA matrices, are counted, and threads do not change results", {
  warp <- sample_file("warp.xform")
  points <- rbind(c(60, 70, 50), c(1e4, 0, 0), c(NA, 1, 2), c(20, 30, 25))
  expect_warning(j <- xform_jacobian(points, warp, progress = FALSE),
                 "1 of 4 points could not be mapped and are NA", class = "vexar_unmapped_warning")
  expect_identical(is.na(j[, 2L, 3L]), c(FALSE, TRUE, TRUE, FALSE))
  expect_true(all(is.na(j[2:3, , ])))
  expect_identical(dimnames(j), list(NULL, c("x", "y", "z"), c("x", "y", "z")))
  expect_identical(names(attributes(j)), c("dim", "dimnames"))

  expect_error(xform_jacobian(points, warp, na = "error"), "1 of 4 points could not be mapped \\(",
               class = "vexar_error")
  fallback <- xform_jacobian(points, warp, na = "fallback", warn_na = FALSE)
  affine_part <- xform_jacobian(points[2L, , drop = FALSE], warp, affine_only = TRUE)
  expect_identical(fallback[2L, , , drop = FALSE], affine_part)

  many <- matrix(runif(3e4, 10, 120), ncol = 3)
  expect_identical(xform_jacobian(many, warp, threads = 1, warn_na = FALSE),
                   xform_jacobian(many, warp, threads = 2, warn_na = FALSE))
})

test_that("the determinants are R's rule of Sarrus on the array, bit for bit, named by the rows, on any thread count", {
  sarrus <- function(j) {
    j[, 1L, 1L] * (j[, 2L, 2L] * j[, 3L, 3L] - j[, 2L, 3L] * j[, 3L, 2L]) -
      j[, 1L, 2L] * (j[, 2L, 1L] * j[, 3L, 3L] - j[, 2L, 3L] * j[, 3L, 1L]) +
      j[, 1L, 3L] * (j[, 2L, 1L] * j[, 3L, 2L] - j[, 2L, 2L] * j[, 3L, 1L])
  }
  folded <- folded_itk_bspline()
  set.seed(27)
  # Points inside and outside the domains, and coordinates no chain maps.
  many <- rbind(matrix(runif(3e4, -150, 150), ncol = 3), c(NA, 1, 2), c(NaN, Inf, -0), c(1e300, 0, 0))
  rownames(many) <- paste0("p", seq_len(nrow(many)))
  cases <- list(
    list(points = many, xforms = sample_file("warp.xform")),
    list(points = unname(many), xforms = folded),
    list(points = many, xforms = suppressWarnings(read_xforms(sample_file(c("affine.xform", "warp.xform")),
                                                              inverse = c(FALSE, TRUE))))
  )
  for (case in cases) {
    expected <- sarrus(xform_jacobian(case$points, case$xforms, warn_na = FALSE, accuracy = 1e-6))
    expect_true(anyNA(expected) && !all(is.na(expected)))
    for (threads in 1:2) {
      det <- xform_jacobian_det(case$points, case$xforms, warn_na = FALSE, accuracy = 1e-6, threads = threads)
      expect_identical(det, expected)
      expect_identical(names(det), rownames(case$points))
    }
  }
  expect_true(any(xform_jacobian_det(many, folded, warn_na = FALSE) < 0, na.rm = TRUE))
  # The determinants warn and fail for unmapped points as the matrices do.
  expect_warning(xform_jacobian_det(rbind(c(60, 70, 50), c(1e4, 0, 0)), sample_file("warp.xform")),
                 "1 of 2 points could not be mapped and are NA", class = "vexar_unmapped_warning")
  expect_error(xform_jacobian_det(rbind(c(60, 70, 50), c(1e4, 0, 0)), sample_file("warp.xform"), na = "error"),
               "1 of 2 points could not be mapped \\(", class = "vexar_error")
})

test_that("the arguments are checked as xform_points() checks them", {
  warp <- sample_file("warp.xform")
  expect_error(xform_jacobian(c(1, 2, 3), warp, na = "drop"),
               "'na' must be one of \"keep\", \"error\", \"fallback\"", class = "vexar_error")
  expect_error(xform_jacobian_det(c(1, 2, 3), warp, accuracy = -1), "'accuracy' must be a single positive number",
               class = "vexar_error")
  expect_error(xform_jacobian(c(1, 2, 3), warp, bogus = 1), "unknown argument: bogus", class = "vexar_error")
  # Not even an argument of the common body is taken from the extra ones.
  expect_error(xform_jacobian_det(c(1, 2, 3), warp, determinants = FALSE), "unknown argument: determinants",
               class = "vexar_error")
  expect_error(xform_jacobian(matrix(1:4, 2), warp), "3 columns", class = "vexar_error")
  expect_error(xform_jacobian(c(1, 2, 3), read_xforms(warp), inverse = TRUE), "'inverse' cannot be given",
               class = "vexar_error")
  # A single point and a data frame's coordinates are taken as xform_points() takes them.
  expect_identical(dim(xform_jacobian(c(60, 70, 50), warp)), c(1L, 3L, 3L))
  df <- data.frame(id = 1:2, x = c(60, 20), y = c(70, 30), z = c(50, 25))
  expect_identical(unname(xform_jacobian(df, warp)), unname(xform_jacobian(cbind(df$x, df$y, df$z), warp)))
})
