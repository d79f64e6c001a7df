# ITK transform files of every kind, against the images ITK's own
# TransformPoint gives a fixed set of points (fixtures/itk/expected.csv,
# written by tools/make-itk-fixtures).

itk_fixture <- function(name) test_path("fixtures", "itk", name)

itk_expected <- function() {
  read.csv(itk_fixture("expected.csv"), stringsAsFactors = FALSE)
}

# The points of one file and ITK's images of them (NA where a B-spline's
# grid does not cover the point), with the file's tolerance.
itk_rows <- function(expected, file) {
  rows <- expected[expected$file == file, ]
  list(points = as.matrix(rows[c("x", "y", "z")]),
       images = as.matrix(rows[c("expected_x", "expected_y", "expected_z")]),
       tolerance = if (rows$precision[1] == "float") 1e-5 else 1e-9)
}

test_that("every ITK fixture maps points as ITK maps them", {
  expected <- itk_expected()
  files <- unique(expected$file)
  # Nine linear kinds as text and binary files, double and float, B-splines,
  # a composite, other line ends and big-endian binary files.
  expect_length(files, 44)
  for (file in files) {
    rows <- itk_rows(expected, file)
    mapped <- xform_points(rows$points, itk_fixture(file), warn_na = FALSE)
    expect_identical(is.na(mapped[, 1]), is.na(rows$images[, 1]), info = file)
    expect_lte(max(abs(mapped - rows$images), na.rm = TRUE), rows$tolerance)
  }
})

test_that("inverse = TRUE brings ITK's images back to the points", {
  expected <- itk_expected()
  for (file in unique(expected$file)) {
    rows <- itk_rows(expected, file)
    inside <- !is.na(rows$images[, 1])
    back <- xform_points(rows$images[inside, , drop = FALSE], itk_fixture(file),
                         inverse = TRUE, accuracy = 1e-6)
    # Linear kinds are inverted exactly (up to the precision of the file's
    # numbers); deformations to within the accuracy, which bounds the
    # residual in the deformed space.
    deformation <- grepl("^(bspline|composite)_", file)
    expect_lte(max(abs(back - rows$points[inside, ])), if (deformation) 1e-5 else rows$tolerance, label = file)
  }
})

# The components of the composite fixture as files of their own, in the
# order ITK applies them: Euler (listed last), B-spline, affine (listed first).
composite_components <- function() {
  text <- readLines(itk_fixture("composite_double.tfm"))
  vapply(c("Euler3DTransform", "BSplineTransform", "AffineTransform"), function(kind) {
    start <- grep(paste0("^Transform: ", kind), text)
    temp_file(paste0(kind, ".tfm"), c("#Insight Transform File V1.0", "#Transform 0", text[start:(start + 2)]))
  }, character(1))
}

test_that("a composite applies its components in ITK's order, the one listed last first", {
  rows <- itk_rows(itk_expected(), "composite_double.tfm")
  components <- composite_components()
  chained <- xform_points(rows$points, components, warn_na = FALSE)
  expect_equal(chained, xform_points(rows$points, itk_fixture("composite_double.tfm"), warn_na = FALSE),
               tolerance = 1e-12)
  expect_lte(max(abs(chained - rows$images), na.rm = TRUE), 1e-9)
  # The order of listing is another mapping.
  listed <- xform_points(rows$points, rev(components), warn_na = FALSE)
  expect_gt(max(abs(listed - rows$images), na.rm = TRUE), 0.1)
})

test_that("a composite marked inverse undoes the whole file", {
  expected <- itk_expected()
  rows <- itk_rows(expected, "composite_double.tfm")
  inside <- !is.na(rows$images[, 1])
  chain <- read_xforms(rep(itk_fixture("composite_double.tfm"), 2), inverse = c(FALSE, TRUE))
  there_and_back <- xform_points(rows$points[inside, ], chain, accuracy = 1e-8)
  expect_lte(max(abs(there_and_back - rows$points[inside, ])), 1e-6)
})

test_that("affine_only keeps the linear kinds and treats a B-spline as the identity", {
  rows <- itk_rows(itk_expected(), "affine_double.tfm")
  expect_lte(max(abs(xform_points(rows$points, itk_fixture("affine_double.tfm"), affine_only = TRUE) -
                       rows$images)), 1e-9)
  expect_equal(xform_points(rows$points, itk_fixture("bspline_double.tfm"), affine_only = TRUE),
               rows$points, tolerance = 1e-12, ignore_attr = TRUE)
  # The composite reduces to its Euler and affine components.
  components <- composite_components()
  expect_equal(xform_points(rows$points, itk_fixture("composite_double.tfm"), affine_only = TRUE),
               xform_points(rows$points, components[c(1, 3)]), tolerance = 1e-12)
  # One inversion flag for the B-spline: inverted, it is still the identity.
  expect_equal(xform_points(rows$points, itk_fixture("bspline_double.tfm"), inverse = TRUE, affine_only = TRUE),
               rows$points, tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("a point outside a B-spline's grid is NA, not passed through as ITK does", {
  expected <- itk_expected()
  rows <- itk_rows(expected, "bspline_double.tfm")
  outside <- is.na(rows$images[, 1])
  expect_true(any(outside))
  expect_warning(mapped <- xform_points(rows$points, itk_fixture("bspline_double.tfm")),
                 class = "vexar_unmapped_warning")
  expect_true(all(is.na(mapped[outside, ])))
  # Through the affine parts, the identity for a B-spline: ITK's own result.
  expect_warning(fallback <- xform_points(rows$points, itk_fixture("bspline_double.tfm"), fallback_affine = TRUE),
                 class = "vexar_unmapped_warning")
  expect_equal(fallback[outside, ], rows$points[outside, ], ignore_attr = TRUE)
  expect_equal(fallback[!outside, ], rows$images[!outside, ], tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("files that cannot be read name the file and the item", {
  write_file <- temp_file
  header <- c("#Insight Transform File V1.0", "#Transform 0")
  cases <- list(
    list(path = write_file("order2.tfm", c(header, "Transform: BSplineTransform_double_3_3_2", "Parameters: 0")),
         reason = "line 3: unsupported transform type 'BSplineTransform_double_3_3_2'"),
    list(path = write_file("rigid2d.tfm", c(header, "Transform: Rigid2DTransform_double_2_2", "Parameters: 0 0 0")),
         reason = "line 3: unsupported transform type 'Rigid2DTransform_double_2_2'"),
    list(path = write_file("short.tfm", c(header, "Transform: Euler3DTransform_double_3_3", "Parameters: 0 0 0 1 2")),
         reason = "line 3: Euler3DTransform_double_3_3 needs 6 parameters, but has 5"),
    list(path = write_file("two.tfm", c(header, "Transform: TranslationTransform_double_3_3", "Parameters: 1 2 3",
                                        "#Transform 1", "Transform: TranslationTransform_double_3_3",
                                        "Parameters: 1 2 3")),
         reason = "the file holds 2 transforms that are not the components of a CompositeTransform")
  )
  for (case in cases) {
    error <- expect_error(xform_points(c(1, 2, 3), case$path), class = "vexar_error")
    expect_match(conditionMessage(error), paste0(case$path, ": ", case$reason), fixed = TRUE)
    expect_identical(error$file, case$path)
  }
})
