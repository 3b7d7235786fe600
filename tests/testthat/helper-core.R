# Helpers for the compiler-core tests: exact views of compiled code and
# run-equivalence of compiled and interpreted code.

# An environment below the global one: base functions are reached through
# the base environment, as for code typed at the console.
core_env <- function(...) {
  e <- new.env(parent = globalenv())
  vals <- list(...)
  for (n in names(vals)) assign(n, vals[[n]], envir = e)
  e
}

# A closure made from source text, without source references.
mkfun <- function(s, env = core_env()) eval(str2lang(s), env)

# An environment whose chain reaches the base namespace: package code.
pkg_env <- function() new.env(parent = .BaseNamespaceEnv)

core_opts <- function(opt = 2L, quiet = TRUE, ...)
  c(list(optimize = opt, suppressAll = quiet), list(...))

is_loc_table <- function(x) inherits(x, c("expressionsIndex", "srcrefsIndex"))

# The code lines and the pool (location tables left out) of a listing;
# nested code objects (promises, closure bodies) are shown the same way.
code_view <- function(l) {
  if (!inherits(l, "tavik_listing"))
    l <- bclist(l)
  pool <- l$consts
  for (k in names(l$nested)) {
    i <- as.integer(k) + 1L
    inner <- code_view(l$nested[[k]])
    if (is.list(pool[[i]]) && !is_disassembled_code(pool[[i]]))
      pool[[i]][[2L]] <- inner
    else
      pool[[i]] <- inner
  }
  list(code = l$code, pool = pool[!vapply(pool, is_loc_table, NA)])
}

is_disassembled_code <- function(x)
  is.list(x) && length(x) >= 1L && identical(x[[1L]], as.name(".Code"))

# The expected view: code lines and pool in order.
bc <- function(code, ...) list(code = code, pool = list(...))

# Compile an expression and give its view.
cview <- function(e, env = core_env(), opt = 2L, ...)
  code_view(compile(e, env, options = core_opts(opt, ...)))

# The opcode names only.
ops_of <- function(x) {
  code <- if (is.list(x) && !is.null(x$code)) x$code else code_view(x)$code
  sub(" .*", "", code)
}

# The location tables of a code object's pool.
loc_table <- function(code, cls) {
  if (typeof(code) == "closure")
    code <- .Internal(bodyCode(code))
  pool <- .Internal(disassemble(code))[[3L]]
  hit <- Filter(function(x) inherits(x, cls), pool)
  if (length(hit)) unclass(hit[[1L]]) else NULL
}

# Console lines starting "Note:" printed while evaluating expr.
core_notes <- function(expr) {
  out <- capture.output(force(expr))
  out[startsWith(out, "Note:")]
}

# Value, visibility, error message and warnings of evaluating thunk().
outcome <- function(thunk) {
  warns <- character()
  res <- withCallingHandlers(
    tryCatch(withVisible(thunk()),
             error = function(e) list(error = conditionMessage(e))),
    warning = function(w) {
      warns <<- c(warns, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(res = res, warnings = warns)
}

# The expression gives the same outcome compiled at levels 0-3 as
# interpreted, each run in a fresh environment made by make_env().
expect_same_eval <- function(e, make_env = core_env, levels = 0:3) {
  want <- outcome(function() eval(e, make_env()))
  for (opt in levels) {
    env <- make_env()
    code <- compile(e, env, options = core_opts(opt))
    expect_identical(outcome(function() eval(code, env)), want,
                     info = sprintf("%s at level %d",
                                    paste(deparse(e), collapse = " "), opt))
  }
}

# The closure gives the same outcome compiled at levels 0-3 as interpreted,
# for each list of arguments.
expect_same_call <- function(f, arg_lists, levels = 0:3) {
  for (args in arg_lists) {
    want <- outcome(function() do.call(f, args))
    for (opt in levels) {
      g <- cmpfun(f, core_opts(opt))
      expect_identical(outcome(function() do.call(g, args)), want,
                       info = sprintf("%s%s at level %d",
                                      paste(deparse(body(f)), collapse = " "),
                                      paste(deparse(args), collapse = ""), opt))
    }
  }
}
