# The reader of R's serialization format (version 2, XDR or the machine's
# own binary form), in src/reader.cpp.
#
# The engine writes a byte-code object out in full: its code vector, decoded
# to opcode numbers, and its constant pool. Reading that stream back is the
# one way to reach the code and the pool from R without the engine's own
# accessors. read_code() gives them as list(.Code, code, pool), where pool
# code objects are opened the same way; read_serialized() rebuilds any object.
# Faults of the stream are errors of class tavik_read_error. The functions
# below build, for the reader, the objects that R code builds best.

read_code <- function(bytes) run_reader(bytes, TRUE)

read_serialized <- function(bytes) run_reader(bytes, FALSE)

run_reader <- function(bytes, code) {
  if (!is.raw(bytes)) stop("serialized data must be a raw vector")
  .Call(C_read_serialized, bytes, code, reader_helpers)
}

# Objects the stream can name but R code cannot hold or build.
unreadable <- function(kind, ...) {
  structure(list(...), kind = kind, class = "tavik_unreadable")
}

unbound_marker <- unreadable("unbound value")

# Each takes one list, so that no value it carries is evaluated on the way:
# a value may be a call, a symbol or the empty symbol.

# a: formals, body, environment (NULL when not written), attributes (a
# pairlist).
make_closure <- function(a) {
  env <- a[[3L]]
  if (!is.environment(env)) env <- emptyenv()
  f <- as.function(c(as.list(a[[1L]]), a[2L]), envir = env)
  set_attributes(f, if (!is.null(a[[4L]])) as.list(a[[4L]]))
}

namespace_env <- function(a) {
  info <- a$info
  if (isNamespaceLoaded(info[[1L]])) asNamespace(info[[1L]])
  else unreadable("namespace", info = info)
}

package_env <- function(a) {
  name <- a$names[[1L]]
  if (name %in% search()) as.environment(name) else globalenv()
}

# a: the environment, its enclosure, the values of its bindings (a named
# list), their levels (which mark active and locked bindings), attributes,
# whether it is locked.
fill_env <- function(a) {
  e <- a[[1L]]
  parent.env(e) <- if (is.environment(a[[2L]])) a[[2L]] else baseenv()
  values <- a[[3L]]
  for (i in seq_along(values))
    bind(e, names(values)[[i]], values[i], a[[4L]][[i]])
  attrs <- a[[5L]]
  for (nm in names(attrs)) attr(e, nm) <- attrs[[nm]]
  if (a[[6L]]) lockEnvironment(e)
  invisible()
}

# Byte code met as a value: a stream of the whole object read so far,
# then the code object's own bytes (start and end are byte offsets), read
# by the engine's reader, so that references resolve. Objects written as
# persistent names come back as the empty environment, as they may sit
# where the engine expects one.
rebuild_code <- function(a) {
  bytes <- a[[1L]]
  binary <- identical(bytes[1:2], as.raw(c(0x42, 0x0a)))
  endian <- if (binary) .Platform$endian else "big"
  pair <- c(bytes[1:14], writeBin(c(19L, 2L), raw(), endian = endian),
            bytes[15:length(bytes)], bytes[(a[[2L]] + 1):a[[3L]]])
  unserialize(pair, refhook = function(names) emptyenv())[[2L]]
}

# In the order of enum helper in src/reader.cpp.
reader_helpers <- list(make_closure, namespace_env, package_env, fill_env,
                       rebuild_code, unbound_marker,
                       lengths(opcode_operands, use.names = FALSE))

# Set attributes one by one for pairlists, whose tags `attributes<-`
# would drop, and all at once otherwise, so that dim comes before dimnames.
set_attributes <- function(x, attrs) {
  if (is.null(attrs)) return(x)
  if (is.pairlist(x) || is.environment(x)) {
    for (nm in names(attrs)) attr(x, nm) <- attrs[[nm]]
  } else {
    attributes(x) <- attrs
  }
  x
}

# Bind a value read from a frame (wrapped in a list, as it may be the empty
# symbol). Unforced promises become promises again.
bind <- function(e, name, value, levels) {
  if (is_promise_record(value[[1L]])) {
    p <- value[[1L]]
    if (identical(p$value, unbound_marker)) {
      env <- if (is.environment(p$env)) p$env else e
      eval(call("delayedAssign", name, p$code, env, e))
      return(invisible())
    }
    value <- p["value"]
  }
  if (has_bit(levels, 32768L))  # active binding
    makeActiveBinding(name, value[[1L]], e)
  else
    assign(name, value[[1L]], envir = e)
  if (has_bit(levels, 16384L)) lockBinding(name, e)  # locked binding
}

has_bit <- function(x, bit) x %/% bit %% 2L == 1L

is_promise_record <- function(x) {
  !identical(x, quote(expr = )) && inherits(x, "tavik_unreadable") &&
    identical(attr(x, "kind"), "promise")
}
