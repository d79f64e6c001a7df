# xform_points(): the R user's way of mapping points through transformation
# files. It takes points in the shapes R users keep them in, builds the
# argument list of the native routine, checks every path before the call,
# and turns the routine's terse failure ("vexa::ExitException") into an error
# that names the file and says what went wrong.

xform_points <- function(points, xforms, inverse = FALSE, accuracy = 0.01,
                         affine_only = FALSE, warn_na = TRUE) {
  call <- sys.call()
  coords <- point_coordinates(points, call)

  if (is.null(xforms))
    xforms <- character()
  if (!is.character(xforms) || anyNA(xforms))
    vexar_stop("'xforms' must be a character vector of transformation file paths, without NA", call)
  if (!is.logical(inverse) || anyNA(inverse) ||
      !(length(inverse) == 1L || length(inverse) == length(xforms)))
    vexar_stop(sprintf("'inverse' must be TRUE or FALSE, or a logical vector of length(xforms) = %d, without NA",
                       length(xforms)), call)
  if (!is.numeric(accuracy) || length(accuracy) != 1L || !is.finite(accuracy) || accuracy <= 0)
    vexar_stop("'accuracy' must be a single positive number (millimetres)", call)
  check_flag(affine_only, "affine_only", call)
  check_flag(warn_na, "warn_na", call)
  inverse <- rep_len(inverse, length(xforms))

  paths <- path.expand(xforms)
  check_paths_exist(xforms, paths, call)
  args <- routine_arguments(paths, inverse)

  mapped <- tryCatch(
    streamxform(coords$xyz, args, as.double(accuracy), affine_only),
    "C++Error" = function(condition) {
      # Every failure to build the chain is a vexa::ExitException; anything
      # else was raised while mapping the points.
      stop(if (inherits(condition, "vexa::ExitException"))
        chain_error(condition, xforms, paths, inverse, accuracy, affine_only, call)
      else
        mapping_error(condition, coords$xyz, xforms, paths, inverse, accuracy, affine_only, call))
    })

  if (warn_na)
    warn_unmapped(coords$xyz, mapped, inverse, accuracy, call)
  coords$restore(mapped)
}

# -- Points --------------------------------------------------------------------

# Returns the coordinates as an n x 3 double matrix (`xyz`) and a function
# (`restore`) that puts mapped coordinates back into an object of the shape
# and class of `points`, keeping everything else it holds.
point_coordinates <- function(points, call) {
  if (is.data.frame(points))
    return(data_frame_coordinates(points, call))

  if (!is.numeric(points))
    vexar_stop(paste("'points' must be a numeric matrix with 3 columns, a data frame",
                     "with x, y, z columns, or a numeric vector of length 3"), call)

  if (is.matrix(points)) {
    if (ncol(points) != 3L)
      vexar_stop(sprintf("a 'points' matrix must have 3 columns (x, y, z), not %d", ncol(points)), call)
  } else if (!is.null(dim(points))) {
    vexar_stop(sprintf("'points' must be a matrix with 3 columns, not an array with %d dimensions",
                       length(dim(points))), call)
  } else if (length(points) != 3L) {
    vexar_stop(sprintf("a 'points' vector must have length 3 (x, y, z), not %d", length(points)), call)
  }
  # A matrix and a single point alike: the values in column-major order.
  restore <- function(mapped) {
    out <- points
    storage.mode(out) <- "double"
    out[] <- mapped
    out
  }
  list(xyz = matrix(as.double(points), ncol = 3L), restore = restore)
}

