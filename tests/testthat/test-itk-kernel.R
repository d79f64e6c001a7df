# ITK's kernel (landmark) transforms: thin-plate, volume, elastic body and
# elastic body reciprocal splines, against the images ITK's own
# TransformPoint gives a fixed set of points (fixtures/itk-kernel/expected.csv,
# written by tools/make-itk-kernel-fixtures).

kernel_fixture <- function(name) test_path("fixtures", "itk-kernel", name)

# The points of one file, ITK's images of them and the tolerance of each
# point: 1e-9 mm, as float files are read as printed and computed in double
# as ITK's double-precision reader does; the volume spline's kernel r^3
# magnifies the rounding in ITK's own solution with the distance r from the
# landmarks' centre (1.2e-7 mm at 210 mm), hence 1e-9 + 2e-14 r^3 there.
kernel_rows <- function(expected, file) {
  rows <- expected[expected$file == file, ]
  points <- as.matrix(rows[c("x", "y", "z")])
  r <- sqrt(rowSums(points^2))
  list(points = points,
       images = as.matrix(rows[c("expected_x", "expected_y", "expected_z")]),
       tolerance = 1e-9 + if (startsWith(file, "volume_")) 2e-14 * r^3 else 0)
}

# Writes a kernel transform file with the given sources and targets (3 x n).
kernel_file <- function(name, kind, sources, targets) {
  temp_file(name, c("#Insight Transform File V1.0", "#Transform 0",
                    paste0("Transform: ", kind, "_double_3_3"),
                    paste("Parameters:", paste(format(c(sources), digits = 17), collapse = " ")),
                    paste("FixedParameters:", paste(format(c(targets), digits = 17), collapse = " "))))
}

kernel_kinds <- c("ThinPlateSplineKernelTransform", "VolumeSplineKernelTransform",
                  "ElasticBodySplineKernelTransform", "ElasticBodyReciprocalSplineKernelTransform")

# Eight landmarks at the corners of a box and their images under an affine
# map x -> M x + t.
box_sources <- t(as.matrix(expand.grid(x = c(-30, 25), y = c(-20, 35), z = c(-15, 10))))
box_matrix <- matrix(c(1.1, 0.05, -0.02, -0.1, 0.95, 0.03, 0.04, 0.02, 1.05), 3)
box_translation <- c(2, -3, 1.5)
box_targets <- box_matrix %*% box_sources + box_translation

test_that("every kernel fixture maps points as ITK maps them", {
  expected <- itk_table("itk-kernel")
  files <- unique(expected$file)
  # Four kinds as text and binary files, double and float.
  expect_length(files, 16)
  for (file in files) {
    rows <- kernel_rows(expected, file)
    mapped <- xform_points(rows$points, kernel_fixture(file))
    expect_true(all(abs(mapped - rows$images) <= rows$tolerance), label = file)
  }
})

test_that("inverse = TRUE brings ITK's images back to the points", {
  expected <- itk_table("itk-kernel")
  for (file in unique(expected$file)) {
    rows <- kernel_rows(expected, file)
    back <- xform_points(rows$images, kernel_fixture(file), inverse = TRUE, accuracy = 1e-9)
    # The residual is bounded in the deformed space; the splines are mild,
    # so the points come back as closely, plus ITK's own rounding.
    expect_lte(max(abs(back - rows$points) - rows$tolerance), 1e-8, label = file)
  }
})

test_that("kernel transforms chain with the other kinds, forward and inverse", {
  points <- as.matrix(read.csv(sample_file("points.csv"))[1:6, c("x", "y", "z")])
  others <- c(sample_file("affine.xform"), sample_file("warp.xform"), sample_file("polynomial.xform"))
  kernel <- kernel_fixture("thinplate_double.tfm")
  for (other in others) {
    step_by_step <- xform_points(xform_points(points, other, warn_na = FALSE), kernel, warn_na = FALSE)
    chained <- xform_points(points, c(other, kernel), warn_na = FALSE)
    expect_equal(chained, step_by_step, tolerance = 1e-12, label = other)
    expect_false(all(is.na(chained)), label = other)
    mapped <- !is.na(chained[, 1])
    there_and_back <- xform_points(points[mapped, ], c(other, kernel, kernel, other),
                                   inverse = c(FALSE, FALSE, TRUE, TRUE), accuracy = 1e-10)
    expect_lte(max(abs(there_and_back - points[mapped, ])), 1e-6, label = other)
  }
})

