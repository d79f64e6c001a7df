# ITK transform files of every kind, against the images ITK's own
# TransformPoint gives a fixed set of points (fixtures/itk/expected.csv,
# written by tools/make-itk-fixtures).

itk_fixture <- function(name) test_path("fixtures", "itk", name)

test_that("every ITK fixture maps points as ITK maps them", {
  expected <- itk_table("itk")
  files <- unique(expected$file)
  # Nine linear kinds and eleven older ones as text and binary files, double
  # and float, B-splines of both kinds, a composite, other line ends,
  # big-endian binary files, and the three transforms of a list picked by
  # number ("file#k").
  expect_length(files, 94)
  for (file in files) {
    rows <- itk_rows(expected, file)
    mapped <- xform_points(rows$points, itk_fixture(file), warn_na = FALSE)
    expect_identical(is.na(mapped[, 1]), is.na(rows$images[, 1]), info = file)
    expect_lte(max(abs(mapped - rows$images), na.rm = TRUE), rows$tolerance)
  }
})

test_that("inverse = TRUE brings ITK's images back to the points", {
  expected <- itk_table("itk")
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
  rows <- itk_rows(itk_table("itk"), "composite_double.tfm")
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
  expected <- itk_table("itk")
  rows <- itk_rows(expected, "composite_double.tfm")
  inside <- !is.na(rows$images[, 1])
  chain <- read_xforms(rep(itk_fixture("composite_double.tfm"), 2), inverse = c(FALSE, TRUE))
  there_and_back <- xform_points(rows$points[inside, ], chain, accuracy = 1e-8)
  expect_lte(max(abs(there_and_back - rows$points[inside, ])), 1e-6)
})

test_that("affine_only keeps the linear kinds and treats a B-spline as the identity", {
  rows <- itk_rows(itk_table("itk"), "affine_double.tfm")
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
  expected <- itk_table("itk")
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
         reason = "the file holds a list of 2 independent transforms (such as per-volume motion correction writes)")
  )
  for (case in cases) {
    error <- expect_error(xform_points(c(1, 2, 3), case$path), class = "vexar_error")
    expect_match(conditionMessage(error), paste0(case$path, ": ", case$reason), fixed = TRUE)
    expect_identical(error$file, case$path)
  }
})

# A genuine fixture's lines with `pattern` replaced, as a file of its own.
edited_fixture <- function(file, pattern, replacement, name = file) {
  temp_file(name, sub(pattern, replacement, readLines(itk_fixture(file))))
}

# A genuine binary fixture's bytes, changed by `edit`, as a file of its own.
edited_binary <- function(file, edit, name = file) {
  bytes <- readBin(itk_fixture(file), "raw", file.size(itk_fixture(file)))
  path <- file.path(tempfile("vexar-test-"), name)
  dir.create(dirname(path))
  writeBin(edit(bytes), path)
  path
}

# The little-endian 32-bit header words of the first matrix of a .mat file.
first_header <- function(bytes) readBin(bytes[1:20], "integer", 5, size = 4, endian = "little")

# The bytes before the second matrix (the "fixed" one ITK writes second).
before_fixed <- function(bytes) {
  header <- first_header(bytes)
  element <- if (header[1] == 10) 4 else 8
  bytes[seq_len(20 + header[5] + header[2] * header[3] * element)]
}

