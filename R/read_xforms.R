# read_xforms(): reads the transformation files once and keeps the chain the
# core builds from them, so that xform_points() can map any number of point
# sets through it without reading the files again.

read_xforms <- function(xforms, inverse = FALSE, embed = TRUE, threads = getOption("vexar.threads", NA)) {
  call <- sys.call()
  check_flag(embed, "embed", call)
  read_chain(xforms, inverse, call, embed, thread_count(threads, call))
}

# The chain as a "vexar_xforms" object: the external pointer to the chain the
# core built, with the files and their directions as given. With `embed` TRUE
# or FALSE the read is recorded so that the chain can travel (R/travel.R),
# with or without the bytes of its files. Large arrays of numbers in the files
# are parsed on `threads` threads (as thread_count() gives them).
read_chain <- function(xforms, inverse, call, embed = NULL, threads = 1L) {
  if (is.null(xforms))
    xforms <- character()
  if (!is.character(xforms) || anyNA(xforms))
    vexar_stop("'xforms' must be a character vector of transformation file paths, without NA", call)
  if (!is.logical(inverse) || anyNA(inverse) ||
      !(length(inverse) == 1L || length(inverse) == length(xforms)))
    vexar_stop(sprintf("'inverse' must be TRUE or FALSE, or a logical vector of length(xforms) = %d, without NA",
                       length(xforms)), call)
  inverse <- rep_len(inverse, length(xforms))
  paths <- enc2native(path.expand(xforms))
  handle <- tryCatch(
    if (is.null(embed)) .Call(`_vexar_read_xforms`, paths, inverse, threads)
    else .Call(`_vexar_read_xforms_recording`, paths, inverse, embed, threads),
    "C++Error" = function(condition) {
      stop(routine_error(condition, "could not read the transformations", xforms, call))
    })
  # The routine gives, per file, the spaces points come from and go to, as
  # the file records them (NA where it does not).
  # And the number of transformations each file holds.
  spaces <- attr(handle, "spaces")
  sizes <- attr(handle, "counts")
  attr(handle, "spaces") <- NULL
  attr(handle, "counts") <- NULL
  chain <- structure(list(handle = handle, files = xforms, inverse = inverse,
                          from = spaces[, 1L], to = spaces[, 2L], sizes = sizes),
                     class = "vexar_xforms")
  if (!is.null(embed)) {
    chain$travel <- travel_record(handle, paths, inverse)
    attr(chain$handle, "trail") <- NULL
  }
  warn_unjoined(chain, call)
  chain
}

# Warns where one file's result cannot be the next file's input: both record
# their spaces, and the first ends in another space than the second starts
# in; or the second leads straight back to where the first started (the same
# pair of images both ways, such as an affine registration followed by the
# inverse of the deformation that already carries that pair's affine part).
warn_unjoined <- function(chain, call) {
  n <- length(chain$files)
  if (n < 2L)
    return(invisible())
  first <- seq_len(n - 1L)
  second <- first + 1L
  recorded <- !is.na(chain$to[first]) & !is.na(chain$from[second])
  apart <- recorded & chain$to[first] != chain$from[second]
  back <- recorded & !apart & !is.na(chain$from[first]) & !is.na(chain$to[second]) &
    chain$from[first] == chain$to[second]
  message <- c(
    sprintf(paste("file %d ends in \"%s\" but file %d starts in \"%s\": the chain does not join there",
                  "(check the order of the files and their 'inverse')"),
            first[apart], chain$to[first[apart]], second[apart], chain$from[second[apart]]),
    sprintf(paste("file %d maps \"%s\" to \"%s\" and file %d maps it straight back: the two undo each",
                  "other (a deformation archive carries its affine part; use one registration of a pair)"),
            first[back], chain$from[first[back]], chain$to[first[back]], second[back]))
  if (length(message))
    warning(structure(class = c("vexar_chain_warning", "warning", "condition"),
                      list(message = paste(message, collapse = "; "), call = call)))
  invisible()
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
    spaces <- spaces_table(x)
    quoted <- function(space) ifelse(is.na(space), "(not recorded)", sprintf("\"%s\"", space))
    cat(sprintf("  %d. %s  (%s)\n     %s\n", seq_len(n), x$files, spaces$direction,
                ifelse(is.na(spaces$from) & is.na(spaces$to), "spaces not recorded in the file",
                       paste(quoted(spaces$from), "->", quoted(spaces$to)))), sep = "")
    ends <- c(spaces$from[1L], spaces$to[n])
    if (!anyNA(ends))
      cat(sprintf("Maps points from \"%s\" to \"%s\".\n", ends[1L], ends[2L]))
  } else {
    cat("  none: every point maps to itself\n")
  }
  print_travel(x)
  invisible(x)
}

