# A child R session that a test interrupts with Ctrl-C (SIGINT) in the middle
# of a long call. The files of the exchange live in a fresh directory: the
# child writes its process id to "pid", runs the lines of the test (which
# create "started" just before the long call and write "outcome" at the end),
# and its console goes to "log".
child_files <- function() {
  dir <- tempfile("vexar-interrupt")
  dir.create(dir)
  files <- file.path(dir, c("pid", "started", "outcome", "child.R", "log"))
  names(files) <- c("pid", "started", "outcome", "script", "log")
  files
}

wait_for_file <- function(file, seconds) {
  deadline <- Sys.time() + seconds
  while (!file.exists(file) && Sys.time() < deadline) Sys.sleep(0.02)
  file.exists(file)
}

# Starts the child, waits until it has started the long call, lets `delay`
# seconds pass and interrupts it; returns the lines of its outcome and when
# the interrupt was sent. The child is killed on the way out, whatever
# happened.
interrupt_child <- function(files, lines, delay) {
  on.exit(unlink(dirname(files[["script"]]), recursive = TRUE), add = TRUE)
  writeLines(c(sprintf(".libPaths(%s)", deparse1(.libPaths())),
               sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse1(files[["pid"]])),
               lines), files[["script"]])
  system(paste(shQuote(file.path(R.home("bin"), "Rscript")), shQuote(files[["script"]]),
               ">", shQuote(files[["log"]]), "2>&1"), wait = FALSE)
  expect_true(wait_for_file(files[["started"]], 120))
  pid <- as.integer(readLines(files[["pid"]]))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE, after = FALSE)
  Sys.sleep(delay)
  signalled <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  expect_true(wait_for_file(files[["outcome"]], 30))
  Sys.sleep(0.2)
  list(outcome = readLines(files[["outcome"]]), signalled = signalled)
}

# Lines of a child's script: create "started", then run `call` (R code) until
# it completes or is interrupted; `outcome` is then "completed" or the value
# of the R code `interrupted`. `handlers` are further handlers of the
# tryCatch, as R code ("error = conditionMessage").
interrupted_call <- function(files, call, interrupted = "'interrupted'", handlers = character()) {
  c(sprintf("file.create(%s)", deparse1(files[["started"]])),
    sprintf("outcome <- tryCatch({ %s; 'completed' },", call),
    sprintf("  %s)", paste(c(sprintf("interrupt = function(condition) %s", interrupted), handlers),
                           collapse = ", ")))
}

# Lines of a child's script that evaluate the R code `after` (what the session
# does once the call has ended; an error becomes its message) and write the
# outcome, the values of the R code `also`, and `after` to "outcome".
outcome_report <- function(files, after, also = character()) {
  c(sprintf("after <- tryCatch(%s, error = conditionMessage)", after),
    sprintf("writeLines(c(%s), %s)", paste(c("outcome", also, "format(after)"), collapse = ", "),
            deparse1(files[["outcome"]])))
}