data_frame_coordinates <- function(points, call) {
  columns <- coordinate_columns(points, call)
  xyz <- matrix(0, nrow(points), 3L)
  for (k in 1:3)
    xyz[, k] <- as.double(points[[columns[k]]])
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

# The columns named x, y and z in any letter case, or else the first three
# numeric columns, as column indices.
coordinate_columns <- function(points, call) {
  is_coordinate <- vapply(points, function(column) {
    is.numeric(column) && (is.double(column) || is.integer(column)) && is.null(dim(column))
  }, logical(1))
  lower <- tolower(names(points))
  if (all(c("x", "y", "z") %in% lower)) {
    columns <- integer(3)
    for (k in 1:3) {
      axis <- c("x", "y", "z")[k]
      found <- which(lower == axis)
      if (length(found) > 1L)
        vexar_stop(sprintf("'points' has %d columns named %s (in any letter case): %s",
                           length(found), axis, paste(names(points)[found], collapse = ", ")), call)
      if (!is_coordinate[found])
        vexar_stop(sprintf("column '%s' of 'points' must be numeric", names(points)[found]), call)
      columns[k] <- found
    }
    return(columns)
  }
  numeric_columns <- which(is_coordinate)
  if (length(numeric_columns) < 3L)
    vexar_stop(sprintf(paste("'points' has no columns x, y, z and %d numeric columns;",
                             "3 are needed for the coordinates"), length(numeric_columns)), call)
  numeric_columns[1:3]
}

# -- Transformation paths ------------------------------------------------------

# The suffixes under which the reader also finds a file named without them.
compression_suffixes <- c(".Z", ".gz", ".bz", ".bz2", ".lzma", ".xz")

# The path as the reader opens it: rewritten by the mount-point rules of
# VEXA_MOUNTPOINTS (or QOR_MOUNTPOINTS when that is not set), a comma-separated
# list of pattern=replacement rules, where a pattern starting with "^" only
# replaces a leading match.
translate_mount_points <- function(path) {
  rules <- Sys.getenv("VEXA_MOUNTPOINTS", unset = NA)
  if (is.na(rules))
    rules <- Sys.getenv("QOR_MOUNTPOINTS", unset = NA)
  if (is.na(rules))
    return(path)
  repeat {
    equals <- regexpr("=", rules, fixed = TRUE)
    if (equals < 0L)
      break
    pattern <- substr(rules, 1L, equals - 1L)
    rest <- substr(rules, equals + 1L, nchar(rules))
    comma <- regexpr(",", rest, fixed = TRUE)
    replacement <- if (comma < 0L) rest else substr(rest, 1L, comma - 1L)
    if (startsWith(pattern, "^")) {
      anchor <- substring(pattern, 2L)
      starts <- startsWith(path, anchor)
      path[starts] <- paste0(replacement, substring(path[starts], nchar(anchor) + 1L))
    } else {
      if (!nzchar(pattern))
        break
      path <- gsub(pattern, replacement, path, fixed = TRUE)
    }
    if (comma < 0L)
      break
    rules <- substr(rest, comma + 1L, nchar(rest))
  }
  path
}

# The file or directory the reader finds for a path: the path itself, or the
# path with a compression suffix; NA when there is none.
existing_path <- function(path) {
  real <- translate_mount_points(path)
  candidates <- c(real, paste0(real, compression_suffixes))
  found <- candidates[file.exists(candidates)]
  if (length(found)) found[1L] else NA_character_
}

# Names the path as given, and as read when tilde expansion or mount points
# change it.
describe_path <- function(given, path) {
  real <- translate_mount_points(path)
  if (identical(real, given)) sprintf("'%s'", given) else sprintf("'%s' (read as '%s')", given, real)
}

check_paths_exist <- function(xforms, paths, call) {
  for (i in seq_along(paths)) {
    if (is.na(existing_path(paths[i])))
      vexar_stop(sprintf("transformation file %s does not exist", describe_path(xforms[i], paths[i])),
                 call, file = xforms[i])
  }
}

# The routine's argument list: each path, with "--inverse" before those to be
# applied inversely. A path spelled exactly like a marker would be taken for
# one, so it is passed as the same path relative to the working directory.
routine_arguments <- function(paths, inverse) {
  is_marker <- paths %in% c("-i", "--inverse")
  paths[is_marker] <- file.path(".", paths[is_marker])
  paths <- enc2native(paths)
  as.character(unlist(lapply(seq_along(paths), function(i) {
    if (inverse[i]) c("--inverse", paths[i]) else paths[i]
  })))
}

# -- Failures ------------------------------------------------------------------

vexar_stop <- function(message, call, ...) {
  stop(structure(class = c("vexar_error", "error", "condition"),
                 list(message = message, call = call, ...)))
}

check_flag <- function(value, name, call) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    vexar_stop(sprintf("'%s' must be TRUE or FALSE", name), call)
}

# The routine's condition, re-raised with a message that says what failed: its
# classes are kept after "vexar_error", and it is kept itself as `parent`.
routine_error <- function(condition, message, file, call) {
  structure(class = unique(c("vexar_error", class(condition))),
            list(message = message, call = call, file = file, parent = condition))
}

# Whether the routine maps the points with these arguments without an error.
# With no points (the default) that is whether it builds the chain: it reads
# every file even then.
routine_succeeds <- function(args, accuracy, affine_only, points = matrix(0, 0L, 3L)) {
  tryCatch({
    streamxform(points, args, as.double(accuracy), affine_only)
    TRUE
  }, error = function(condition) FALSE)
}

# The routine could not build the chain. Reading the files one at a time finds
# the one it failed on; the error names it and says what is wrong with it. The
# condition keeps the routine's classes after "vexar_error".
chain_error <- function(condition, xforms, paths, inverse, accuracy, affine_only, call) {
  first_failing <- function(reduce) {
    for (i in seq_along(paths)) {
      if (!routine_succeeds(routine_arguments(paths[i], inverse[i]), accuracy, reduce))
        return(i)
    }
    NA_integer_
  }
  file <- NA_character_
  unreadable <- first_failing(FALSE)
  if (!is.na(unreadable)) {
    file <- xforms[unreadable]
    message <- sprintf("could not read a transformation from %s: %s",
                       describe_path(file, paths[unreadable]), unreadable_reason(paths[unreadable]))
  } else if (affine_only && !is.na(singular <- first_failing(TRUE))) {
    file <- xforms[singular]
    message <- sprintf("could not reduce the transformation in %s to its affine part: its matrix is singular",
                       describe_path(file, paths[singular]))
  } else {
    message <- sprintf("could not build the transformation chain from %s (%s), although each file reads on its own",
                       paste0("'", xforms, "'", collapse = ", "), conditionMessage(condition))
  }
  routine_error(condition, message, file, call)
}

