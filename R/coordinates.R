# xyz() and `xyz<-`: the pair of generics through which xform_points()
# reaches the coordinates of any object that holds 3D points. xyz(x) returns
# them as an n x 3 numeric matrix, one point per row (x, y, z); `xyz<-`(x,
# value) puts an n x 3 matrix of new coordinates back, in the same order, and
# returns the object with nothing else changed that the new coordinates do
# not make wrong. Another package makes its class mappable by registering
# these two methods, without touching vexar. The methods for the classes
# known here follow them.

xyz <- function(x, ...) {
  UseMethod("xyz")
}

`xyz<-` <- function(x, ..., value) {
  UseMethod("xyz<-")
}

# The xyz() and `xyz<-` methods of the objects that hold points in R:
# matrices and vectors, data frames, rgl's meshes and shape lists, and nat's
# neurons, neuron lists, dot properties and surfaces. Methods are registered
# by class name, so the packages that define these classes are not needed.
# Errors raised here carry no call: xform_points() gives them its own.

coordinate_stop <- function(...) {
  vexar_stop(sprintf(...), call = NULL)
}

# A numeric matrix: its three columns, or the three that `cols` names or
# numbers; a numeric vector of length 3: one point. A double matrix of three
# columns is returned as it is, without a copy.
xyz.default <- function(x, cols = NULL, ...) {
  columns <- default_columns(x, cols)
  if (is.null(columns)) {
    warn_axis_order(names(x), "elements")
    return(matrix(as.double(x), ncol = 3L))
  }
  if (is.null(cols))
    warn_axis_order(colnames(x), "columns")
  if (is.double(x) && identical(columns, 1:3))
    return(x)
  matrix(as.double(x[, columns]), ncol = 3L)
}

`xyz<-.default` <- function(x, cols = NULL, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  columns <- default_columns(x, cols)
  value <- checked_value(value, if (is.null(columns)) 1L else nrow(x))
  # Names, dimnames and other attributes stay; the coordinates become double.
  storage.mode(x) <- "double"
  if (is.null(columns)) {
    x[] <- value
  } else {
    x[, columns] <- value
  }
  x
}

# The coordinate columns of a numeric matrix: those that `cols` names or
# numbers, or else all three, by position. NULL for a numeric vector of
# length 3, one point.
default_columns <- function(x, cols) {
  if (is.matrix(x) && is.numeric(x)) {
    if (!is.null(cols))
      return(selected_columns(colnames(x), ncol(x), cols))
    if (ncol(x) != 3L)
      coordinate_stop(paste("a matrix of points must have 3 columns (x, y, z), not %d; or give 'cols' to",
                            "name or number the three to use"), ncol(x))
    return(1:3)
  }
  check_cols_apply(x, cols)
  if (!is.numeric(x)) {
    coordinate_stop(paste("no coordinates found in an object of class %s: points must be a numeric matrix",
                          "with 3 columns, a numeric vector of length 3, a data frame with x, y, z columns",
                          "or an object with an xyz() method (mesh3d, shapelist3d, neuron, neuronlist,",
                          "dotprops, hxsurf, or a class another package gives one)"),
                    paste(class(x), collapse = "/"))
  }
  if (!is.null(dim(x)))
    coordinate_stop("points must be a matrix with 3 columns, not an array with %d dimensions", length(dim(x)))
  if (length(x) != 3L)
    coordinate_stop("a vector of coordinates must have length 3 (x, y, z), not %d", length(x))
  NULL
}

# 'cols' picks columns: it means nothing for objects without them.
check_cols_apply <- function(x, cols) {
  if (!is.null(cols) && !is.matrix(x) && !is.data.frame(x))
    coordinate_stop("'cols' applies to matrices and data frames only, not to an object of class %s",
                    class(x)[1L])
}

# The new coordinates given to a setter, as a double matrix of n rows.
checked_value <- function(value, n) {
  if (!is.numeric(value) || !is.matrix(value) || !identical(dim(value), c(as.integer(n), 3L)))
    coordinate_stop("the new coordinates must be a numeric matrix with %d rows and 3 columns, not %s",
                    n, shape(value))
  storage.mode(value) <- "double"
  value
}

shape <- function(value) {
  if (is.null(dim(value)))
    return(sprintf("an object of class %s and length %d", class(value)[1L], length(value)))
  sprintf("an object of class %s and dimensions %s", class(value)[1L], paste(dim(value), collapse = " x "))
}

