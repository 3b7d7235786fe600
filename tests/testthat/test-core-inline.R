# Whether a call may be inlined, by where its function's binding is found
# and the optimisation level, and how guarded inlines are laid out.

# A namespace-like environment as the engine recognises one: it binds
# .__NAMESPACE__. to an environment holding a "spec" name vector.
fake_namespace <- function(name, ...) {
  info <- new.env()
  info$spec <- c(name = name, version = "1.0")
  pkg_env(.__NAMESPACE__. = info, ...)
}

# An environment that the engine takes for an attached package.
fake_package <- function(name, ...) {
  e <- core_env(...)
  attr(e, "name") <- name
  e
}

# Code binding x, below the given environment.
below <- function(parent) core_env(x = 1, parent = parent)

# How a call was compiled: generic call, guarded inline, builtin call form,
# or the named instruction of its own handler.
kind_of <- function(e, env, opt) {
  op <- ops_of(cview(e, env, opt))[[1L]]
  switch(op, GETFUN = "call", BASEGUARD = "guard", GETBUILTIN = "builtin", op)
}

test_that("eligibility follows where the binding is found and the level", {
  base_exp <- base::exp
  base_plus <- base::`+`
  # expected kinds at levels 0, 1, 2, 3
  cases <- list(
    list("exp, base namespace", quote(exp(x)), function() below(.BaseNamespaceEnv),
         c("call", "GETVAR", "GETVAR", "GETVAR")),
    list("exp, namespace stats", quote(exp(x)),
         function() below(fake_namespace("stats", exp = base_exp)),
         c("call", "builtin", "builtin", "builtin")),
    list("exp, other namespace", quote(exp(x)),
         function() below(fake_namespace("zzpkg", exp = base_exp)),
         c("call", "call", "call", "call")),
    list("exp, base environment", quote(exp(x)), function() below(globalenv()),
         c("call", "guard", "guard", "GETVAR")),
    list("+, base environment", quote(x + x), function() below(globalenv()),
         c("call", "guard", "GETVAR", "GETVAR")),
    list("exp, package:stats", quote(exp(x)),
         function() below(fake_package("package:stats", exp = base_exp)),
         c("call", "call", "call", "builtin")),
    list("+, package:stats", quote(x + x),
         function() below(fake_package("package:stats", `+` = base_plus)),
         c("call", "call", "builtin", "builtin")),
    list("exp, other package", quote(exp(x)),
         function() below(fake_package("package:zz", exp = base_exp)),
         c("call", "call", "call", "call")),
    list("exp, other environment", quote(exp(x)),
         function() core_env(x = 1, exp = base_exp),
         c("call", "call", "call", "call"))
  )
  for (cs in cases)
    for (opt in 0:3)
      expect_identical(kind_of(cs[[2]], cs[[3]](), opt), cs[[4]][[opt + 1L]],
                       info = sprintf("%s at level %d", cs[[1]], opt))

  # Inlined, the operand comes first and the instruction follows.
  expect_identical(cview(quote(exp(x)), below(.BaseNamespaceEnv), 1L)$code,
                   c("GETVAR 1", "EXP 0", "RETURN"))
})

test_that("locals, standardGeneric and level 0 are never inlined", {
  for (opt in 0:3) {
    f <- mkfun("function(`if`, exp) if (exp(1)) 2", below(.BaseNamespaceEnv))
    expect_identical(ops_of(cmpfun(f, core_opts(opt)))[[1L]], "GETFUN",
                     info = opt)
    expect_identical(ops_of(cview(quote(standardGeneric("f")),
                                  below(.BaseNamespaceEnv), opt))[[1L]],
                     "GETFUN", info = opt)
  }
  expect_identical(ops_of(cview(quote({ if (x) x + 1 }), opt = 0L)),
                   c("GETFUN", "MAKEPROM", "CALL", "RETURN"))
})

test_that("package code reaches base through its namespace, unguarded", {
  f <- mkfun("function(x) exp(x)", below(asNamespace("stats")))
  expect_identical(code_view(cmpfun(f, core_opts(1L)))$code,
                   c("GETVAR 1", "EXP 0", "RETURN"))
})

test_that("a guarded inline in tail position ends with one RETURN after its label", {
  e <- quote(exp(x))
  expect_identical(cview(e, below(globalenv()), 1L), bc(
    c("BASEGUARD 0 @L1", "GETVAR 1", "EXP 0", "L1: RETURN"), e, quote(x)))
  # A builtin without handler and a special without handler are guarded
  # the same way.
  e <- quote(length(x))
  expect_identical(cview(e, below(globalenv()), 1L), bc(
    c("BASEGUARD 0 @L1", "GETBUILTIN 1", "GETVAR 2", "PUSHARG",
      "CALLBUILTIN 0", "L1: RETURN"), e, quote(length), quote(x)))
  e <- quote(quote(x))
  expect_identical(cview(e, below(globalenv()), 2L), bc(
    c("BASEGUARD 0 @L1", "CALLSPECIAL 0", "L1: RETURN"), e))
})

test_that("a guarded inline out of tail position has no RETURN", {
  e <- quote(exp(x) + 1)
  expect_identical(cview(e, below(globalenv()), 2L), bc(
    c("BASEGUARD 1 @L1", "GETVAR 2", "EXP 1", "L1: LDCONST 3", "ADD 0", "RETURN"),
    e, quote(exp(x)), quote(x), 1))
})

test_that("a declining handler behind a guard falls back to the generic call", {
  f <- mkfun("function(...) exp(...)")
  expect_identical(code_view(cmpfun(f, core_opts(1L))), bc(
    c("BASEGUARD 0 @L1", "GETFUN 1", "DODOTS", "CALL 0", "L1: RETURN"),
    quote(exp(...)), quote(exp)))
  expect_same_call(f, list(list(0), list(1)))
})

test_that("a guard takes the generic call when the name is rebound at run time", {
  for (opt in 1:2) {
    env <- below(globalenv())
    code <- compile(quote(c(exp(x), length(x))), env, core_opts(opt))
    expect_identical(eval(code, env), c(exp(1), 1))
    env$exp <- function(x) -1
    env$length <- function(x) -2
    expect_identical(eval(code, env), c(-1, -2), info = opt)
  }
})

test_that("names without a handler compile as generic calls", {
  # a base closure, a stats closure, a stats function listed for the
  # simple-internal rewrite that is no .Internal wrapper
  for (e in list(quote(setdiff(x, x)), quote(sd(x)), quote(dnorm(x))))
    for (opt in 1:3)
      expect_identical(ops_of(cview(e, below(globalenv()), opt))[[1L]],
                       "GETFUN", info = paste(deparse(e), opt))
  expect_same_eval(quote(dnorm(x)), function() below(globalenv()))
})
