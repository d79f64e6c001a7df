# The examples of the README and the vignette run and say what they show.
# Both live in the source tree only, so these tests run from a checkout.

readme <- test_path("..", "..", "README.md")
vignette <- test_path("..", "..", "vignettes", "vexar.Rmd")
columns <- c("x", "y", "z")

# Lines compared word by word: numbers to within `tolerance`, the rest exactly.
expect_same_lines <- function(actual, expected, tolerance) {
  expect_identical(length(actual), length(expected))
  for (i in seq_along(expected)) {
    a <- strsplit(trimws(actual[i]), "[[:space:]]+")[[1]]
    e <- strsplit(trimws(expected[i]), "[[:space:]]+")[[1]]
    numeric <- !is.na(suppressWarnings(as.numeric(e))) & grepl("\\.", e)
    expect_identical(a[!numeric], e[!numeric], info = expected[i])
    expect_equal(as.numeric(a[numeric]), as.numeric(e[numeric]), tolerance = tolerance, info = expected[i])
  }
}

test_that("the README's R example prints what the README shows", {
  skip_if_not(file.exists(readme), "README.md is in the source tree only")
  lines <- readLines(readme)
  first <- which(lines == "```r")[1]
  last <- first + which(lines[-seq_len(first)] == "```")[1]
  block <- lines[(first + 1):(last - 1)]
  shown <- sub("^#> ", "", block[startsWith(block, "#>")])
  code <- block[!startsWith(block, "#>") & !startsWith(block, "library(vexar")]
  printed <- capture.output(source(exprs = parse(text = code), print.eval = TRUE, local = new.env()))
  # The README writes the installed sample directory as "...".
  printed <- gsub(system.file("extdata", package = "vexar"), ".../extdata", printed, fixed = TRUE)
  # Printed to 7 digits from a numeric inverse to the default accuracy.
  expect_same_lines(printed, shown, tolerance = 1e-4)
})

test_that("the vignette's examples reach the recorded template positions and warn where they say", {
  skip_if_not(file.exists(vignette), "the vignette source is in the source tree only")
  skip_if_not_installed("knitr")
  code <- knitr::purl(vignette, output = tempfile(fileext = ".R"), quiet = TRUE)
  env <- new.env()
  warned <- list()
  withCallingHandlers(capture.output(sys.source(code, envir = env)), warning = function(w) {
    warned[[length(warned) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  recorded <- read.csv(sample_file("points_template.csv"))
  expect_lt(max(abs(as.matrix(env$template_points[columns]) - as.matrix(recorded[columns]))), 1e-5)
  # The elastix round trip, last to set `back`, starts from the recorded positions.
  expect_lt(max(abs(as.matrix(env$back[columns]) - as.matrix(recorded[columns]))), 1e-5)
  # The chain warning comes from the wrong chain only.
  chain_warnings <- Filter(function(w) inherits(w, "vexar_chain_warning"), warned)
  expect_length(chain_warnings, 1L)
  expect_match(conditionMessage(chain_warnings[[1]]), "file 1 maps \"images/template.nii\" to", fixed = TRUE)
  # "Mixing the two up moves the sample points here by about 16 mm".
  subject <- env$subject_points[columns]
  forward <- xform_points(subject, env$warp)
  inverse <- xform_points(subject, env$warp, inverse = TRUE)
  expect_equal(max(sqrt(rowSums((forward - inverse)^2))), 16, tolerance = 0.05)
  # The ANTs section: its points are inside the field, come back to within
  # the accuracy numerically, and to within the tool's own inversion through
  # the named inverse field.
  expect_false(anyNA(env$ants_moving))
  expect_gt(max(abs(as.matrix(env$ants_moving) - as.matrix(env$ants_fixed))), 1)
  expect_lt(max(abs(as.matrix(env$ants_back) - as.matrix(env$ants_fixed))), 1e-5)
  expect_lt(max(abs(as.matrix(env$ants_named) - as.matrix(env$ants_fixed))), 0.05)
  # Local geometry: the spoilt grid folds, the sample one does not, and the
  # determinant along the neuron has the sign that differences of mapped
  # points give it, negative where the section says the grid folds.
  expect_identical(summary(env$spoilt)$folded, TRUE)
  expect_identical(summary(env$to_template)$folded, FALSE)
  h <- 1e-4
  differences <- lapply(1:3, function(axis) {
    step <- matrix(0, nrow(env$neuron), 3)
    step[, axis] <- h
    (xform_points(env$neuron + step, env$spoilt) - xform_points(env$neuron - step, env$spoilt)) / (2 * h)
  })
  numeric <- vapply(seq_len(nrow(env$neuron)), function(i) det(sapply(differences, function(d) d[i, ])), 0)
  expect_true(any(env$determinant < 0) && any(env$determinant > 0))
  expect_equal(env$determinant, numeric, tolerance = 1e-6)
})

test_that("the version in DESCRIPTION is the one NEWS.md describes first", {
  news <- test_path("..", "..", "NEWS.md")
  skip_if_not(file.exists(news), "NEWS.md is in the source tree only")
  heading <- grep("^# vexar ", readLines(news), value = TRUE)[1]
  expect_identical(heading, paste("# vexar", utils::packageVersion("vexar")))
})