# The chain was built, but mapping a point raised an error (a singular matrix
# met while inverting a transformation is the one known case; its own message
# is empty). Mapping one point through each file on its own finds the file.
mapping_error <- function(condition, xyz, xforms, paths, inverse, accuracy, affine_only, call) {
  finite <- which(rowSums(!is.finite(xyz)) == 0L)
  point <- if (length(finite)) xyz[finite[1L], , drop = FALSE] else matrix(0, 1L, 3L)
  reason <- if (any(grepl("SingularMatrixException", class(condition), fixed = TRUE))) {
    "a singular matrix was met, so the transformation has no inverse there"
  } else {
    sprintf("%s (%s)", conditionMessage(condition), class(condition)[1L])
  }
  file <- NA_character_
  message <- sprintf("could not map the points through the transformation chain: %s", reason)
  for (i in seq_along(paths)) {
    if (!routine_succeeds(routine_arguments(paths[i], inverse[i]), accuracy, affine_only, point)) {
      file <- xforms[i]
      message <- sprintf("could not %s the transformation in %s: %s",
                         if (inverse[i]) "invert" else "apply", describe_path(file, paths[i]), reason)
      break
    }
  }
  routine_error(condition, message, file, call)
}

# What is wrong with a path the reader could not make a transformation of,
# found by looking at the directory entries and at the start of the file.
unreadable_reason <- function(path) {
  found <- existing_path(path)
  if (is.na(found))
    return("the file or directory does not exist")
  if (dir.exists(found)) {
    has <- function(name) any(file.exists(file.path(found, c(name, paste0(name, ".gz")))))
    if (has("images"))
      return("it is an image study directory, not a transformation")
    if (!has("studylist"))
      return("it is a directory, but not a studylist (there is no 'studylist' file in it)")
    if (!has("registration"))
      return("it is a studylist directory without a 'registration' archive")
    return("it is a studylist directory, but its 'registration' archive holds no transformation that can be read")
  }
  if (file.access(found, 4L) != 0L)
    return("the file cannot be opened for reading")
  text <- tryCatch({
    con <- gzfile(found, "rb")
    on.exit(close(con))
    readLines(con, n = 5000L, warn = FALSE)
  }, error = function(e) character(), warning = function(w) character())
  if (!length(text))
    return("it is empty or not a file that can be read")
  if (startsWith(text[1L], "! TYPEDSTREAM"))
    return(archive_reason(text))
  if (startsWith(text[1L], "#Insight Transform File V1.0"))
    return(paste("it is an ITK transform file, but not a single 3D affine transform",
                 "with all 12 parameters and an invertible matrix"))
  paste("it is in no transformation format",
        "(neither a typedstream archive nor an ITK transform file)")
}

archive_reason <- function(text) {
  has_section <- function(name) any(grepl(sprintf("^[ \t]*%s[ \t]*\\{", name), text, ignore.case = TRUE))
  if (has_section("spline_warp"))
    return(paste("its B-spline deformation could not be read (it needs 'dims' with at least",
                 "4 control points per axis, a positive 'domain' and all coefficients)"))
  if (has_section("linear_warp"))
    return("it holds a linear deformation, which is not supported; only B-spline deformations are")
  if (has_section("polynomial_xform"))
    return(paste("its polynomial transformation could not be read (it needs a 'degree'",
                 "of 0 to 4, a 'center' and all coefficients)"))
  if (has_section("affine_xform"))
    return("its affine transformation could not be read (is its matrix singular?)")
  "it is a typedstream archive, but holds no affine, polynomial or B-spline transformation"
}

# -- Unmapped points -----------------------------------------------------------

warn_unmapped <- function(xyz, mapped, inverse, accuracy, call) {
  # Rows whose input is already missing or infinite are not counted.
  unmapped <- sum(rowSums(is.na(mapped)) > 0L & rowSums(!is.finite(xyz)) == 0L)
  if (unmapped == 0L)
    return(invisible())
  reasons <- c(
    if (!all(inverse)) "outside the domain of a deformation applied forward",
    if (any(inverse)) sprintf("no inverse found to within accuracy = %g mm", accuracy))
  message <- sprintf(
    "%d of %d points could not be mapped and are NA (likely %s); use warn_na = FALSE to silence this warning",
    unmapped, nrow(xyz), paste(reasons, collapse = ", or "))
  warning(structure(class = c("vexar_unmapped_warning", "warning", "condition"),
                    list(message = message, call = call, unmapped = unmapped)))
}
