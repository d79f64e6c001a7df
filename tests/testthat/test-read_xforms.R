# read_xforms(): the chain read once and used many times, with the same
# results as paths, and a clear error once it was saved and restored.

affine <- sample_file("affine.xform")
warp <- sample_file("warp.xform")
studylist <- sample_file("template_subject02.list")
itk <- sample_file("affine.tfm")
xyz <- unname(as.matrix(read.csv(sample_file("points.csv"))[, c("x", "y", "z")]))

test_that("a handle and the paths it was read from map points identically", {
  cases <- list(
    list(name = "forward", files = c(affine, itk), inverse = FALSE, args = list()),
    list(name = "inverse", files = c(warp, itk), inverse = TRUE, args = list(accuracy = 1e-6)),
    list(name = "mixed", files = c(warp, studylist), inverse = c(TRUE, FALSE), args = list(accuracy = 1e-6)),
    list(name = "affine_only", files = c(studylist, warp), inverse = c(TRUE, FALSE),
         args = list(affine_only = TRUE)))
  for (case in cases) {
    handle <- read_xforms(case$files, inverse = case$inverse)
    by_handle <- do.call(xform_points, c(list(xyz, handle), case$args))
    by_paths <- do.call(xform_points, c(list(xyz, case$files, inverse = case$inverse), case$args))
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

test_that("a saved and restored handle without the record of its files asks for them to be read again", {
  handle <- read_xforms(c(warp, studylist), inverse = c(TRUE, FALSE))
  # A chain read by xform_points() from paths keeps no record; test-travel.R
  # rebuilds the chains read_xforms() makes.
  handle$travel <- NULL
  path <- tempfile(fileext = ".rds")
  saveRDS(handle, path)
  restored <- readRDS(path)
  expect_error(xform_points(xyz, restored),
               paste("no longer valid (it was saved and restored, or copied from another R session):",
                     "read the files again with read_xforms()"),
               fixed = TRUE, class = "vexar_error")
  expect_output(print(restored), "No longer valid (saved and restored)", fixed = TRUE)
  # The routine refuses the null pointer itself too, with an R error.
  expect_error(.Call(vexar:::`_vexar_map_points`, restored$handle, xyz, 0.01, FALSE, FALSE, NA_integer_, FALSE),
               "no longer valid")
})

test_that("a chain prints and summarises each file's direction and recorded spaces", {
  handle <- read_xforms(c(warp, studylist, itk), inverse = c(TRUE, FALSE, FALSE))
  expect_s3_class(handle, "vexar_xforms")
  expect_identical(handle$files, c(warp, studylist, itk))
  expect_identical(handle$inverse, c(TRUE, FALSE, FALSE))
  expect_output(print(handle), paste0(
    "<vexar_xforms> 3 transformations, applied in this order:\n",
    "  1. ", warp, "  (inverse: floating -> reference)\n",
    "     \"images/subject01.nii\" -> \"images/template.nii\"\n",
    "  2. ", studylist, "  (forward: reference -> floating)\n",
    "     \"images/template.nii\" -> \"images/subject02.nii\"\n",
    "  3. ", itk, "  (forward: reference -> floating)\n",
    "     spaces not recorded in the file"), fixed = TRUE)
  spaces <- summary(handle)
  expect_identical(spaces[c("kind", "format")], data.frame(
    kind = c("B-spline deformation", "affine", "affine"),
    format = c("typedstream archive", "studylist", "ITK transform (text)")))
  expect_identical(spaces[1:6], data.frame(
    file = c(warp, studylist, itk),
    direction = c("inverse: floating -> reference", "forward: reference -> floating", "forward: reference -> floating"),
    reference = c("images/template.nii", "images/template.nii", NA),
    floating = c("images/subject01.nii", "images/subject02.nii", NA),
    from = c("images/subject01.nii", "images/template.nii", NA),
    to = c("images/template.nii", "images/subject02.nii", NA)))
  # Where both ends are recorded, the chain says where its points go.
  expect_output(print(read_xforms(c(warp, studylist), inverse = c(TRUE, FALSE))),
                "\nMaps points from \"images/subject01\\.nii\" to \"images/subject02\\.nii\"\\.\nTravels to workers")
  # A file that records one of its spaces shows which.
  half <- temp_file("half.xform", c("! TYPEDSTREAM 1.1", "", "registration {",
                                    "\treference_study \"images/template.nii\"",
                                    "\taffine_xform {", "\t\txlate 1 2 3", "\t}", "}"))
  expect_output(print(read_xforms(half, inverse = TRUE)),
                "\n     \\(not recorded\\) -> \"images/template\\.nii\"\nTravels to workers")
  expect_output(print(read_xforms(character())), "none: every point maps to itself")
  expect_identical(xform_points(xyz, read_xforms(NULL)), xyz)
})

test_that("files in a row whose recorded spaces do not join draw a warning naming both", {
  template <- "\"images/template.nii\""
  subject01 <- "\"images/subject01.nii\""
  cases <- list(
    # The affine registration, then the inverse of the deformation of the same pair.
    list(files = c(affine, warp), inverse = c(FALSE, TRUE),
         warning = paste("file 1 maps", template, "to", subject01, "and file 2 maps it straight back")),
    # Both forward: the deformation's own affine part would be applied after the affine registration.
    list(files = c(affine, warp), inverse = FALSE,
         warning = paste("file 1 ends in", subject01, "but file 2 starts in", template)),
    list(files = c(studylist, warp, studylist), inverse = c(TRUE, FALSE, TRUE),
         warning = paste("file 2 ends in", subject01, "but file 3 starts in \"images/subject02.nii\"")),
    list(files = warp, inverse = TRUE, warning = NULL),
    list(files = c(warp, studylist), inverse = c(TRUE, FALSE), warning = NULL),
    # ITK files record no spaces: nothing to compare.
    list(files = c(itk, warp, itk), inverse = FALSE, warning = NULL))
  for (case in cases) {
    info <- paste(basename(case$files), collapse = ", ")
    if (is.null(case$warning)) {
      expect_no_warning(read_xforms(case$files, inverse = case$inverse), message = info)
    } else {
      expect_warning(read_xforms(case$files, inverse = case$inverse), case$warning, fixed = TRUE,
                     class = "vexar_chain_warning", info = info)
      # Paths given to xform_points() are checked alike.
      expect_warning(xform_points(xyz, case$files, inverse = case$inverse, warn_na = FALSE), case$warning,
                     fixed = TRUE, class = "vexar_chain_warning", info = info)
    }
  }
})

test_that("the documented chain brings the sample points to their recorded template positions", {
  subject <- read.csv(sample_file("points.csv"))
  template <- read.csv(sample_file("points_template.csv"))
  columns <- c("x", "y", "z")
  to_template <- xform_points(subject, read_xforms(warp, inverse = TRUE), accuracy = 1e-9)
  expect_identical(to_template$name, template$name)
  expect_lt(max(abs(as.matrix(to_template[columns]) - as.matrix(template[columns]))), 1e-6)
  # Forward, the deformation takes the template positions back to the subject.
  to_subject <- xform_points(template, warp)
  expect_lt(max(abs(as.matrix(to_subject[columns]) - as.matrix(subject[columns]))), 1e-6)
  # The chain the examples once showed lands nowhere near.
  wrong <- suppressWarnings(xform_points(subject, c(affine, warp), inverse = c(FALSE, TRUE)))
  expect_gt(max(abs(as.matrix(wrong[columns]) - as.matrix(template[columns]))), 5)
})

test_that("directions belong to the handle, not to the call that uses it", {
  handle <- read_xforms(affine)
  expect_error(xform_points(xyz, handle, inverse = TRUE), "'inverse' cannot be given with a 'vexar_xforms' object",
               class = "vexar_error")
})

test_that("a path rewritten by the mount-point rules that cannot be read names the rules", {
  rules <- "^/vexar-elsewhere=/vexar-nowhere"
  withr::with_envvar(c(VEXA_MOUNTPOINTS = rules), {
    expect_error(read_xforms("/vexar-elsewhere/warp.xform"), paste0(
      "could not read the transformations: /vexar-nowhere/warp.xform: the file or directory does not exist or ",
      "cannot be read (/vexar-elsewhere/warp.xform was rewritten to /vexar-nowhere/warp.xform by the ",
      "mount-point rules VEXA_MOUNTPOINTS=\"", rules, "\")"), fixed = TRUE, class = "vexar_error")
  })
  # A path the rules leave alone gets the reader's message only.
  expect_error(read_xforms("/vexar-nowhere/warp.xform"),
               paste("could not read the transformations: /vexar-nowhere/warp.xform: the file or directory does not",
                     "exist or cannot be read$"),
               class = "vexar_error")
})

test_that("a file that cannot be read is the condition's file, index and reason, down to a file it names", {
  missing <- file.path(tempfile("vexar-test-"), "no-such.xform")
  truncated <- temp_file("truncated.xform", head(readLines(warp), 25))
  broken <- temp_file("broken.txt", c('(Transform "SplineKernelTransform")', "(TransformParameters 1 2 3)"))
  outer <- file.path(dirname(broken), "outer.txt")
  writeLines(c('(Transform "TranslationTransform")', "(TransformParameters 1 2 3)",
               '(InitialTransformParametersFileName "broken.txt")'), outer)
  composite <- temp_file("composite.tfm", c(
    "#Insight Transform File V1.0", "#Transform 0", "Transform: CompositeTransform_double_3_3",
    "#Transform 1", "Transform: AffineTransform_double_3_3", "Parameters: 1 0 0 0 1 0 0 0 1 1 2 3",
    "FixedParameters: 0 0 0",
    "#Transform 2", "Transform: Euler3DTransform_double_3_3", "Parameters: 0 0 0 1 2", "FixedParameters: 0 0 0"))
  cases <- list(
    list(file = missing, failed = missing, reached_from = NA_character_, position = NA_character_,
         why = "the file or directory does not exist or cannot be read"),
    list(file = truncated, failed = truncated, reached_from = NA_character_, position = NA_character_,
         why = "could not read target-to-reference transformation ("),
    # The initial transform that fails is named, and the file of the chain that named it.
    list(file = outer, failed = broken, reached_from = outer, position = "line 1",
         why = 'transform "SplineKernelTransform" is not supported'),
    list(file = composite, failed = composite, reached_from = NA_character_, position = "line 9",
         why = "Euler3DTransform_double_3_3 needs 6 parameters, but has 5"))
  for (case in cases) {
    condition <- tryCatch(read_xforms(c(affine, itk, case$file), inverse = c(FALSE, TRUE, FALSE)),
                          error = identity)
    expect_s3_class(condition, "vexar_error")
    expect_identical(condition$file, case$file)
    expect_identical(condition$index, 3L)
    place <- if (is.na(case$position)) "" else paste0(case$position, ": ")
    expect_true(startsWith(condition$reason, paste0(case$failed, ": ", place, case$why)), label = condition$reason)
    expect_identical(condition$parent$position, case$position)
    expect_true(startsWith(condition$parent$why, case$why), label = condition$parent$why)
    if (!is.na(case$reached_from))
      expect_true(endsWith(condition$reason, paste0(" (reached from ", case$reached_from, ")")),
                  label = condition$reason)
    expect_identical(conditionMessage(condition), paste("could not read the transformations:", condition$reason))
    expect_identical(condition$parent$path, case$failed)
    expect_identical(condition$parent$reached_from, case$reached_from)
  }
})

test_that("a large deformation reads and fails alike on 1, 2 and 8 threads", {
  # A 30^3 grid: 81,000 coefficients, over 2 MB of text, enough for the
  # parallel parse; one control point a line, as archives are written.
  n <- 30L
  spacing <- 200 / (n - 3L)
  grid <- expand.grid(i = seq_len(n) - 2L, j = seq_len(n) - 2L, k = seq_len(n) - 2L)
  values <- sprintf("%.15g %.15g %.15g", grid$i * spacing + sin(grid$j / 4), grid$j * spacing + cos(grid$k / 5),
                    grid$k * spacing + sin(grid$i / 6) / 3)
  head <- c("! TYPEDSTREAM 2.4", "", "spline_warp {", "\tabsolute yes", "\tdims 30 30 30", "\tdomain 200 200 200",
            "\tcoefficients ")
  late <- (length(values) * 3L) %/% 4L
  gz <- function(lines) {
    path <- tempfile(fileext = ".xform.gz")
    con <- gzfile(path, "w")
    writeLines(lines, con)
    close(con)
    path
  }
  cases <- list(
    plain = temp_file("warp.xform", c(head, values, "}")),
    gzip = gz(c(head, values, "}")),
    truncated = temp_file("cut.xform", c(head, values[seq_len(late)], "1.5 2")),
    malformed = temp_file("bad.xform", c(head, replace(values, late, "1 \"2\" 3"), "}")),
    too_few = temp_file("few.xform", c(head, values[-late], "}")),
    too_many = temp_file("many.xform", c(head, values, "4 5 6", "}")))
  points <- cbind(seq(10, 190, length.out = 50), seq(30, 170, length.out = 50), 100)
  outcome <- function(path, threads) {
    tryCatch(xform_points(points, read_xforms(path, threads = threads), accuracy = 1e-6),
             vexar_error = function(condition) conditionMessage(condition))
  }
  for (name in names(cases)) {
    serial <- outcome(cases[[name]], 1)
    expect_identical(is.character(serial), name %in% c("truncated", "malformed", "too_few"), info = name)
    for (threads in c(2, 8))
      expect_identical(outcome(cases[[name]], threads), serial, info = paste(name, threads))
  }
  expect_identical(outcome(cases$too_many, 2), outcome(cases$plain, 1))
  expect_match(outcome(cases$malformed, 2), "could not read", fixed = TRUE)
})

test_that("Ctrl-C while large archives are read on two threads leaves the session reading", {
  skip_on_os("windows") # no SIGINT to send to another process there
  # A 45^3 grid, some 4 MB of coefficients, read over and over on two
  # threads: the interrupt comes while the pool parses one of them.
  n <- 45L
  grid <- expand.grid(i = seq_len(n) - 2L, j = seq_len(n) - 2L, k = seq_len(n) - 2L)
  spacing <- 200 / (n - 3L)
  path <- temp_file("warp.xform", c("! TYPEDSTREAM 2.4", "", "spline_warp {", "\tabsolute yes",
                                    sprintf("\tdims %d %d %d", n, n, n), "\tdomain 200 200 200", "\tcoefficients ",
                                    sprintf("%.15g %.15g %.15g", grid$i * spacing + 0.5, grid$j * spacing,
                                            grid$k * spacing - 0.25), "}"))
  files <- child_files()
  child <- interrupt_child(files, c(
    sprintf("path <- %s", deparse1(normalizePath(path))),
    "small <- matrix(c(50, 60, 70), 1)",
    "expected <- vexar::xform_points(small, path, threads = 1)",
    interrupted_call(files, "repeat vexar::xform_points(small, path, threads = 2)"),
    outcome_report(files, "identical(vexar::xform_points(small, path, threads = 2), expected)")
  ), delay = 1)
  expect_identical(child$outcome, c("interrupted", "TRUE"))
})
