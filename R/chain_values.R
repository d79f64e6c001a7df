# Chains as values: c(), rev(), inverse(), `[`, length(), as.matrix(),
# affine_part() and simplify() of "vexar_xforms" objects. None of them reads
# a file again: the new chain is made in the core from the entries of the
# chains already read (shared, not copied), with new directions where they
# change.
#
# An entry, as users see it, is a file as print() lists it (a link): it may
# hold several transformations (an ITK composite, an elastix chain of initial
# transforms), which then stay together, in their order. A composed chain
# records how it was made: `sources`, the chains as read_xforms() read them
# (each with its handle and its travel record); `rows`, one per
# transformation of the new chain in its order, naming the source (`part`),
# the transformation in that source's chain (`entry`), whether its direction
# is flipped (`flip`) and whether its affine part stands in its place
# (`affine`); `sizes`, the number of rows of each entry; and `collapsed`,
# whether an entry's rows were multiplied into one matrix by simplify()
# (inverse then says whether inverse() turned that matrix around). A
# composed chain whose handle is dead (restored, or sent to another process)
# is composed again from its sources, which are rebuilt from their records.

# The composition of any chain: a chain as read is its own single source.
chain_parts <- function(x) {
  if (!is.null(x$sources))
    return(.subset(x, c("sources", "rows", "sizes", "collapsed", "files", "inverse", "from", "to")))
  # A chain saved by an earlier version has no sizes: its rebuilt handle
  # brings them.
  if (is.null(x$sizes))
    x$sizes <- attr(live_chain(x, sys.call())$handle, "counts")
  n <- sum(x$sizes)
  c(list(sources = list(x), rows = list(part = rep(1L, n), entry = seq_len(n), flip = logical(n), affine = logical(n)),
         sizes = x$sizes, collapsed = logical(length(x$sizes))),
    .subset(x, c("files", "inverse", "from", "to")))
}

# The rows of each entry, as a list of row numbers.
entry_rows <- function(parts) {
  split(seq_along(parts$rows$part), factor(rep(seq_along(parts$sizes), parts$sizes), seq_along(parts$sizes)))
}

# The parts of the entries `entries` of parts, in that order, each inverted
# where `invert` is TRUE (its rows in reverse order, each flipped; its spaces
# swapped).
select_entries <- function(parts, entries, invert = FALSE) {
  invert <- rep_len(invert, length(entries))
  rows_of <- entry_rows(parts)
  rows <- unlist(lapply(seq_along(entries), function(k) {
    r <- rows_of[[entries[k]]]
    if (invert[k]) rev(r) else r
  }), use.names = FALSE)
  flipped <- unlist(lapply(seq_along(entries), function(k) rep(invert[k], parts$sizes[entries[k]])), use.names = FALSE)
  from <- parts$from[entries]
  to <- parts$to[entries]
  list(sources = parts$sources,
       rows = list(part = parts$rows$part[rows], entry = parts$rows$entry[rows],
                   flip = xor(parts$rows$flip[rows], as.logical(flipped)), affine = parts$rows$affine[rows]),
       sizes = parts$sizes[entries], collapsed = parts$collapsed[entries], files = parts$files[entries],
       inverse = xor(parts$inverse[entries], invert),
       from = ifelse(invert, to, from), to = ifelse(invert, from, to))
}

# The parts of several chains one after the other.
join_parts <- function(list_of_parts) {
  offsets <- cumsum(c(0L, lengths(lapply(list_of_parts, `[[`, "sources"))))
  field <- function(name) unlist(lapply(list_of_parts, `[[`, name), use.names = FALSE)
  row_field <- function(name) unlist(lapply(list_of_parts, function(p) p$rows[[name]]), use.names = FALSE)
  list(sources = do.call(c, lapply(list_of_parts, `[[`, "sources")),
       rows = list(part = unlist(Map(function(p, offset) p$rows$part + offset, list_of_parts,
                                     offsets[seq_along(list_of_parts)]), use.names = FALSE),
                   entry = row_field("entry"), flip = row_field("flip"), affine = row_field("affine")),
       sizes = as.integer(field("sizes")), collapsed = as.logical(field("collapsed")),
       files = as.character(field("files")), inverse = as.logical(field("inverse")),
       from = as.character(field("from")), to = as.character(field("to")))
}

