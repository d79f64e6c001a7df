# Chains that travel: a read_xforms() chain saved or sent to another R process
# is rebuilt there from the files' bytes (or, with embed = FALSE, from their
# paths, checked by their hashes) and maps exactly as in the process that read
# the files.

xyz <- unname(as.matrix(read.csv(sample_file("points.csv"))[, c("x", "y", "z")]))
elastix_points <- unname(as.matrix(read.table(test_path("fixtures", "elastix", "points.txt"), skip = 2)))

# Copies of the files under a fresh temporary directory, keeping the relative
# layout of `names` (files or directories) under `from`; returns the directory.
copy_files <- function(from, names) {
  dir <- tempfile("vexar-travel-")
  dir.create(dir)
  for (name in names) {
    target <- file.path(dir, dirname(name))
    dir.create(target, recursive = TRUE, showWarnings = FALSE)
    file.copy(file.path(from, name), target, recursive = TRUE)
  }
  normalizePath(dir)
}

# Runs fun(...) in a new R process with this library path; returns its value.
in_new_process <- function(fun, args) {
  if (requireNamespace("callr", quietly = TRUE))
    return(callr::r(fun, args, libpath = .libPaths()))
  input <- tempfile(fileext = ".rds")
  output <- tempfile(fileext = ".rds")
  on.exit(unlink(c(input, output)))
  saveRDS(list(fun = fun, args = args, libpath = .libPaths()), input)
  code <- sprintf(paste("job <- readRDS('%s'); .libPaths(job$libpath);",
                        "saveRDS(do.call(job$fun, job$args), '%s')"), input, output)
  system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)))
  readRDS(output)
}

# A copy as another process sees it: the external pointer is dead.
sent <- function(chain) unserialize(serialize(chain, NULL))

# The chains of every reader, from copies of their files, with the points each
# maps; the copies' paths are relative to the working directory for the
# elastix chain, whose initial transform is named relative to it too.
reader_cases <- function() {
  extdata <- copy_files(sample_file(""), c("warp.xform", "warp_compressed.xform.gz", "template_subject02.list",
                                           "affine.tfm"))
  itk <- copy_files(test_path("fixtures", "itk"), c("affine_double.mat", "composite_double.tfm"))
  elastix <- copy_files(test_path("fixtures", "elastix"), paste0("chain_", c("bspline", "affine", "euler"), ".txt"))
  # An ANTs composite (affine + displacement field) as HDF5, plain and
  # gzip-compressed (read from memory), with points inside the field.
  hdf5 <- copy_files(test_path("fixtures", "itk-hdf5"), "composite_field_double.h5")
  plain <- file.path(hdf5, "composite_field_double.h5")
  compressed <- gzfile(file.path(hdf5, "composite_field_float.h5.gz"), "wb")
  writeBin(readBin(test_path("fixtures", "itk-hdf5", "composite_field_float.h5"), "raw", 1e6), compressed)
  close(compressed)
  field_rows <- itk_rows(read.csv(test_path("fixtures", "itk-hdf5", "expected.csv")), "composite_field_double.h5")
  inside <- !is.na(field_rows$images[, 1])
  cases <- list(
    archive = list(files = file.path(extdata, "warp.xform"), inverse = TRUE),
    compressed = list(files = file.path(extdata, "warp_compressed.xform"), inverse = FALSE),
    studylist = list(files = file.path(extdata, "template_subject02.list"), inverse = FALSE),
    itk_text = list(files = file.path(c(extdata, itk), c("affine.tfm", "composite_double.tfm")),
                    inverse = FALSE),
    itk_mat = list(files = file.path(itk, "affine_double.mat"), inverse = TRUE),
    elastix = list(files = file.path(elastix, "chain_bspline.txt"), inverse = FALSE, points = elastix_points),
    hdf5 = list(files = plain, inverse = TRUE, points = unname(field_rows$images[inside, ])),
    hdf5_compressed = list(files = file.path(hdf5, "composite_field_float.h5.gz"), inverse = FALSE,
                           points = unname(field_rows$points[inside, ])))
  list(dirs = c(extdata, itk, elastix, hdf5), cases = cases)
}

