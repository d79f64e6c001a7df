# write_xforms(): each format reads back as the chain it was written from,
# the files it writes map points as the tools that read them map them
# (fixtures/writers, written by tools/make-writer-fixtures with ITK's
# TransformPoint and transformix, and by tools/make-field-writer-fixtures
# with ITK's transform reader and DisplacementFieldTransform), chains sampled
# into displacement field images reproduce the chain, and what cannot be
# written is refused with the reason.

writer_fixture <- function(name) test_path("fixtures", "writers", name)
field_fixture <- function(name) test_path("fixtures", "field-writers", name)
sample_xyz <- unname(as.matrix(read.csv(sample_file("points.csv"))[c("x", "y", "z")]))
affine_chain <- function() {
  read_xforms(sample_file(c("affine.xform", "template_subject02.list")), inverse = c(TRUE, FALSE))
}

test_that("every format reads back as the chain it was written from", {
  chain <- affine_chain()
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  cases <- list(list(file = "a.tfm", format = NULL), list(file = "a.mat", format = NULL),
                list(file = "a.txt", format = "elastix"), list(file = "a.xform", format = NULL),
                list(file = "a.txt", format = "itk"))
  expected <- xform_points(sample_xyz, chain)
  for (case in cases) {
    path <- file.path(dir, case$file)
    expect_identical(write_xforms(chain, path, format = case$format), path)
    expect_equal(xform_points(sample_xyz, path), expected, tolerance = 1e-13, label = case$file)
  }

  # A single deformation, and the files named by path with their directions.
  warp <- sample_file("warp.xform")
  path <- file.path(dir, "warp.xform")
  write_xforms(warp, path)
  expect_identical(xform_points(sample_xyz, path), xform_points(sample_xyz, warp))
  write_xforms(sample_file("affine.xform"), file.path(dir, "inverse.tfm"), inverse = TRUE)
  expect_equal(xform_points(sample_xyz, file.path(dir, "inverse.tfm")),
               xform_points(sample_xyz, sample_file("affine.xform"), inverse = TRUE), tolerance = 1e-13)
})

test_that("written ITK, MATLAB and elastix files map points as ITK and transformix map them", {
  cases <- list(list(file = "written.tfm", expected = "itk_tfm.csv", tolerance = 1e-12),
                list(file = "written.mat", expected = "itk_mat.csv", tolerance = 1e-12),
                # transformix prints six decimals.
                list(file = "written.txt", expected = "transformix.csv", tolerance = 5e-7))
  for (case in cases) {
    expected <- unname(as.matrix(read.csv(writer_fixture(case$expected))))
    expect_identical(dim(expected), dim(sample_xyz))
    expect_lte(max(abs(xform_points(sample_xyz, writer_fixture(case$file)) - expected)), case$tolerance,
               label = case$file)
  }

  # The committed files are what the writer writes today, byte for byte.
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  for (file in c("written.tfm", "written.mat", "written.txt")) {
    path <- file.path(dir, file)
    write_xforms(affine_chain(), path, format = if (endsWith(file, ".txt")) "elastix")
    expect_identical(readBin(path, "raw", 1e4), readBin(writer_fixture(file), "raw", 1e4), label = file)
  }
})

test_that("what a format cannot hold, unknown formats and bad paths are errors that say why", {
  warp <- sample_file("warp.xform")
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  expect_error(write_xforms(warp, file.path(dir, "w.tfm"), inverse = TRUE),
               paste("could not write .*w.tfm as \"itk\": the format \"itk\" holds an affine chain or a single",
                     "B-spline deformation applied forward; its one entry is applied inversely"),
               class = "vexar_error")
  expect_error(write_xforms(warp, file.path(dir, "w.xform"), inverse = TRUE),
               "single transformation applied forward; this chain has 1 entries, applied inversely",
               class = "vexar_error")
  expect_false(file.exists(file.path(dir, "w.tfm")))
  expect_error(write_xforms(warp, file.path(dir, "w.txt"), format = "elastix"),
               "the format \"elastix\" holds affine transformations only", class = "vexar_error")
  expect_error(write_xforms(warp, file.path(dir, "w.img")),
               paste0("the format cannot be told from the suffix \".img\": give format = one of \"itk\", \"ants\", ",
                      "\"elastix\", \"typedstream\", \"nifti\", \"nrrd\", \"metaimage\" \\(suffixes: .tfm \"itk\", ",
                      ".mat \"ants\", .xform \"typedstream\", .nii/.nii.gz \"nifti\", .nrrd/.nhdr \"nrrd\", .mha/.mhd ",
                      "\"metaimage\"\\)"),
               class = "vexar_error")
  expect_error(write_xforms(warp, file.path(dir, "w"), format = "analyze"),
               paste("'format' must be one of \"itk\", \"ants\", \"elastix\", \"typedstream\", \"nifti\", \"nrrd\",",
                     "\"metaimage\""),
               class = "vexar_error")
  expect_error(write_xforms(warp, c("a", "b")), "'path' must be a single file path", class = "vexar_error")
  expect_error(write_xforms(sample_file("affine.xform"), file.path(dir, "no", "such", "a.tfm")),
               "cannot write the file", class = "vexar_error")
})

