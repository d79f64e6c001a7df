# Chains as values: c(), rev(), inverse(), `[`, length(), simplify(),
# affine_part(), as.matrix() and summary() of read_xforms() chains. A chain
# made of others maps exactly as the same files read with the corresponding
# directions; a simplified one within 1e-12 of the chain it came from.

xyz <- unname(as.matrix(read.csv(sample_file("points.csv"))[, c("x", "y", "z")]))
itk_file <- function(name) test_path("fixtures", "itk", name)

# Reads without the warnings about spaces that do not join, which these
# combinations of sample files may give.
read_quietly <- function(...) {
  withCallingHandlers(read_xforms(...), vexar_chain_warning = function(w) invokeRestart("muffleWarning"))
}
quietly <- function(expr) {
  withCallingHandlers(expr, vexar_chain_warning = function(w) invokeRestart("muffleWarning"))
}
mapped <- function(chain, points = xyz) xform_points(points, chain, accuracy = 1e-8, warn_na = FALSE)

# The matrix of an ITK affine file for column vectors, from its text:
# p' = A (p - c) + t + c.
itk_affine_matrix <- function(path) {
  text <- readLines(path)
  numbers <- function(key) {
    line <- grep(paste0("^", key, ":"), text, value = TRUE)
    as.double(strsplit(sub(paste0("^", key, ": "), "", line), " ")[[1L]])
  }
  parameters <- numbers("Parameters")
  centre <- numbers("FixedParameters")
  a <- matrix(parameters[1:9], 3, byrow = TRUE)
  rbind(cbind(a, parameters[10:12] + centre - a %*% centre), c(0, 0, 0, 1))
}

test_that("c, rev, inverse and [ map exactly as the files read with the corresponding directions", {
  files <- c(sample_file("warp.xform"), sample_file("affine.xform"), sample_file("template_subject02.list"),
             itk_file("composite_double.tfm"))
  inverse <- c(TRUE, FALSE, FALSE, TRUE)
  chain <- read_quietly(files, inverse = inverse)
  cases <- list(
    list(composed = quietly(c(read_xforms(files[1], inverse = TRUE), read_xforms(files[2:3]))),
         files = 1:3, inverse = c(TRUE, FALSE, FALSE)),
    list(composed = quietly(c(read_xforms(files[2]), files[3], files[1])), files = c(2, 3, 1),
         inverse = c(FALSE, FALSE, FALSE)),
    list(composed = rev(chain), files = 4:1, inverse = !rev(inverse)),
    list(composed = chain[4:1], files = 4:1, inverse = rev(inverse)),
    list(composed = inverse(chain), files = 4:1, inverse = !rev(inverse)),
    list(composed = inverse(inverse(chain)), files = 1:4, inverse = inverse),
    list(composed = chain[c(3, 1)], files = c(3, 1), inverse = inverse[c(3, 1)]),
    list(composed = chain[-2], files = c(1, 3, 4), inverse = inverse[-2]),
    list(composed = chain[c(TRUE, FALSE)], files = c(1, 3), inverse = inverse[c(1, 3)]),
    list(composed = quietly(c(chain[4], rev(chain)[4])), files = c(4, 1), inverse = c(inverse[4], !inverse[1])),
    # The composite file's three transformations stay together, in their
    # order, and are inverted together.
    list(composed = inverse(chain[4]), files = 4, inverse = FALSE))
  for (case in cases) {
    read <- read_quietly(files[case$files], inverse = case$inverse)
    expect_identical(mapped(case$composed), mapped(read))
    expect_identical(length(case$composed), length(case$files))
    expect_identical(summary(case$composed)[1:6], summary(read)[1:6])
  }
  expect_false(anyNA(mapped(chain[1:3])))
})

test_that("length counts the files as print lists them", {
  composite <- read_xforms(itk_file("composite_double.tfm"))
  chain <- quietly(c(composite, sample_file("affine.xform"), composite))
  expect_identical(length(composite), 1L)
  expect_identical(length(chain), 3L)
  expect_output(print(chain),
                "<vexar_xforms> 3 transformations, applied in this order:\n  1\\. .*composite_double\\.tfm")
  expect_identical(length(read_xforms(character())[integer()]), 0L)
})

