# read_xforms(): the chain read once and used many times, with the same
# results as paths, and a clear error once it was saved and restored.

affine <- sample_file("affine.xform")
warp <- sample_file("warp.xform")
xyz <- unname(as.matrix(read.csv(sample_file("points.csv"))[, c("x", "y", "z")]))

test_that("a handle and the paths it was read from map points identically", {
  cases <- list(
    list(name = "forward", inverse = FALSE, args = list()),
    list(name = "inverse", inverse = TRUE, args = list(accuracy = 1e-6)),
    list(name = "mixed", inverse = c(FALSE, TRUE), args = list(accuracy = 1e-6)),
    list(name = "affine_only", inverse = c(TRUE, FALSE), args = list(affine_only = TRUE)))
  for (case in cases) {
    handle <- read_xforms(c(affine, warp), inverse = case$inverse)
    by_handle <- do.call(xform_points, c(list(xyz, handle), case$args))
    by_paths <- do.call(xform_points, c(list(xyz, c(affine, warp), inverse = case$inverse), case$args))
    expect_identical(by_handle, by_paths, info = case$name)
    expect_false(anyNA(by_handle), info = case$name)
    expect_gt(max(abs(by_handle - xyz)), 1)
  }
})

test_that("a handle used 1,000 times reads its files once", {
  path <- temp_file("affine.xform", readLines(affine))
  handle <- read_xforms(path)
  first <- xform_points(xyz, handle)
  # The file now holds another transformation, and then none at all.
  file.copy(warp, path, overwrite = TRUE)
  expect_false(isTRUE(all.equal(xform_points(xyz, path), first)))
  unlink(path)
  results <- lapply(1:1000, function(i) xform_points(xyz, handle))
  expect_true(all(vapply(results, identical, logical(1), first)))
})

test_that("a saved and restored handle asks for the files to be read again", {
  handle <- read_xforms(c(affine, warp), inverse = c(FALSE, TRUE))
  path <- tempfile(fileext = ".rds")
  saveRDS(handle, path)
  restored <- readRDS(path)
  expect_error(xform_points(xyz, restored),
               "no longer valid (it was saved and restored, or copied from another R session): read the files again with read_xforms()",
               fixed = TRUE, class = "vexar_error")
  expect_output(print(restored), "No longer valid (saved and restored)", fixed = TRUE)
  # The routine refuses the null pointer itself too, with an R error.
  expect_error(.Call(vexar:::`_vexar_map_points`, restored$handle, xyz, 0.01, FALSE, FALSE, NA_integer_, FALSE),
               "no longer valid")
})

test_that("a handle prints its files in order with their directions", {
  handle <- read_xforms(c(affine, warp), inverse = c(FALSE, TRUE))
  expect_s3_class(handle, "vexar_xforms")
  expect_identical(handle$files, c(affine, warp))
  expect_identical(handle$inverse, c(FALSE, TRUE))
  expect_output(print(handle), paste0(
    "<vexar_xforms> 2 transformations, applied in this order:\n",
    "  1. ", affine, "  (forward: reference -> floating)\n",
    "  2. ", warp, "  (inverse: floating -> reference)"), fixed = TRUE)
  expect_output(print(read_xforms(character())), "none: every point maps to itself")
  expect_identical(xform_points(xyz, read_xforms(NULL)), xyz)
})

test_that("directions belong to the handle, not to the call that uses it", {
  handle <- read_xforms(affine)
  expect_error(xform_points(xyz, handle, inverse = TRUE), "'inverse' cannot be given with a 'vexar_xforms' object",
               class = "vexar_error")
})