test_that("a chain from each reader, saved and restored in a new process without its files, maps identically", {
  setup <- reader_cases()
  chains <- lapply(setup$cases, function(case) read_xforms(case$files, inverse = case$inverse))
  points <- lapply(setup$cases, function(case) if (is.null(case$points)) xyz else case$points)
  expected <- Map(function(chain, p) xform_points(p, chain, accuracy = 1e-8, warn_na = FALSE), chains, points)
  expect_false(anyNA(expected$archive))
  # A compressed file travels as it is stored.
  trail <- chains$compressed$travel$trail
  expect_match(trail$path, "warp_compressed\\.xform\\.gz$")
  expect_identical(trail$size, file.size(file.path(setup$dirs[1], "warp_compressed.xform.gz")))
  expect_identical(length(trail$bytes[[1]]), as.integer(trail$size))
  # The studylist brings its members, the elastix file its initial transform.
  expect_setequal(basename(chains$studylist$travel$trail$path), c("studylist", "registration"))
  expect_setequal(basename(chains$elastix$travel$trail$path), paste0("chain_", c("bspline", "affine", "euler"), ".txt"))
  # The HDF5 library opens its files past the file layer: they travel too.
  expect_identical(basename(chains$hdf5$travel$trail$path), "composite_field_double.h5")
  expect_identical(basename(chains$hdf5_compressed$travel$trail$path), "composite_field_float.h5.gz")
  expect_false(anyNA(expected$hdf5))
  expect_false(anyNA(expected$hdf5_compressed))

  saved <- tempfile(fileext = ".rds")
  on.exit(unlink(saved))
  saveRDS(list(chains = chains, points = points), saved)
  unlink(setup$dirs, recursive = TRUE)
  restored <- in_new_process(function(saved) {
    job <- readRDS(saved)
    Map(function(chain, p) vexar::xform_points(p, chain, accuracy = 1e-8, warn_na = FALSE), job$chains, job$points)
  }, list(saved))
  for (name in names(expected))
    expect_identical(restored[[name]], expected[[name]], info = name)
})

test_that("a chain made of others travels: a new process composes it again from its parts' files", {
  dir <- copy_files(sample_file(""), c("warp.xform", "affine.xform", "template_subject02.list"))
  warp <- read_xforms(file.path(dir, "warp.xform"))
  list <- read_xforms(file.path(dir, "template_subject02.list"), embed = FALSE)
  affine <- read_xforms(file.path(dir, "affine.xform"))
  unjoined <- function(w) invokeRestart("muffleWarning")
  chains <- withCallingHandlers(
    list(joined = c(inverse(warp), list), taken = c(warp, affine, affine)[c(3, 1)],
         simplified = simplify(c(affine, inverse(affine), affine)), parts = affine_part(warp)),
    vexar_chain_warning = unjoined)
  expected <- lapply(chains, function(chain) xform_points(xyz, chain, accuracy = 1e-8, warn_na = FALSE))
  expect_identical(lengths(lapply(chains, `[[`, "sources")), c(joined = 2L, taken = 2L, simplified = 1L, parts = 1L))
  expect_output(print(chains$joined), "Travels to workers with the bytes of some of its 3 files")

  saved <- tempfile(fileext = ".rds")
  on.exit(unlink(saved))
  saveRDS(chains, saved)
  # The studylist was kept by its paths: it stays; the others go.
  unlink(file.path(dir, c("warp.xform", "affine.xform")))
  restored <- in_new_process(function(saved, xyz) {
    lapply(readRDS(saved), function(chain) vexar::xform_points(xyz, chain, accuracy = 1e-8, warn_na = FALSE))
  }, list(saved, xyz))
  expect_identical(restored, expected)
  expect_identical(xform_points(xyz, sent(chains$joined), accuracy = 1e-8), expected$joined)
})

test_that("a restored chain is rebuilt once per process, and damaged embedded bytes are refused by name", {
  dir <- copy_files(sample_file(""), "warp.xform")
  path <- file.path(dir, "warp.xform")
  chain <- read_xforms(path, inverse = TRUE, embed = FALSE)
  expected <- xform_points(xyz, chain)
  expect_identical(xform_points(xyz, sent(chain)), expected)
  # The second copy finds the chain this process rebuilt: the changed file is
  # not read again.
  file.copy(sample_file("affine.xform"), path, overwrite = TRUE)
  expect_identical(xform_points(xyz, sent(chain)), expected)

  embedded <- read_xforms(file.path(dir, "warp.xform"))
  damaged <- sent(embedded)
  damaged$travel$trail$bytes[[1]][100] <- as.raw(255L - as.integer(damaged$travel$trail$bytes[[1]][100]))
  error <- expect_error(xform_points(xyz, damaged), class = "vexar_error")
  expect_match(conditionMessage(error), paste0("could not rebuild the transformations in this process: .*",
                                               "warp.xform.*does not match the hash recorded when it was read"))
  expect_identical(error$file, file.path(dir, "warp.xform"))
  for (part in c("hash", "bytes")) {
    broken <- sent(embedded)
    broken$travel$trail[[part]] <- broken$travel$trail[[part]][0]
    expect_error(xform_points(xyz, broken), "could not rebuild .* the record of the chain's files is damaged",
                 class = "vexar_error", info = part)
  }
})