# The chain of parts, composed in the core from the live handles of its
# sources (a source read once appears once).
compose_parts <- function(parts, call) {
  sources <- lapply(parts$sources, live_chain, call = call)
  handles <- lapply(sources, `[[`, "handle")
  first <- vapply(seq_along(handles), function(i) {
    match(TRUE, vapply(handles[seq_len(i)], identical, logical(1), handles[[i]]))
  }, integer(1))
  used <- sort(unique(first[parts$rows$part]))
  parts$sources <- sources[used]
  parts$rows$part <- match(first[parts$rows$part], used)
  parts$handle <- compose_handle(parts, call)
  structure(parts[c("handle", "files", "inverse", "from", "to", "sizes", "collapsed", "sources", "rows")],
            class = "vexar_xforms")
}

# The core's chain of a composition whose sources are live.
compose_handle <- function(parts, call) {
  entry_of_row <- rep(seq_along(parts$sizes), parts$sizes)
  group <- ifelse(parts$collapsed[entry_of_row], entry_of_row, 0L)
  tryCatch(
    .Call(`_vexar_compose_xforms`, lapply(parts$sources, `[[`, "handle"), as.integer(parts$rows$part),
          as.integer(parts$rows$entry), as.logical(parts$rows$flip), as.logical(parts$rows$affine),
          as.integer(group)),
    "C++Error" = function(condition) {
      vexar_stop(paste("could not compose the chain:", conditionMessage(condition)), call, file = NA_character_)
    })
}

# The handle of a composed chain whose own is dead: composed again from its
# sources, once per process.
composed_handle <- function(xforms, call) {
  keys <- vapply(xforms$sources, function(source) {
    if (is.null(source$travel))
      check_handle(source, call)
    travel_key(source$travel)
  }, character(1))
  key <- paste(c("composed", keys, unlist(xforms$rows), xforms$sizes, xforms$collapsed), collapse = "\n")
  cached_handle(key, function() {
    sources <- lapply(xforms$sources, live_chain, call = call)
    compose_handle(list(sources = sources, rows = xforms$rows, sizes = xforms$sizes, collapsed = xforms$collapsed),
                   call)
  })
}

# nolint start: object_name_linter. S3 methods.
length.vexar_xforms <- function(x) {
  length(.subset2(x, "files"))
}

c.vexar_xforms <- function(...) {
  call <- generic_call("c")
  chains <- lapply(seq_len(...length()), function(i) {
    item <- ...elt(i)
    if (inherits(item, "vexar_xforms"))
      return(list(item))
    if (is.character(item) && !anyNA(item))
      return(lapply(item, read_chain, inverse = FALSE, call = call, embed = TRUE))
    vexar_stop(sprintf(paste("c() joins chains ('vexar_xforms' objects) and character paths of transformation",
                             "files (read forward), but argument %d is %s"), i, describe_value(item)), call)
  })
  parts <- lapply(do.call(c, chains), chain_parts)
  chain <- compose_parts(join_parts(parts), call)
  warn_unjoined(chain, call)
  chain
}

# rev() of a chain is its inverse: the chain run backwards, which takes the
# entries in the reverse order and each of them the other way.
rev.vexar_xforms <- function(x) {
  invert_chain(x, generic_call("rev"))
}

`[.vexar_xforms` <- function(x, i) {
  call <- generic_call("[")
  n <- length(x)
  if (missing(i))
    i <- seq_len(n)
  if (!(is.numeric(i) || is.logical(i)) || anyNA(i) || (is.logical(i) && length(i) > n))
    vexar_stop(sprintf("entries of a chain are taken by number or by a logical vector without NA, not by %s",
                       describe_value(i)), call)
  entries <- seq_len(n)[i]
  if (anyNA(entries) || (is.numeric(i) && any(abs(i) > n)))
    vexar_stop(sprintf("entry %s is out of range: the chain has %d entr%s", paste(i[abs(i) > n], collapse = ", "),
                       n, if (n == 1L) "y" else "ies"), call)
  compose_parts(select_entries(chain_parts(x), entries), call)
}

