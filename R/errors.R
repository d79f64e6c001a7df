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
# core writes what went wrong into the condition's `reason` (naming the file
# it was reading); `file` is the path of `xforms` that the reason names.
routine_error <- function(condition, what, xforms, args, call) {
  reason <- condition_reason(condition)
  structure(class = unique(c("vexar_error", class(condition))),
            list(message = sprintf("%s: %s", what, reason), call = call,
                 file = named_file(reason, xforms, args), parent = condition))
}

# The core's error lines as one text, without their "ERROR: " labels; the
# condition's own message when the core wrote nothing.
condition_reason <- function(condition) {
  reason <- condition$reason
  if (!is.character(reason) || !length(reason) || !any(nzchar(trimws(reason)))) {
    if (any(grepl("SingularMatrixException", class(condition), fixed = TRUE)))
      return("a singular matrix was met, so a transformation applied inversely has no inverse there")
    return(sprintf("%s (%s)", conditionMessage(condition), class(condition)[1L]))
  }
  lines <- trimws(unlist(strsplit(reason, "\n", fixed = TRUE)))
  lines <- sub("^ERROR:[[:space:]]*", "", lines[nzchar(lines)])
  paste(lines, collapse = "; ")
}

# The element of `xforms` whose name, as passed to the routine (`args`), the
# reason mentions; the longest such name when several do (a file and the same
# name with a suffix), NA when none does.
named_file <- function(reason, xforms, args) {
  if (!length(args))
    return(NA_character_)
  mentioned <- which(vapply(args, function(arg) grepl(arg, reason, fixed = TRUE), logical(1)))
  if (!length(mentioned))
    return(NA_character_)
  xforms[mentioned[which.max(nchar(args[mentioned]))]]
}
