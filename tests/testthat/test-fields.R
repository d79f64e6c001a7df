# Displacement fields in image files (NIfTI, NRRD, MetaImage), against the
# images ITK's own TransformPoint gives a fixed set of points
# (fixtures/itk-field/expected.csv, written by tools/make-itk-field-fixtures).

field_fixture <- function(name) test_path("fixtures", "itk-field", name)

# The points of one file, ITK's images of them, whether ITK found each point
# in the field's buffer (elsewhere ITK passes it through and vexar gives NA),
# and the tolerance: ITK reads a float file's values into doubles exactly, so
# float and double files alike are mapped as ITK maps them, up to rounding.
field_rows <- function(expected, file) {
  rows <- expected[expected$file == file, ]
  list(points = unname(as.matrix(rows[c("x", "y", "z")])),
       images = unname(as.matrix(rows[c("expected_x", "expected_y", "expected_z")])),
       inside = rows$inside,
       tolerance = if (rows$precision[1] == "float") 1e-5 else 1e-9)
}

field_files <- c("field_float.nii", "field_double.nii", "field_float.nii.gz", "field_float.nrrd",
                 "field_double.nrrd", "field_float.nhdr", "field_float.mha", "field_double.mha",
                 "field_float_zlib.mha", "field_double.mhd", "field_float.hdr", "field_sform_moved.nii",
                 "field_qform_only.nii",
                 "ants_1Warp.nii.gz", "ants_1InverseWarp.nii.gz")

test_that("every field file maps points as ITK maps them, and points outside its grid to NA", {
  expected <- itk_table("itk-field")
  expect_setequal(setdiff(unique(expected$file), "ants_chain"), field_files)
  for (file in field_files) {
    rows <- field_rows(expected, file)
    # Inside, near every border and outside.
    expect_true(any(rows$inside) && !all(rows$inside), info = file)
    mapped <- xform_points(rows$points, field_fixture(file), warn_na = FALSE)
    expect_identical(!is.na(mapped[, 1]), rows$inside, info = file)
    expect_lte(max(abs(mapped[rows$inside, ] - rows$images[rows$inside, ])), rows$tolerance, label = file)
    # ITK passes the points outside through unchanged, as the fallback does.
    fallback <- xform_points(rows$points, field_fixture(file), fallback_affine = TRUE, warn_na = FALSE)
    expect_lte(max(abs(fallback - rows$images)), rows$tolerance, label = file)
  }
})

test_that("a NIfTI-2 header maps as the same field's NIfTI-1 header does in ITK", {
  # ITK 5.2 reads no NIfTI-2; the file is field_float.nii with its header
  # rewritten by tools/make-itk-field-fixtures.
  rows <- field_rows(itk_table("itk-field"), "field_float.nii")
  mapped <- xform_points(rows$points, field_fixture("field_float_nifti2.nii"), warn_na = FALSE)
  expect_identical(!is.na(mapped[, 1]), rows$inside)
  expect_lte(max(abs(mapped[rows$inside, ] - rows$images[rows$inside, ])), 1e-5)
})

test_that("inverse = TRUE brings ITK's images back to the points", {
  expected <- itk_table("itk-field")
  for (file in c("field_float.nii", "field_double.nrrd", "field_float.mha", "ants_1Warp.nii.gz")) {
    rows <- field_rows(expected, file)
    inside <- rows$inside
    back <- xform_points(rows$images[inside, , drop = FALSE], field_fixture(file), inverse = TRUE,
                         accuracy = 1e-6)
    # The accuracy bounds the residual in the deformed space; the fields
    # here stretch distances by less than a factor of 2 on the way back.
    expect_lte(max(abs(back - rows$points[inside, ])), 2e-6, label = file)
  }
})

test_that("a named inverse field maps as ITK maps it, and undoes the forward field approximately", {
  expected <- itk_table("itk-field")
  rows <- field_rows(expected, "ants_1InverseWarp.nii.gz")
  mapped <- xform_points(rows$points, field_fixture("ants_1InverseWarp.nii.gz"), warn_na = FALSE)
  expect_lte(max(abs(mapped[rows$inside, ] - rows$images[rows$inside, ])), 1e-9)

  # Well inside the grid, the tool's inverse field and the numeric inverse
  # agree to the tool's own accuracy (its inverse is itself approximate, and
  # poorer near the grid's border, where ITK's inverter holds it at zero).
  warp <- field_rows(expected, "ants_1Warp.nii.gz")
  inner <- warp$points[c(1, 5), ]
  numeric <- xform_points(inner, field_fixture("ants_1Warp.nii.gz"), inverse = TRUE, accuracy = 1e-8)
  named <- xform_points(inner, field_fixture("ants_1InverseWarp.nii.gz"))
  expect_lte(max(abs(numeric - named)), 0.05)
})

test_that("the ANTs chain (Warp, then the affine) maps points as ITK's composite of the registration", {
  rows <- field_rows(itk_table("itk-field"), "ants_chain")
  chain <- c(field_fixture("ants_1Warp.nii.gz"), field_fixture("ants_0GenericAffine.mat"))
  mapped <- xform_points(rows$points, chain, warn_na = FALSE)
  expect_identical(!is.na(mapped[, 1]), rows$inside)
  expect_lte(max(abs(mapped[rows$inside, ] - rows$images[rows$inside, ])), 1e-9)
  # And back: the affine's exact inverse, then the field's numeric one.
  back <- xform_points(rows$images[rows$inside, ], rev(chain), inverse = TRUE, accuracy = 1e-8)
  expect_lte(max(abs(back - rows$points[rows$inside, ])), 1e-6)
})

