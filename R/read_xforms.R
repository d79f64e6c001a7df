# read_xforms(): reads the transformation files once and keeps the chain the
# core builds from them, so that xform_points() can map any number of point
# sets through it without reading the files again.

read_xforms <- function(xforms, inverse = FALSE) {
  read_chain(xforms, inverse, sys.call())
}

# The chain as a "vexar_xforms" object: the external pointer to the chain the
# core built, with the files and their directions as given.
read_chain <- function(xforms, inverse, call) {
  if (is.null(xforms))
    xforms <- character()
  if (!is.character(xforms) || anyNA(xforms))
    vexar_stop("'xforms' must be a character vector of transformation file paths, without NA", call)
  if (!is.logical(inverse) || anyNA(inverse) ||
      !(length(inverse) == 1L || length(inverse) == length(xforms)))
    vexar_stop(sprintf("'inverse' must be TRUE or FALSE, or a logical vector of length(xforms) = %d, without NA",
                       length(xforms)), call)
  inverse <- rep_len(inverse, length(xforms))
  names <- routine_names(xforms)
  handle <- tryCatch(
    .Call(`_vexar_read_xforms`, routine_arguments(names, inverse)),
    "C++Error" = function(condition) {
      stop(routine_error(condition, "could not read the transformations", xforms, names, call))
    })
  structure(list(handle = handle, files = xforms, inverse = inverse), class = "vexar_xforms")
}

# The names the core reads: tilde-expanded, in the native encoding. A name
# spelled exactly like an inversion marker would be taken for one, so it is
# given as the same path relative to the working directory.
routine_names <- function(xforms) {
  names <- path.expand(xforms)
  is_marker <- names %in% c("-i", "--inverse")
  names[is_marker] <- file.path(".", names[is_marker])
  enc2native(names)
}

# The routine's argument list: each name, with "--inverse" before those to be
# applied inversely.
routine_arguments <- function(names, inverse) {
  as.character(unlist(lapply(seq_along(names), function(i) {
    if (inverse[i]) c("--inverse", names[i]) else names[i]
  })))
}

# A handle that went through saveRDS()/readRDS() or save()/load() comes back
# as a null pointer: the chain lived in the session that read the files.
is_valid_handle <- function(handle) {
  typeof(handle) == "externalptr" && !identical(handle, new("externalptr"))
}

check_handle <- function(xforms, call) {
  if (!is_valid_handle(xforms$handle))
    vexar_stop(paste("this 'vexar_xforms' object is no longer valid (it was saved and restored, or",
                     "copied from another R session): read the files again with read_xforms()"),
               call, file = NA_character_)
}

print.vexar_xforms <- function(x, ...) {
  n <- length(x$files)
  cat(sprintf("<vexar_xforms> %d transformation%s, applied in this order:\n", n, if (n == 1L) "" else "s"))
  if (n) {
    direction <- ifelse(x$inverse, "inverse: floating -> reference", "forward: reference -> floating")
    cat(sprintf("  %d. %s  (%s)\n", seq_len(n), x$files, direction), sep = "")
  } else {
    cat("  none: every point maps to itself\n")
  }
  if (!is_valid_handle(x$handle))
    cat("No longer valid (saved and restored): read the files again with read_xforms().\n")
  invisible(x)
}
