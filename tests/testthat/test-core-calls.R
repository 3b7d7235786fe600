# Generic calls: function fetch, arguments as promises or constants, tags,
# `...`, bquote, computed functions, and the checks made at the call site.

# Promise code: compiled in its own buffer whose location starts at the
# call being compiled, so the call follows the argument in its pool.
prom <- function(code, ...) bc(code, ...)

test_that("a call of a named function pushes promises and constants", {
  e <- quote(f(x, 2))
  expect_identical(cview(e), bc(
    c("GETFUN 1", "MAKEPROM 2", "PUSHCONSTARG 3", "CALL 0", "RETURN"),
    e, quote(f), prom(c("GETVAR 0", "RETURN"), quote(x), e), 2))

  # Constant arguments: NULL, TRUE and FALSE have their own pushes; a TRUE
  # with attributes is a pool constant like any other.
  named_true <- c(a = TRUE)
  e <- as.call(list(quote(f), NULL, TRUE, FALSE, 1L, named_true))
  expect_identical(cview(e), bc(
    c("GETFUN 1", "PUSHNULLARG", "PUSHTRUEARG", "PUSHFALSEARG",
      "PUSHCONSTARG 2", "PUSHCONSTARG 3", "CALL 0", "RETURN"),
    e, quote(f), 1L, named_true))

  # Out of tail position there is no RETURN after the CALL: here the call
  # is an argument of a builtin compiled in line.
  e <- quote(length(f(2)))
  expect_identical(cview(e, opt = 3L), bc(
    c("GETBUILTIN 1", "GETFUN 2", "PUSHCONSTARG 4", "CALL 3", "PUSHARG",
      "CALLBUILTIN 0", "RETURN"),
    e, quote(length), quote(f), quote(f(2)), 2))
})

test_that("tags follow their argument; an empty argument is DOMISSING", {
  e <- quote(f(a = 1, b = y, c = , ))
  expect_identical(cview(e), bc(
    c("GETFUN 1", "PUSHCONSTARG 2", "SETTAG 3", "MAKEPROM 4", "SETTAG 5",
      "DOMISSING", "SETTAG 6", "DOMISSING", "CALL 0", "RETURN"),
    e, quote(f), 1, quote(a), prom(c("GETVAR 0", "RETURN"), quote(y), e),
    quote(b), quote(c)))
  # A tag with the empty name is no tag.
  e <- as.call(list(quote(f), 1))
  names(e) <- c("", "")
  expect_identical(cview(e)$code, c("GETFUN 1", "PUSHCONSTARG 2", "CALL 0",
                                    "RETURN"))
})

test_that("`...` is passed with DODOTS, without its tag, noted unless local", {
  f <- mkfun("function(...) g(a = ..., 1)")
  l <- code_view(cmpfun(f))
  expect_identical(l, bc(c("GETFUN 1", "DODOTS", "PUSHCONSTARG 2", "CALL 0",
                           "RETURN"),
                         body(f), quote(g), 1))
  expect_identical(fun_notes(f), "Note: no visible global function definition for 'g'")

  e <- quote(identity(...))
  expect_identical(cview(e)$code, c("GETFUN 1", "DODOTS", "CALL 0", "RETURN"))
  expect_identical(expr_notes(e),
                   "Note: ... may be used in an incorrect context")
})

test_that("bquote gets its arguments as the expressions themselves", {
  e <- quote(bquote(.(x) + 1, where = w))
  expect_identical(cview(e), bc(
    c("GETFUN 1", "MAKEPROM 2", "MAKEPROM 3", "SETTAG 4", "CALL 0", "RETURN"),
    e, quote(bquote), quote(.(x) + 1), quote(w), quote(where)))
  x <- 5
  expect_same_eval(quote(bquote(.(x) + 1)), function() core_env(x = 5))
})

test_that("a computed function is compiled, checked with CHECKFUN, then called", {
  e <- quote(f(x)(y))
  expect_identical(cview(e), bc(
    c("GETFUN 1", "MAKEPROM 3", "CALL 2", "CHECKFUN", "MAKEPROM 4", "CALL 0",
      "RETURN"),
    e, quote(f), quote(f(x)), prom(c("GETVAR 0", "RETURN"), quote(x), quote(f(x))),
    prom(c("GETVAR 0", "RETURN"), quote(y), e)))

  e <- quote((function(x) x)(1))
  l <- cview(e)
  expect_identical(l$code, c("MAKECLOSURE 1", "CHECKFUN", "PUSHCONSTARG 3",
                             "CALL 0", "RETURN"))
  expect_identical(l$pool[[3]], quote(function(x) x))
  expect_identical(l$pool[[4]], 1)
  expect_same_eval(e)
  expect_same_eval(quote((function(f) f(2))(function(x) -x)))
})

