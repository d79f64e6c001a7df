# The registered routine called as it is, with defaults for the tests.
routine <- function(points, xformArgs = character(), # nolint: object_name_linter.
                    accuracy = 1e-8, affineOnly = FALSE) { # nolint: object_name_linter.
  .Call(vexar:::`_vexar_streamxform`, points, xformArgs, accuracy, affineOnly)
}

sample_file <- function(name) system.file("extdata", name, package = "vexar")

# Writes lines to a new file in a fresh temporary directory; returns its path.
temp_file <- function(name, lines) {
  dir <- tempfile("vexar-test-")
  dir.create(dir)
  path <- file.path(dir, name)
  writeLines(lines, path)
  path
}
