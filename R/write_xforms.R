# write_xforms(): hands a chain to other tools, as a file in a format they
# read. The writers live in the core (one per format); this checks the
# arguments, picks the format from the path's suffix when it is not given,
# samples the chain on a grid for the image formats, and turns the core's
# refusals into errors that say why.

write_xforms <- function(xforms, path, format = NULL, inverse = FALSE, grid = NULL,
                         precision = c("double", "float"), accuracy = 0.01,
                         threads = getOption("vexar.threads", NA), progress = interactive()) {
  call <- sys.call()
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    vexar_stop("'path' must be a single file path", call)
  path <- path.expand(path)
  format <- write_format(format, path, call)
  image <- format %in% image_formats
  if (!is.null(grid) && !image)
    vexar_stop(sprintf("'grid' is for the image formats %s; \"%s\" takes none",
                       paste0("\"", image_formats, "\"", collapse = ", "), format), call)
  if (!is.null(grid)) {
    grid <- grid_argument(grid, call)
    precision <- match_precision(precision, call)
    check_map_options(accuracy, FALSE, FALSE, TRUE, progress, call)
    threads <- thread_count(threads, call)
  }
  chain <- chain_argument(xforms, inverse, !missing(inverse), call)
  unmapped <- tryCatch(
    if (is.null(grid)) {
      .Call(`_vexar_write_xforms`, chain$handle, path, format)
      0
    } else {
      .Call(`_vexar_write_field`, chain$handle, path, format, grid$size, grid$origin, grid$spacing,
            grid$direction, precision == "float", as.double(accuracy), threads, progress)
    },
    "C++Error" = function(condition) {
      hint <- if (image && is.null(grid)) ": give 'grid'" else ""
      vexar_stop(sprintf("could not write %s as \"%s\": %s%s", path, format, conditionMessage(condition), hint),
                 call)
    })
  if (unmapped > 0) {
    message <- sprintf(paste("%s of %s grid points could not be mapped through the chain (outside a deformation's",
                             "domain, or no inverse found): their displacement is written as 0"),
                       base::format(unmapped, big.mark = ","), base::format(prod(as.double(grid$size)), big.mark = ","))
    warning(structure(class = c("vexar_unmapped_warning", "warning", "condition"),
                      list(message = message, call = call, unmapped = unmapped, fallback = 0)))
  }
  invisible(path)
}

# The formats and the suffixes that choose them when `format` is NULL.
write_formats <- list(itk = "tfm", ants = "mat", elastix = character(), typedstream = "xform",
                      nifti = c("nii", "nii.gz"), nrrd = c("nrrd", "nhdr"), metaimage = c("mha", "mhd"))

# The formats that hold a displacement field image.
image_formats <- c("nifti", "nrrd", "metaimage")

write_format <- function(format, path, call) {
  if (is.null(format)) {
    name <- tolower(basename(path))
    found <- vapply(write_formats, function(suffixes) any(endsWith(name, paste0(".", suffixes))), logical(1))
    if (!any(found)) {
      suffix <- if (grepl(".", name, fixed = TRUE)) sub("^[^.]*", "", name) else ""
      choices <- unlist(lapply(names(write_formats), function(f) {
        if (length(write_formats[[f]])) sprintf("%s \"%s\"", paste0(".", write_formats[[f]], collapse = "/"), f)
      }))
      vexar_stop(sprintf("the format cannot be told from the suffix \"%s\": give format = one of %s (suffixes: %s)",
                         suffix, paste0("\"", names(write_formats), "\"", collapse = ", "),
                         paste(choices, collapse = ", ")), call)
    }
    return(names(write_formats)[found][1L])
  }
  if (!is.character(format) || length(format) != 1L || !(format %in% names(write_formats)))
    vexar_stop(sprintf("'format' must be one of %s", paste0("\"", names(write_formats), "\"", collapse = ", ")),
               call)
  format
}

match_precision <- function(precision, call) {
  if (identical(precision, c("double", "float")))
    return("double")
  if (!is.character(precision) || length(precision) != 1L || !(precision %in% c("double", "float")))
    vexar_stop("'precision' must be \"double\" or \"float\"", call)
  precision
}

# A grid: list(origin, spacing, size, direction), direction a 3 x 3 matrix
# with a column per grid axis (the identity when left out), or the path of a
# reference image whose header gives it.
grid_argument <- function(grid, call) {
  fail <- function(message) vexar_stop(message, call)
  if (is.character(grid))
    grid <- reference_grid(grid, call)
  if (!is.list(grid) || is.null(names(grid)))
    fail("'grid' must be a list(origin, spacing, size, direction) of the grid's placement, or a reference image's path")
  unknown <- setdiff(names(grid), c("origin", "spacing", "size", "direction"))
  if (length(unknown))
    fail(sprintf("'grid' has elements it does not know: %s", paste(unknown, collapse = ", ")))
  if (is.null(grid$direction))
    grid$direction <- diag(3)
  for (name in c("origin", "spacing", "size"))
    if (!is.numeric(grid[[name]]) || length(grid[[name]]) != 3L || !all(is.finite(grid[[name]])))
      fail(sprintf("'grid$%s' must be 3 finite numbers", name))
  if (any(grid$spacing <= 0))
    fail("'grid$spacing' must be positive")
  if (any(grid$size < 1 | grid$size != round(grid$size) | grid$size > .Machine$integer.max))
    fail("'grid$size' must be 3 whole numbers of grid points, each at least 1")
  list(origin = as.double(grid$origin), spacing = as.double(grid$spacing), size = as.integer(grid$size),
       direction = direction_argument(grid$direction, fail))
}

# The grid of a reference image, from its header.
reference_grid <- function(path, call) {
  if (length(path) != 1L || is.na(path) || !nzchar(path))
    vexar_stop("'grid' as a reference image must be a single file path", call)
  tryCatch(.Call(`_vexar_image_grid`, path.expand(path)),
           "C++Error" = function(condition) {
             stop(routine_error(condition, "could not take the grid of the reference image", path, call))
           })
}

# A grid's direction: a finite 3 x 3 matrix of unit columns.
direction_argument <- function(direction, fail) {
  if (!is.numeric(direction) || !identical(dim(direction), c(3L, 3L)) || !all(is.finite(direction)))
    fail("'grid$direction' must be a finite 3 x 3 matrix, a column per grid axis")
  if (any(abs(sqrt(colSums(direction^2)) - 1) > 1e-6))
    fail(paste("'grid$direction' must have columns of length 1: the unit direction of each grid axis",
               "(the spacing gives its step)"))
  matrix(as.double(direction), 3L, 3L)
}