test_that("big-endian and scaled values read as the displacements they stand for", {
  dir <- tempfile("vexar-test-")
  dir.create(dir)
  file_bytes <- function(file) readBin(field_fixture(file), "raw", file.size(field_fixture(file)))
  floats <- function(bytes) readBin(bytes, "double", length(bytes) / 4, size = 4, endian = "little")
  cases <- list(
    # NRRD that says "endian: big", every value's bytes reversed.
    list(file = "field_float.nrrd", write = function(bytes, path) {
      start <- grepRaw("\n\n", bytes) + 1L
      header <- sub("endian: little", "endian: big", rawToChar(bytes[seq_len(start)]), fixed = TRUE)
      writeBin(c(charToRaw(header), writeBin(floats(bytes[-seq_len(start)]), raw(), size = 4, endian = "big")), path)
    }),
    # NIfTI with scl_slope 2 and scl_inter 0.25, the stored values (d - 0.25) / 2.
    list(file = "field_float.nii", write = function(bytes, path) {
      bytes[113:120] <- writeBin(c(2, 0.25), raw(), size = 4, endian = "little")
      stored <- (floats(bytes[-(1:352)]) - 0.25) / 2
      writeBin(c(bytes[1:352], writeBin(stored, raw(), size = 4, endian = "little")), path)
    })
  )
  for (case in cases) {
    rows <- field_rows(itk_table("itk-field"), case$file)
    path <- file.path(dir, case$file)
    case$write(file_bytes(case$file), path)
    mapped <- xform_points(rows$points, path, warn_na = FALSE)
    expect_identical(!is.na(mapped[, 1]), rows$inside, info = case$file)
    expect_lte(max(abs(mapped[rows$inside, ] - rows$images[rows$inside, ])), 1e-5, label = case$file)
  }
})

test_that("images that hold no displacement field still say that they are images", {
  # A scalar NIfTI image written like ITK's: one value per voxel.
  bytes <- readBin(field_fixture("field_float.nii"), "raw", file.size(field_fixture("field_float.nii")))
  scalar <- bytes[1:(352 + 4 * 12 * 10 * 8)]
  scalar[41:56] <- writeBin(c(3L, 12L, 10L, 8L, 1L, 1L, 1L, 1L), raw(), size = 2, endian = "little")
  scalar[69:70] <- as.raw(c(0, 0))
  path <- file.path(tempfile("vexar-test-"), "scalar.nii")
  dir.create(dirname(path))
  writeBin(scalar, path)
  error <- expect_error(xform_points(c(1, 2, 3), path), class = "vexar_error")
  expect_match(conditionMessage(error), paste0(path, ": is a NIfTI image, not a transformation file"), fixed = TRUE)
})

test_that("a truncated or damaged field file is refused with the reason, never partly read", {
  copy_cut <- function(file, keep) {
    bytes <- readBin(field_fixture(file), "raw", file.size(field_fixture(file)))
    path <- file.path(tempfile("vexar-test-"), file)
    dir.create(dirname(path))
    writeBin(bytes[seq_len(keep)], path)
    path
  }
  cases <- list(
    list(path = copy_cut("field_float.nii", 352 + 11520 - 1),
         reason = "data: the file ends after 11519 of the 11520 bytes of displacements"),
    list(path = copy_cut("field_float_nifti2.nii", 300), reason = "header: the NIfTI header is incomplete"),
    list(path = copy_cut("field_float.nii.gz", 3000),
         reason = "data: the file ends after"),
    list(path = copy_cut("field_float.nrrd", 5000), reason = "data: the file ends after 4"),
    list(path = copy_cut("field_float_zlib.mha", 4000), reason = "data: the file ends after"),
    list(path = copy_cut("field_double.mha", 23630 - 8), reason = "of the 23040 bytes of displacements"))
  for (case in cases) {
    error <- expect_error(xform_points(c(1, 2, 3), case$path), class = "vexar_error")
    expect_match(conditionMessage(error), case$reason, fixed = TRUE)
  }
  # A header promising more memory than the machine has is refused before
  # anything is allocated.
  huge <- readLines(field_fixture("field_float.nhdr"))
  huge <- sub("^sizes: .*", "sizes: 3 100000 100000 10000", huge)
  path <- file.path(tempfile("vexar-test-"), "huge.nhdr")
  dir.create(dirname(path))
  writeLines(huge, path)
  expect_error(xform_points(c(1, 2, 3), path), "more than this machine's memory", fixed = TRUE, class = "vexar_error")
})

test_that("transformix's deformation field maps voxel centres as transformix maps them", {
  expected <- read.csv(field_fixture("transformix_expected.csv"))
  points <- as.matrix(expected[c("x", "y", "z")])
  mapped <- xform_points(points, field_fixture("transformix_deformationField.nii"))
  # A float field, and transformix's six decimals.
  expect_lte(max(abs(mapped - as.matrix(expected[c("expected_x", "expected_y", "expected_z")]))), 2e-6)
})