test_that("a single B-spline deformation goes to ITK files that map as the chain inside its domain", {
  warp <- read_xforms(sample_file("warp.xform"))
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  # The domain is [0, 120] x [0, 140] x [0, 100]; the last points lie outside.
  inside <- rbind(sample_xyz, c(0, 0, 0), c(120, 140, 100), c(119.5, 0.25, 99))
  outside <- rbind(c(-1, 50, 50), c(60, 141, 50))
  for (file in c("w.tfm", "w.mat")) {
    path <- file.path(dir, file)
    write_xforms(warp, path)
    expect_lte(max(abs(xform_points(inside, path) - xform_points(inside, warp))), 1e-12, label = file)
    expect_true(all(is.na(xform_points(outside, path, warn_na = FALSE))), label = file)
  }

  # ITK's own reader and TransformPoint, on the file written from the sample deformation.
  points <- unname(as.matrix(read.csv(field_fixture("points.csv"))))
  for (case in list(c("bspline.tfm", "itk_bspline_tfm.csv"), c("bspline.mat", "itk_bspline_mat.csv"))) {
    expected <- unname(as.matrix(read.csv(field_fixture(case[2]))))
    expect_lte(max(abs(xform_points(points, field_fixture(case[1])) - expected)), 1e-9, label = case[1])
    expect_lte(max(abs(xform_points(points, warp) - expected)), 1e-9, label = case[1])
  }
})


# The grid of the field fixtures: 9 x 9 x 9 points inside the sample
# deformation's domain, the y axis running backwards.
fixture_grid <- list(origin = c(4, 134, 3), spacing = c(8, 16, 8), size = c(9, 9, 9),
                     direction = diag(c(1, -1, 1)))

grid_points <- function(grid) {
  index <- as.matrix(expand.grid(i = seq_len(grid$size[1]) - 1, j = seq_len(grid$size[2]) - 1,
                                 k = seq_len(grid$size[3]) - 1))
  sweep(index %*% t(grid$direction %*% diag(grid$spacing)), 2, grid$origin, "+")
}

