# xform_points(): shapes kept, paths checked, failures named, unmapped points
# reported, and the argument list it builds for the native routine.

sample_file <- function(name) system.file("extdata", name, package = "vexar")
affine <- sample_file("affine.xform")
warp <- sample_file("warp.xform")
sample_points <- read.csv(sample_file("points.csv"))
sample_xyz <- unname(as.matrix(sample_points[, c("x", "y", "z")]))
centre <- c(60, 70, 50)

routine <- function(points, xformArgs, accuracy = 0.01, affineOnly = FALSE) {
  streamxform(points, xformArgs, accuracy, affineOnly)
}

# Writes lines to a new file in a fresh temporary directory; returns its path.
temp_file <- function(name, lines) {
  dir <- tempfile("vexar-test-")
  dir.create(dir)
  path <- file.path(dir, name)
  writeLines(lines, path)
  path
}

# Runs code with environment variables set, restoring them afterwards.
with_envvars <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  on.exit({
    for (name in names(old)) {
      if (is.na(old[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(old[name]))
    }
  })
  do.call(Sys.setenv, as.list(vars))
  force(code)
}

test_that("a data frame comes back with its other columns, names and row names, and round-trips", {
  df <- data.frame(label = c("a", "b", "c"), X = c(10, 60, 100), weight = c(0.5, 1, 2),
                   Y = c(20L, 70L, 120L), Z = c(30, 50, 80), row.names = c("r1", "r2", "r3"))
  mapped <- xform_points(df, affine)

  expect_s3_class(mapped, "data.frame")
  expect_identical(names(mapped), names(df))
  expect_identical(row.names(mapped), row.names(df))
  expect_identical(mapped$label, df$label)
  expect_identical(mapped$weight, df$weight)
  xyz <- as.matrix(df[, c("X", "Y", "Z")])
  expect_identical(unname(as.matrix(mapped[, c("X", "Y", "Z")])), routine(unname(xyz), affine))
  expect_false(isTRUE(all.equal(mapped$X, df$X)))

  back <- xform_points(mapped, affine, inverse = TRUE)
  expected <- df
  expected$Y <- as.double(expected$Y)
  expect_equal(back, expected, tolerance = 1e-10)
})

test_that("without x, y, z columns a data frame's first three numeric columns are the coordinates", {
  df <- data.frame(id = c("p", "q"), a = c(10, 20), flag = c(TRUE, FALSE), b = c(30, 40),
                   c = c(50, 60), d = c(1, 2))
  mapped <- xform_points(df, affine)
  expect_identical(unname(as.matrix(mapped[, c("a", "b", "c")])),
                   routine(unname(as.matrix(df[, c("a", "b", "c")])), affine))
  expect_identical(mapped[, c("id", "flag", "d")], df[, c("id", "flag", "d")])
})

test_that("a matrix keeps its dimnames and a single point its names; coordinates become double", {
  m <- matrix(c(10L, 60L, 20L, 70L, 30L, 50L), 2, dimnames = list(c("p", "q"), c("x", "y", "z")))
  mapped <- xform_points(m, affine)
  expect_identical(dimnames(mapped), dimnames(m))
  expect_type(mapped, "double")
  expect_identical(unname(mapped), routine(unname(m), affine))

  point <- c(x = 60, y = 70, z = 50)
  mapped_point <- xform_points(point, affine)
  expect_named(mapped_point, c("x", "y", "z"))
  expect_identical(unname(mapped_point), as.vector(routine(matrix(point, 1), affine)))
})

test_that("each sample file maps the common centre where its parameters put it, and back again", {
  cases <- list(
    list(file = "affine.xform", centre = centre + c(4.2, -3.1, 2.5)),
    list(file = "polynomial.xform", centre = centre + c(1, -0.5, 2)),
    list(file = "template_subject02.list", centre = centre + c(-3, 4, 2)),
    list(file = "affine.tfm", centre = centre + c(2, -1, 0.5)),
    list(file = "warp.xform", centre = NULL),
    list(file = "warp_compressed.xform.gz", centre = NULL))
  for (case in cases) {
    path <- sample_file(case$file)
    if (!is.null(case$centre))
      expect_equal(xform_points(centre, path), case$centre, tolerance = 1e-9, info = case$file)
    there <- xform_points(sample_xyz, path)
    expect_false(anyNA(there), info = case$file)
    expect_gt(max(abs(there - sample_xyz)), 1)
    back <- xform_points(there, path, inverse = TRUE, accuracy = 1e-6)
    expect_equal(back, sample_xyz, tolerance = 1e-6, info = case$file)
  }
  # The deformation's affine part is its initial affine transformation, which
  # moves the centre by its translation.
  expect_equal(xform_points(centre, warp, affine_only = TRUE), centre + c(1.5, -2, 1), tolerance = 1e-9)
})

test_that("a compressed file is found with or without its suffix and reads like the plain one", {
  compressed <- sample_file("warp_compressed.xform.gz")
  plain <- xform_points(sample_xyz, warp)
  expect_identical(xform_points(sample_xyz, compressed), plain)
  expect_identical(xform_points(sample_xyz, sub("\\.gz$", "", compressed)), plain)
})

test_that("every path is checked before anything is read; a missing one is named", {
  missing <- file.path(tempdir(), "no-such-dir", "no-such.xform")
  not_a_transformation <- sample_file("points.csv")
  for (xforms in list(missing, c(affine, missing), c(not_a_transformation, missing))) {
    condition <- tryCatch(xform_points(sample_xyz, xforms), error = identity)
    expect_s3_class(condition, "vexar_error")
    expect_identical(conditionMessage(condition),
                     sprintf("transformation file '%s' does not exist", missing))
    expect_identical(condition$file, missing)
  }
  expect_error(xform_points(sample_xyz[0, ], missing), "no-such\\.xform' does not exist",
               class = "vexar_error")
})

test_that("a path is expanded and rewritten by the mount-point rules before it is checked and read", {
  expected <- xform_points(sample_xyz, affine)
  with_envvars(c(VEXA_MOUNTPOINTS = paste0("^/vexar-sample=", dirname(affine))), {
    expect_identical(xform_points(sample_xyz, "/vexar-sample/affine.xform"), expected)
    expect_error(xform_points(sample_xyz, "/vexar-sample/none.xform"),
                 sprintf("'/vexar-sample/none.xform' (read as '%s/none.xform') does not exist",
                         dirname(affine)), fixed = TRUE, class = "vexar_error")
  })
  expect_error(xform_points(sample_xyz, "~/no-such-vexar.xform"),
               path.expand("~/no-such-vexar.xform"), fixed = TRUE, class = "vexar_error")
})

test_that("an existing path that holds no readable transformation gets a vexar_error naming it", {
  header <- c("! TYPEDSTREAM 1.1", "")
  empty_dir <- tempfile("vexar-dir-")
  dir.create(empty_dir)
  cases <- list(
    list(path = sample_file("points.csv"), reason = "it is in no transformation format"),
    list(path = empty_dir, reason = "it is a directory, but not a studylist"),
    list(path = temp_file("none.xform", c(header, "registration {", "\treference_study \"a\" ", "}")),
         reason = "it is a typedstream archive, but holds no affine, polynomial or B-spline transformation"),
    list(path = temp_file("degree5.xform", c(header, "polynomial_xform {", "\tdegree 5 ",
                                             "\tcenter 0 0 0 ", "\tcoefficients 0 0 0 ", "}")),
         reason = "its polynomial transformation could not be read"),
    list(path = temp_file("singular.xform", c(header, "affine_xform {", "\tscale 0 1 1 ", "}")),
         reason = "its affine transformation could not be read"),
    list(path = temp_file("singular.tfm", c("#Insight Transform File V1.0", "#Transform 0",
                                            "Transform: AffineTransform_double_3_3",
                                            "Parameters: 0 0 0 0 0 0 0 0 0 1 2 3",
                                            "FixedParameters: 0 0 0")),
         reason = "it is an ITK transform file"))
  for (case in cases) {
    # The unreadable file comes after a good one, so the chain fails part way.
    condition <- tryCatch(xform_points(sample_xyz, c(affine, case$path), inverse = c(TRUE, FALSE)),
                          error = identity)
    expect_identical(class(condition),
                     c("vexar_error", "vexa::ExitException", "C++Error", "error", "condition"),
                     info = case$path)
    expect_match(conditionMessage(condition),
                 sprintf("could not read a transformation from '%s': %s", case$path, case$reason),
                 fixed = TRUE, info = case$path)
    expect_identical(condition$file, case$path)
    expect_identical(conditionMessage(condition$parent), "vexa::ExitException")
  }
})

test_that("a transformation with a singular affine part is named when it must be reduced or inverted", {
  # x' = x - x: readable and applicable forward, but with no inverse.
  flat <- temp_file("flat.xform", c("! TYPEDSTREAM 2.4", "", "polynomial_xform {", "\tdegree 1 ",
                                    "\tcenter 0 0 0 ", "\tcoefficients 0 0 0 -1 0 0 0 0 0 0 0 0 ", "}"))
  expect_identical(xform_points(c(1, 2, 3), flat), c(0, 2, 3))
  cases <- list(
    list(args = list(affine_only = TRUE),
         message = sprintf("could not reduce the transformation in '%s' to its affine part: its matrix is singular",
                           flat),
         class = "vexa::ExitException"),
    list(args = list(inverse = c(FALSE, TRUE)),
         message = sprintf("could not invert the transformation in '%s': a singular matrix was met", flat),
         class = "C++Error"))
  for (case in cases) {
    condition <- tryCatch(do.call(xform_points, c(list(sample_xyz, c(affine, flat)), case$args)),
                          error = identity)
    expect_s3_class(condition, c("vexar_error", case$class))
    expect_identical(class(condition)[1], "vexar_error")
    expect_match(conditionMessage(condition), case$message, fixed = TRUE)
    expect_identical(condition$file, flat)
  }
})

test_that("points that cannot be mapped are NA and counted in a warning that can be turned off", {
  pts <- rbind(c(60, 70, 50), c(500, 70, 50), c(NA, 1, 2), c(60, -30, 50), c(10, 10, 10), c(60, 70, 50))
  expected <- routine(pts, warp)
  expect_identical(which(is.na(expected[, 1])), 2:4)

  expect_warning(mapped <- xform_points(pts, warp),
                 paste("^2 of 6 points could not be mapped and are NA",
                       "\\(likely outside the domain of a deformation applied forward\\)"),
                 class = "vexar_unmapped_warning")
  expect_identical(mapped, expected)
  expect_silent(quiet <- xform_points(pts, warp, warn_na = FALSE))
  expect_identical(quiet, expected)

  # Inversely there is no domain, but targets whose preimages lie outside it
  # cannot be reached.
  expect_warning(xform_points(pts, warp, inverse = TRUE, accuracy = 1e-3),
                 "^2 of 6 points .*likely no inverse found to within accuracy = 0.001 mm\\)",
                 class = "vexar_unmapped_warning")
  expect_silent(affine_part <- xform_points(pts[-3, ], warp, affine_only = TRUE))
  expect_false(anyNA(affine_part))
})

test_that("inverse is recycled along xforms into the routine's --inverse markers", {
  cases <- list(
    list(inverse = FALSE, args = c(affine, warp)),
    list(inverse = TRUE, args = c("--inverse", affine, "--inverse", warp)),
    list(inverse = c(FALSE, TRUE), args = c(affine, "--inverse", warp)),
    list(inverse = c(TRUE, FALSE), args = c("--inverse", affine, warp)))
  for (case in cases) {
    expect_identical(xform_points(sample_xyz, c(affine, warp), inverse = case$inverse, accuracy = 1e-4),
                     routine(sample_xyz, case$args, accuracy = 1e-4),
                     info = paste(case$inverse, collapse = ","))
  }
  expect_identical(xform_points(sample_xyz, c(affine, warp), affine_only = TRUE),
                   routine(sample_xyz, c(affine, warp), affineOnly = TRUE))
  expect_identical(xform_points(sample_xyz, character()), sample_xyz)
})

test_that("a file named like an inversion marker is read as a file", {
  dir <- tempfile("vexar-markers-")
  dir.create(dir)
  for (name in c("-i", "--inverse"))
    file.copy(affine, file.path(dir, name))
  old <- setwd(dir)
  on.exit(setwd(old))
  expected <- routine(sample_xyz, affine)
  expect_identical(xform_points(sample_xyz, "-i"), expected)
  expect_identical(xform_points(sample_xyz, c("--inverse", "-i"), inverse = c(FALSE, TRUE)),
                   routine(sample_xyz, c(affine, "--inverse", affine)))
})

test_that("invalid arguments are refused with a vexar_error that says what is expected", {
  cases <- list(
    list(args = list(points = "a"), message = "'points' must be a numeric matrix with 3 columns"),
    list(args = list(points = matrix(0, 2, 4)), message = "a 'points' matrix must have 3 columns (x, y, z), not 4"),
    list(args = list(points = c(1, 2)), message = "a 'points' vector must have length 3 (x, y, z), not 2"),
    list(args = list(points = array(0, c(1, 3, 1))),
         message = "'points' must be a matrix with 3 columns, not an array with 3 dimensions"),
    list(args = list(points = data.frame(x = 1, y = "a", z = 2)), message = "column 'y' of 'points' must be numeric"),
    list(args = list(points = data.frame(a = 1, b = "2", c = 3)),
         message = "'points' has no columns x, y, z and 2 numeric columns; 3 are needed"),
    list(args = list(points = data.frame(x = 1, X = 1, y = 2, z = 3)),
         message = "'points' has 2 columns named x (in any letter case): x, X"),
    list(args = list(xforms = 1), message = "'xforms' must be a character vector"),
    list(args = list(xforms = NA_character_), message = "'xforms' must be a character vector"),
    list(args = list(inverse = c(TRUE, FALSE, TRUE)),
         message = "'inverse' must be TRUE or FALSE, or a logical vector of length(xforms) = 2"),
    list(args = list(inverse = NA), message = "'inverse' must be TRUE or FALSE"),
    list(args = list(accuracy = 0), message = "'accuracy' must be a single positive number"),
    list(args = list(accuracy = NA_real_), message = "'accuracy' must be a single positive number"),
    list(args = list(accuracy = c(0.1, 0.2)), message = "'accuracy' must be a single positive number"),
    list(args = list(affine_only = NA), message = "'affine_only' must be TRUE or FALSE"),
    list(args = list(warn_na = "no"), message = "'warn_na' must be TRUE or FALSE"))
  defaults <- list(points = sample_xyz, xforms = c(affine, warp))
  for (case in cases) {
    args <- modifyList(defaults, case$args)
    expect_error(do.call(xform_points, args), case$message, fixed = TRUE, class = "vexar_error")
  }
})

test_that("bzip2 and xz archives written by R map like the plain one, named with or without suffix", {
  plain <- xform_points(sample_xyz, warp)
  content <- readBin(warp, "raw", file.info(warp)$size)
  for (format in list(list(suffix = ".bz2", open = bzfile), list(suffix = ".xz", open = xzfile))) {
    path <- file.path(tempfile("vexar-test-"), paste0("warp.xform", format$suffix))
    dir.create(dirname(path))
    con <- format$open(path, "wb")
    writeBin(content, con)
    close(con)
    expect_identical(xform_points(sample_xyz, path), plain, label = format$suffix)
    expect_identical(xform_points(sample_xyz, sub("\\.[a-z0-9]+$", "", path)), plain, label = format$suffix)
  }
})
