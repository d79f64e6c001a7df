# elastix parameter files against the points transformix maps them to
# (fixtures/elastix, made by tools/make-elastix-fixtures). transformix prints
# six decimals, so its points are exact to 5e-7 mm: the comparisons allow
# 1e-6 mm.

elastix <- function(...) test_path("fixtures", "elastix", ...)

read_points <- function(path, skip = 0) unname(as.matrix(read.table(path, skip = skip)))

points <- read_points(elastix("points.txt"), skip = 2)
outside <- nrow(points) # beyond the B-spline grids' support
accuracy_mm <- 1e-6

expect_within <- function(actual, expected, tolerance, label) {
  expect_identical(dim(actual), dim(expected), label = label)
  expect_lte(max(abs(actual - expected)), tolerance, label = label)
}

map <- function(points, files, ...) xform_points(points, files, warn_na = FALSE, ...)

kinds <- c("translation", "euler", "euler_zyx", "similarity", "affine", "bspline", "chain_bspline")

test_that("every kind maps points as transformix does, and back", {
  for (kind in kinds) {
    file <- elastix(paste0(kind, ".txt"))
    expected <- read_points(elastix(paste0("expected_", kind, ".txt")))
    forward <- map(points, file, accuracy = 1e-9)
    has_grid <- grepl("bspline", kind)
    inside <- if (has_grid) -outside else seq_len(nrow(points))
    expect_within(forward[inside, , drop = FALSE], expected[inside, , drop = FALSE], accuracy_mm, kind)
    back <- map(forward[inside, , drop = FALSE], file, inverse = TRUE, accuracy = 1e-9)
    expect_within(back, points[inside, , drop = FALSE], 1e-6, paste("inverse of", kind))
  }
})

test_that("a point outside a B-spline grid's support is NA, or with fallback_affine mapped as transformix does", {
  for (kind in c("bspline", "chain_bspline")) {
    file <- elastix(paste0(kind, ".txt"))
    forward <- map(points, file)
    expect_true(all(is.na(forward[outside, ])), label = kind)
    expect_false(anyNA(forward[-outside, ]), label = kind)
    # transformix leaves the B-spline out for that point, as the affine
    # parts of the chain (the B-spline counting as the identity) do.
    fallback <- map(points, file, fallback_affine = TRUE)
    expect_within(fallback, read_points(elastix(paste0("expected_", kind, ".txt"))), accuracy_mm, kind)
  }
  expect_equal(read_points(elastix("expected_bspline.txt"))[outside, ], points[outside, ])
})

test_that("affine_only keeps the linear kinds and drops a B-spline but not its initial transforms", {
  linear <- map(points, elastix("affine.txt"), affine_only = TRUE)
  expect_within(linear, read_points(elastix("expected_affine.txt")), accuracy_mm, "affine")
  expect_equal(map(points, elastix("bspline.txt"), affine_only = TRUE), points)

  # The chain's affine part is its Euler then its affine transform.
  chain <- map(points, elastix("chain_bspline.txt"), affine_only = TRUE)
  expect_equal(chain, map(points, elastix("chain_affine.txt")), tolerance = 1e-12)
  expect_gt(max(abs(chain - points)), 1)
})

test_that("a chain of an archive deformation, an elastix B-spline and an ANTs affine maps forward and back", {
  files <- c(test_path("fixtures", "written", "spline.xform"), elastix("bspline.txt"),
             test_path("fixtures", "itk", "affine_double.mat"))
  # Points inside the archive's domain whose images lie inside the grid.
  start <- rbind(c(50, 50, 50), c(40, 55, 45), c(55, 45, 52))
  through_spline <- map(start, files[1])
  expect_false(anyNA(through_spline))
  shift <- colMeans(points[-outside, ]) - colMeans(through_spline)
  # The archive's images, moved by an ITK translation into the grid's support.
  itk <- tempfile(fileext = ".tfm")
  writeLines(c("#Insight Transform File V1.0", "#Transform 0", "Transform: AffineTransform_double_3_3",
               paste("Parameters: 1 0 0 0 1 0 0 0 1", paste(shift, collapse = " ")),
               "FixedParameters: 0 0 0"), itk)
  chain <- c(files[1], itk, files[2], files[3])
  forward <- map(start, chain, accuracy = 1e-9)
  expect_false(anyNA(forward))
  expect_gt(min(abs(forward - start)), 1e-3)
  back <- map(forward, rev(chain), inverse = TRUE, accuracy = 1e-9)
  expect_within(back, start, 1e-6, "chain and back")
})

test_that("each unsupported item is an error naming the file and the item", {
  dir <- tempfile("vexar-elastix-")
  dir.create(dir)
  write <- function(name, ...) {
    path <- file.path(dir, name)
    writeLines(c(...), path)
    path
  }
  translation <- function(initial = "NoInitialTransform") {
    c('(Transform "TranslationTransform")', "(TransformParameters 1 2 3)",
      sprintf('(InitialTransformParametersFileName "%s")', initial))
  }
  bspline <- c('(Transform "BSplineTransform")', paste("(TransformParameters", strrep("0 ", 192), ")"),
               "(GridSize 4 4 4)", "(GridOrigin 0 0 0)", "(GridSpacing 1 1 1)")
  write("base.txt", translation())
  write("ring1.txt", translation("ring2.txt"))
  write("ring2.txt", translation("ring1.txt"))
  cases <- list(
    list(file = write("kind.txt", '(Transform "SplineKernelTransform")', "(TransformParameters 1 2 3)"),
         message = 'transform "SplineKernelTransform" is not supported'),
    list(file = write("add.txt", translation("base.txt"), '(HowToCombineTransforms "Add")'),
         message = '"HowToCombineTransforms" "Add" is not supported (only "Compose")'),
    list(file = write("order2.txt", bspline, "(BSplineTransformSplineOrder 2)"),
         message = 'spline order 2 ("BSplineTransformSplineOrder") is not supported (only 3)'),
    list(file = file.path(dir, "ring1.txt"),
         message = "its initial transforms lead back to it (a cycle)"),
    list(file = write("lost.txt", translation("nowhere.txt")),
         message = 'its initial transform file "nowhere.txt" does not exist or cannot be read')
  )
  for (case in cases) {
    condition <- tryCatch(map(points, case$file), error = identity)
    expect_s3_class(condition, "vexar_error")
    expect_match(conditionMessage(condition), paste0(case$file, ": ", case$message), fixed = TRUE,
                 label = basename(case$file))
    expect_identical(condition$file, case$file)
  }
})