test_that("simplify collapses consecutive affine entries into one matrix, within 1e-12", {
  affines <- c(sample_file("affine.xform"), sample_file("affine.tfm"), itk_file("euler_double.tfm"))
  cases <- list(
    list(chain = read_quietly(affines, inverse = c(FALSE, TRUE, FALSE)), length = 1L, affine = TRUE),
    list(chain = read_quietly(c(affines[c(1, 1)], sample_file("warp.xform"), affines),
                              inverse = c(FALSE, TRUE, FALSE, FALSE, FALSE, FALSE)),
         length = 3L, affine = FALSE),
    # The composite's affine and Euler transformations sit with its
    # B-spline in one entry, which stays as it is; the points reach the
    # B-spline where ITK's fixture points are, inside its grid.
    list(chain = quietly(c(read_xforms(affines[1]), itk_file("composite_double.tfm"), affines[2])),
         length = 3L, affine = FALSE,
         points = with(itk_rows(read.csv(itk_file("expected.csv")), "composite_double.tfm"),
                       xform_points(points[!is.na(images[, 1L]), ], affines[1], inverse = TRUE))))
  for (case in cases) {
    simple <- simplify(case$chain)
    expect_identical(length(simple), case$length)
    points <- if (is.null(case$points)) xyz else case$points
    before <- mapped(case$chain, points)
    expect_false(anyNA(before))
    expect_lte(max(abs(mapped(simple, points) - before)), 1e-12 * max(abs(before)))
    if (case$affine)
      expect_equal(as.matrix(simple), as.matrix(case$chain), tolerance = 1e-12)
  }
  simple <- simplify(cases[[2]]$chain)
  expect_identical(summary(simple)$direction[c(1, 3)], rep("one matrix: affine entries multiplied", 2))
  expect_identical(summary(simple)$kind, c("affine", "B-spline deformation", "affine"))
  expect_match(simple$files[3], "affine\\.xform \\+ .*affine\\.tfm \\+ .*euler_double\\.tfm")
  expect_identical(summary(inverse(simple))$direction[c(1, 3)],
                   rep("one matrix: affine entries multiplied, inverted", 2))
  there_and_back <- simplify(quietly(c(simple[1], inverse(simple[1]))))
  expect_match(there_and_back$files, "affine\\.xform \\(inverse\\) \\+ \\(.*\\) \\(inverse\\)$")
  expect_equal(unname(as.matrix(there_and_back)), diag(4), tolerance = 1e-12)
  # A simplified chain composes on: inverted, it maps points back.
  expect_equal(mapped(inverse(simple), mapped(simple)), xyz, tolerance = 1e-8)
  expect_identical(length(simplify(simple)), 3L)
})

test_that("as.matrix gives the matrix for column vectors; affine_part gives the affine parts", {
  path <- sample_file("affine.tfm")
  m <- itk_affine_matrix(path)
  chain <- read_xforms(path)
  expect_equal(unname(as.matrix(chain)), m, tolerance = 1e-12)
  expect_equal(unname(as.matrix(inverse(chain))), solve(m), tolerance = 1e-12)
  expect_equal(unname(as.matrix(quietly(c(chain, chain)))), m %*% m, tolerance = 1e-12)
  expect_equal(mapped(chain), t(m %*% rbind(t(xyz), 1))[, 1:3], tolerance = 1e-12)
  expect_identical(unname(as.matrix(read_xforms(character()))), diag(4))

  warp <- read_xforms(sample_file("warp.xform"), inverse = TRUE)
  parts <- affine_part(warp)
  expect_identical(mapped(parts), xform_points(xyz, warp, affine_only = TRUE, accuracy = 1e-8))
  expect_identical(summary(parts)$kind, "affine")
  expect_identical(affine_part(sample_file("warp.xform"), inverse = TRUE)$files, sample_file("warp.xform"))
})

