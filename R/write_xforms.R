# write_xforms(): hands a chain to other tools, as a file in a format they
# read. The writers live in the core (one per format); this checks the
# arguments, picks the format from the path's suffix when it is not given,
# and turns the core's refusals into errors that say why.

write_xforms <- function(xforms, path, format = NULL, inverse = FALSE) {
  call <- sys.call()
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    vexar_stop("'path' must be a single file path", call)
  path <- path.expand(path)
  format <- write_format(format, path, call)
  chain <- chain_argument(xforms, inverse, !missing(inverse), call)
  tryCatch(
    .Call(`_vexar_write_xforms`, chain$handle, path, format),
    "C++Error" = function(condition) {
      vexar_stop(sprintf("could not write %s as \"%s\": %s", path, format, conditionMessage(condition)), call)
    })
  invisible(path)
}

# The formats and the suffixes that choose them when `format` is NULL.
write_formats <- c(itk = "tfm", ants = "mat", elastix = NA, typedstream = "xform")

write_format <- function(format, path, call) {
  if (is.null(format)) {
    suffix <- if (grepl(".", basename(path), fixed = TRUE)) tolower(sub(".*\\.", "", basename(path))) else ""
    format <- names(write_formats)[which(write_formats == suffix)]
    if (!length(format))
      vexar_stop(sprintf(paste("the format cannot be told from the suffix \".%s\": give format = one of %s",
                               "(suffixes .tfm, .mat and .xform choose \"itk\", \"ants\" and \"typedstream\")"),
                         suffix, paste0("\"", names(write_formats), "\"", collapse = ", ")), call)
    return(format)
  }
  if (!is.character(format) || length(format) != 1L || !(format %in% names(write_formats)))
    vexar_stop(sprintf("'format' must be one of %s", paste0("\"", names(write_formats), "\"", collapse = ", ")),
               call)
  format
}