test_that("paths-only chains name the file a process cannot read or reads differently", {
  dir <- copy_files(sample_file(""), c("warp.xform", "template_subject02.list"))
  files <- file.path(dir, c("warp.xform", "template_subject02.list"))
  registration <- file.path(files[2], "registration")
  cases <- list(
    list(name = "changed", change = function() cat("\n", file = registration, append = TRUE),
         message = paste0("registration.*differs from the file the chain was read from ",
                          "\\(its bytes hash to [0-9a-f]{16}, not [0-9a-f]{16}\\)")),
    list(name = "missing", change = function() unlink(registration),
         message = "registration.*cannot be read in this process.*embed = FALSE"))
  for (case in cases) {
    chain <- read_xforms(files, inverse = c(TRUE, FALSE), embed = FALSE)
    expect_null(chain$travel$trail$bytes)
    case$change()
    error <- expect_error(xform_points(xyz, sent(chain)), class = "vexar_error", info = case$name)
    expect_match(conditionMessage(error), case$message, info = case$name)
    expect_identical(error$file, normalizePath(registration, mustWork = FALSE), info = case$name)
    file.copy(file.path(sample_file("template_subject02.list"), "registration"), files[2], overwrite = TRUE)
  }
  # Unchanged files rebuild the chain.
  chain <- read_xforms(files, inverse = c(TRUE, FALSE), embed = FALSE)
  expect_identical(xform_points(xyz, sent(chain)), xform_points(xyz, chain))
  expect_error(read_xforms(files, embed = NA), "'embed' must be TRUE or FALSE", class = "vexar_error")
})

test_that("print shows how the chain travels and its serialised size", {
  cases <- list(list(embed = TRUE, line = "Travels to workers with the bytes of its 3 files \\(6 kB\\); "),
                list(embed = FALSE, line = "Travels to workers as paths only: 3 files, each checked by its hash; "))
  for (case in cases) {
    chain <- read_xforms(sample_file(c("warp.xform", "template_subject02.list")), inverse = c(TRUE, FALSE),
                         embed = case$embed)
    size <- length(serialize(chain, NULL))
    expect_equal(vexar:::serialized_size(chain), size)
    expect_output(print(chain), paste0(case$line, vexar:::format_bytes(size), " serialised"))
    expect_output(print(sent(chain)), "rebuilt from its record on first use in this process", fixed = TRUE)
  }
  expect_identical(vapply(c(999, 1499, 2.46e6, 3.04e9), vexar:::format_bytes, ""),
                   c("999 bytes", "1 kB", "2.5 MB", "3.0 GB"))
})

test_that("future, PSOCK and forked workers map chunks of points with one chain as the serial loop does", {
  skip_on_cran()
  chain <- read_xforms(sample_file(c("warp.xform", "template_subject02.list")), inverse = c(TRUE, FALSE))
  points <- xyz[rep(seq_len(nrow(xyz)), 50), ] + seq(0, 1, length.out = 50 * nrow(xyz))
  chunks <- split(seq_len(nrow(points)), rep(1:4, length.out = nrow(points)))
  map_chunk <- function(rows, points, chain) {
    list(mapped = vexar::xform_points(points[rows, ], chain, accuracy = 1e-8, warn_na = FALSE),
         worker = vexar:::running_as_worker())
  }
  serial <- xform_points(points, chain, accuracy = 1e-8, warn_na = FALSE)
  expect_false(vexar:::running_as_worker())
  check <- function(results, engine) {
    mapped <- matrix(NA_real_, nrow(points), 3)
    for (i in seq_along(chunks))
      mapped[chunks[[i]], ] <- results[[i]]$mapped
    expect_identical(mapped, serial, info = engine)
    expect_true(all(vapply(results, `[[`, logical(1), "worker")), info = engine)
  }

  if (requireNamespace("future.apply", quietly = TRUE)) {
    old_plan <- future::plan(future::multisession, workers = 2)
    check(future.apply::future_lapply(chunks, map_chunk, points = points, chain = chain), "multisession")
    cluster <- parallelly::makeClusterPSOCK(2)
    future::plan(future::cluster, workers = cluster)
    check(future.apply::future_lapply(chunks, map_chunk, points = points, chain = chain), "future cluster")
    future::plan(old_plan)
    check(parallel::parLapply(cluster, chunks, map_chunk, points = points, chain = chain), "parLapply")
    parallel::stopCluster(cluster)
  }
  skip_on_os("windows")
  check(parallel::mclapply(chunks, map_chunk, points = points, chain = chain, mc.cores = 2), "mclapply")
})
