# xform_points(): the R user's way of mapping points through transformation
# files. It takes points in the objects R users keep them in, maps them
# through a chain read once by read_xforms() (or read here from paths), and
# returns the same object with only the coordinates changed.

xform_points <- function(points, xforms, inverse = FALSE, accuracy = 0.01, affine_only = FALSE,
                         fallback_affine = FALSE, warn_na = TRUE,
                         threads = getOption("vexar.threads", NA), progress = interactive(),
                         na = c("keep", "drop", "error", "fallback"), cols = NULL, ...) {
  UseMethod("xform_points")
}

# One method for every class: xyz() and `xyz<-` decide where the coordinates
# are. A double matrix and the columns of a data frame go to the routine as
# they are, and the result takes their place without another copy.
xform_points.default <- function(points, xforms, inverse = FALSE, accuracy = 0.01, affine_only = FALSE,
                                 fallback_affine = FALSE, warn_na = TRUE,
                                 threads = getOption("vexar.threads", NA), progress = interactive(),
                                 na = c("keep", "drop", "error", "fallback"), cols = NULL, ...) {
  # Errors name the generic, as the user called it, not this method.
  call <- sys.call()
  call[[1L]] <- as.name("xform_points")
  args <- point_arguments(points, accuracy, affine_only, fallback_affine, warn_na, threads, progress, na, cols,
                          ..., na_missing = missing(na), call = call)
  na <- args$na
  threads <- args$threads
  input <- args$input
  # The files are read only once every argument is known to be good.
  xforms <- chain_argument(xforms, inverse, !missing(inverse), call, threads)

  mapped <- call_point_routine(`_vexar_map_points`, xforms, input, accuracy, affine_only, na == "fallback", threads,
                               progress, "could not map the points", call)
  fallback <- attr(mapped, "fallback")
  attr(mapped, "fallback") <- NULL

  missing <- missing_rows(mapped)
  unmapped <- if (is.null(missing)) 0L else sum(missing & finite_rows(input))
  fell_back <- if (is.null(fallback)) 0L else fallback
  report_unmapped(unmapped, fell_back, nrow_of(input), na, xforms$inverse, accuracy, warn_na, call)

  if (!is.null(args$columns)) {
    points <- set_frame_columns(points, args$columns, mapped)
  } else if (args$in_place) {
    # The attributes go onto the result here, not in a function, which would
    # copy it.
    for (name in setdiff(names(attributes(points)), "dim"))
      attr(mapped, name) <- attr(points, name)
    points <- mapped
  } else {
    points <- with_call(if (is.null(cols)) `xyz<-`(points, value = mapped)
                        else `xyz<-`(points, cols = cols, value = mapped), call)
  }
  if (na == "drop" && any(missing))
    points <- drop_rows(points, missing)
  points
}

# The arguments of xform_points() other than the chain, checked (the
# methods that map directions check them before they read the files too),
# with what the call needs of them: the na mode, the thread count, the
# coordinates to map, the columns of a data frame that hold them (NULL
# otherwise), and whether the result can take the place of the points.
point_arguments <- function(points, accuracy = 0.01, affine_only = FALSE, fallback_affine = FALSE, warn_na = TRUE,
                            threads = getOption("vexar.threads", NA), progress = interactive(),
                            na = c("keep", "drop", "error", "fallback"), cols = NULL, ..., na_missing = missing(na),
                            call) {
  reject_extra_arguments(call, ...)
  na <- na_mode(na, na_missing, fallback_affine, points, call)
  with_call(check_cols_apply(points, cols), call)
  # A double matrix given as it is goes to the routine as it is, and so do
  # the columns of a data frame, unless its class has an xyz() method of its
  # own.
  columns <- NULL
  if (is.data.frame(points) && frame_method_applies(points)) {
    columns <- with_call(frame_columns(points, cols), call)
    input <- frame_xyz(points, columns)
  } else {
    input <- object_xyz(points, cols, call)
  }
  check_map_options(accuracy, affine_only, fallback_affine, warn_na, progress, call)
  list(na = na, threads = thread_count(threads, call), input = input, columns = columns,
       in_place = is.double(points) && is.matrix(points) && is.null(oldClass(points)) && is.null(cols))
}

