# Chains that travel: a "vexar_xforms" object keeps, besides its external
# pointer, what it takes to build the same chain in another R process (a
# worker of parallel or future, a session that restores it with readRDS()):
# the paths the core read with their inversion flags, the working directory and mount-point rules of
# the read, and the files the read opened with their hashes and, unless
# read_xforms(embed = FALSE), their bytes. A pointer found dead (saved and
# restored, or sent to another process) is replaced on first use by the chain
# rebuilt from that record, once per process.

# The record of a chain read with read_xforms(): the routine's "trail" (the
# directory, paths, hashes, sizes and bytes of the files it opened) with the
# chain's paths and inversion flags and the mount-point rules in force.
travel_record <- function(handle, paths, inverse) {
  list(paths = paths, inverse = inverse, trail = attr(handle, "trail"),
       mounts = Sys.getenv(mount_variables, unset = NA))
}

mount_variables <- c("VEXA_MOUNTPOINTS", "QOR_MOUNTPOINTS")

# The chains this process rebuilt, by their record's key; the most recently
# used ones are kept (each holds a chain in memory).
travel_cache <- new.env(parent = emptyenv())
travel_cache$keys <- character()
travel_cache$handles <- list()
travel_cache_size <- 8L

# xforms with a live handle: its own, or the chain rebuilt from its record
# (a composed chain: composed again from its sources, R/chain_values.R).
live_chain <- function(xforms, call) {
  if (is_valid_handle(xforms$handle))
    return(xforms)
  if (!is.null(xforms$sources)) {
    xforms$handle <- composed_handle(xforms, call)
    return(xforms)
  }
  if (is.null(xforms$travel))
    check_handle(xforms, call)
  xforms$handle <- travel_handle(xforms$travel, call)
  xforms
}

travel_key <- function(travel) {
  paste(c(travel$paths, travel$inverse, travel$trail$directory, travel$mounts, travel$trail$path, travel$trail$hash),
        collapse = "\n")
}

travel_handle <- function(travel, call) {
  cached_handle(travel_key(travel), function() rebuild_chain(travel, call))
}

# The handle cached under key, or the one build() makes, then cached.
cached_handle <- function(key, build) {
  position <- match(key, travel_cache$keys)
  handle <- if (!is.na(position) && is_valid_handle(travel_cache$handles[[position]])) {
    travel_cache$handles[[position]]
  } else {
    build()
  }
  others <- which(travel_cache$keys != key)
  travel_cache$keys <- utils::head(c(key, travel_cache$keys[others]), travel_cache_size)
  travel_cache$handles <- utils::head(c(list(handle), travel_cache$handles[others]), travel_cache_size)
  handle
}

# Builds the chain of a record: embedded bytes are laid out in a temporary
# directory removed afterwards; the read runs under the mount-point rules of
# the original read.
rebuild_chain <- function(travel, call) {
  root <- tempfile("vexar-chain-")
  dir.create(root)
  on.exit(unlink(root, recursive = TRUE, force = TRUE), add = TRUE)
  current <- Sys.getenv(mount_variables, unset = NA)
  on.exit(set_variables(current), add = TRUE)
  set_variables(travel$mounts)
  tryCatch(
    .Call(`_vexar_rebuild_xforms`, travel$paths, travel$inverse, travel$trail, enc2native(root)),
    "C++Error" = function(condition) {
      # A failure of a recorded file names that file, as the record has it.
      error <- routine_error(condition, "could not rebuild the transformations in this process", travel$paths, call)
      if (is.character(condition$path) && length(condition$path) == 1L && nzchar(condition$path))
        error$file <- condition$path
      stop(error)
    })
}

set_variables <- function(values) {
  set <- !is.na(values)
  if (any(set))
    do.call(Sys.setenv, as.list(values[set]))
  if (any(!set))
    Sys.unsetenv(names(values)[!set])
}

# The bytes saveRDS() or a worker's transfer takes for the object (before any
# compression): the object without the files' bytes, plus those bytes (a raw
# vector of n bytes takes n bytes more than an empty one).
serialized_size <- function(x) {
  bytes <- unlist(lapply(travel_records(x), function(travel) travel$trail$bytes), recursive = FALSE)
  length(serialize(without_bytes(x), NULL)) + sum(as.numeric(lengths(bytes)))
}

# The travel records of a chain: its own, or its sources'.
travel_records <- function(x) {
  if (is.null(x$sources)) list(x$travel) else lapply(x$sources, `[[`, "travel")
}

without_bytes <- function(x) {
  if (!is.null(x$sources))
    x$sources <- lapply(x$sources, without_bytes)
  else if (!is.null(x$travel$trail$bytes))
    x$travel$trail$bytes <- lapply(x$travel$trail$bytes, function(b) raw())
  x
}

# Whole bytes and kB, tenths of MB and GB.
format_bytes <- function(n) {
  units <- c("bytes", "kB", "MB", "GB")
  power <- max(0L, min(3L, floor(log(max(n, 1), 1000))))
  sprintf(if (power < 2L) "%.0f %s" else "%.1f %s", n / 1000^power, units[power + 1L])
}

# print()'s lines on how the chain travels.
print_travel <- function(x) {
  records <- travel_records(x)
  if (any(vapply(records, is.null, logical(1)))) {
    if (!is_valid_handle(x$handle))
      cat("No longer valid (saved and restored): read the files again with read_xforms().\n")
    return(invisible())
  }
  n <- sum(vapply(records, function(travel) length(travel$trail$path), integer(1)))
  files <- sprintf("%d file%s", n, if (n == 1L) "" else "s")
  embedded <- !vapply(records, function(travel) is.null(travel$trail$bytes), logical(1))
  if (!any(embedded)) {
    cat(sprintf("Travels to workers as paths only: %s, each checked by its hash; %s serialised.\n",
                files, format_bytes(serialized_size(x))))
  } else {
    size <- sum(unlist(lapply(records[embedded], function(travel) travel$trail$size)))
    cat(sprintf("Travels to workers with the bytes of %s%s (%s); %s serialised.\n",
                if (all(embedded)) "its " else "some of its ", files, format_bytes(size),
                format_bytes(serialized_size(x))))
  }
  if (!is_valid_handle(x$handle))
    cat("Restored from a saved or sent copy: rebuilt from its record on first use in this process.\n")
  invisible()
}

# Whether this process runs the tasks of a worker: a forked child of
# mclapply() or mcparallel(), or the worker loop of a socket cluster
# (parallel::makeCluster(), parallelly::makeClusterPSOCK(), and the
# multisession and cluster plans of future, which run on such clusters).
running_as_worker <- function() {
  if (requireNamespace("parallel", quietly = TRUE) && utils::getFromNamespace("isChild", "parallel")())
    return(TRUE)
  loops <- c("workLoop", ".workRSOCK", ".slaveRSOCK", "workCommand")
  for (call in sys.calls()) {
    name <- call[[1L]]
    if (is.call(name) && length(name) == 3L && identical(name[[1L]], as.name(":::")))
      name <- name[[3L]]
    if (is.name(name) && as.character(name) %in% loops)
      return(TRUE)
  }
  FALSE
}
