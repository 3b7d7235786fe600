# Inlined arithmetic, comparison, math, log, type predicates and `$`.
#
# Code is compiled for an environment below the global one, so base
# functions are reached through the base environment: at level 3 every
# handler runs unguarded, at level 2 only the language operators do.
# The variables are bound so that notes tests only see the notes they look
# for.

prim_env <- function() vars_env(c("x", "y", "z", "a", "b"))

test_that("operators compile to their instruction after their operands", {
  cases <- list(
    c("x + y", "ADD"), c("x - y", "SUB"), c("x * y", "MUL"),
    c("x / y", "DIV"), c("x ^ y", "EXPT"), c("x == y", "EQ"),
    c("x != y", "NE"), c("x < y", "LT"), c("x <= y", "LE"),
    c("x >= y", "GE"), c("x > y", "GT"), c("x & y", "AND"),
    c("x | y", "OR"), c("x:y", "COLON"),
    c("-x", "UMINUS"), c("+x", "UPLUS"), c("!x", "NOT"),
    c("exp(x)", "EXP"), c("sqrt(x)", "SQRT"), c("seq_len(x)", "SEQLEN"),
    c("seq_along(x)", "SEQALONG")
  )
  for (cs in cases) {
    e <- str2lang(cs[[1]])
    l <- expr_listing(e, prim_env(), 3L)
    ops <- if (length(e) == 3) c("GETVAR 1", "GETVAR 2") else "GETVAR 1"
    expect_identical(l$code, c(ops, paste(cs[[2]], 0), "RETURN"),
                     info = cs[[1]])
    expect_identical(l$consts[[1]], e, info = cs[[1]])
    expect_identical(l$consts[[2]], quote(x), info = cs[[1]])
  }
})

test_that("operands are compiled out of tail position, with one RETURN", {
  # The inner call enters the pool after its operands, the outer one is
  # already constant 0.
  l <- expr_listing(quote(exp(x + y)), prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 1", "GETVAR 2", "ADD 3", "EXP 0",
                             "RETURN"))
  expect_identical(l$consts[1:4], list(quote(exp(x + y)), quote(x), quote(y),
                                       quote(x + y)))
  l <- expr_listing(quote(x * -y), prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 1", "GETVAR 2", "UMINUS 3", "MUL 0",
                             "RETURN"))
  # Argument names play no part.
  expect_identical(expr_listing(quote(exp(x = y)), prim_env(), 3L)$code,
                   expr_listing(quote(exp(y)), prim_env(), 3L)$code)
  expect_identical(expr_listing(quote(`<`(e1 = x, e2 = y)), prim_env(), 3L)$code,
                   c("GETVAR 1", "GETVAR 2", "LT 0", "RETURN"))
})

test_that("only a first operand keeps plain jumps inside a loop", {
  # Argument contexts clear goto_ok, so break there is a call of the special.
  cases <- list(
    list(quote(break + x), FALSE), list(quote(x + break), TRUE),
    list(quote(!break), FALSE), list(quote(sin(break)), FALSE),
    list(quote(log(break)), FALSE), list(quote(log(x, break)), TRUE),
    list(quote(is.null(break)), TRUE),
    list(as.call(list(as.name("$"), quote(break), quote(a))), TRUE))
  for (cs in cases) {
    code <- expr_listing(call("repeat", cs[[1]]), prim_env(), 3L)$code
    expect_identical(any(startsWith(code, "CALLSPECIAL")), cs[[2]],
                     info = deparse(cs[[1]]))
  }
})