# Names that are x, y and z in another order are most likely a mistake; the
# values are still read by position.
warn_axis_order <- function(names, what) {
  lower <- tolower(names)
  if (length(lower) == 3L && setequal(lower, c("x", "y", "z")) && !identical(lower, c("x", "y", "z")))
    warning(simpleWarning(
      sprintf(paste("the %s of the points are named %s, not x, y, z: they are used by position,",
                    "in the order given, as x, y, z (reorder them, e.g. points[, c(\"x\", \"y\", \"z\")],",
                    "or give cols = c(\"x\", \"y\", \"z\"), to use them by name)"),
              what, paste(names, collapse = ", "))))
}

# The positions of the three columns that `cols` names or numbers.
selected_columns <- function(names, n, cols) {
  found <- if (is.character(cols)) {
    match(cols, names)
  } else if (is.numeric(cols)) {
    match(cols, seq_len(n))
  }
  if (length(cols) != 3L || length(found) != 3L || anyNA(found) || anyDuplicated(found))
    coordinate_stop("'cols' must name or number 3 different columns of the points (x, y, z); the columns are %s",
                    column_list(names, n))
  found
}

column_list <- function(names, n) {
  if (is.null(names))
    return(sprintf("%d unnamed columns", n))
  if (!length(names))
    return("none")
  paste(names, collapse = ", ")
}

# A data frame: its columns named x, y and z in any letter case, or the three
# that `cols` names or numbers. Nothing else is taken for coordinates: three
# numeric columns with other names may be an id and two coordinates, or
# voxel indices.
frame_columns <- function(x, cols = NULL) {
  names <- names(x)
  columns <- if (is.null(cols)) named_columns(names, length(x)) else selected_columns(names, length(x), cols)
  for (k in columns) {
    column <- x[[k]]
    if (!is.numeric(column) || !is.null(dim(column)))
      coordinate_stop("column '%s' must be numeric to hold coordinates, not of class %s", names[k],
                      class(column)[1L])
  }
  columns
}

# The positions of the columns named x, y and z in any letter case.
named_columns <- function(names, n) {
  axes <- c("x", "y", "z")
  lower <- tolower(names)
  for (axis in axes) {
    found <- which(lower == axis)
    if (length(found) > 1L)
      coordinate_stop("the points have %d columns named %s (in any letter case): %s; name the three to use with 'cols'",
                      length(found), axis, paste(names[found], collapse = ", "))
  }
  columns <- match(axes, lower)
  if (anyNA(columns))
    coordinate_stop(paste("a data frame of points needs columns named x, y and z (in any letter case), or 'cols'",
                          "naming or numbering its three coordinate columns; it has no column %s, its columns",
                          "are: %s"), paste(axes[is.na(columns)], collapse = ", "), column_list(names, n))
  columns
}

# Whether a data frame holds points: columns named x, y and z.
has_xyz_columns <- function(x) {
  is.data.frame(x) && all(c("x", "y", "z") %in% tolower(names(x)))
}

# The coordinate columns of a data frame as a list of three double vectors
# (the columns themselves when they are double).
frame_xyz <- function(x, columns) {
  lapply(columns, function(k) as.double(x[[k]]))
}

# The data frame with the given columns replaced by three double vectors;
# each keeps what its column carried (names, units), and everything else
# stays. The other columns are not copied, nor are the row names expanded
# (as reading the frame's attributes would).
set_frame_columns <- function(x, columns, values) {
  class <- oldClass(x)
  x <- unclass(x)
  for (k in 1:3) {
    column <- values[[k]]
    kept <- attributes(x[[columns[k]]])
    if (!is.null(kept))
      attributes(column) <- kept
    x[[columns[k]]] <- column
  }
  oldClass(x) <- class
  x
}

xyz.data.frame <- function(x, cols = NULL, ...) {
  matrix(unlist(frame_xyz(x, frame_columns(x, cols)), use.names = FALSE), ncol = 3L)
}

`xyz<-.data.frame` <- function(x, cols = NULL, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  columns <- frame_columns(x, cols)
  value <- checked_value(value, nrow(x))
  set_frame_columns(x, columns, lapply(1:3, function(k) value[, k]))
}

# A surface mesh: the vertices are the columns of the 4 x n homogeneous
# matrix `vb`; the fourth coordinate stays as it is. Vertex normals would be
# wrong after a deformation, so new coordinates drop them (xform_points()
# maps them itself, R/directions.R; rgl::addNormals() computes them again).
mesh_vb <- function(x) {
  vb <- x[["vb"]]
  if (!is.numeric(vb) || !is.matrix(vb) || nrow(vb) != 4L)
    coordinate_stop("the 'vb' of a mesh3d object must be a numeric matrix with 4 rows (x, y, z, w)")
  vb
}

