# xform_points(): shapes kept, coordinates found safely, failures named with
# the core's reason, unmapped points reported, and the routine's arguments.

affine <- sample_file("affine.xform")
warp <- sample_file("warp.xform")
sample_points <- read.csv(sample_file("points.csv"))
sample_xyz <- unname(as.matrix(sample_points[, c("x", "y", "z")]))
centre <- c(60, 70, 50)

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
  expect_identical(unname(as.matrix(mapped[, c("X", "Y", "Z")])), routine(unname(xyz), affine, 0.01))
  expect_false(isTRUE(all.equal(mapped$X, df$X)))

  back <- xform_points(mapped, affine, inverse = TRUE)
  expected <- df
  expected$Y <- as.double(expected$Y)
  expect_equal(back, expected, tolerance = 1e-10)
})

test_that("a matrix keeps its dimnames and a single point its names; coordinates become double", {
  m <- matrix(c(10L, 60L, 20L, 70L, 30L, 50L), 2, dimnames = list(c("p", "q"), c("x", "y", "z")))
  mapped <- xform_points(m, affine)
  expect_identical(dimnames(mapped), dimnames(m))
  expect_type(mapped, "double")
  expect_identical(unname(mapped), routine(unname(m), affine, 0.01))

  point <- c(x = 60, y = 70, z = 50)
  mapped_point <- xform_points(point, affine)
  expect_named(mapped_point, c("x", "y", "z"))
  expect_identical(unname(mapped_point), as.vector(routine(matrix(point, 1), affine, 0.01)))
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

test_that("points that cannot be mapped are NA and counted in a warning that can be turned off", {
  pts <- rbind(c(60, 70, 50), c(500, 70, 50), c(NA, 1, 2), c(60, -30, 50), c(10, 10, 10), c(60, 70, 50))
  expected <- routine(pts, warp, 0.01)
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
  # Chains of the same pair of images in every direction: they do not join, and say so.
  quietly <- function(code) suppressWarnings(code, classes = "vexar_chain_warning")
  cases <- list(
    list(inverse = FALSE, args = c(affine, warp)),
    list(inverse = TRUE, args = c("--inverse", affine, "--inverse", warp)),
    list(inverse = c(FALSE, TRUE), args = c(affine, "--inverse", warp)),
    list(inverse = c(TRUE, FALSE), args = c("--inverse", affine, warp)))
  for (case in cases) {
    expect_identical(quietly(xform_points(sample_xyz, c(affine, warp), inverse = case$inverse, accuracy = 1e-4)),
                     routine(sample_xyz, case$args, accuracy = 1e-4),
                     info = paste(case$inverse, collapse = ","))
  }
  expect_identical(quietly(xform_points(sample_xyz, c(affine, warp), affine_only = TRUE)),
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
  expect_identical(suppressWarnings(xform_points(sample_xyz, c("--inverse", "-i"), inverse = c(FALSE, TRUE)),
                                    classes = "vexar_chain_warning"),
                   routine(sample_xyz, c(affine, "--inverse", affine)))
})

test_that("invalid arguments are refused with a vexar_error that says what is expected", {
  cases <- list(
    list(args = list(points = "a"),
         message = "no coordinates found in an object of class character: points must be a numeric matrix"),
    list(args = list(points = matrix(0, 2, 4)),
         message = "a matrix of points must have 3 columns (x, y, z), not 4; or give 'cols'"),
    list(args = list(points = c(1, 2)), message = "a vector of coordinates must have length 3 (x, y, z), not 2"),
    list(args = list(points = array(0, c(1, 3, 1))),
         message = "points must be a matrix with 3 columns, not an array with 3 dimensions"),
    list(args = list(points = data.frame(x = 1, y = "a", z = 2)),
         message = "column 'y' must be numeric to hold coordinates, not of class character"),
    list(args = list(points = data.frame(x = 1, X = 1, y = 2, z = 3)),
         message = "the points have 2 columns named x (in any letter case): x, X"),
    list(args = list(na = "omit"), message = "'na' must be one of \"keep\", \"drop\", \"error\", \"fallback\""),
    list(args = list(na = NA), message = "'na' must be one of"),
    list(args = list(na = c("keep", "drop")), message = "'na' must be one of"),
    list(args = list(na = "keep", fallback_affine = TRUE),
         message = paste("fallback_affine = TRUE is the older way of asking for na = \"fallback\" and",
                         "contradicts na = \"keep\"")),
    list(args = list(points = c(60, 70, 50), na = "drop"),
         message = "na = \"drop\" applies to matrices and data frames only: the points of an object of class numeric"),
    list(args = list(points = c(60, 70, 50), cols = 1:3),
         message = "'cols' applies to matrices and data frames only, not to an object of class numeric"),
    list(args = list(points = structure(list(vb = matrix(1, 4, 2)), class = "mesh3d"), cols = 1:3),
         message = "'cols' applies to matrices and data frames only, not to an object of class mesh3d"),
    list(args = list(xforms = 1), message = "'xforms' must be a character vector"),
    list(args = list(xforms = NA_character_), message = "'xforms' must be a character vector"),
    list(args = list(inverse = c(TRUE, FALSE, TRUE)),
         message = "'inverse' must be TRUE or FALSE, or a logical vector of length(xforms) = 2"),
    list(args = list(inverse = NA), message = "'inverse' must be TRUE or FALSE"),
    list(args = list(accuracy = 0), message = "'accuracy' must be a single positive number"),
    list(args = list(accuracy = NA_real_), message = "'accuracy' must be a single positive number"),
    list(args = list(accuracy = c(0.1, 0.2)), message = "'accuracy' must be a single positive number"),
    list(args = list(affine_only = NA), message = "'affine_only' must be TRUE or FALSE"),
    list(args = list(warn_na = "no"), message = "'warn_na' must be TRUE or FALSE"),
    list(args = list(fallback_affine = 1), message = "'fallback_affine' must be TRUE or FALSE"),
    list(args = list(progress = NA), message = "'progress' must be TRUE or FALSE"),
    list(args = list(threads = -1), message = "'threads' must be NA (the default count) or a single whole number >= 0"),
    list(args = list(threads = 1.5), message = "'threads' must be NA"),
    list(args = list(threads = c(1, 2)), message = "'threads' must be NA"),
    list(args = list(threads = "2"), message = "'threads' must be NA"),
    list(args = list(invert = TRUE), message = "unknown argument: invert"))
  defaults <- list(points = sample_xyz, xforms = c(affine, warp))
  for (case in cases) {
    args <- modifyList(defaults, case$args)
    expect_error(do.call(xform_points, args), case$message, fixed = TRUE, class = "vexar_error")
  }
})

test_that("a data frame maps its columns named x, y, z or those cols names or numbers, and no others", {
  cases <- list(
    list(df = data.frame(id = 1:2, X = c(10, 20), y = c(30, 40), Z = c(50, 60)), columns = c("X", "y", "Z")),
    list(df = data.frame(name = c("p", "q"), a = c(10, 20), b = 30:31, c = c(50, 60)), cols = c("a", "b", "c"),
         columns = c("a", "b", "c")),
    list(df = data.frame(i = 1:2, a = c(10, 20), b = 30:31, c = c(50, 60)), cols = c(4, 2, 3),
         columns = c("c", "a", "b")),
    # Names win over position: cols can pick other columns than x, y, z.
    list(df = data.frame(x = 1:2, y = 3:4, z = 5:6, u = c(10, 20), v = c(30, 40), w = c(50, 60)),
         cols = c("u", "v", "w"), columns = c("u", "v", "w")),
    # An id and two coordinates, or voxel indices: never taken for x, y, z.
    list(df = data.frame(id = 1:2, X = c(10, 20), Y = c(30, 40)),
         error = "it has no column z, its columns are: id, X, Y"),
    list(df = data.frame(i = 1:2, j = 3:4, k = 5:6), error = "it has no column x, y, z, its columns are: i, j, k"),
    list(df = data.frame(name = "p"), error = "it has no column x, y, z, its columns are: name"),
    list(df = data.frame(), error = "it has no column x, y, z, its columns are: none"),
    list(df = data.frame(a = c(10, 20), b = factor(c("u", "v")), c = c(50, 60)), cols = c("a", "b", "c"),
         error = "column 'b' must be numeric to hold coordinates, not of class factor"),
    list(df = data.frame(a = 1, b = 2, c = 3), cols = c("a", "b"),
         error = "'cols' must name or number 3 different columns of the points (x, y, z); the columns are a, b, c"),
    list(df = data.frame(a = 1, b = 2, c = 3), cols = c("a", "b", "d"), error = "'cols' must name or number 3"),
    list(df = data.frame(a = 1, b = 2, c = 3), cols = c(1, 1, 2), error = "'cols' must name or number 3"),
    list(df = data.frame(a = 1, b = 2, c = 3), cols = c(1, 2, 4), error = "'cols' must name or number 3"),
    list(df = data.frame(a = 1, b = 2, c = 3), cols = c(1, 2, 2.5), error = "'cols' must name or number 3"),
    list(df = data.frame(a = 1, b = 2, c = 3), cols = c(TRUE, TRUE, TRUE), error = "'cols' must name or number 3"))
  for (case in cases) {
    info <- paste(names(case$df), collapse = ",")
    if (is.null(case$error)) {
      mapped <- xform_points(case$df, affine, cols = case$cols)
      expect_identical(unname(as.matrix(mapped[case$columns])),
                       routine(unname(as.matrix(case$df[case$columns])), affine), info = info)
      others <- setdiff(names(case$df), case$columns)
      expect_identical(mapped[others], case$df[others], info = info)
      expected <- unname(as.matrix(case$df[case$columns]))
      storage.mode(expected) <- "double"
      expect_identical(xyz(case$df, cols = case$cols), expected, info = info)
    } else {
      expect_error(xform_points(case$df, affine, cols = case$cols), case$error, fixed = TRUE,
                   class = "vexar_error", info = info)
    }
  }
})

test_that("cols picks three columns of a matrix and keeps the others", {
  m <- cbind(id = c(7, 8), sample_xyz[1:2, ], t = c(0.5, 0.25))
  colnames(m)[2:4] <- c("a", "b", "c")
  for (cols in list(2:4, c("a", "b", "c"))) {
    mapped <- xform_points(m, affine, cols = cols)
    expect_identical(dimnames(mapped), dimnames(m))
    expect_identical(mapped[, c(1, 5)], m[, c(1, 5)])
    expect_identical(unname(mapped[, 2:4]), routine(sample_xyz[1:2, ], affine, 0.01))
  }
  expect_error(xform_points(m, affine, cols = c("x", "y", "z")),
               "'cols' must name or number 3 different columns of the points (x, y, z); the columns are id, a, b, c, t",
               fixed = TRUE, class = "vexar_error")
  expect_error(xform_points(unname(m), affine, cols = 4:6), "the columns are 5 unnamed columns", fixed = TRUE)
})

test_that("na says what becomes of the rows that cannot be mapped", {
  pts <- rbind(c(60, 70, 50), c(500, 70, 50), c(NA, 1, 2), c(60, -30, 50), c(10, 10, 10))
  rownames(pts) <- letters[1:5]
  # The sample files register the same pair of images, so this chain does not
  # join (and says so when read); its NA rows are what matters here.
  files <- c(affine, warp)
  chain <- suppressWarnings(read_xforms(files), classes = "vexar_chain_warning")
  full <- routine(pts, files, 0.01)
  expect_identical(which(is.na(full[, 1])), 2:4)
  dimnames(full) <- dimnames(pts)
  affine_parts <- routine(pts, files, 0.01, affineOnly = TRUE)
  fallback <- full
  fallback[c(2, 4), ] <- affine_parts[c(2, 4), ]
  dropped <- structure(full[c(1, 5), , drop = FALSE], na.action = structure(c(b = 2L, c = 3L, d = 4L), class = "omit"))
  cases <- list(
    list(na = "keep", expected = full, warning = "^2 of 5 points could not be mapped and are NA \\(likely outside"),
    list(na = "drop", expected = dropped, warning = "^2 of 5 points could not be mapped and were dropped \\(likely"),
    list(na = "fallback", expected = fallback,
         warning = "^2 of 5 points could not be mapped through the whole chain .* affine parts instead"),
    list(na = "error", error = "^2 of 5 points could not be mapped \\(likely outside the domain of a deformation"))
  for (case in cases) {
    if (!is.null(case$error)) {
      condition <- tryCatch(xform_points(pts, chain, na = case$na), error = identity)
      expect_s3_class(condition, "vexar_error")
      expect_match(conditionMessage(condition), case$error)
      expect_identical(condition$unmapped, 2L)
      next
    }
    expect_warning(mapped <- xform_points(pts, chain, na = case$na), case$warning,
                   class = "vexar_unmapped_warning")
    expect_identical(mapped, case$expected, info = case$na)
    expect_silent(xform_points(pts, chain, na = case$na, warn_na = FALSE))
  }
  # The older spelling of the fallback, alone or with the same na.
  expect_identical(suppressWarnings(xform_points(pts, chain, fallback_affine = TRUE)), fallback)
  expect_identical(suppressWarnings(xform_points(pts, chain, fallback_affine = TRUE, na = "fallback")), fallback)
  # Rows that are all mapped, or missing to begin with, raise nothing.
  expect_identical(xform_points(pts[c(1, 3), ], chain, na = "error"), full[c(1, 3), ])

  # A data frame drops whole rows and keeps its row names.
  df <- data.frame(name = letters[1:5], x = pts[, 1], y = pts[, 2], z = pts[, 3], row.names = LETTERS[1:5])
  dropped_df <- suppressWarnings(xform_points(df, chain, na = "drop"))
  expect_identical(row.names(dropped_df), c("A", "E"))
  expect_identical(dropped_df$name, c("a", "e"))
  expect_identical(unname(as.matrix(dropped_df[c("x", "y", "z")])), unname(full[c(1, 5), ]))
  expect_identical(attr(dropped_df, "na.action"), structure(c(B = 2L, C = 3L, D = 4L), class = "omit"))
})

test_that("coordinates named x, y, z in another order are read by position, with a warning", {
  zyx <- sample_xyz[1:2, 3:1]
  colnames(zyx) <- c("z", "y", "x")
  expect_warning(mapped <- xform_points(zyx, affine),
                 "the columns of the points are named z, y, x, not x, y, z: they are used by position",
                 fixed = TRUE)
  expect_identical(unname(mapped), routine(unname(zyx), affine, 0.01))
  expect_warning(xform_points(c(Y = 1, X = 2, Z = 3), affine), "the elements of the points are named Y, X, Z")
  for (names in list(c("x", "y", "z"), c("X", "Y", "Z"), c("a", "b", "c"), NULL)) {
    m <- sample_xyz[1:2, ]
    colnames(m) <- names
    expect_silent(xform_points(m, affine))
  }
})

test_that("a path is rewritten by the mount-point rules before it is read", {
  with_envvars(c(VEXA_MOUNTPOINTS = paste0("^/vexar-sample=", dirname(affine))), {
    expect_identical(xform_points(sample_xyz, "/vexar-sample/affine.xform"), xform_points(sample_xyz, affine))
  })
})

test_that("with fallback_affine, rows the chain cannot map go through its affine parts", {
  pts <- rbind(c(60, 70, 50), c(500, 70, 50), c(60, -30, 50), c(NA, 1, 2))
  expect_warning(mapped <- suppressWarnings(xform_points(pts, c(affine, warp), fallback_affine = TRUE),
                                           classes = "vexar_chain_warning"),
                 paste("^2 of 4 points could not be mapped through the whole chain",
                       "\\(likely outside the domain of a deformation applied forward\\)",
                       "and were mapped through its affine parts instead"),
                 class = "vexar_unmapped_warning")
  full <- routine(pts, c(affine, warp), 0.01)
  affine_parts <- routine(pts, c(affine, warp), 0.01, affineOnly = TRUE)
  expect_identical(mapped[1, ], full[1, ])
  expect_identical(mapped[2:3, ], affine_parts[2:3, ])
  expect_true(all(is.na(mapped[4, ])))
  expect_null(attributes(mapped)[["fallback"]])
  expect_silent(xform_points(pts, warp, fallback_affine = TRUE, warn_na = FALSE))
})

test_that("a file that cannot be read is named, with the reason the reader gave", {
  header <- c("! TYPEDSTREAM 2.4", "")
  missing <- file.path(tempdir(), "no-such-dir", "no-such.xform")
  truncated <- temp_file("truncated.xform", head(readLines(warp), 25))
  cases <- list(
    list(path = missing, reason = "the file or directory does not exist or cannot be read"),
    list(path = sample_file("points.csv"), reason = "does not seem to be in a supported transformation format"),
    list(path = truncated, reason = "could not read target-to-reference transformation ("),
    list(path = temp_file("singular.xform", c(header, "affine_xform {", "\tscale 0 1 1 ", "}")),
         reason = "singular matrix encountered reading transformation"),
    list(path = temp_file("degree5.xform", c(header, "polynomial_xform {", "\tdegree 5 ",
                                             "\tcenter 0 0 0 ", "\tcoefficients 0 0 0 ", "}")),
         reason = "polynomial degree unsupported (Supported degrees are 0 through 4)"))
  for (case in cases) {
    # The unreadable file comes after a good one, so the chain fails part way.
    condition <- tryCatch(xform_points(sample_xyz, c(affine, case$path), inverse = c(TRUE, FALSE)),
                          error = identity)
    expect_identical(class(condition),
                     c("vexar_error", "vexa::ExitException", "C++Error", "error", "condition"),
                     info = case$path)
    expect_match(conditionMessage(condition), "^could not read the transformations: ", info = case$path)
    expect_match(conditionMessage(condition), case$path, fixed = TRUE, info = case$path)
    expect_match(conditionMessage(condition), case$reason, fixed = TRUE, info = case$path)
    expect_identical(condition$file, case$path)
    expect_identical(condition$index, 2L)
    expect_true(startsWith(condition$reason, paste0(case$path, ": ", case$reason)), label = condition$reason)
    expect_identical(conditionMessage(condition$parent), "vexa::ExitException")
  }
})

test_that("a transformation with a singular affine part fails when it must be inverted or reduced", {
  # x' = x - x: readable and applicable forward, but with no inverse.
  flat <- temp_file("flat.xform", c("! TYPEDSTREAM 2.4", "", "polynomial_xform {", "\tdegree 1 ",
                                    "\tcenter 0 0 0 ", "\tcoefficients 0 0 0 -1 0 0 0 0 0 0 0 0 ", "}"))
  expect_identical(xform_points(c(1, 2, 3), flat), c(0, 2, 3))
  # Inverted, it fails as its file, before any point is mapped; reduced to
  # affine parts, it fails as no file's.
  cases <- list(
    list(args = list(inverse = c(FALSE, TRUE)), class = "vexa::ExitException", file = flat,
         message = paste0("could not read the transformations: ", flat,
                          ": its polynomial's global affine part is singular, so it cannot be applied inversely")),
    list(args = list(affine_only = TRUE), class = "vexa::ExitException", file = NA_character_,
         message = "could not map the points: singular matrix encountered"))
  for (case in cases) {
    condition <- tryCatch(do.call(xform_points, c(list(sample_xyz, c(affine, flat)), case$args)),
                          error = identity)
    expect_identical(class(condition)[1], "vexar_error")
    expect_s3_class(condition, case$class)
    expect_match(conditionMessage(condition), case$message, fixed = TRUE)
    expect_identical(condition$file, case$file)
    expect_s3_class(condition$parent, case$class)
  }
})

test_that("a FIFO, an endless device and a gzip bomb without newlines fail fast with a reason", {
  bomb <- tempfile(fileext = ".xform.gz")
  con <- gzfile(bomb, "wb")
  writeBin(rep(charToRaw("1"), 2e7), con)
  close(con)
  paths <- c(bomb, if (file.exists("/dev/zero")) "/dev/zero")
  fifo <- tempfile("vexar-fifo-")
  if (.Platform$OS.type == "unix" && system2("mkfifo", fifo) == 0L)
    paths <- c(paths, fifo)
  for (path in paths) {
    time <- system.time(condition <- tryCatch(xform_points(sample_xyz, path), error = identity))[["elapsed"]]
    expect_s3_class(condition, "vexar_error")
    expect_match(conditionMessage(condition), path, fixed = TRUE, info = path)
    expect_lt(time, 10)
  }
})

test_that("the thread count and progress reports do not change the result", {
  pts <- matrix(seq(10, 100, length.out = 3000), ncol = 3)
  expected <- xform_points(pts, warp, inverse = TRUE, threads = 1)
  for (threads in list(2, 0, NA)) {
    expect_identical(xform_points(pts, warp, inverse = TRUE, threads = threads), expected, info = threads)
  }
  old <- options(vexar.threads = 2)
  on.exit(options(old))
  expect_identical(xform_points(pts, warp, inverse = TRUE), expected)
  capture.output(with_progress <- xform_points(pts, warp, inverse = TRUE, progress = TRUE), type = "message")
  expect_identical(with_progress, expected)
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

test_that("a double matrix and the columns of a data frame are mapped without being copied", {
  skip_if_not(capabilities("profmem"), "R without memory profiling")
  m <- matrix(c(10, 60, 20, 70, 30, 50), 2, dimnames = list(c("p", "q"), c("x", "y", "z")))
  df <- data.frame(id = 1:2, x = m[, 1], y = m[, 2], z = m[, 3])
  traced <- list(m, df$id, df$x, df$y, df$z)
  copies <- capture.output({
    for (object in traced)
      tracemem(object)
    mapped_m <- xform_points(m, affine)
    mapped_df <- xform_points(df, affine)
    for (object in traced)
      untracemem(object)
  })
  expect_identical(copies, character())
  expect_identical(unname(mapped_m), routine(unname(m), affine, 0.01))
  expect_identical(mapped_df$id, df$id)
  expect_identical(unname(as.matrix(mapped_df[-1])), unname(mapped_m))
})