test_that("the affine part of a kernel transform is its own affine term", {
  # Landmarks moved by an affine map need no kernel weights: every kind is
  # that map, everywhere, and so is its affine part.
  far <- rbind(c(200, -150, 90), c(-80, 60, 300), c(0, 0, 0))
  image <- t(box_matrix %*% t(far) + box_translation)
  for (kind in kernel_kinds) {
    path <- kernel_file(paste0(kind, ".tfm"), kind, box_sources, box_targets)
    expect_lte(max(abs(xform_points(far, path) - image)), 1e-6, label = kind)
    expect_lte(max(abs(xform_points(far, path, affine_only = TRUE) - image)), 1e-6, label = kind)
    expect_lte(max(abs(xform_points(image, path, inverse = TRUE, affine_only = TRUE) - far)), 1e-6,
               label = kind)
  }
  # For a deformed spline the affine part is not the identity and not the
  # spline: it maps the points elsewhere than both.
  rows <- kernel_rows(itk_table("itk-kernel"), "thinplate_double.tfm")
  affine <- xform_points(rows$points, kernel_fixture("thinplate_double.tfm"), affine_only = TRUE)
  expect_gt(min(rowSums(abs(affine - rows$points))), 0.1)
  expect_gt(max(abs(affine - rows$images)), 0.1)
})

test_that("fallback_affine maps a point the chain cannot through the kernel's affine part", {
  # A point outside an ITK B-spline's grid is not mapped; with the fallback
  # it goes through the affine parts: the identity for the B-spline, the
  # kernel's affine term for the kernel transform.
  bspline <- test_path("fixtures", "itk", "bspline_double.tfm")
  skip_if_not(file.exists(bspline))
  kernel <- kernel_file("thinplate.tfm", kernel_kinds[1], box_sources, box_targets)
  points <- rbind(c(-0.98, 6.2, 21.8), c(500, 500, 500))
  expect_warning(plain <- xform_points(points, c(bspline, kernel)), class = "vexar_unmapped_warning")
  expect_true(is.na(plain[2, 1]))
  expect_warning(fallback <- xform_points(points, c(bspline, kernel), fallback_affine = TRUE),
                 class = "vexar_unmapped_warning")
  expect_equal(fallback[2, ], c(box_matrix %*% c(500, 500, 500) + box_translation), tolerance = 1e-9)
  expect_equal(fallback[1, ], plain[1, ])
})

test_that("kernel transforms map alike on one and on all threads", {
  kernel <- kernel_fixture("elasticreciprocal_double.tfm")
  points <- cbind(seq(-60, 60, length.out = 3000), sin(1:3000) * 40, cos(1:3000) * 30)
  for (inverse in c(FALSE, TRUE)) {
    one <- xform_points(points, kernel, inverse = inverse, accuracy = 1e-8, threads = 1)
    two <- xform_points(points, kernel, inverse = inverse, accuracy = 1e-8, threads = 2)
    expect_identical(one, two)
    expect_false(anyNA(one))
  }
})

test_that("kernel files that make no spline are refused with a clear reason", {
  sources <- box_sources
  duplicate <- sources
  duplicate[, 2] <- duplicate[, 1]
  flat <- sources
  flat[3, ] <- 4
  huge <- matrix(seq_len(3 * 1001), 3)
  type <- "ThinPlateSplineKernelTransform_double_3_3"
  cases <- list(
    list(sources = sources, targets = box_targets[, -8],
         reason = paste0(type, ": there are 8 source landmarks but 7 target landmarks")),
    list(sources = c(sources)[-1], targets = box_targets,
         reason = paste0(type, ": landmark coordinates must come in threes (x, y, z), ",
                         "but there are 23 source and 24 target coordinates")),
    list(sources = duplicate, targets = box_targets,
         reason = paste0(type, ": the landmarks do not determine the spline ",
                         "(two coincide, or all lie in one plane or on one line, or nearly)")),
    list(sources = flat, targets = box_targets,
         reason = paste0(type, ": the landmarks do not determine the spline ",
                         "(two coincide, or all lie in one plane or on one line, or nearly)")),
    list(sources = huge, targets = huge,
         reason = paste0(type, ": there are 1001 landmarks, more than the 1000 read"))
  )
  for (case in cases) {
    path <- kernel_file("bad.tfm", kernel_kinds[1], case$sources, case$targets)
    error <- expect_error(xform_points(c(1, 2, 3), path), class = "vexar_error")
    expect_match(conditionMessage(error), case$reason, fixed = TRUE)
  }
})