test_that("a chain sampled into a field image reproduces it at the grid points and between them", {
  # Subject01 to subject02 through the template: a numeric inverse, then an affine transformation.
  chain <- read_xforms(sample_file(c("warp.xform", "template_subject02.list")), inverse = c(TRUE, FALSE))
  grid <- list(origin = c(12, 118, 11), spacing = c(8, 16, 8), size = c(9, 7, 8), direction = diag(c(1, -1, 1)))
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  at_grid <- grid_points(grid)
  expected <- xform_points(at_grid, chain)
  set.seed(1)
  between <- cbind(12 + runif(200, 0, 64), 118 - runif(200, 0, 96), 11 + runif(200, 0, 56))
  for (file in c("f.nii", "f.nii.gz", "f.nrrd", "f.nhdr", "f.mha", "f.mhd")) {
    for (precision in c("double", "float")) {
      path <- file.path(dir, file)
      expect_identical(write_xforms(chain, path, grid = grid, precision = precision, progress = FALSE), path)
      # x + (chain(x) - x): the chain to rounding, or to the float rounding of the displacement.
      expect_lte(max(abs(xform_points(at_grid, path) - expected)), if (precision == "double") 1e-12 else 1e-5,
                 label = paste(file, precision))
      # Trilinear interpolation of the 8 mm grid: within 0.04 mm of the chain (0.030 measured on 20000 points).
      expect_lte(max(abs(xform_points(between, path) - xform_points(between, chain))), 0.04,
                 label = paste(file, precision))
    }
  }
  # A grid of more than a million points is sampled in slabs: points of the first and the last.
  large <- list(origin = c(1, 2, 3), spacing = c(0.9, 1.05, 1.5), size = c(128, 128, 65))
  path <- file.path(dir, "large.mha")
  write_xforms(sample_file("warp.xform"), path, grid = large, precision = "float", progress = FALSE)
  ends <- grid_points(list(origin = large$origin, spacing = large$spacing, size = c(128, 128, 2),
                           direction = diag(3)))[c(1:300, 32468:32768), ]
  ends[, 3] <- ends[, 3] + c(rep(0, 300), rep(63 * 1.5, 301)) # the last plane, the second slab
  expect_lte(max(abs(xform_points(ends, path) - xform_points(ends, sample_file("warp.xform")))), 1e-5)

  # NIfTI-1 holds the grid in single precision: the field is sampled where the file says its points are.
  single <- function(x) readBin(writeBin(x, raw(), size = 4), "double", n = length(x), size = 4)
  odd <- list(origin = c(10.1, 20.2, 30.3), spacing = c(0.7, 0.9, 1.1), size = c(5, 4, 3))
  path <- file.path(dir, "odd.nii")
  write_xforms(chain, path, grid = odd, progress = FALSE)
  stored <- grid_points(list(origin = single(odd$origin), spacing = single(odd$spacing), size = odd$size,
                             direction = diag(3)))
  expect_false(isTRUE(all.equal(stored, grid_points(modifyList(odd, list(direction = diag(3)))), tolerance = 1e-9)))
  expect_lte(max(abs(xform_points(stored, path) - xform_points(stored, chain))), 1e-12)

  # NIfTI keeps the components in planes, which are interleaved on reading
  # half by half down to blocks of 2^14 voxels: a field of more voxels (and
  # odd halves) maps as the same field stored interleaved.
  planar <- list(origin = c(12, 22, 11), spacing = c(1.5, 2.5, 2.5), size = c(41, 37, 23))
  at_planar <- grid_points(modifyList(planar, list(direction = diag(3))))
  for (file in c("planar.nii", "planar.mha"))
    write_xforms(chain, file.path(dir, file), grid = planar, progress = FALSE)
  expect_identical(xform_points(at_planar, file.path(dir, "planar.nii")),
                   xform_points(at_planar, file.path(dir, "planar.mha")))

  # A field read from a file is written again as it is, in any image format.
  write_xforms(file.path(dir, "f.mha"), file.path(dir, "copy.nrrd"))
  expect_identical(xform_points(at_grid, file.path(dir, "copy.nrrd")), xform_points(at_grid, file.path(dir, "f.mha")))
})

test_that("written field images map as ITK's DisplacementFieldTransform maps them", {
  points <- unname(as.matrix(read.csv(field_fixture("points.csv"))))
  chain <- read_xforms(sample_file("warp.xform"))
  for (file in c("field_double.nii", "field_double.nrrd", "field_double.mha",
                 "field_float.nii", "field_float.nrrd", "field_float.mha")) {
    expected <- unname(as.matrix(read.csv(field_fixture(paste0("itk_", sub(".", "_", file, fixed = TRUE), ".csv")))))
    tolerance <- if (startsWith(file, "field_double")) 1e-9 else 1e-5
    expect_lte(max(abs(xform_points(points, field_fixture(file)) - expected)), tolerance, label = file)
  }
  # A rotated, left-handed grid: ITK reads the NIfTI file's geometry as we do, and its qform
  # (single precision) places the grid where its sform does.
  rotated <- unname(as.matrix(read.csv(field_fixture("points_rotated.csv"))))
  expected <- unname(as.matrix(read.csv(field_fixture("itk_field_rotated_nii.csv"))))
  expect_lte(max(abs(xform_points(rotated, field_fixture("field_rotated.nii")) - expected)), 1e-9)
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  bytes <- readBin(field_fixture("field_rotated.nii"), "raw", 1e6)
  bytes[255:256] <- as.raw(0) # sform_code 0: the qform places the grid.
  writeBin(bytes, file.path(dir, "qform.nii"))
  expect_lte(max(abs(xform_points(rotated, file.path(dir, "qform.nii")) - expected)), 1e-5)

  # The committed files are what the writer writes today, byte for byte.
  for (file in c("field_double.nii", "field_float.nrrd", "field_double.mha")) {
    path <- file.path(dir, file)
    write_xforms(chain, path, grid = fixture_grid, precision = if (grepl("float", file)) "float" else "double",
                 progress = FALSE)
    expect_identical(readBin(path, "raw", 1e6), readBin(field_fixture(file), "raw", 1e6), label = file)
  }
})

