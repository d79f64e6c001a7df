# elastix parameter files against the points transformix maps them to
# (fixtures/elastix, made by tools/make-elastix-fixtures). transformix prints
# six decimals, so its points are exact to 5e-7 mm: the comparisons allow
# 1e-6 mm.

elastix <- function(...) test_path("fixtures", "elastix", ...)

read_points <- function(path, skip = 0) unname(as.matrix(read.table(path, skip = skip)))

points <- read_points(elastix("points.txt"), skip = 2)
outside <- nrow(points) # beyond the B-spline grids' support
accuracy_mm <- 1e-6

# A fresh temporary directory.
new_dir <- function() {
  dir <- tempfile("vexar-elastix-")
  dir.create(dir)
  dir
}

# Writes lines to a file named name in dir; returns its path.
write_in <- function(dir, name, ...) {
  path <- file.path(dir, name)
  writeLines(c(...), path)
  path
}

expect_within <- function(actual, expected, tolerance, label) {
  expect_identical(dim(actual), dim(expected), label = label)
  expect_lte(max(abs(actual - expected)), tolerance, label = label)
}

map <- function(points, files, ...) xform_points(points, files, warn_na = FALSE, ...)

kinds <- c("translation", "euler", "euler_zyx", "similarity", "affine", "bspline", "chain_bspline")

test_that("every kind maps points as transformix does, and back", {
  for (kind in kinds) {
    file <- elastix(paste0(kind, ".txt"))
    expected <- read_points(elastix(paste0("expected_", kind, ".txt")))
    forward <- map(points, file, accuracy = 1e-9)
    has_grid <- grepl("bspline", kind)
    inside <- if (has_grid) -outside else seq_len(nrow(points))
    expect_within(forward[inside, , drop = FALSE], expected[inside, , drop = FALSE], accuracy_mm, kind)
    back <- map(forward[inside, , drop = FALSE], file, inverse = TRUE, accuracy = 1e-9)
    expect_within(back, points[inside, , drop = FALSE], 1e-6, paste("inverse of", kind))
  }
})

test_that("a point outside a B-spline grid's support is NA, or with fallback_affine mapped as transformix does", {
  for (kind in c("bspline", "chain_bspline")) {
    file <- elastix(paste0(kind, ".txt"))
    forward <- map(points, file)
    expect_true(all(is.na(forward[outside, ])), label = kind)
    expect_false(anyNA(forward[-outside, ]), label = kind)
    # transformix leaves the B-spline out for that point, as the affine
    # parts of the chain (the B-spline counting as the identity) do.
    fallback <- map(points, file, fallback_affine = TRUE)
    expect_within(fallback, read_points(elastix(paste0("expected_", kind, ".txt"))), accuracy_mm, kind)
  }
  expect_equal(read_points(elastix("expected_bspline.txt"))[outside, ], points[outside, ])
})

test_that("affine_only keeps the linear kinds and drops a B-spline but not its initial transforms", {
  linear <- map(points, elastix("affine.txt"), affine_only = TRUE)
  expect_within(linear, read_points(elastix("expected_affine.txt")), accuracy_mm, "affine")
  expect_equal(map(points, elastix("bspline.txt"), affine_only = TRUE), points)

  # The chain's affine part is its Euler then its affine transform.
  chain <- map(points, elastix("chain_bspline.txt"), affine_only = TRUE)
  expect_equal(chain, map(points, elastix("chain_affine.txt")), tolerance = 1e-12)
  expect_gt(max(abs(chain - points)), 1)
})

test_that("a chain of an archive deformation, an elastix B-spline and an ANTs affine maps forward and back", {
  files <- c(test_path("fixtures", "written", "spline.xform"), elastix("bspline.txt"),
             test_path("fixtures", "itk", "affine_double.mat"))
  # Points inside the archive's domain whose images lie inside the grid.
  start <- rbind(c(50, 50, 50), c(40, 55, 45), c(55, 45, 52))
  through_spline <- map(start, files[1])
  expect_false(anyNA(through_spline))
  shift <- colMeans(points[-outside, ]) - colMeans(through_spline)
  # The archive's images, moved by an ITK translation into the grid's support.
  itk <- tempfile(fileext = ".tfm")
  writeLines(c("#Insight Transform File V1.0", "#Transform 0", "Transform: AffineTransform_double_3_3",
               paste("Parameters: 1 0 0 0 1 0 0 0 1", paste(shift, collapse = " ")),
               "FixedParameters: 0 0 0"), itk)
  chain <- c(files[1], itk, files[2], files[3])
  forward <- map(start, chain, accuracy = 1e-9)
  expect_false(anyNA(forward))
  expect_gt(min(abs(forward - start)), 1e-3)
  back <- map(forward, rev(chain), inverse = TRUE, accuracy = 1e-9)
  expect_within(back, start, 1e-6, "chain and back")
})

