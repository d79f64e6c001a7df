# write_xforms(): each format reads back as the chain it was written from,
# the files it writes map points as the tools that read them map them
# (fixtures/writers, written by tools/make-writer-fixtures with ITK's
# TransformPoint and transformix), and what cannot be written is refused with
# the reason.

writer_fixture <- function(name) test_path("fixtures", "writers", name)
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
  expect_error(write_xforms(warp, file.path(dir, "w.tfm")),
               "could not write .*w.tfm as \"itk\": the format \"itk\" holds affine transformations only",
               class = "vexar_error")
  expect_error(write_xforms(warp, file.path(dir, "w.xform"), inverse = TRUE),
               "single transformation applied forward; this chain has 1 entries, applied inversely",
               class = "vexar_error")
  expect_false(file.exists(file.path(dir, "w.tfm")))
  expect_error(write_xforms(warp, file.path(dir, "w.nii")),
               "the format cannot be told from the suffix \".nii\": give format = one of \"itk\", \"ants\"",
               class = "vexar_error")
  expect_error(write_xforms(warp, file.path(dir, "w"), format = "nifti"),
               "'format' must be one of \"itk\", \"ants\", \"elastix\", \"typedstream\"", class = "vexar_error")
  expect_error(write_xforms(warp, c("a", "b")), "'path' must be a single file path", class = "vexar_error")
  expect_error(write_xforms(sample_file("affine.xform"), file.path(dir, "no", "such", "a.tfm")),
               "cannot write the file", class = "vexar_error")
})