test_that("grid points the chain cannot map get no displacement, with a warning that counts them", {
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  path <- file.path(dir, "f.nrrd")
  # x from -10 to 130: the planes x = -10 and x = 130 lie outside the domain [0, 120].
  grid <- list(origin = c(-10, 0, 0), spacing = c(10, 20, 25), size = c(15, 8, 5))
  expect_warning(write_xforms(sample_file("warp.xform"), path, grid = grid, progress = FALSE),
                 "^80 of 600 grid points could not be mapped through the chain .*: their displacement is written as 0$",
                 class = "vexar_unmapped_warning")
  edge <- rbind(c(-10, 20, 50), c(130, 140, 100))
  expect_identical(xform_points(edge, path), edge)
})

test_that("grids and formats that cannot be written are errors that say why", {
  dir <- tempfile("vexar-write-")
  dir.create(dir)
  warp <- sample_file("warp.xform")
  grid <- list(origin = c(0, 0, 0), spacing = c(1, 1, 1), size = c(2, 2, 2))
  cases <- list(
    list(grid = grid, file = "a.tfm",
         message = "'grid' is for the image formats \"nifti\", \"nrrd\", \"metaimage\"; \"itk\" takes none"),
    list(grid = NULL, file = "a.nii",
         message = paste("could not write .*a.nii as \"nifti\": the format \"nifti\" holds a single displacement field",
                         "applied forward; other chains are sampled on a grid: give 'grid'")),
    list(grid = c(0, 0, 0), file = "a.nii", message = "'grid' must be a list\\(origin, spacing, size, direction\\)"),
    list(grid = modifyList(grid, list(centre = 1)), file = "a.nii",
         message = "'grid' has elements it does not know: centre"),
    list(grid = modifyList(grid, list(spacing = c(1, 0, 1))), file = "a.nii",
         message = "'grid\\$spacing' must be positive"),
    list(grid = modifyList(grid, list(size = c(2, 2.5, 2))), file = "a.nii",
         message = "'grid\\$size' must be 3 whole numbers of grid points, each at least 1"),
    list(grid = modifyList(grid, list(origin = c(0, NA, 0))), file = "a.nii",
         message = "'grid\\$origin' must be 3 finite numbers"),
    list(grid = modifyList(grid, list(direction = diag(2))), file = "a.nii",
         message = "'grid\\$direction' must be a finite 3 x 3 matrix, a column per grid axis"),
    list(grid = modifyList(grid, list(direction = diag(c(1, 2, 1)))), file = "a.nrrd",
         message = "'grid\\$direction' must have columns of length 1: the unit direction of each grid axis"),
    list(grid = modifyList(grid, list(direction = matrix(c(1, 0, 0, 1, 0, 0, 0, 0, 1), 3))), file = "a.nrrd",
         message = "could not write .*a.nrrd as \"nrrd\": the grid direction matrix is singular"),
    list(grid = modifyList(grid, list(direction = matrix(c(1, 0, 0, 0.6, 0.8, 0, 0, 0, 1), 3))), file = "a.nii",
         message = "the format \"nifti\" holds grids whose axes are orthogonal; axes 1 and 2 are not"),
    list(grid = modifyList(grid, list(size = c(2e5, 2e5, 2e5))), file = "a.mha",
         message = paste("could not write .*a.mha as \"metaimage\": the field of .* voxels needs [0-9]+ MiB,",
                         "more than this machine's memory")))
  for (case in cases) {
    expect_error(write_xforms(warp, file.path(dir, case$file), grid = case$grid, progress = FALSE), case$message,
                 class = "vexar_error", label = case$file)
    expect_false(file.exists(file.path(dir, case$file)))
  }
  expect_error(write_xforms(warp, file.path(dir, "a.nii"), grid = grid, precision = "half"),
               "'precision' must be \"double\" or \"float\"", class = "vexar_error")
})

