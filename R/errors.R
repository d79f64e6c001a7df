# Conditions raised by the R functions of vexar: argument errors and failures
# of the native routines, all of class "vexar_error".

vexar_stop <- function(message, call, ...) {
  stop(structure(class = c("vexar_error", "error", "condition"),
                 list(message = message, call = call, ...)))
}

check_flag <- function(value, name, call) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    vexar_stop(sprintf("'%s' must be TRUE or FALSE", name), call)
}

# A native routine's condition, raised again with a message that says what
# failed: its classes follow "vexar_error", and it is kept as `parent`. The
# core gives the reason as one line; a file that could not be read comes with
# `index`, the number of the element of `xforms` whose reading failed, which
# gives `file`.
routine_error <- function(condition, what, xforms, call) {
  reason <- condition$reason
  if (!is.character(reason) || length(reason) != 1L || !nzchar(reason)) {
    reason <- if (any(grepl("SingularMatrixException", class(condition), fixed = TRUE))) {
      "a singular matrix was met, so a transformation applied inversely has no inverse there"
    } else {
      sprintf("%s (%s)", conditionMessage(condition), class(condition)[1L])
    }
  }
  index <- condition$index
  if (!is.integer(index) || length(index) != 1L || !isTRUE(index >= 1L && index <= length(xforms)))
    index <- NA_integer_
  structure(class = unique(c("vexar_error", class(condition))),
            list(message = sprintf("%s: %s", what, reason), call = call,
                 file = if (is.na(index)) NA_character_ else xforms[[index]], index = index, reason = reason,
                 parent = condition))
}
