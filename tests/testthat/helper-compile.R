# Compiling, and exact views of the code compiled: listings, code lines with
# symbolic labels, pools.

core_opts <- function(opt = 2L, quiet = TRUE, ...)
  c(list(optimize = opt, suppressAll = quiet), list(...))

# The listing of an expression compiled in env.
expr_listing <- function(e, env = core_env(), opt = 2L, ...)
  bclist(compile(e, env, core_opts(opt, ...)))

# The listing of a closure (or of its source text) compiled.
fun_listing <- function(f, opt = 2L, ...)
  bclist(cmpfun(as_fun(f), core_opts(opt, ...)))

# The code lines of a listing (or of a code object) with labels named by
# the order of their targets, "@L1" the first target in the code, and each
# target instruction marked "L1: ". Shape tests compare these, so that an
# instruction added elsewhere does not move their expectations.
code_shape <- function(l) {
  if (!inherits(l, "tavik_listing"))
    l <- bclist(l)
  code <- l$code
  hits <- gregexpr("@[0-9]+", code)
  labels <- regmatches(code, hits)
  targets <- sort(unique(as.integer(substring(unlist(labels), 2L))))
  regmatches(code, hits) <- lapply(labels, function(x)
    sprintf("@L%d", match(as.integer(substring(x, 2L)), targets)))
  mark <- match(l$pos, targets)
  at <- !is.na(mark)
  code[at] <- sprintf("L%d: %s", mark[at], code[at])
  code
}

is_loc_table <- function(x) inherits(x, c("expressionsIndex", "srcrefsIndex"))

# The pool of a listing without its location tables.
pool_of <- function(l) l$consts[!vapply(l$consts, is_loc_table, NA)]

is_disassembled_code <- function(x)
  is.list(x) && length(x) >= 1L && identical(x[[1L]], as.name(".Code"))

# The code lines (symbolic labels unless `labels` is "absolute") and the
# pool without location tables of a listing, a code object or a compiled
# closure; nested code objects (promises, closure bodies) are shown the
# same way in the pool.
code_view <- function(l, labels = c("symbolic", "absolute")) {
  labels <- match.arg(labels)
  if (!inherits(l, "tavik_listing"))
    l <- bclist(l)
  pool <- l$consts
  for (k in names(l$nested)) {
    i <- as.integer(k) + 1L
    inner <- code_view(l$nested[[k]], labels)
    if (is.list(pool[[i]]) && !is_disassembled_code(pool[[i]]))
      pool[[i]][[2L]] <- inner
    else
      pool[[i]] <- inner
  }
  code <- if (labels == "symbolic") code_shape(l) else l$code
  list(code = code, pool = pool[!vapply(pool, is_loc_table, NA)])
}

# The expected view: code lines and pool in order.
bc <- function(code, ...) list(code = code, pool = list(...))

# Compile an expression and give its view.
cview <- function(e, env = core_env(), opt = 2L, ...)
  code_view(compile(e, env, core_opts(opt, ...)))

# The opcode names only, of a view, a listing, a code object or a closure.
ops_of <- function(x) {
  code <- if (is.list(x) && !is.null(x$code)) x$code else bclist(x)$code
  sub(" .*", "", code)
}

# The type of a closure's body as the engine runs it: "bytecode" once
# compiled.
body_type <- function(f) typeof(.Internal(bodyCode(f)))

# The engine's own view of a code object or a compiled closure's body:
# its instruction words (the version first) and its pool.
disassembled <- function(code) {
  if (typeof(code) == "closure")
    code <- .Internal(bodyCode(code))
  .Internal(disassemble(code))
}
code_words <- function(code) disassembled(code)[[2L]]
code_pool <- function(code) disassembled(code)[[3L]]

# The location table of that class in a code object's pool, or NULL.
loc_table <- function(code, cls) {
  hit <- Filter(function(x) inherits(x, cls), code_pool(code))
  if (length(hit)) unclass(hit[[1L]]) else NULL
}

# A source reference to lines first to last of a one-file source.
src_at <- function(file, lines, first = 1L, last = length(lines))
  srcref(srcfilecopy(file, lines), c(first, 1L, last, nchar(lines[[last]])))