# Reference images written by ITK and the grids ITK reads from their headers
# (tools/make-reference-grid-fixtures).
reference_fixture <- function(name) test_path("fixtures", "reference-grid", name)
itk_reference_grids <- function() {
  rows <- read.csv(reference_fixture("itk_grids.csv"))
  lapply(split(rows, rows$file), function(row) {
    list(file = row$file, origin = c(row$origin_x, row$origin_y, row$origin_z),
         spacing = c(row$spacing_x, row$spacing_y, row$spacing_z), size = c(row$size_x, row$size_y, row$size_z),
         direction = matrix(unlist(row[grep("^direction_", names(row))]), 3))
  })
}

test_that("a reference image's header gives the grid as ITK reads it, its data unread", {
  grids <- itk_reference_grids()
  expect_length(grids, 6)
  for (itk in grids) {
    grid <- vexar:::grid_argument(reference_fixture(itk$file), NULL)
    expect_identical(grid$size, as.integer(itk$size), label = itk$file)
    # NIfTI holds the grid in single precision: ITK and we round its float direction apart.
    tolerance <- if (grepl("\\.nii", itk$file)) 1e-6 else 0
    for (name in c("origin", "spacing", "direction"))
      expect_equal(grid[[name]], itk[[name]], tolerance = tolerance, label = paste(itk$file, name))
  }
  # The header alone: a MetaImage whose data file is gone still gives its grid.
  dir <- tempfile("vexar-reference-")
  dir.create(dir)
  file.copy(reference_fixture("ref.mhd"), dir)
  expect_equal(vexar:::grid_argument(file.path(dir, "ref.mhd"), NULL)$origin, grids[["ref.mhd"]]$origin,
               tolerance = 0)
})

test_that("a field written on a reference image's grid lies on that grid", {
  chain <- affine_chain()
  dir <- tempfile("vexar-reference-")
  dir.create(dir)
  for (reference in c("ref_rotated.nii.gz", "ref.nrrd", "ref.mha")) {
    for (file in c("f.nii.gz", "f.nrrd")) {
      path <- file.path(dir, file)
      expect_silent(write_xforms(chain, path, grid = reference_fixture(reference), progress = FALSE))
      itk <- itk_reference_grids()[[reference]]
      written <- vexar:::grid_argument(path, NULL)
      expect_identical(written$size, as.integer(itk$size))
      for (name in c("origin", "spacing", "direction"))
        expect_equal(written[[name]], itk[[name]], tolerance = 1e-6, label = paste(reference, file, name))
    }
  }
})

test_that("a reference image without a 3D grid, or no image at all, is an error that says why", {
  dir <- tempfile("vexar-reference-")
  dir.create(dir)
  cases <- list(
    list(grid = reference_fixture("flat.nii"),
         message = "flat.nii: header: is a 2-dimensional image; a grid is read from a 3-dimensional one"),
    list(grid = reference_fixture("time.nii"),
         message = "time.nii: header: has 3 time points \\(its 4th dimension\\); a grid is read from a 3-dimensional"),
    list(grid = file.path(dir, "missing.nii"), message = "missing.nii: the file does not exist or cannot be read"),
    list(grid = dir, message = paste0(basename(dir), ": is a directory, not a NIfTI, NRRD or MetaImage image whose",
                                      " header would give the grid")),
    list(grid = writer_fixture("written.tfm"),
         message = "written.tfm: is not a NIfTI, NRRD or MetaImage image, whose header would give the grid"),
    list(grid = c("a.nii", "b.nii"), message = "'grid' as a reference image must be a single file path"),
    list(grid = file.path(dir, "singular.mha"),
         message = "singular.mha: header: the directions of the image's axes are not independent"))
  writeLines(c("ObjectType = Image", "NDims = 3", "DimSize = 2 2 2", "TransformMatrix = 1 0 0 1 0 0 0 0 1",
               "ElementType = MET_UCHAR", "ElementDataFile = LOCAL"), file.path(dir, "singular.mha"))
  for (case in cases) {
    expect_error(write_xforms(affine_chain(), file.path(dir, "f.nii"), grid = case$grid, progress = FALSE),
                 case$message, class = "vexar_error", label = case$grid[1])
    expect_false(file.exists(file.path(dir, "f.nii")))
  }
})