test_that("break() and next() compile exactly as break and next", {
  for (s in c("break", "next")) {
    plain <- cview(str2lang(s))
    paren <- cview(str2lang(paste0(s, "()")))
    expect_identical(paren$code, c("CALLSPECIAL 1", "RETURN"), info = s)
    expect_identical(paren$pool[[2]], plain$pool[[1]], info = s)
    expect_identical(plain$code, c("CALLSPECIAL 0", "RETURN"), info = s)
  }
  f <- mkfun("function(n) { i <- 0; repeat { i <- i + 1; if (i > n) break() }; i }")
  expect_same_call(f, list(list(3)))
})

test_that("call sites are checked against visible definitions", {
  cases <- list(
    list(quote(undefined_fn_x1(1)),
         "Note: no visible global function definition for 'undefined_fn_x1'"),
    list(quote(setdiff(1, 2, 3)),
         "Note: possible error in 'setdiff': argument matching failed"),
    list(quote(setdiff(y = 1, 2)), character()),
    # no matching at all when `...` is passed
    list(quote(setdiff(1, 2, 3, ...)),
         "Note: ... may be used in an incorrect context"),
    # builtins are matched against their args()
    list(quote(length(1, 2)),
         "Note: possible error in 'length': argument matching failed")
  )
  for (cs in cases)
    expect_identical(expr_notes(cs[[1]], opt = 0L), cs[[2]], info = deparse(cs[[1]]))

  # A function bound to a formal or a local variable gets no check.
  f <- mkfun("function(setdiff, g) { h <- function() 1; setdiff(1, 2, 3); g(); h(1) }")
  expect_identical(fun_notes(f), character())

  # A name bound to something that is not a function has no definition.
  expect_identical(expr_notes(quote(v(1)), core_env(v = 3)),
                   "Note: no visible global function definition for 'v'")
})

test_that("argument literals that cannot be compiled stop the compilation", {
  code <- compile(quote(1))
  ran <- FALSE
  env <- core_env(f = function(...) ran <<- TRUE)
  e <- as.call(list(quote(f), code))
  err <- tryCatch(compile(e, env), error = identity)
  expect_s3_class(err, "simpleError")
  expect_identical(conditionMessage(err), "cannot compile byte code literals in code")
  expect_identical(conditionCall(err), e)
  expect_false(ran)
  # The routine given the code object as the whole expression: no call to
  # report (compile() refuses it first, with the user's call).
  err <- tryCatch(.Call(tavik:::C_compile, code, env, NULL, NULL), error = identity)
  expect_identical(conditionMessage(err), "cannot compile byte code literals in code")
  expect_null(conditionCall(err))
})

test_that("generic calls run as interpreted", {
  env <- function() core_env(
    f = function(a, b = 2, ...) list(a, b, ...length(), if (!missing(b)) b),
    g = function(x) { force(x); invisible(x) },
    w = function() warning("careful"),
    s = function(x) stop("bad ", x))
  cases <- list(quote(f(1)), quote(f(b = 3, 1, 4, 5)), quote(f(1, , 3)),
                quote(g(1)), quote(w()), quote(s("y")), quote(f(s("late"))),
                quote(g(s("early"))))
  for (e in cases)
    expect_same_eval(e, env)
  h <- mkfun("function(...) f(...)", env())
  expect_same_call(h, list(list(1), list(1, b = 4, 6), list()))
})

test_that("the location after a call is the one before it", {
  # c() has no handler: its arguments are compiled in line, and the words
  # after the inner call belong to the outer one again.
  e <- quote(c(length(x), y))
  code <- compile(e, core_env(), core_opts(3L))
  expect_identical(code_view(code), bc(
    c("GETBUILTIN 1", "GETBUILTIN 2", "GETVAR 4", "PUSHARG", "CALLBUILTIN 3",
      "PUSHARG", "GETVAR 5", "PUSHARG", "CALLBUILTIN 0", "RETURN"),
    e, quote(c), quote(length), quote(length(x)), quote(x), quote(y)))
  expect_identical(loc_table(code, "expressionsIndex"),
                   c(NA, 0L, 0L, rep(3L, 7), rep(0L, 7)))
})
