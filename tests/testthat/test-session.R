# What a call leaves in and takes from the R session: no random-number state
# (so parallel back ends do not complain), threads only on the processors the
# process may use, and progress reports where cli shows them.

warp <- sample_file("warp.xform")
rscript <- file.path(R.home("bin"), "Rscript")

# Runs R code in a fresh Rscript (started through `prefix`, a command and its
# arguments, when given) and returns its output lines, standard error included.
run_r <- function(code, prefix = character()) {
  libraries <- sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(normalizePath(.libPaths())), collapse = ""))
  command <- c(prefix, rscript, "-e", shQuote(paste(libraries, code, sep = "; ")))
  suppressWarnings(system2(command[1], command[-1], stdout = TRUE, stderr = TRUE))
}

test_that("reading and mapping leave the random-number state alone; the old routine keeps its scope", {
  had_seed <- exists(".Random.seed", envir = globalenv())
  if (had_seed) {
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
    rm(".Random.seed", envir = globalenv())
  }
  chain <- read_xforms(warp, inverse = TRUE)
  xform_points(c(60, 70, 50), chain)
  xform_points(c(60, 70, 50), warp)
  expect_false(exists(".Random.seed", envir = globalenv()))
  streamxform(matrix(c(60, 70, 50), 1), warp)
  expect_true(exists(".Random.seed", envir = globalenv()))
  if (!had_seed)
    rm(".Random.seed", envir = globalenv())
})

test_that("future_lapply over a multisession plan maps points without a warning", {
  skip_if_not_installed("future.apply")
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan))
  paths <- list(warp, c(warp, sample_file("template_subject02.list")))
  expect_no_warning(mapped <- future.apply::future_lapply(paths, function(path) {
    vexar::xform_points(c(60, 70, 50), path, inverse = c(TRUE, FALSE)[seq_along(path)])
  }))
  expect_identical(mapped[[1]], xform_points(c(60, 70, 50), warp, inverse = TRUE))
})

test_that("by default the pool uses only the processors the affinity mask allows", {
  taskset <- Sys.which("taskset")
  skip_if(!nzchar(taskset) || !dir.exists("/proc/self/task"), "needs taskset and /proc (Linux)")
  # Threads of the R process started by mapping 100,000 points inversely with
  # the default thread count, without the variables that would set it.
  code <- paste(
    "library(vexar)",
    "before <- length(list.files('/proc/self/task'))",
    "m <- matrix(runif(3e5, 20, 100), ncol = 3)",
    sprintf("invisible(xform_points(m, '%s', inverse = TRUE, warn_na = FALSE, progress = FALSE))", warp),
    "cat(length(list.files('/proc/self/task')) - before)", sep = "; ")
  unset <- c("-u", "VEXA_NUM_THREADS", "-u", "QOR_NUM_THREADS", "-u", "SLURM_CPUS_PER_TASK", "-u", "NSLOTS",
             "-u", "PBS_NUM_PPN", "-u", "OMP_THREAD_LIMIT")
  expect_identical(run_r(code, c("env", unset, taskset, "-c", "0")), "0")
  skip_if(parallel::detectCores() < 2, "needs two processors")
  expect_identical(run_r(code, c("env", unset, taskset, "-c", "0,1")), "2")
})

test_that("progress = TRUE reports in a batch job, in lines, and progress = FALSE does not", {
  skip_if_not_installed("cli")
  code <- function(progress) {
    paste("library(vexar)", "options(cli.progress_show_after = 0)",
          "m <- matrix(runif(6e5, 20, 100), ncol = 3)",
          sprintf(paste("invisible(xform_points(m, '%s', inverse = TRUE, accuracy = 1e-8, threads = 1,",
                        "warn_na = FALSE, progress = %s))"), warp, progress),
          "cat('finished\\n')", sep = "; ")
  }
  shown <- run_r(code(TRUE))
  expect_identical(shown[length(shown)], "finished")
  expect_match(shown, "^Mapping points .*100%", all = FALSE)
  expect_identical(run_r(code(FALSE)), "finished")
})
