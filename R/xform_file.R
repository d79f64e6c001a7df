# xform_file(): maps the points of a file into another file of the same
# layout, streamed in blocks by the core, so that files of far more points
# than fit in memory can be mapped.

xform_file <- function(input, output, xforms, inverse = FALSE, accuracy = 0.01, affine_only = FALSE,
                       fallback_affine = FALSE, warn_na = TRUE, threads = getOption("vexar.threads", NA),
                       progress = interactive(), sep = NULL, header = NA, columns = NULL, na = "NA",
                       binary = NULL, offset = 0, count = NA) {
  call <- sys.call()
  check_path(input, "input", call)
  check_path(output, "output", call)
  if (!file.exists(input) || dir.exists(input))
    vexar_stop(sprintf("the input file '%s' does not exist", input), call, file = input)
  check_map_options(accuracy, affine_only, fallback_affine, warn_na, progress, call)
  threads <- thread_count(threads, call)
  layout <- file_layout(sep, header, columns, na, binary, offset, count, call)
  xforms <- chain_argument(xforms, inverse, !missing(inverse), call, threads)

  counts <- tryCatch(
    .Call(`_vexar_map_file`, xforms$handle, enc2native(path.expand(input)), enc2native(path.expand(output)),
          as.double(accuracy), affine_only, fallback_affine, threads, progress, layout),
    "vexa::Exception" = function(condition) {
      vexar_stop(paste("could not map the points of the file:", conditionMessage(condition)), call,
                 file = input, parent = condition)
    },
    "C++Error" = function(condition) {
      stop(routine_error(condition, "could not map the points", xforms$files, call))
    })
  if (warn_na)
    warn_unmapped(counts[["unmapped"]], counts[["fallback"]], counts[["points"]], "keep", xforms$inverse,
                  accuracy, call)
  invisible(counts)
}

check_path <- function(path, name, call) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    vexar_stop(sprintf("'%s' must be a single file path", name), call)
}

# The layout of the file as the routine takes it.
file_layout <- function(sep, header, columns, na, binary, offset, count, call) {
  c(text_layout(sep, header, columns, na, call), binary_layout(binary, offset, count, call))
}

# A text file's separator, header, coordinate columns and NA spelling.
text_layout <- function(sep, header, columns, na, call) {
  if (!is.null(sep) && !(is.character(sep) && length(sep) == 1L && sep %in% c(",", "\t", " ")))
    vexar_stop("'sep' must be NULL (from the first line), \",\", \"\\t\" or \" \" (runs of blanks)", call)
  if (!is.logical(header) || length(header) != 1L)
    vexar_stop("'header' must be TRUE, FALSE or NA (from the first line)", call)
  if (!is.character(na) || length(na) != 1L || is.na(na) || grepl("[\n\r]", na))
    vexar_stop("'na' must be a single string (the spelling of NA in the file)", call)
  list(sep = if (is.null(sep)) "" else sep, header = header, columns = coordinate_columns(columns, call), na = na)
}

# NULL (by name or the first three), three names, or three positions as doubles.
coordinate_columns <- function(columns, call) {
  if (is.null(columns))
    return(NULL)
  by_name <- is.character(columns) && !anyNA(columns)
  by_position <- is.numeric(columns) && all(is.finite(columns)) && all(columns >= 1) &&
    all(columns == round(columns)) && all(columns <= .Machine$integer.max)
  if (length(columns) != 3L || !(by_name || by_position) || anyDuplicated(columns))
    vexar_stop("'columns' must name or number (from 1) three different columns: x, y and z", call)
  if (by_position) as.double(columns) else columns
}

# A binary file's number type, and where its points start and how many there are.
binary_layout <- function(binary, offset, count, call) {
  if (!is.null(binary) && !(is.character(binary) && length(binary) == 1L && binary %in% c("double", "float")))
    vexar_stop("'binary' must be NULL (a text file), \"double\" or \"float\"", call)
  if (!is_count(offset))
    vexar_stop("'offset' must be a whole number of bytes >= 0", call)
  if (!(is_count(count) || length(count) == 1L && is.na(count)))
    vexar_stop("'count' must be NA (all points) or a whole number >= 0", call)
  list(binary = if (is.null(binary)) "" else binary, offset = as.double(offset), count = as.double(count))
}

# A single whole number >= 0 that a double holds exactly (at most 2^53), the
# most the routine takes.
is_count <- function(x) {
  is.numeric(x) && length(x) == 1L && is.finite(x) && x >= 0 && x == round(x) && x <= 2^53
}
