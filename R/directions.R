# Directions carried by point objects: the unit tangents of nat's dotprops
# (`vect`, one row per point) and the vertex normals of rgl's meshes
# (`normals`, one column per vertex). When the points are mapped, a tangent
# goes with the Jacobian matrix J of the chain at its point (J t), a normal as
# normals do (the inverse transpose, J^-T n, which stays perpendicular to the
# mapped surface), both normalised to unit length again. With
# directions = FALSE they are left as they were before: tangents unchanged,
# normals dropped (rgl::addNormals() computes them again).

# nolint start: object_name_linter. S3 methods of xform_points().
xform_points.dotprops <- function(points, xforms, inverse = FALSE, ..., directions = TRUE) {
  map_with_directions(points, xforms, inverse, !missing(inverse), directions, sys.call(), list(...),
                      pieces = list, has_directions = has_tangents, update = mapped_tangents)
}

# A neuronlist is mapped in one call, and so are the tangents of the dotprops
# among its neurons; other neurons and its data frame as without directions.
xform_points.neuronlist <- function(points, xforms, inverse = FALSE, ..., directions = TRUE) {
  map_with_directions(points, xforms, inverse, !missing(inverse), directions, sys.call(), list(...),
                      pieces = neuronlist_parts,
                      has_directions = function(x) any(vapply(elements(x), has_tangents, logical(1))),
                      update = mapped_tangents,
                      join = function(mapped, pieces) with_elements(mapped, pieces[seq_along(mapped)]))
}

xform_points.mesh3d <- function(points, xforms, inverse = FALSE, ..., directions = TRUE) {
  map_with_directions(points, xforms, inverse, !missing(inverse), directions, sys.call(), list(...),
                      pieces = list, has_directions = function(x) !is.null(x[["normals"]]),
                      update = mapped_mesh_normals)
}

# The shapes of a list are mapped in one call, and so are their normals.
xform_points.shapelist3d <- function(points, xforms, inverse = FALSE, ..., directions = TRUE) {
  map_with_directions(points, xforms, inverse, !missing(inverse), directions, sys.call(), list(...),
                      pieces = elements,
                      has_directions = function(x) {
                        any(vapply(elements(x), function(shape) !is.null(shape[["normals"]]), logical(1)))
                      },
                      update = mapped_mesh_normals, join = with_elements)
}
# nolint end

# Maps the points of x as xform_points.default() does, then, with directions
# and when has_directions(x), the directions of the pieces of x (pieces(x):
# a list of objects with xyz() methods whose points, in order, are those of
# x) with the Jacobians at their original points: update(original, mapped, J)
# gives the mapped piece with the original's directions mapped, and
# join(mapped, pieces) puts the pieces into the mapped object.
map_with_directions <- function(points, xforms, inverse, inverse_given, directions, call, options, pieces,
                                has_directions, update, join = function(mapped, pieces) pieces[[1L]]) {
  call[[1L]] <- as.name("xform_points")
  check_flag(directions, "directions", call)
  # Every argument is checked before the files are read, and the files are
  # read on the call's threads.
  threads <- do.call(point_arguments, c(list(points), options, list(call = call)), quote = TRUE)$threads
  chain <- chain_argument(xforms, inverse, inverse_given, call, threads)
  mapped <- do.call(xform_points.default, c(list(points, chain), options))
  if (!directions || !has_directions(points))
    return(mapped)

  originals <- pieces(points)
  fallback <- isTRUE(options$fallback_affine) || identical(options$na, "fallback")
  jacobian_options <- options[intersect(names(options), c("accuracy", "affine_only", "threads"))]
  j <- do.call(xform_jacobian, c(list(gather_xyz(originals), chain, warn_na = FALSE, progress = FALSE,
                                      na = if (fallback) "fallback" else "keep"), jacobian_options))
  mapped_pieces <- pieces(mapped)
  first <- 0L
  for (i in seq_along(originals)) {
    rows <- first + seq_len(nrow(xyz(originals[[i]])))
    mapped_pieces[[i]] <- with_call(update(originals[[i]], mapped_pieces[[i]], j[rows, , , drop = FALSE]), call)
    first <- first + length(rows)
  }
  join(mapped, mapped_pieces)
}

has_tangents <- function(x) {
  inherits(x, "dotprops") && !is.null(x[["vect"]])
}

# The mapped dotprops with the original's tangents mapped at its points;
# anything else as it was mapped.
mapped_tangents <- function(original, mapped, j) {
  if (has_tangents(original))
    mapped[["vect"]] <- mapped_directions(original[["vect"]], j, normals = FALSE)
  mapped
}

# The mapped mesh with the original's normals (3 or 4 rows: x, y, z and the
# homogeneous coordinate, kept) mapped at its vertices; a mesh without
# normals stays without.
mapped_mesh_normals <- function(original, mesh, j) {
  normals <- original[["normals"]]
  if (is.null(normals))
    return(mesh)
  if (!is.numeric(normals) || !is.matrix(normals) || !(nrow(normals) %in% 3:4) || ncol(normals) != dim(j)[1L])
    coordinate_stop(paste("the 'normals' of a mesh3d object must be a numeric matrix with 3 or 4 rows and a",
                          "column per vertex"))
  storage.mode(normals) <- "double"
  normals[1:3, ] <- t(mapped_directions(t(normals[1:3, , drop = FALSE]), j, normals = TRUE))
  # The mapped mesh's members in the original's order, normals in their place.
  for (name in names(mesh))
    original[[name]] <- mesh[[name]]
  original[["normals"]] <- normals
  original
}

# Rows of unit directions mapped with the n x 3 x 3 Jacobians j: J v for a
# tangent; for a normal the inverse transpose, computed as the cofactor
# matrix of J times the sign of its determinant (the same direction, without
# dividing by a determinant that may be tiny). NA where j is NA, or where the
# mapped direction has no length.
mapped_directions <- function(v, j, normals) {
  if (!is.numeric(v) || !is.matrix(v) || ncol(v) != 3L || nrow(v) != dim(j)[1L])
    coordinate_stop("directions must be a numeric matrix with 3 columns and a row per point")
  m <- j
  if (normals) {
    # cofactor[r, c] by cyclic indices: the signs come out right.
    for (r in 1:3) for (c in 1:3) {
      r1 <- r %% 3L + 1L
      r2 <- (r + 1L) %% 3L + 1L
      c1 <- c %% 3L + 1L
      c2 <- (c + 1L) %% 3L + 1L
      m[, r, c] <- j[, r1, c1] * j[, r2, c2] - j[, r1, c2] * j[, r2, c1]
    }
    det <- j[, 1L, 1L] * m[, 1L, 1L] + j[, 1L, 2L] * m[, 1L, 2L] + j[, 1L, 3L] * m[, 1L, 3L]
    m <- m * sign(det)
  }
  out <- v
  storage.mode(out) <- "double"
  for (r in 1:3)
    out[, r] <- m[, r, 1L] * v[, 1L] + m[, r, 2L] * v[, 2L] + m[, r, 3L] * v[, 3L]
  len <- sqrt(rowSums(out^2))
  len[!is.na(len) & len == 0] <- NA
  out / len
}