test_that("what ITK refuses or reads otherwise is refused, never read as something else", {
  no_centre <- "has no centre: its FixedParameters (the centre, which ITK always writes) are missing or empty"
  reshaped <- function(rows, columns) {
    function(bytes) {
      bytes[5:12] <- writeBin(c(as.integer(rows), as.integer(columns)), raw(), size = 4, endian = "little")
      bytes
    }
  }
  cases <- list(
    list(path = edited_fixture("euler_double.tfm", "^FixedParameters:.*$", "FixedParameters:"),
         reason = paste("line 3: Euler3DTransform_double_3_3", no_centre)),
    list(path = temp_file("euler_double.tfm", grep("^FixedParameters", readLines(itk_fixture("euler_double.tfm")),
                                                   value = TRUE, invert = TRUE)),
         reason = paste("line 3: Euler3DTransform_double_3_3", no_centre)),
    list(path = edited_binary("euler_double.mat", before_fixed),
         reason = paste("Euler3DTransform_double_3_3", no_centre)),
    list(path = edited_binary("affine_float.mat", before_fixed),
         reason = paste("AffineTransform_float_3_3", no_centre)),
    list(path = edited_fixture("affine_double.tfm", "^Parameters: (\\S+) ", "Parameters: 0x7 "),
         reason = "line 4: '0x7' is not a decimal number (in the range of double)"),
    list(path = edited_binary("affine_double.mat", reshaped(3, 4)),
         reason = "'AffineTransform_double_3_3': a matrix of 3 x 4 numbers, where a column of numbers belongs"),
    list(path = edited_fixture("affine_double.tfm", "^Parameters: (\\S+) ", "Parameters: 1e300 "),
         reason = paste("line 3: AffineTransform_double_3_3 has a matrix that cannot be inverted in double precision",
                        "(entries up to 1e+300, determinant")),
    list(path = temp_file("tiny_grid.tfm", c("#Insight Transform File V1.0", "#Transform 0",
                                             "Transform: BSplineTransform_double_3_3",
                                             paste("Parameters:", strrep("0 ", 192)),
                                             paste("FixedParameters: 4 4 4 0 0 0 1e-300 1e-300 1e-300",
                                                   "1e-300 0 0 0 1e-300 0 0 0 1e-300"))),
         reason = paste("line 3: BSplineTransform_double_3_3: its grid spacing and direction give no invertible map",
                        "from space to the grid")),
    list(path = edited_fixture("versor_double.tfm", "^Parameters: .*$", "Parameters: 0.8 0.8 0"),
         reason = "line 3: VersorTransform_double_3_3 has a versor longer than 1, which is no rotation")
  )
  for (case in cases) {
    error <- expect_error(xform_points(c(1, 2, 3), case$path), class = "vexar_error")
    expect_match(conditionMessage(error), paste0(case$path, ": ", case$reason), fixed = TRUE)
  }
})

test_that("the example of a missing centre: a rotation about (120, 80, 40) keeps its centre", {
  rotation <- function(fixed) {
    temp_file("rotation.tfm", c("#Insight Transform File V1.0", "#Transform 0",
                                "Transform: Euler3DTransform_double_3_3", "Parameters: 0 0 0.2 1 2 3", fixed))
  }
  expect_equal(xform_points(c(120, 80, 40), rotation("FixedParameters: 120 80 40 0")), c(121, 82, 43),
               ignore_attr = TRUE, tolerance = 1e-12)
  expect_error(xform_points(c(120, 80, 40), rotation("FixedParameters:")), "has no centre", class = "vexar_error")
})

test_that("numbers read alike whatever the locale's decimal mark", {
  saved <- Sys.getlocale("LC_NUMERIC")
  on.exit(suppressWarnings(Sys.setlocale("LC_NUMERIC", saved)), add = TRUE)
  comma <- Filter(function(name) nzchar(suppressWarnings(Sys.setlocale("LC_NUMERIC", name))),
                  c("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"))
  skip_if(length(comma) == 0, "no locale with a decimal comma on this machine")
  suppressWarnings(Sys.setlocale("LC_NUMERIC", comma[1]))
  rows <- itk_rows(itk_table("itk"), "similarity_double.tfm")
  mapped <- xform_points(rows$points, itk_fixture("similarity_double.tfm"))
  suppressWarnings(Sys.setlocale("LC_NUMERIC", saved))
  expect_lte(max(abs(mapped - rows$images)), rows$tolerance)
})

test_that("gzip-compressed ITK files are read decompressed, named with or without .gz", {
  for (file in c("bspline_double.tfm", "euler_zyx_float.mat", "composite_double.tfm")) {
    rows <- itk_rows(itk_table("itk"), file)
    for (name in paste0(file, c(".gz", ""))) {
      path <- file.path(tempfile("vexar-test-"), name)
      dir.create(dirname(path))
      bytes <- readBin(itk_fixture(file), "raw", file.size(itk_fixture(file)))
      connection <- gzfile(path, "wb")
      writeBin(bytes, connection)
      close(connection)
      mapped <- xform_points(rows$points, path, warn_na = FALSE)
      expect_identical(is.na(mapped[, 1]), is.na(rows$images[, 1]), info = name)
      expect_lte(max(abs(mapped - rows$images), na.rm = TRUE), rows$tolerance)
    }
  }
})