test_that("MATH1 carries the index of the function in the math table", {
  nms <- c("floor", "ceiling", "sign", "expm1", "log1p", "cos", "sin", "tan",
           "acos", "asin", "atan", "cosh", "sinh", "tanh", "acosh", "asinh",
           "atanh", "lgamma", "gamma", "digamma", "trigamma", "cospi",
           "sinpi", "tanpi")
  for (i in seq_along(nms)) {
    e <- as.call(list(as.name(nms[[i]]), quote(x)))
    expect_identical(expr_listing(e, prim_env(), 3L)$code,
                     c("GETVAR 1", paste("MATH1 0", i - 1L), "RETURN"),
                     info = nms[[i]])
  }
  l <- expr_listing(quote(exp(sin(x))), prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 1", "MATH1 2 6", "EXP 0", "RETURN"))
})

test_that("a wrong argument count is noted and compiled as a builtin call", {
  cases <- list(
    list(quote(`+`(x, y, z)), "+",
         c("GETBUILTIN 1", "GETVAR 2", "PUSHARG", "GETVAR 3", "PUSHARG",
           "GETVAR 4", "PUSHARG", "CALLBUILTIN 0", "RETURN")),
    list(quote(exp()), "exp", c("GETBUILTIN 1", "CALLBUILTIN 0", "RETURN")),
    list(quote(sin(x, y)), "sin",
         c("GETBUILTIN 1", "GETVAR 2", "PUSHARG", "GETVAR 3", "PUSHARG",
           "CALLBUILTIN 0", "RETURN")),
    list(quote(`==`(x)), "==",
         c("GETBUILTIN 1", "GETVAR 2", "PUSHARG", "CALLBUILTIN 0", "RETURN")),
    list(quote(`-`()), "-", c("GETBUILTIN 1", "CALLBUILTIN 0", "RETURN"))
  )
  for (cs in cases) {
    l <- expr_listing(cs[[1]], prim_env(), 3L)
    expect_identical(l$code, cs[[3]], info = cs[[2]])
    expect_identical(l$consts[[2]], as.name(cs[[2]]), info = cs[[2]])
    expect_identical(expr_notes(cs[[1]], prim_env(), 3L),
                     sprintf("Note: wrong number of arguments to '%s'", cs[[2]]),
                     info = cs[[2]])
  }
  # Notes are off by default.
  expect_identical(core_notes(compile(quote(exp()), prim_env(), core_opts(3L))),
                   character())
})

test_that("dots and empty arguments are declined into generic calls", {
  f <- function(...) NULL
  environment(f) <- prim_env()
  gen <- function(body) {
    body(f) <- body
    fun_listing(f, 3L, quiet = FALSE)$code
  }
  expect_silent(code <- gen(quote(exp(...))))
  expect_identical(code, c("GETFUN 1", "DODOTS", "CALL 0", "RETURN"))
  expect_identical(gen(quote(x + ...)),
                   c("GETFUN 1", "MAKEPROM 2", "DODOTS", "CALL 0", "RETURN"))
  expect_identical(gen(quote(sin(...))), c("GETFUN 1", "DODOTS", "CALL 0",
                                           "RETURN"))
  expect_identical(gen(quote(`*`(x, ))),
                   c("GETFUN 1", "MAKEPROM 2", "DOMISSING", "CALL 0",
                     "RETURN"))
})

test_that("log compiles to LOG or LOGBASE, else to the special", {
  l <- expr_listing(quote(log(x)), prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 1", "LOG 0", "RETURN"))
  l <- expr_listing(quote(log(x, 2)), prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 1", "LDCONST 2", "LOGBASE 0", "RETURN"))
  expect_identical(l$consts[[3]], 2)
  # The log call enters the pool before its operand.
  l <- expr_listing(quote(exp(log(x))), prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 2", "LOG 1", "EXP 0", "RETURN"))
  expect_identical(l$consts[2:3], list(quote(log(x)), quote(x)))
  special <- list(quote(log(x, base = 2)), quote(log(x = y)), quote(log()),
                  quote(log(...)), quote(log(x, )), quote(log(x, 2, 3)))
  for (e in special) {
    expect_identical(expr_listing(e, prim_env(), 3L)$code,
                     c("CALLSPECIAL 0", "RETURN"), info = deparse(e))
    expect_identical(expr_notes(e, prim_env(), 3L), character(), info = deparse(e))
  }
})

test_that("type predicates compile to their test instruction", {
  cases <- c(is.character = "ISCHARACTER", is.complex = "ISCOMPLEX",
             is.double = "ISDOUBLE", is.integer = "ISINTEGER",
             is.logical = "ISLOGICAL", is.name = "ISSYMBOL",
             is.null = "ISNULL", is.object = "ISOBJECT",
             is.symbol = "ISSYMBOL")
  for (fn in names(cases)) {
    e <- as.call(list(as.name(fn), quote(x)))
    expect_identical(expr_listing(e, prim_env(), 3L)$code,
                     c("GETVAR 1", cases[[fn]], "RETURN"), info = fn)
  }
  expect_identical(expr_listing(quote(is.null(x = y)), prim_env(), 3L)$code,
                   c("GETVAR 1", "ISNULL", "RETURN"))
  # Not in tail position: no RETURN after the test.
  expect_identical(expr_listing(quote(!is.null(x)), prim_env(), 3L)$code,
                   c("GETVAR 1", "ISNULL", "NOT 0", "RETURN"))
})

test_that("predicate calls of another shape fall back without a note", {
  builtin <- list(
    list(quote(is.null()), c("GETBUILTIN 1", "CALLBUILTIN 0", "RETURN")),
    list(quote(is.null(a, b)),
         c("GETBUILTIN 1", "GETVAR 2", "PUSHARG", "GETVAR 3", "PUSHARG",
           "CALLBUILTIN 0", "RETURN")))
  for (cs in builtin) {
    expect_identical(expr_listing(cs[[1]], prim_env(), 3L)$code, cs[[2]])
    expect_identical(expr_notes(cs[[1]], prim_env(), 3L), character())
  }
  expect_identical(expr_listing(quote(is.null(a, )), prim_env(), 3L)$code,
                   c("GETFUN 1", "MAKEPROM 2", "DOMISSING", "CALL 0",
                     "RETURN"))
  f <- function(...) is.null(...)
  environment(f) <- prim_env()
  expect_identical(fun_listing(f, 3L)$code,
                   c("GETFUN 1", "DODOTS", "CALL 0", "RETURN"))
})

test_that("`$` compiles to DOLLAR with the selector as a symbol", {
  l <- expr_listing(quote(x$name), prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 1", "DOLLAR 0 2", "RETURN"))
  expect_identical(l$consts[[3]], quote(name))
  e <- quote(x$"name")
  l <- expr_listing(e, prim_env(), 3L)
  expect_identical(l$code, c("GETVAR 1", "DOLLAR 0 2", "RETURN"))
  expect_identical(l$consts[[1]], e)
  expect_identical(l$consts[[3]], quote(name))
  # `$` is a language function: no guard at level 2 either.
  l <- expr_listing(quote(!x$a), prim_env(), 2L)
  expect_identical(l$code, c("GETVAR 1", "DOLLAR 2 3", "NOT 0", "RETURN"))
  expect_identical(l$consts[3:4], list(quote(x$a), quote(a)))
})

test_that("`$` with any other selector or shape is a special call", {
  dollar <- function(...) as.call(c(as.name("$"), list(...)))
  cases <- list(dollar(quote(x), ""), dollar(quote(x), c("a", "b")),
                dollar(quote(x), 1), dollar(quote(x), quote(f(a))),
                dollar(quote(x), character()),
                dollar(quote(x), quote(...)), dollar(quote(x)),
                dollar(quote(x), quote(a), quote(b)))
  for (e in cases)
    expect_identical(expr_listing(e, prim_env(), 3L)$code,
                     c("CALLSPECIAL 0", "RETURN"), info = deparse(e))
})

test_that("handlers behind a base guard end with a single RETURN", {
  # exp is no language function, so level 2 guards it.
  l <- expr_listing(quote(exp(x)), prim_env(), 2L)
  expect_identical(code_shape(l), c("BASEGUARD 0 @L1", "GETVAR 1", "EXP 0",
                                    "L1: RETURN"))
  l <- expr_listing(quote(sin(...)), prim_env(), 2L)
  expect_identical(code_shape(l), c("BASEGUARD 0 @L1", "GETFUN 1", "DODOTS",
                                    "CALL 0", "L1: RETURN"))
})

# ------------------------------------------------------------------
# Running compiled code: same value, visibility, warnings and errors.

# Each closure runs as console code and as package code.
homes <- list(console = core_env, package = pkg_env)

test_that("compiled arithmetic and comparison run like the interpreter", {
  f <- function(x, y) x + y * 2 - x / y ^ 2
  expect_same_call(f, list(list(1, 2), list(1:3, 2L), list(5L, 0L),
                           list(.Machine$integer.max, 1L), list(1, "a"),
                           list(NA, 1), list(1:3, 1:2)), homes = homes)
  g <- function(x, y) -x < y & !(x == y) | x >= +y
  expect_same_call(g, list(list(1, 2), list(c(1, NA, 3), 2), list("a", "b"),
                           list(1, list())), homes = homes)
  h <- function(n, x) x:n
  expect_same_call(h, list(list(3, 1), list(1.5, 0), list(NA, 1), list(1:2, 1)),
                   homes = homes)
})

test_that("compiled math, log and sequences run like the interpreter", {
  m <- function(x) sqrt(x) + exp(x) - floor(x) * gamma(x) + sinpi(x)
  expect_same_call(m, lapply(list(4, -1, 0, c(-1.5, 2.5), "a", NULL), list),
                   homes = homes)
  lg <- function(x, b) log(x) + log(x, b)
  expect_same_call(lg, list(list(8, 2), list(-1, 2), list(1, -1), list("a", 2)),
                   homes = homes)
  s <- function(x) list(seq_len(x), seq_along(x))
  expect_same_call(s, lapply(list(3, 0L, -1, c(4, 5), "a"), list), homes = homes)
})

test_that("compiled predicates and `$` run like the interpreter", {
  p <- function(x) c(is.null(x), is.character(x), is.complex(x),
                     is.double(x), is.integer(x), is.logical(x),
                     is.symbol(x), is.name(x), is.object(x))
  expect_same_call(p, lapply(list(NULL, "a", 1i, 1, 1L, NA, quote(a),
                                 factor("a"), list()), list), homes = homes)
  d <- function(x) x$abc
  expect_same_call(d, lapply(list(list(abc = 1), list(abcd = 2), list(a = 1),
                                 data.frame(abc = 1:2), c(abc = 1), NULL,
                                 list2env(list(abc = 3))), list), homes = homes)
  ds <- function(x) x$"abc"
  expect_same_call(ds, list(list(list(abcdef = "p"))), homes = homes)
})

test_that("compiled operators dispatch on classed operands", {
  v <- structure(list(n = 2), class = "prim_cls")
  registerS3method("+", "prim_cls", function(e1, e2) "plus", envir = globalenv())
  registerS3method("$", "prim_cls", function(x, name) paste("get", name),
                   envir = globalenv())
  f <- function(x) list(x + 1, x$n, exp(as.numeric(unclass(x)$n)))
  expect_same_call(f, list(list(v)), homes = homes)
})