test_that("each unsupported item is an error naming the file and the item", {
  dir <- new_dir()
  write <- function(name, ...) write_in(dir, name, ...)
  translation <- function(initial = "NoInitialTransform") {
    c('(Transform "TranslationTransform")', "(TransformParameters 1 2 3)",
      sprintf('(InitialTransformParametersFileName "%s")', initial))
  }
  bspline <- c('(Transform "BSplineTransform")', paste("(TransformParameters", strrep("0 ", 192), ")"),
               "(GridSize 4 4 4)", "(GridOrigin 0 0 0)", "(GridSpacing 1 1 1)")
  write("base.txt", translation())
  write("ring1.txt", translation("ring2.txt"))
  write("ring2.txt", translation("ring1.txt"))
  cases <- list(
    list(file = write("kind.txt", '(Transform "SplineKernelTransform")', "(TransformParameters 1 2 3)"),
         message = 'line 1: transform "SplineKernelTransform" is not supported'),
    list(file = write("add.txt", translation("base.txt"), '(HowToCombineTransforms "Add")'),
         message = 'line 4: "HowToCombineTransforms" "Add" is not supported (only "Compose")'),
    list(file = write("order2.txt", bspline, "(BSplineTransformSplineOrder 2)"),
         message = 'line 6: spline order 2 ("BSplineTransformSplineOrder") is not supported (only 3)'),
    list(file = file.path(dir, "ring1.txt"),
         message = "its initial transforms lead back to it (a cycle)"),
    list(file = write("lost.txt", translation("nowhere.txt")),
         message = 'its initial transform file "nowhere.txt" does not exist or cannot be read')
  )
  for (case in cases) {
    condition <- tryCatch(map(points, case$file), error = identity)
    expect_s3_class(condition, "vexar_error")
    expect_match(conditionMessage(condition), paste0(case$file, ": ", case$message), fixed = TRUE,
                 label = basename(case$file))
    expect_identical(condition$file, case$file)
  }
})

# Files as registrations wrote them: current elastix's chain (singular key),
# its plural twin, an "elastix -t0" chain and a RecursiveBSplineTransform.
current_points <- read_points(elastix("points_current.txt"), skip = 2)

# Runs code in directory dir, then returns to the working directory.
in_directory <- function(dir, code) {
  old <- setwd(dir)
  on.exit(setwd(old))
  force(code)
}

# A copy of the files of the fixture folder in a fresh directory.
fixture_copy <- function(...) {
  dir <- new_dir()
  file.copy(elastix(...), dir, recursive = TRUE)
  dir
}

test_that("a current elastix chain maps as transformix does, with either spelling of the initial-transform key", {
  expected <- read_points(elastix("expected_current.txt"))
  for (key in c("current", "current_plural")) {
    file <- elastix(key, "bspline.txt")
    forward <- map(current_points, file, accuracy = 1e-9)
    expect_within(forward, expected, accuracy_mm, key)
    back <- map(forward, file, inverse = TRUE, accuracy = 1e-9)
    expect_within(back, current_points, 1e-6, paste("inverse of", key))
  }
  # The B-spline alone lands elsewhere: the chain is read whole.
  alone <- tempfile(fileext = ".txt")
  writeLines(sub("^\\(InitialTransformParameterFileName .*", '(InitialTransformParameterFileName "NoInitialTransform")',
                 readLines(elastix("current", "bspline.txt"))), alone)
  expect_gt(max(abs(map(current_points, alone) - expected)), 0.5)
})

