# Runs an R script in a child R process and interrupts it as Ctrl-C does.
# The script (lines) finds two paths set: it creates `started_file` when it
# is about to begin its long call, and writes its outcome lines to
# `outcome_file`. The child gets SIGINT a second after it started and is
# killed at the end whatever it does. Returns the outcome lines (none when
# the child did not get that far) and the time the signal was sent.
interrupt_child <- function(lines) {
  dir <- tempfile("vexar-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- file.path(dir, c("pid", "started", "outcome", "child.R"))
  names(files) <- c("pid", "started", "outcome", "script")
  writeLines(c(
    sprintf(".libPaths(%s)", deparse1(.libPaths())),
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse1(files[["pid"]])),
    sprintf("started_file <- %s", deparse1(files[["started"]])),
    sprintf("outcome_file <- %s", deparse1(files[["outcome"]])),
    lines
  ), files[["script"]])
  system(paste(shQuote(file.path(R.home("bin"), "Rscript")), shQuote(files[["script"]]),
               ">", shQuote(file.path(dir, "log")), "2>&1"), wait = FALSE)
  wait_for <- function(file, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(file) && Sys.time() < deadline) Sys.sleep(0.05)
    file.exists(file)
  }
  if (!wait_for(files[["started"]], 120)) {
    return(list(outcome = character(), signalled = NA))
  }
  pid <- as.integer(readLines(files[["pid"]]))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  Sys.sleep(1)
  signalled <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(files[["outcome"]], 60)) {
    return(list(outcome = character(), signalled = signalled))
  }
  Sys.sleep(0.2)
  list(outcome = readLines(files[["outcome"]]), signalled = signalled)
}