xyz.mesh3d <- function(x, ...) {
  vb <- mesh_vb(x)
  t(vb[1:3, , drop = FALSE]) / vb[4L, ]
}

`xyz<-.mesh3d` <- function(x, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  vb <- mesh_vb(x)
  value <- checked_value(value, ncol(vb))
  storage.mode(vb) <- "double"
  vb[1:3, ] <- t(value * vb[4L, ])
  x[["vb"]] <- vb
  x[["normals"]] <- NULL
  x
}

# A member of a list-like object that holds its points.
member <- function(x, name, is_expected, expected) {
  value <- x[[name]]
  if (!is_expected(value))
    coordinate_stop("the '%s' of a %s object must be %s", name, class(x)[1L], expected)
  value
}

# The coordinates of several parts of an object, one block of rows after
# another, and the way back: the parts with their rows of `value` put in.
gather_xyz <- function(parts) {
  do.call(rbind, c(list(matrix(0, 0L, 3L)), lapply(parts, function(part) unname(xyz(part)))))
}

scatter_xyz <- function(parts, value) {
  counts <- vapply(parts, function(part) nrow(xyz(part)), integer(1))
  value <- checked_value(value, sum(counts))
  last <- cumsum(counts)
  for (i in seq_along(parts))
    xyz(parts[[i]]) <- value[seq_len(counts[i]) + last[i] - counts[i], , drop = FALSE]
  parts
}

# A neuron trace: the columns X, Y, Z of its data frame `d` and, for a
# neuron with synapses, the x, y, z columns of its `connectors`.
neuron_parts <- function(x) {
  d <- member(x, "d", is.data.frame, "a data frame")
  connectors <- x[["connectors"]]
  c(list(d), if (has_xyz_columns(connectors)) list(connectors))
}

xyz.neuron <- function(x, ...) {
  gather_xyz(neuron_parts(x))
}

`xyz<-.neuron` <- function(x, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  parts <- scatter_xyz(neuron_parts(x), value)
  x[["d"]] <- parts[[1L]]
  if (length(parts) > 1L)
    x[["connectors"]] <- parts[[2L]]
  x
}

# Dot properties: the 3-column matrix `points`. Their tangent vectors `vect`
# stay as they are here (xform_points() maps them, R/directions.R).
xyz.dotprops <- function(x, ...) {
  xyz(member(x, "points", is.matrix, "a matrix"))
}

`xyz<-.dotprops` <- function(x, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  points <- member(x, "points", is.matrix, "a matrix")
  xyz(points) <- value
  x[["points"]] <- points
  x
}

# A surface of nat: the columns X, Y, Z of its data frame `Vertices`.
xyz.hxsurf <- function(x, ...) {
  xyz(member(x, "Vertices", is.data.frame, "a data frame"))
}

`xyz<-.hxsurf` <- function(x, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  vertices <- member(x, "Vertices", is.data.frame, "a data frame")
  xyz(vertices) <- value
  x[["Vertices"]] <- vertices
  x
}

# Lists of objects that hold points (neurons, shapes): the points of all of
# them in one matrix, so that they are mapped in one call. The list itself
# is not indexed through methods of its class.
elements <- function(x) {
  lapply(seq_along(x), function(i) .subset2(x, i))
}

with_elements <- function(x, parts) {
  attributes(parts) <- attributes(x)
  parts
}

xyz.shapelist3d <- function(x, ...) {
  gather_xyz(elements(x))
}

`xyz<-.shapelist3d` <- function(x, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  with_elements(x, scatter_xyz(elements(x), value))
}

# A neuronlist: its neurons, then the x, y, z columns of its attached data
# frame (attribute "df") when it has them.
neuronlist_parts <- function(x) {
  df <- attr(x, "df")
  c(elements(x), if (has_xyz_columns(df)) list(df))
}

xyz.neuronlist <- function(x, ...) {
  gather_xyz(neuronlist_parts(x))
}

`xyz<-.neuronlist` <- function(x, ..., value) { # nolint: object_name_linter. A method of `xyz<-`.
  parts <- scatter_xyz(neuronlist_parts(x), value)
  result <- with_elements(x, parts[seq_along(x)])
  if (length(parts) > length(x))
    attr(result, "df") <- parts[[length(parts)]]
  result
}
