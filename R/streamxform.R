# The package's registered native routine, called as it is: the four
# arguments go to C++ unchanged and failures surface as the routine's own
# R conditions.
streamxform <- function(points, xformArgs, accuracy = 0.01, affineOnly = FALSE) { # nolint: object_name_linter.
  .Call(`_vexar_streamxform`, points, xformArgs, accuracy, affineOnly)
}
