# ITK HDF5 transform files (.h5), against the images ITK's own TransformPoint
# gives a fixed set of points (fixtures/itk-hdf5/expected.csv, written by
# tools/make-itk-hdf5-fixtures).

hdf5_fixture <- function(name) test_path("fixtures", "itk-hdf5", name)

test_that("every ITK HDF5 fixture maps points as ITK maps them", {
  expected <- itk_table("itk-hdf5")
  files <- unique(expected$file)
  # Nine linear kinds and eleven older ones, double and float, B-splines of
  # both kinds in double and float, a composite, and displacement fields in
  # double and float: alone, after an affine (ANTs' Composite.h5) and
  # before the affine's inverse (InverseComposite.h5, holding the inverse
  # field ITK wrote).
  expect_length(files, 51)
  for (file in files) {
    rows <- itk_rows(expected, file)
    mapped <- xform_points(rows$points, hdf5_fixture(file), warn_na = FALSE)
    expect_identical(is.na(mapped[, 1]), is.na(rows$images[, 1]), info = file)
    expect_lte(max(abs(mapped - rows$images), na.rm = TRUE), rows$tolerance, label = file)
  }
})

test_that("inverse = TRUE brings ITK's images of an HDF5 file back to the points", {
  expected <- itk_table("itk-hdf5")
  for (file in unique(expected$file)) {
    rows <- itk_rows(expected, file)
    inside <- !is.na(rows$images[, 1])
    back <- xform_points(rows$images[inside, , drop = FALSE], hdf5_fixture(file), inverse = TRUE, accuracy = 1e-6)
    deformation <- grepl("^(bspline|composite|field|inversecomposite)", file)
    expect_lte(max(abs(back - rows$points[inside, ])), if (deformation) 1e-5 else rows$tolerance, label = file)
  }
})

test_that("an HDF5 composite maps as the text file of the same composite", {
  rows <- itk_rows(itk_table("itk-hdf5"), "composite_double.h5")
  text <- test_path("fixtures", "itk", "composite_double.tfm")
  expect_identical(xform_points(rows$points, hdf5_fixture("composite_double.h5"), warn_na = FALSE),
                   xform_points(rows$points, text, warn_na = FALSE))
  # In a chain, marked inverse, it undoes itself.
  inside <- !is.na(rows$images[, 1])
  chain <- read_xforms(c(hdf5_fixture("composite_double.h5"), text), inverse = c(FALSE, TRUE))
  expect_lte(max(abs(xform_points(rows$points[inside, ], chain, accuracy = 1e-8) - rows$points[inside, ])), 1e-6)
})

test_that("a field in an HDF5 file leaves points outside its grid as ITK does only with fallback_affine", {
  for (file in c("field_double.h5", "field_float.h5")) {
    rows <- itk_rows(itk_table("itk-hdf5"), file)
    outside <- is.na(rows$images[, 1])
    expect_gt(sum(outside), 0)
    mapped <- xform_points(rows$points, hdf5_fixture(file), fallback_affine = TRUE, warn_na = FALSE)
    expect_identical(mapped[outside, , drop = FALSE], rows$points[outside, , drop = FALSE], ignore_attr = TRUE)
    expect_lte(max(abs(mapped[!outside, ] - rows$images[!outside, ])), rows$tolerance, label = file)
  }
})

test_that("ANTs' Composite.h5 maps as its affine .mat and Warp.nii.gz do, both ways", {
  field_fixture <- function(name) test_path("fixtures", "itk-field", name)
  expected <- read.csv(field_fixture("expected.csv"), stringsAsFactors = FALSE)
  rows <- expected[expected$file == "ants_chain", ]
  points <- unname(as.matrix(rows[c("x", "y", "z")]))
  images <- unname(as.matrix(rows[c("expected_x", "expected_y", "expected_z")]))
  chain <- field_fixture(c("ants_1Warp.nii.gz", "ants_0GenericAffine.mat"))
  composite <- field_fixture("ants_Composite.h5")
  mapped <- xform_points(points, composite, warn_na = FALSE)
  expect_identical(mapped, xform_points(points, chain, warn_na = FALSE))
  expect_identical(!is.na(mapped[, 1]), rows$inside)
  expect_lte(max(abs(mapped[rows$inside, ] - images[rows$inside, ])), 1e-9)
  back <- xform_points(images[rows$inside, ], composite, inverse = TRUE, accuracy = 1e-8)
  expect_identical(back, xform_points(images[rows$inside, ], rev(chain), inverse = TRUE, accuracy = 1e-8))
  expect_lte(max(abs(back - points[rows$inside, ])), 1e-6)
})

test_that("a damaged or truncated HDF5 file is refused whole", {
  bytes <- readBin(hdf5_fixture("bspline_double.h5"), "raw", file.size(hdf5_fixture("bspline_double.h5")))
  dir <- tempfile("vexar-test-")
  dir.create(dir)
  for (length in c(8, 1000, length(bytes) %/% 2, length(bytes) - 9)) {
    path <- file.path(dir, paste0("cut", length, ".h5"))
    writeBin(bytes[seq_len(length)], path)
    error <- expect_error(xform_points(c(1, 2, 3), path), class = "vexar_error")
    expect_match(conditionMessage(error), paste0("could not read the transformations: ", path, ": "), fixed = TRUE)
    expect_match(conditionMessage(error), "damaged or cut short", fixed = TRUE)
  }
})