test_that("an elastix -t0 chain resolves its names as elastix does, from its working directory or elsewhere", {
  expected <- read_points(elastix("expected_t0.txt"))
  file <- file.path("run2", "TransformParameters.0.txt")
  expect_within(in_directory(elastix("t0"), map(current_points, file)), expected, accuracy_mm, "from t0")
  absolute <- normalizePath(elastix("t0", file))
  expect_within(in_directory(tempdir(), map(current_points, absolute)), expected, accuracy_mm, "from elsewhere")

  # Where the name exists relative to the working directory and beside the
  # naming file, elastix takes the working directory's.
  dir <- fixture_copy("t0")
  decoy <- file.path(dir, "t0", "run2", "run1")
  dir.create(decoy)
  writeLines(c('(Transform "TranslationTransform")', "(TransformParameters 90 90 90)"),
             file.path(decoy, "TransformParameters.0.txt"))
  expect_within(in_directory(file.path(dir, "t0"), map(current_points, file)), expected, accuracy_mm, "with a decoy")
  expect_gt(in_directory(tempdir(), min(map(current_points, file.path(dir, "t0", file)))), 80)
})

test_that("names inside a file go through the mount-point rules", {
  dir <- new_dir()
  dir.create(file.path(dir, "moved"))
  shift <- function(t) c('(Transform "TranslationTransform")', paste("(TransformParameters", t, ")"))
  writeLines(shift("1 2 3"), file.path(dir, "moved", "shift.txt"))
  writeLines(shift("7 7 7"), file.path(dir, "shift.txt")) # beside the naming file, under the same last name
  naming <- file.path(dir, "naming.txt")
  writeLines(c(shift("0 0 10"), '(InitialTransformParameterFileName "/vexar-cluster/shift.txt")'), naming)
  old <- Sys.getenv("VEXA_MOUNTPOINTS", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("VEXA_MOUNTPOINTS") else Sys.setenv(VEXA_MOUNTPOINTS = old))
  Sys.setenv(VEXA_MOUNTPOINTS = paste0("^/vexar-cluster=", file.path(dir, "moved")))
  expect_equal(map(matrix(0, 1, 3), naming), matrix(c(1, 2, 13), 1))
  Sys.unsetenv("VEXA_MOUNTPOINTS")
  expect_equal(map(matrix(0, 1, 3), naming), matrix(c(7, 7, 17), 1))
})

test_that("a RecursiveBSplineTransform maps as transformix does and as its BSplineTransform twin", {
  recursive <- map(current_points, elastix("recursive_bspline.txt"), accuracy = 1e-9)
  expect_within(recursive, read_points(elastix("expected_recursive_bspline.txt")), accuracy_mm, "recursive")
  expect_identical(recursive, map(current_points, elastix("recursive_bspline_twin.txt"), accuracy = 1e-9))
})

test_that("CR line ends, long leading comments and gzip compression read as the plain file does", {
  dir <- new_dir()
  lines <- readLines(elastix("affine.txt"))
  expected <- map(points, elastix("affine.txt"))
  write_raw <- function(name, text, compress = FALSE) {
    path <- file.path(dir, name)
    con <- if (compress) gzfile(path, "wb") else file(path, "wb")
    writeBin(charToRaw(text), con)
    close(con)
    path
  }
  comments <- paste0(rep(paste("//", strrep("-", 70)), 200), collapse = "\n")
  variants <- c(
    cr = write_raw("cr.txt", paste(lines, collapse = "\r")),
    crlf = write_raw("crlf.txt", paste(lines, collapse = "\r\n")),
    comments = write_raw("comments.txt", paste(c(comments, lines), collapse = "\n")),
    gzip = write_raw("affine.txt.gz", paste(c(comments, lines), collapse = "\r"), compress = TRUE),
    renamed = write_raw("renamed.txt", paste(lines, collapse = "\n"), compress = TRUE)
  )
  for (name in names(variants)) {
    expect_identical(map(points, variants[[name]]), expected, label = name)
  }

  # A chain whose files are all compressed, named without the suffix.
  copy <- fixture_copy(paste0("chain_", c("euler", "affine", "bspline"), ".txt"))
  for (file in list.files(copy, full.names = TRUE)) {
    text <- readLines(file)
    unlink(file)
    con <- gzfile(paste0(file, ".gz"), "w")
    writeLines(text, con)
    close(con)
  }
  expect_identical(map(points, file.path(copy, "chain_bspline.txt")), map(points, elastix("chain_bspline.txt")))
})