test_that("a list of independent transforms says how to pick one, and 'file#k' picks the k-th", {
  list_file <- itk_fixture("motion_list_double.tfm")
  error <- expect_error(xform_points(c(1, 2, 3), list_file), class = "vexar_error")
  expect_match(conditionMessage(error), paste0(
    "the file holds a list of 3 independent transforms (such as per-volume motion correction writes), ",
    "not a composite: pick one with '", list_file, "#k', k from 1 to 3"), fixed = TRUE)
  # The picks map as ITK maps each transform of the list (in the table of
  # every fixture too), and differ from each other.
  picked <- lapply(1:3, function(k) {
    rows <- itk_rows(itk_table("itk"), paste0("motion_list_double.tfm#", k))
    mapped <- xform_points(rows$points, paste0(list_file, "#", k))
    expect_lte(max(abs(mapped - rows$images)), 1e-9)
    mapped
  })
  expect_gt(max(abs(picked[[1]] - picked[[3]])), 0.1)
  expect_error(xform_points(c(1, 2, 3), paste0(list_file, "#4")),
               "the file holds 3 transforms, so there is no transform 4", class = "vexar_error")
  # A file whose own name ends in "#2" is read as it is, not as a pick.
  own <- file.path(tempfile("vexar-test-"), "affine_double.tfm#2")
  dir.create(dirname(own))
  file.copy(itk_fixture("affine_double.tfm"), own)
  rows <- itk_rows(itk_table("itk"), "affine_double.tfm")
  expect_lte(max(abs(xform_points(rows$points, own) - rows$images)), 1e-9)
  # Slicer's older B-spline with its bulk transform after it.
  bulk <- temp_file("bulk.tfm", c(readLines(itk_fixture("bsplinedeformable_double.tfm")),
                                  readLines(itk_fixture("affine_double.tfm"))[-1]))
  expect_error(xform_points(c(1, 2, 3), bulk),
               paste("AffineTransform_double_3_3 after a BSplineDeformableTransform_double_3_3 is its bulk transform",
                     "(added to the deformation, as Slicer writes it), which is not read"),
               fixed = TRUE, class = "vexar_error")
})

test_that("formats that are not read say what they are", {
  nifti <- raw(352)
  nifti[1:4] <- writeBin(348L, raw(), size = 4, endian = "little")
  nifti[345:348] <- c(charToRaw("n+1"), as.raw(0))
  write_raw <- function(name, bytes) {
    path <- file.path(tempfile("vexar-test-"), name)
    dir.create(dirname(path))
    writeBin(bytes, path)
    path
  }
  cases <- list(
    list(path = write_raw("field.nii", nifti), reason = "is a NIfTI image, not a transformation file"),
    list(path = temp_file("field.nrrd", c("NRRD0004", "type: float")),
         reason = "is a NRRD image, not a transformation file"),
    list(path = temp_file("field.mha", c("ObjectType = Image", "NDims = 3")),
         reason = "is a MetaImage image, not a transformation file"))
  for (case in cases) {
    error <- expect_error(xform_points(c(1, 2, 3), case$path), class = "vexar_error")
    expect_match(conditionMessage(error), paste0(case$path, ": ", case$reason), fixed = TRUE)
  }
})

test_that("a text far larger than any transform file is refused when reading reaches the cap", {
  error <- expect_error(xform_points(c(1, 2, 3), itk_fixture("oversize_comments.tfm.bz2")), class = "vexar_error")
  expect_match(conditionMessage(error), "larger than 256 MiB of text, more than any transform file this reader takes",
               fixed = TRUE)
  # More numbers in one list than any transform has: refused at the cap,
  # before the memory for them all is taken.
  path <- file.path(tempfile("vexar-test-"), "many.tfm.gz")
  dir.create(dirname(path))
  connection <- gzfile(path, "w", compression = 1)
  writeLines(c("#Insight Transform File V1.0", "Transform: AffineTransform_double_3_3"), connection)
  writeChar("Parameters:", connection, eos = NULL)
  zeros <- strrep(" 0", 2^20)
  for (i in 1:17) writeChar(zeros, connection, eos = NULL)
  close(connection)
  expect_error(xform_points(c(1, 2, 3), path), "line 3: more than 16777216 numbers in one list", fixed = TRUE,
               class = "vexar_error")
})

test_that("Ctrl-C stops a long read at once, with R's interrupt", {
  skip_on_os("windows") # no SIGINT to send to another process there
  files <- child_files()
  # Reading the 257 MiB of compressed comments takes seconds; the child notes
  # whether the read ended in R's interrupt or in the reader's own error.
  child <- interrupt_child(files, c(
    sprintf("path <- %s", deparse1(normalizePath(itk_fixture("oversize_comments.tfm.bz2")))),
    interrupted_call(files, "vexar::read_xforms(path)", handlers = "error = conditionMessage"),
    outcome_report(files, "class(vexar::read_xforms(character()))[1]")
  ), delay = 0.2)
  expect_identical(child$outcome, c("interrupted", "vexar_xforms"))
})
