# xform_jacobian() and xform_jacobian_det(): how a chain of transformations
# stretches, shears and flips space at given points, from each kind's exact
# derivatives multiplied along the chain.

xform_jacobian <- function(points, xforms, inverse = FALSE, accuracy = 0.01, affine_only = FALSE,
                           warn_na = TRUE, threads = getOption("vexar.threads", NA),
                           progress = interactive(), na = c("keep", "error", "fallback"), cols = NULL, ...) {
  call <- sys.call()
  reject_extra_arguments(call, ...)
  jacobian_array(points, xforms, inverse, !missing(inverse), accuracy, affine_only, warn_na, threads, progress,
                 na, missing(na), cols, FALSE, call)
}

xform_jacobian_det <- function(points, xforms, inverse = FALSE, accuracy = 0.01, affine_only = FALSE,
                               warn_na = TRUE, threads = getOption("vexar.threads", NA),
                               progress = interactive(), na = c("keep", "error", "fallback"), cols = NULL, ...) {
  call <- sys.call()
  reject_extra_arguments(call, ...)
  # The routine gives the determinants themselves (the rule of Sarrus on each
  # matrix, in the order R would apply it to the array's elements), named by
  # the rows as the array's elements would name them.
  jacobian_array(points, xforms, inverse, !missing(inverse), accuracy, affine_only, warn_na, threads, progress,
                 na, missing(na), cols, TRUE, call)
}

# The common body: the arguments are checked as xform_points() checks them,
# the routine fills the n x 3 x 3 array (or, with `determinants`, the vector
# of their determinants), and rows that could not be mapped are counted and
# reported alike.
jacobian_array <- function(points, xforms, inverse, inverse_given, accuracy, affine_only, warn_na, threads,
                           progress, na, na_missing, cols, determinants, call) {
  modes <- c("keep", "error", "fallback")
  if (na_missing)
    na <- "keep"
  if (!is.character(na) || length(na) != 1L || !(na %in% modes))
    vexar_stop(sprintf("'na' must be one of %s", paste0("\"", modes, "\"", collapse = ", ")), call)
  with_call(check_cols_apply(points, cols), call)
  input <- object_xyz(points, cols, call)
  check_map_options(accuracy, affine_only, FALSE, warn_na, progress, call)
  threads <- thread_count(threads, call)
  xforms <- chain_argument(xforms, inverse, inverse_given, call, threads)

  j <- call_point_routine(`_vexar_jacobian`, xforms, input, accuracy, affine_only, na == "fallback", threads, progress,
                          "could not compute the Jacobians", call, determinants)
  fallback <- attr(j, "fallback")
  # The routine counts the points with finite coordinates that it left NA.
  unmapped <- attr(j, "unmapped")
  attr(j, "fallback") <- NULL
  attr(j, "unmapped") <- NULL

  fell_back <- if (is.null(fallback)) 0L else fallback
  report_unmapped(unmapped, fell_back, nrow(input), na, xforms$inverse, accuracy, warn_na, call)
  if (determinants)
    names(j) <- rownames(input)
  else
    dimnames(j) <- list(rownames(input), c("x", "y", "z"), c("x", "y", "z"))
  j
}