test_that("summary gives each entry's kind, format, grid, domain and determinant range", {
  folded <- folded_itk_bspline()
  chain <- read_quietly(c(sample_file("affine.xform"), sample_file("warp.xform"), itk_file("bspline_double.tfm"),
                          folded, sample_file("polynomial.xform")))
  s <- summary(chain)
  expect_identical(names(s), c("file", "direction", "reference", "floating", "from", "to", "kind", "format", "grid",
                               "domain", "det_min", "det_max", "folded"))
  expect_identical(s$kind, c("affine", "B-spline deformation", rep("B-spline deformation (oriented grid)", 2),
                             "polynomial of degree 2"))
  expect_identical(s$format, c("typedstream archive", "typedstream archive", "ITK transform (text)",
                               "ITK transform (text)", "typedstream archive"))
  # The archive's grid: dims 5 5 5 over the domain 120 x 140 x 100 mm, so
  # control points 120 / 2, 140 / 2, 100 / 2 mm apart.
  expect_identical(s$grid[1:3], c(NA, "5 x 5 x 5, spacing 60 x 70 x 50 mm", "7 x 6 x 8, spacing 13 x 15.5 x 11.25 mm"))
  expect_equal(unname(s$domain[2, ]), c(0, 120, 0, 140, 0, 100))
  # ITK's grid (size, origin, spacing, direction in its fixed parameters)
  # is defined from the second to the last but one control point.
  text <- readLines(itk_file("bspline_double.tfm"))
  fixed <- as.double(strsplit(sub("^FixedParameters: ", "", grep("^FixedParameters:", text, value = TRUE)), " ")[[1L]])
  size <- fixed[1:3]
  corners <- as.matrix(expand.grid(c(1, size[1] - 2), c(1, size[2] - 2), c(1, size[3] - 2)))
  physical <- fixed[4:6] + matrix(fixed[10:18], 3, byrow = TRUE) %*% (fixed[7:9] * t(corners))
  expect_equal(unname(s$domain[3, ]), as.vector(rbind(apply(physical, 1, min), apply(physical, 1, max))),
               tolerance = 1e-12)
  expect_true(all(is.na(s$domain[c(1, 5), ])))
  # The determinant over the control points inside the domain, as
  # xform_jacobian_det() gives it there.
  inside <- as.matrix(expand.grid(0:2 * 60, 0:2 * 70, 0:2 * 50))
  det <- xform_jacobian_det(inside, read_xforms(sample_file("warp.xform")))
  expect_equal(c(s$det_min[2], s$det_max[2]), range(det), tolerance = 1e-12)
  expect_identical(s$folded, c(NA, FALSE, FALSE, TRUE, NA))
  expect_lt(s$det_min[4], 0)
  expect_gt(s$det_max[4], 0)
  expect_true(all(is.na(s[c(1, 5), c("grid", "det_min", "det_max")])))
  # print() lists the entries without scanning grids.
  expect_output(print(chain), "5 transformations")
})

test_that("wrong arguments are refused with what is wrong", {
  chain <- read_quietly(c(sample_file("affine.xform"), sample_file("warp.xform"), sample_file("affine.tfm")))
  cases <- list(
    list(call = quote(as.matrix(chain)),
         message = paste("as.matrix\\(\\) needs a chain of affine transformations, but entry 2 \\(.*warp\\.xform\\) is",
                         "not affine: affine_part\\(\\) gives the chain of the affine parts")),
    list(call = quote(chain[5]), message = "entry 5 is out of range: the chain has 3 entries"),
    list(call = quote(chain[c(1, -1)]), message = "only 0's may be mixed with negative subscripts"),
    list(call = quote(chain["warp"]),
         message = paste("entries of a chain are taken by number or by a logical vector without NA, not by an",
                         "object of class character")),
    list(call = quote(chain[NA]), message = "without NA"),
    list(call = quote(c(chain, 1)),
         message = paste("c\\(\\) joins chains \\('vexar_xforms' objects\\) and character paths of transformation",
                         "files \\(read forward\\), but argument 2 is an object of class numeric")),
    list(call = quote(c(chain, "no/such/file.xform")), message = "no/such/file\\.xform"))
  for (case in cases) {
    error <- expect_error(eval(case$call), case$message,
                          class = if (grepl("only 0", case$message)) "error" else "vexar_error")
    if (inherits(error, "vexar_error"))
      expect_identical(error$call[[1L]], case$call[[1L]])
  }
})
