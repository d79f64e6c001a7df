# xform_points(): the R user's way of mapping points through transformation
# files. It takes points in the objects R users keep them in, maps them
# through a chain read once by read_xforms() (or read here from paths), and
# returns the same object with only the coordinates changed.

xform_points <- function(points, xforms, inverse = FALSE, accuracy = 0.01, affine_only = FALSE,
                         fallback_affine = FALSE, warn_na = TRUE,
                         threads = getOption("vexar.threads", NA), progress = interactive(), ...) {
  UseMethod("xform_points")
}

# One method for every class that point_coordinates() knows: the class only
# decides where the coordinates are.
xform_points_object <- function(points, xforms, inverse = FALSE, accuracy = 0.01, affine_only = FALSE,
                                fallback_affine = FALSE, warn_na = TRUE,
                                threads = getOption("vexar.threads", NA), progress = interactive(), ...) {
  # Errors name the generic, as the user called it, not this method.
  call <- sys.call()
  call[[1L]] <- as.name("xform_points")
  if (...length()) {
    extra <- names(list(...))
    if (is.null(extra))
      extra <- character(...length())
    extra[!nzchar(extra)] <- "(unnamed)"
    vexar_stop(sprintf("unknown argument%s: %s", if (length(extra) > 1L) "s" else "",
                       paste(extra, collapse = ", ")), call)
  }
  coords <- point_coordinates(points, call)
  check_map_options(accuracy, affine_only, fallback_affine, warn_na, progress, call)
  threads <- thread_count(threads, call)
  # The files are read only once every argument is known to be good.
  xforms <- chain_argument(xforms, inverse, !missing(inverse), call)

  # A calling handler, unlike tryCatch(), hands the result over without
  # marking it shared, so that it can take its attributes in place below.
  mapped <- withCallingHandlers(
    .Call(`_vexar_map_points`, xforms$handle, coords$xyz, as.double(accuracy), affine_only,
          fallback_affine, threads, progress),
    "C++Error" = function(condition) {
      stop(routine_error(condition, "could not map the points", xforms$files,
                         routine_names(xforms$files), call))
    })
  fallback <- attr(mapped, "fallback")
  attr(mapped, "fallback") <- NULL
  if (warn_na)
    warn_unmapped(coords$xyz, mapped, fallback, xforms$inverse, accuracy, call)
  if (isTRUE(coords$in_place)) {
    # Done here, not in a function: a function given `mapped` would copy it.
    dim(mapped) <- coords$attributes$dim
    for (name in setdiff(names(coords$attributes), "dim"))
      attr(mapped, name) <- coords$attributes[[name]]
    return(mapped)
  }
  coords$restore(mapped)
}

# The options that xform_points() and xform_file() share.
check_map_options <- function(accuracy, affine_only, fallback_affine, warn_na, progress, call) {
  if (!is.numeric(accuracy) || length(accuracy) != 1L || !is.finite(accuracy) || accuracy <= 0)
    vexar_stop("'accuracy' must be a single positive number (millimetres)", call)
  check_flag(affine_only, "affine_only", call)
  check_flag(fallback_affine, "fallback_affine", call)
  check_flag(warn_na, "warn_na", call)
  check_flag(progress, "progress", call)
}

# The chain of `xforms`: a "vexar_xforms" object as it is (its directions are
# its own, so `inverse` must not be given), or the files read now.
chain_argument <- function(xforms, inverse, inverse_given, call) {
  if (inherits(xforms, "vexar_xforms")) {
    if (inverse_given)
      vexar_stop(paste("'inverse' cannot be given with a 'vexar_xforms' object: its directions were",
                       "set by read_xforms()"), call)
    check_handle(xforms, call)
    return(xforms)
  }
  read_chain(xforms, inverse, call)
}

thread_count <- function(threads, call) {
  if (length(threads) != 1L || !(is.na(threads) || is.numeric(threads) && threads >= 0 &&
                                  threads == round(threads) && threads <= .Machine$integer.max))
    vexar_stop("'threads' must be NA (the default count) or a single whole number >= 0", call)
  as.integer(threads)
}

# A summary of the rows that could not be mapped (NA) and of those mapped
# through the affine parts instead. Rows whose input is already missing or
# infinite are not counted.
warn_unmapped <- function(xyz, mapped, fallback, inverse, accuracy, call) {
  unmapped <- 0L
  if (anyNA(mapped))
    unmapped <- sum(is.na(mapped[, 1L]) & is.finite(xyz[, 1L]) & is.finite(xyz[, 2L]) & is.finite(xyz[, 3L]))
  # The routine counts the rows it mapped through the affine parts (never
  # rows with missing or infinite coordinates).
  fell_back <- if (is.null(fallback)) 0L else fallback
  warn_unmapped_counts(unmapped, fell_back, nrow(xyz), inverse, accuracy, call)
}

# The warning itself, from the counts of unmapped and fallback points among
# total points.
warn_unmapped_counts <- function(unmapped, fell_back, total, inverse, accuracy, call) {
  if (unmapped == 0L && fell_back == 0L)
    return(invisible())
  reasons <- c(
    if (!all(inverse)) "outside the domain of a deformation applied forward",
    if (any(inverse)) sprintf("no inverse found to within accuracy = %g mm", accuracy))
  reasons <- paste(reasons, collapse = ", or ")
  message <- c(
    if (unmapped)
      sprintf("%.0f of %.0f points could not be mapped and are NA (likely %s)", unmapped, total, reasons),
    if (fell_back)
      sprintf(paste("%.0f of %.0f points could not be mapped through the whole chain (likely %s) and were",
                    "mapped through its affine parts instead"), fell_back, total, reasons))
  message <- paste0(paste(message, collapse = "; "), "; use warn_na = FALSE to silence this warning")
  warning(structure(class = c("vexar_unmapped_warning", "warning", "condition"),
                    list(message = message, call = call, unmapped = unmapped, fallback = fell_back)))
}
