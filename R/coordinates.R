# The coordinates of the objects that hold points, and the way back: each
# point_coordinates() method returns the points as an n x 3 double matrix
# (`xyz`, one point per row) and a function (`restore`) that puts n x 3
# mapped coordinates back into an object of the same class and shape, with
# everything else it holds unchanged. When the mapped matrix itself can
# become the result, a method also gives `in_place = TRUE` and the
# `attributes` it is to take. Methods are registered by class name, so the
# packages that define mesh3d, neuron, neuronlist and dotprops objects are
# not needed.

point_coordinates <- function(points, call) {
  UseMethod("point_coordinates")
}

# A numeric matrix with three columns, or a numeric vector of length 3 (one
# point). A double matrix is used as it is, without a copy.
point_coordinates.default <- function(points, call) {
  if (!is.numeric(points))
    vexar_stop(paste("'points' must be a numeric matrix with 3 columns, a data frame with x, y, z",
                     "columns, a mesh3d, neuron, neuronlist or dotprops object, or a numeric vector",
                     "of length 3"), call)
  if (is.matrix(points)) {
    if (ncol(points) != 3L)
      vexar_stop(sprintf("a 'points' matrix must have 3 columns (x, y, z), not %d", ncol(points)), call)
    warn_axis_order(colnames(points), "columns", call)
  } else if (!is.null(dim(points))) {
    vexar_stop(sprintf("'points' must be a matrix with 3 columns, not an array with %d dimensions",
                       length(dim(points))), call)
  } else if (length(points) != 3L) {
    vexar_stop(sprintf("a 'points' vector must have length 3 (x, y, z), not %d", length(points)), call)
  } else {
    warn_axis_order(names(points), "elements", call)
  }
  xyz <- points
  if (!is.double(xyz) || !is.matrix(xyz))
    xyz <- matrix(as.double(points), ncol = 3L)
  restore <- function(mapped) {
    # Everything but the values stays: dim, dimnames, names, other attributes.
    attributes(mapped) <- attributes(points)
    mapped
  }
  # The mapped matrix can take these attributes in place (see xform_points).
  list(xyz = xyz, restore = restore, in_place = TRUE, attributes = attributes(points))
}

# Names that are x, y and z in another order are most likely a mistake; the
# values are still read by position.
warn_axis_order <- function(names, what, call) {
  lower <- tolower(names)
  if (length(lower) == 3L && setequal(lower, c("x", "y", "z")) && !identical(lower, c("x", "y", "z")))
    warning(simpleWarning(
      sprintf(paste("the %s of 'points' are named %s, not x, y, z: they are used by position,",
                    "in the order given, as x, y, z (reorder them, e.g. points[, c(\"x\", \"y\", \"z\")],",
                    "to use them by name)"),
              what, paste(names, collapse = ", ")), call))
}

# A data frame: its columns named x, y and z in any letter case, or else its
# only three numeric columns. Other columns, names and row names stay.
point_coordinates.data.frame <- function(points, call) {
  columns <- coordinate_columns(points, call)
  xyz <- matrix(0, nrow(points), 3L)
  for (k in 1:3)
    xyz[, k] <- points[[columns[k]]]
  restore <- function(mapped) {
    for (k in 1:3) {
      column <- mapped[, k]
      # Keep what the column carried (names, units, labels); only its values change.
      attributes(column) <- attributes(points[[columns[k]]])
      points[[columns[k]]] <- column
    }
    points
  }
  list(xyz = xyz, restore = restore)
}

coordinate_columns <- function(points, call) {
  is_coordinate <- vapply(points, function(column) {
    (is.double(column) || is.integer(column)) && !is.factor(column) && is.null(dim(column))
  }, logical(1))
  lower <- tolower(names(points))
  if (all(c("x", "y", "z") %in% lower)) {
    return(vapply(c("x", "y", "z"), function(axis) {
      found <- which(lower == axis)
      if (length(found) > 1L)
        vexar_stop(sprintf("'points' has %d columns named %s (in any letter case): %s",
                           length(found), axis, paste(names(points)[found], collapse = ", ")), call)
      if (!is_coordinate[found])
        vexar_stop(sprintf("column '%s' of 'points' must be numeric", names(points)[found]), call)
      found
    }, integer(1), USE.NAMES = FALSE))
  }
  numeric_columns <- which(is_coordinate)
  if (length(numeric_columns) != 3L)
    vexar_stop(sprintf(paste("'points' is a data frame without columns x, y, z and with %d numeric",
                             "columns (%s); it needs columns named x, y, z (in any letter case)",
                             "or exactly 3 numeric columns"),
                       length(numeric_columns),
                       if (length(numeric_columns)) paste(names(points)[numeric_columns], collapse = ", ")
                       else "none"), call)
  numeric_columns
}

# A surface mesh: the vertices are the columns of the 4 x n homogeneous
# matrix `vb`; the fourth coordinate stays as it is.
point_coordinates.mesh3d <- function(points, call) {
  vb <- points$vb
  if (!is.numeric(vb) || !is.matrix(vb) || nrow(vb) != 4L)
    vexar_stop("the 'vb' of a mesh3d object must be a numeric matrix with 4 rows (x, y, z, w)", call)
  w <- vb[4L, ]
  restore <- function(mapped) {
    points$vb[1:3, ] <- t(mapped * w)
    points
  }
  list(xyz = t(vb[1:3, , drop = FALSE]) / w, restore = restore)
}

# A neuron trace: the columns X, Y, Z of its data frame `d`.
point_coordinates.neuron <- function(points, call) {
  inner <- member_coordinates(points, "d", is.data.frame, "a data frame", call)
  restore <- function(mapped) {
    points$d <- inner$restore(mapped)
    points
  }
  list(xyz = inner$xyz, restore = restore)
}

# Dot properties: the 3-column matrix `points`.
point_coordinates.dotprops <- function(points, call) {
  inner <- member_coordinates(points, "points", is.matrix, "a matrix", call)
  restore <- function(mapped) {
    points$points <- inner$restore(mapped)
    points
  }
  list(xyz = inner$xyz, restore = restore)
}

member_coordinates <- function(object, member, is_expected, expected, call) {
  value <- object[[member]]
  if (!is_expected(value))
    vexar_stop(sprintf("the '%s' of a %s object must be %s", member, class(object)[1L], expected), call)
  point_coordinates(value, call)
}

# A list of neurons (or of any objects above): the points of all of them in
# one matrix, so that they are mapped in one call.
point_coordinates.neuronlist <- function(points, call) {
  parts <- lapply(unclass(points), point_coordinates, call = call)
  counts <- vapply(parts, function(part) nrow(part$xyz), integer(1))
  xyz <- do.call(rbind, c(list(matrix(0, 0L, 3L)), lapply(parts, `[[`, "xyz")))
  restore <- function(mapped) {
    last <- cumsum(counts)
    for (i in seq_along(parts))
      points[[i]] <- parts[[i]]$restore(mapped[seq_len(counts[i]) + last[i] - counts[i], , drop = FALSE])
    points
  }
  list(xyz = unname(xyz), restore = restore)
}