test_that("each silent case of old is an error that says what is wrong", {
  dir <- new_dir()
  write <- function(name, ...) write_in(dir, name, ...)
  euler <- c('(Transform "EulerTransform")', "(TransformParameters 0.1 0.2 0.3 1 2 3)")
  toml <- c("# elastix", 'Transform = "EulerTransform"', "TransformParameters = [0.1, 0.2, 0.3, 1, 2, 3]",
            "CenterOfRotationPoint = [1, 2, 3]")
  cases <- list(
    list(file = write("no-centre.txt", euler), message = 'no centre of rotation: "CenterOfRotationPoint" is missing'),
    list(file = write("no-centre-affine.txt", '(Transform "AffineTransform")',
                      "(TransformParameters 1 0 0 0 1 0 0 0 1 0 0 0)"),
         message = 'no centre of rotation: "CenterOfRotationPoint" is missing'),
    list(file = write("lower-centre.txt", euler, "(CenterofRotationPoint 1 2 3)"),
         message = '"CenterOfRotationPoint" is missing ("CenterofRotationPoint" is not it, names are case-sensitive)'),
    list(file = write("initial-case.txt", euler, "(CenterOfRotationPoint 1 2 3)",
                      '(initialTransformParameterFileName "other.txt")'),
         message = '"initialTransformParameterFileName" is not read: an initial transform is named by'),
    list(file = write("huge.txt", '(Transform "TranslationTransform")',
                      paste0("(TransformParameters ", strrep("0 ", 2^24 + 1), ")")),
         message = "more than 16777216 values, too many for a parameter file"),
    list(file = write("parameters.toml", toml),
         message = "is an elastix parameter file in TOML form, which is not read (yet)"),
    list(file = elastix("flat.txt"),
         message = 'a 2D elastix parameter file ("FixedImageDimension" 2): this format is not read, only 3D files are'),
    list(file = elastix("binary", "TransformParameters.0.txt"),
         message = "an elastix binary-parameter file (its parameters stored in a separate binary file")
  )
  for (case in cases) {
    condition <- tryCatch(map(points, case$file), error = identity)
    expect_s3_class(condition, "vexar_error")
    expect_match(conditionMessage(condition), case$message, fixed = TRUE, label = basename(case$file))
    expect_match(conditionMessage(condition), case$file, fixed = TRUE, label = basename(case$file))
  }
})

test_that("Ctrl-C stops the reading of a long parameter file, and the session goes on", {
  skip_on_os("windows") # no SIGINT to send to another process there
  # A translation with 800 MB of comments inside, as gzip members (a member
  # of 8 MB of comments a hundred times), which read as one text: each read
  # takes seconds, and the child reads the file a hundred times.
  long <- tempfile(fileext = ".txt")
  on.exit(unlink(long), add = TRUE)
  gzip_member <- function(text) {
    path <- tempfile(fileext = ".gz")
    con <- gzfile(path, "wb")
    writeChar(text, con, eos = NULL)
    close(con)
    on.exit(unlink(path))
    readBin(path, "raw", file.size(path))
  }
  comments <- gzip_member(strrep(paste0("// ", strrep("-", 60), "\n"), 2^17))
  con <- file(long, "wb")
  writeBin(gzip_member('(Transform "TranslationTransform")\n'), con)
  for (i in 1:100) writeBin(comments, con)
  writeBin(gzip_member("(TransformParameters 1 2 3)\n"), con)
  close(con)

  files <- child_files()
  child <- interrupt_child(files, c(
    sprintf("small <- %s", deparse1(normalizePath(elastix("translation.txt")))),
    "expected <- vexar::xform_points(matrix(0, 1, 3), small)",
    interrupted_call(files, sprintf("vexar::read_xforms(rep(%s, 100))", deparse1(long))),
    outcome_report(files, "identical(vexar::xform_points(matrix(0, 1, 3), small), expected)")
  ), delay = 1)
  expect_identical(child$outcome, c("interrupted", "TRUE"))
})