inverse.vexar_xforms <- function(x, ...) {
  invert_chain(x, generic_call("inverse"))
}

invert_chain <- function(x, call) {
  parts <- chain_parts(x)
  compose_parts(select_entries(parts, rev(seq_along(parts$sizes)), invert = TRUE), call)
}

as.matrix.vexar_xforms <- function(x, ...) {
  call <- generic_call("as.matrix")
  chain <- live_chain(x, call)
  matrix <- .Call(`_vexar_affine_matrix`, chain$handle)
  if (is.null(matrix)) {
    affine <- entry_affine(chain)
    first <- which(!affine)[1L]
    vexar_stop(sprintf(paste("as.matrix() needs a chain of affine transformations, but entry %d (%s) is not affine:",
                             "affine_part() gives the chain of the affine parts"), first, chain$files[first]),
               call, file = chain$files[first])
  }
  dimnames(matrix) <- list(c("x", "y", "z", ""), c("x", "y", "z", ""))
  matrix
}

simplify.vexar_xforms <- function(x, ...) {
  call <- generic_call("simplify")
  chain <- live_chain(x, call)
  parts <- chain_parts(chain)
  affine <- entry_affine(chain)
  if (!length(affine))
    return(compose_parts(parts, call))
  # Runs of consecutive affine entries that hold more than one transformation.
  run <- cumsum(c(TRUE, affine[-1L] != affine[-length(affine)] | !affine[-1L]))
  pieces <- lapply(split(seq_along(affine), factor(run, unique(run))), function(entries) {
    piece <- select_entries(parts, entries)
    if (!affine[entries[1L]] || sum(piece$sizes) < 2L || (length(entries) == 1L && piece$collapsed))
      return(piece)
    labels <- ifelse(!piece$inverse, piece$files,
                     ifelse(piece$collapsed, paste0("(", piece$files, ") (inverse)"), paste(piece$files, "(inverse)")))
    list(sources = piece$sources, rows = piece$rows, sizes = sum(piece$sizes), collapsed = TRUE,
         files = paste(labels, collapse = " + "), inverse = FALSE, from = piece$from[1L],
         to = piece$to[length(entries)])
  })
  compose_parts(join_parts(unname(pieces)), call)
}
# nolint end

inverse <- function(x, ...) {
  UseMethod("inverse")
}

simplify <- function(x, ...) {
  UseMethod("simplify")
}

affine_part <- function(xforms, inverse = FALSE) {
  call <- sys.call()
  parts <- chain_parts(chain_argument(xforms, inverse, !missing(inverse), call))
  parts$rows$affine <- rep(TRUE, length(parts$rows$affine))
  compose_parts(parts, call)
}

# Whether each entry of a chain is affine: all its transformations are.
entry_affine <- function(chain) {
  affine <- .Call(`_vexar_describe_xforms`, chain$handle, FALSE)$affine
  vapply(split(affine, core_entry_of(chain)), all, logical(1))
}

# The entry each transformation of the core's chain belongs to: a collapsed
# entry is one transformation there.
core_entry_of <- function(chain) {
  parts <- chain_parts(chain)
  n <- length(parts$sizes)
  factor(rep(seq_len(n), ifelse(parts$collapsed, 1L, parts$sizes)), seq_len(n))
}

# The call of the method that calls this, named as the user called it: by
# its generic.
generic_call <- function(generic) {
  call <- sys.call(-1L)
  call[[1L]] <- as.name(generic)
  call
}

describe_value <- function(value) {
  if (is.null(value)) "NULL" else sprintf("an object of class %s", class(value)[1L])
}
