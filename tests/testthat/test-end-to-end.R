# Points mapped end to end through transformation files: files written by the
# package's own writers (fixtures/written, made by tools/make-fixtures with the
# points the core maps them to in memory) and small hand-written files
# (fixtures/hand).

written <- function(...) test_path("fixtures", "written", ...)
hand <- function(...) test_path("fixtures", "hand", ...)

points <- as.matrix(read.csv(written("points.csv")))
dimnames(points) <- NULL
expected <- read.csv(written("expected.csv"))
expected_for <- function(name) {
  m <- as.matrix(expected[expected$case == name, c("x", "y", "z")])
  dimnames(m) <- NULL
  m
}

# The archives store 10 significant digits, so mapped points agree with the
# in-memory transformations to well below a micrometre.
tolerance <- 1e-6

test_that("each kind of transformation maps forward and inversely", {
  cases <- list(
    list(file = "affine.xform", expected = "affine"),
    list(file = "affine.tfm", expected = "affine"),
    list(file = "affine.list", expected = "affine"),
    list(file = "affine_gz.list", expected = "affine"),
    list(file = "spline.xform", expected = "spline"),
    list(file = "spline_gz.xform", expected = "spline"),
    list(file = "spline_gz.xform.gz", expected = "spline"),
    list(file = "polynomial.xform", expected = "polynomial")
  )
  for (case in cases) {
    forward <- routine(points, written(case$file))
    expect_equal(forward, expected_for(case$expected), tolerance = tolerance, label = case$file)
    back <- routine(forward, c("--inverse", written(case$file)))
    expect_equal(back, points, tolerance = tolerance, label = paste("inverse of", case$file))
  }
})

test_that("a chain of four entries with mixed markers maps like the chain built in memory", {
  chain <- c(written("affine.xform"), "-i", written("spline.xform"),
             written("polynomial.xform"), "--inverse", written("affine.tfm"))
  expect_equal(routine(points, chain), expected_for("chain4"), tolerance = tolerance)
  expect_equal(routine(points, chain, affineOnly = TRUE), expected_for("chain4_affine_only"),
               tolerance = tolerance)
  # A logical NA counts as TRUE.
  expect_equal(routine(points, chain, affineOnly = NA), expected_for("chain4_affine_only"),
               tolerance = tolerance)
})

test_that("points outside a forward deformation's domain come back as NA rows", {
  pts <- rbind(c(50, 50, 50), c(150, 50, 50), c(-1, 50, 50), c(NaN, 50, 50))
  out <- routine(pts, written("spline.xform"))
  expect_false(anyNA(out[1, ]))
  expect_true(all(is.na(out[2:4, ])))
  # Affine reduction accepts every point.
  expect_false(anyNA(routine(pts[1:3, ], written("spline.xform"), affineOnly = TRUE)))
})

test_that("an ITK file's centre of rotation is honoured", {
  # A rotation of 90 degrees about z with z doubled, about centre c, then translated by t.
  A <- matrix(c(0, -1, 0, 1, 0, 0, 0, 0, 2), 3, byrow = TRUE) # nolint: object_name_linter.
  centre <- c(10, 20, 30)
  translation <- c(1, 2, 3)
  pts <- rbind(c(10, 20, 30), c(0, 0, 0), c(5, -7, 12))
  want <- t(apply(pts, 1, function(x) A %*% (x - centre) + centre + translation))
  expect_equal(routine(pts, hand("itk_centered.tfm")), want, tolerance = 1e-12)
})

test_that("every failure to build the chain ends in vexa::ExitException", {
  pts <- matrix(0, 1, 3)
  failing <- list(
    "marker as last element" = c(written("affine.xform"), "--inverse"),
    "missing file" = written("no-such.xform"),
    "not a transformation" = hand("not_a_transformation.csv"),
    "directory that is no studylist" = hand(),
    "singular affine matrix" = hand("singular.xform"),
    "unsupported polynomial degree" = hand("degree5.xform")
  )
  for (name in names(failing)) {
    condition <- tryCatch(routine(pts, failing[[name]]), error = identity)
    expect_s3_class(condition, "vexa::ExitException")
    expect_identical(conditionMessage(condition), "vexa::ExitException", label = name)
  }
})