# One row per entry (file): its direction, the reference (fixed) and
# floating (moving) spaces it records, and the spaces points go from and to.
# An entry that simplify() made of several affine ones is one matrix.
spaces_table <- function(object) {
  inverse <- object$inverse
  from <- if (is.null(object$from)) rep(NA_character_, length(inverse)) else object$from
  to <- if (is.null(object$to)) rep(NA_character_, length(inverse)) else object$to
  collapsed <- if (is.null(object$collapsed)) logical(length(inverse)) else object$collapsed
  data.frame(file = object$files,
             direction = ifelse(collapsed,
                                ifelse(inverse, "one matrix: affine entries multiplied, inverted",
                                       "one matrix: affine entries multiplied"),
                                ifelse(inverse, "inverse: floating -> reference", "forward: reference -> floating")),
             reference = ifelse(inverse, to, from), floating = ifelse(inverse, from, to),
             from = from, to = to, stringsAsFactors = FALSE)
}

# The table of spaces with, per entry, what its transformations are: kind
# and format, the grid of a deformation with the box of its domain, and the
# range of the Jacobian determinant over the grid's points (folded where it
# reaches 0 or below). An entry of several transformations joins their kinds
# and shows the first grid among them.
summary.vexar_xforms <- function(object, ...) {
  call <- generic_call("summary")
  chain <- live_chain(object, call)
  table <- spaces_table(chain)
  described <- .Call(`_vexar_describe_xforms`, chain$handle, TRUE)
  entry <- core_entry_of(chain)
  by_entry <- function(values) split(values, entry)
  table$kind <- vapply(by_entry(described$kind), paste, character(1), collapse = " + ")
  table$format <- vapply(by_entry(described$format), function(format) {
    format <- unique(format[!is.na(format)])
    if (length(format)) paste(format, collapse = " + ") else NA_character_
  }, character(1))
  # The first transformation of each entry that has a grid.
  gridded <- vapply(by_entry(seq_along(entry)), function(rows) {
    rows[!is.na(described$dims[rows, 1L])][1L]
  }, integer(1))
  dims <- described$dims[gridded, , drop = FALSE]
  spacing <- described$spacing[gridded, , drop = FALSE]
  table$grid <- ifelse(is.na(gridded), NA_character_,
                       sprintf("%d x %d x %d, spacing %s x %s x %s mm", dims[, 1L], dims[, 2L], dims[, 3L],
                               signif(spacing[, 1L], 6), signif(spacing[, 2L], 6), signif(spacing[, 3L], 6)))
  domain <- described$domain[gridded, , drop = FALSE]
  dimnames(domain) <- list(NULL, c("x_from", "x_to", "y_from", "y_to", "z_from", "z_to"))
  table$domain <- domain
  range_of <- function(values, fun) {
    vapply(by_entry(values), function(v) if (all(is.na(v))) NA_real_ else fun(v, na.rm = TRUE), double(1))
  }
  table$det_min <- range_of(described$det_min, min)
  table$det_max <- range_of(described$det_max, max)
  table$folded <- table$det_min <= 0
  rownames(table) <- NULL
  table
}