# Runs a point routine of the chain (the points, or their Jacobians) on the
# coordinates, with the routine's further arguments in `...`; a failure is
# raised as a vexar_error that says `what` failed. A calling handler, unlike
# tryCatch(), hands the result over without marking it shared, so that the
# caller can set its attributes in place.
call_point_routine <- function(routine, xforms, input, accuracy, affine_only, fallback, threads, progress, what,
                               call, ...) {
  withCallingHandlers(
    .Call(routine, xforms$handle, input, as.double(accuracy), affine_only, fallback, threads, progress, ...),
    "C++Error" = function(condition) {
      stop(routine_error(condition, what, xforms$files, call))
    })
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
# its own, so `inverse` must not be given), or the files read now (large
# arrays parsed on `threads` threads).
chain_argument <- function(xforms, inverse, inverse_given, call, threads = 1L) {
  if (inherits(xforms, "vexar_xforms")) {
    if (inverse_given)
      vexar_stop(paste("'inverse' cannot be given with a 'vexar_xforms' object: its directions were",
                       "set by read_xforms()"), call)
    return(live_chain(xforms, call))
  }
  read_chain(xforms, inverse, call, threads = threads)
}

thread_count <- function(threads, call) {
  if (length(threads) != 1L || !(is.na(threads) || is.numeric(threads) && threads >= 0 &&
                                  threads == round(threads) && threads <= .Machine$integer.max))
    vexar_stop("'threads' must be NA (the default count) or a single whole number >= 0", call)
  # A worker of a parallel or future cluster maps on one thread, so that the
  # workers together do not ask for more processors than the machine has.
  if ((is.na(threads) || threads == 0) && running_as_worker())
    return(1L)
  as.integer(threads)
}

# Whether xyz() of a data frame would be the method for data frames: a
# subclass may bring its own.
frame_method_applies <- function(points) {
  for (class in class(points)) {
    method <- utils::getS3method("xyz", class, optional = TRUE)
    if (!is.null(method))
      return(identical(method, xyz.data.frame))
  }
  FALSE
}

# na = "fallback" and the older fallback_affine = TRUE ask for the same.
na_mode <- function(na, na_missing, fallback_affine, points, call) {
  check_flag(fallback_affine, "fallback_affine", call)
  if (na_missing)
    return(if (fallback_affine) "fallback" else "keep")
  modes <- c("keep", "drop", "error", "fallback")
  if (!is.character(na) || length(na) != 1L || !(na %in% modes))
    vexar_stop(sprintf("'na' must be one of %s", paste0("\"", modes, "\"", collapse = ", ")), call)
  if (fallback_affine && na != "fallback")
    vexar_stop(sprintf(paste("fallback_affine = TRUE is the older way of asking for na = \"fallback\" and",
                             "contradicts na = \"%s\": give only one of them"), na), call)
  if (na == "drop" && !is.matrix(points) && !is.data.frame(points))
    vexar_stop(sprintf(paste("na = \"drop\" applies to matrices and data frames only: the points of an object",
                             "of class %s cannot be dropped from it (use na = \"keep\")"),
                       class(points)[1L]), call)
  na
}

# Arguments that no method takes are an error, not silently ignored.
reject_extra_arguments <- function(call, ...) {
  if (!...length())
    return(invisible())
  extra <- names(list(...))
  if (is.null(extra))
    extra <- character(...length())
  extra[!nzchar(extra)] <- "(unnamed)"
  vexar_stop(sprintf("unknown argument%s: %s", if (length(extra) > 1L) "s" else "",
                     paste(extra, collapse = ", ")), call)
}

# The coordinates of an object through its xyz() method, as a double matrix
# with 3 columns.
object_xyz <- function(points, cols, call) {
  input <- with_call(if (is.null(cols)) xyz(points) else xyz(points, cols = cols), call)
  if (!is.numeric(input) || !is.matrix(input) || ncol(input) != 3L)
    vexar_stop(sprintf("xyz() of an object of class %s must give a numeric matrix with 3 columns, not %s",
                       class(points)[1L], shape(input)), call)
  # Only when needed: the matrix may be the user's own, shared.
  if (!is.double(input))
    storage.mode(input) <- "double"
  input
}

# Runs code that may raise a vexar_error and gives the error the call.
with_call <- function(code, call) {
  tryCatch(code, vexar_error = function(condition) {
    condition$call <- call
    stop(condition)
  })
}

# The coordinates to map and the mapped ones are a matrix with 3 columns or a
# list of 3 columns (from a data frame).
nrow_of <- function(xyz) {
  if (is.list(xyz)) length(xyz[[1L]]) else nrow(xyz)
}

# The rows of the result that are NA (every column of a row that could not
# be mapped is), or NULL when there are none; a matrix's column is copied
# only then.
missing_rows <- function(mapped) {
  if (is.list(mapped)) {
    if (anyNA(mapped[[1L]])) is.na(mapped[[1L]])
  } else if (anyNA(mapped)) {
    is.na(mapped[, 1L])
  }
}

finite_rows <- function(xyz) {
  if (is.list(xyz))
    return(is.finite(xyz[[1L]]) & is.finite(xyz[[2L]]) & is.finite(xyz[[3L]]))
  is.finite(xyz[, 1L]) & is.finite(xyz[, 2L]) & is.finite(xyz[, 3L])
}

# The rows without coordinates left out, as na.omit() leaves them out: the
# numbers of those rows, named by the row names, are the attribute
# "na.action" of class "omit".
drop_rows <- function(points, missing) {
  omitted <- which(missing)
  names(omitted) <- rownames(points)[omitted]
  points <- points[!missing, , drop = FALSE]
  structure(points, na.action = structure(omitted, class = "omit"))
}

# What became of the rows that could not be mapped (not counting rows whose
# input is already missing or infinite) and of those mapped through the
# affine parts instead.
unmapped_message <- function(unmapped, fell_back, n, na, inverse, accuracy) {
  reasons <- c(
    if (!all(inverse)) "outside the domain of a deformation applied forward",
    if (any(inverse)) sprintf("no inverse found to within accuracy = %g mm", accuracy))
  reasons <- paste(reasons, collapse = ", or ")
  fate <- switch(na, drop = " and were dropped", error = "", " and are NA")
  message <- c(
    if (unmapped)
      sprintf("%.0f of %.0f points could not be mapped%s (likely %s)", unmapped, n, fate, reasons),
    if (fell_back)
      sprintf(paste("%.0f of %.0f points could not be mapped through the whole chain (likely %s) and were",
                    "mapped through its affine parts instead"), fell_back, n, reasons))
  paste(message, collapse = "; ")
}

# What na = "error" and warn_na ask for about the rows that could not be
# mapped: an error, or a warning that counts them.
report_unmapped <- function(unmapped, fell_back, n, na, inverse, accuracy, warn_na, call) {
  if (na == "error" && unmapped)
    vexar_stop(unmapped_message(unmapped, 0L, n, na, inverse, accuracy), call, unmapped = unmapped)
  if (warn_na)
    warn_unmapped(unmapped, fell_back, n, na, inverse, accuracy, call)
}

# The warning that counts the rows that could not be mapped and those mapped
# through the affine parts instead, if there are any.
warn_unmapped <- function(unmapped, fell_back, n, na, inverse, accuracy, call) {
  if (unmapped == 0L && fell_back == 0L)
    return(invisible())
  message <- paste0(unmapped_message(unmapped, fell_back, n, na, inverse, accuracy),
                    "; use warn_na = FALSE to silence this warning")
  warning(structure(class = c("vexar_unmapped_warning", "warning", "condition"),
                    list(message = message, call = call, unmapped = unmapped, fallback = fell_back)))
}
