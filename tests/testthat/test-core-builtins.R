# Builtin, special and .Internal call forms, the rewrite of simple
# internal closures, `::` and `:::`, with/require, and .Call.

test_that("a builtin without handler is called with in-line arguments", {
  e <- quote(length(x))
  expect_identical(cview(e, opt = 3L), bc(
    c("GETBUILTIN 1", "GETVAR 2", "PUSHARG", "CALLBUILTIN 0", "RETURN"),
    e, quote(length), quote(x)))
  # A symbol argument that folds is pushed as its value; tags follow.
  e <- quote(list(pi, a = TRUE, NULL, FALSE, 2))
  expect_identical(cview(e, opt = 3L), bc(
    c("GETBUILTIN 1", "PUSHCONSTARG 2", "PUSHTRUEARG", "SETTAG 3",
      "PUSHNULLARG", "PUSHFALSEARG", "PUSHCONSTARG 4", "CALLBUILTIN 0",
      "RETURN"),
    e, quote(list), pi, quote(a), 2))
  # `...` or an empty argument: the generic call.
  f <- mkfun("function(...) length(...)")
  expect_identical(ops_of(cmpfun(f, core_opts(3L))),
                   c("GETFUN", "DODOTS", "CALL", "RETURN"))
  expect_identical(ops_of(cview(quote(length(x, )), opt = 3L)),
                   c("GETFUN", "MAKEPROM", "DOMISSING", "CALL", "RETURN"))
  expect_same_call(f, list(list(1:3), list(), list(1, 2)))
})

test_that("a special without handler is left to the special", {
  e <- quote(quote(x))
  expect_identical(cview(e, opt = 3L), bc(c("CALLSPECIAL 0", "RETURN"), e))
  expect_same_eval(quote(substitute(a + b, list(a = 1))))
  expect_same_eval(quote(missing(zz)))
})

test_that(".Internal of an internal builtin loads it with GETINTLBUILTIN", {
  # The words belong to the .Internal call; the inner call is interned
  # last, as the CALLBUILTIN operand.
  e <- quote(.Internal(inherits(x, NULL, FALSE)))
  expect_identical(cview(e, core_env(x = 1), opt = 3L), bc(
    c("GETINTLBUILTIN 1", "GETVAR 2", "PUSHARG", "PUSHNULLARG",
      "PUSHFALSEARG", "CALLBUILTIN 3", "RETURN"),
    e, quote(inherits), quote(x), quote(inherits(x, NULL, FALSE))))
  # Not an internal builtin: the whole call goes to the special.
  e <- quote(.Internal(lapply(x, f)))
  expect_identical(cview(e, opt = 3L), bc(c("CALLSPECIAL 0", "RETURN"), e))
  expect_same_eval(quote(.Internal(inherits(x, "a", FALSE))),
                   function() core_env(x = structure(1, class = "a")))
})

test_that("simple internal closures are rewritten into their .Internal call", {
  env <- core_env(x = "abc")
  e <- quote(typeof(x))
  expect_identical(cview(e, env, 3L), bc(
    c("GETINTLBUILTIN 1", "GETVAR 2", "PUSHARG", "CALLBUILTIN 0", "RETURN"),
    e, quote(typeof), quote(x)))
  # Defaults of the formals not given take their places; the rewritten
  # inner call is the operand of CALLBUILTIN.
  e <- quote(nchar(x, allowNA = TRUE))
  inner <- quote(nchar(x, "chars", TRUE, NA))
  expect_identical(cview(e, env, 3L), bc(
    c("GETINTLBUILTIN 1", "GETVAR 2", "PUSHARG", "PUSHCONSTARG 3",
      "PUSHTRUEARG", "PUSHCONSTARG 4", "CALLBUILTIN 5", "RETURN"),
    e, quote(nchar), quote(x), "chars", NA, inner))
  # Declined: arguments match.call rejects, a formal without default left
  # out, an empty argument, `...`.
  for (e in alist(typeof(x, 2), inherits(x), typeof(x = )))
    expect_identical(ops_of(cview(e, env, 3L))[[1L]], "GETFUN", info = deparse(e))
  f <- mkfun("function(...) typeof(...)")
  expect_identical(ops_of(cmpfun(f, core_opts(3L)))[[1L]], "GETFUN")
  # (the handler may report the failed matching too, before the call site)
  expect_identical(
    unique(expr_notes(quote(typeof(x, 2)), env, 3L)),
    "Note: possible error in 'typeof': argument matching failed")
  for (e in alist(typeof(x), nchar(x, allowNA = TRUE), nchar(type = "bytes", x),
                  typeof(x, 2), inherits(x), rep_len(1:3, 5), which.max(c(1, 3, 2))))
    expect_same_eval(e, function() core_env(x = "abc"))
})

test_that("`::` and `:::` get their names as constant strings", {
  e <- quote(base::sum)
  want <- bc(c("GETFUN 1", "PUSHCONSTARG 2", "PUSHCONSTARG 3", "CALL 0", "RETURN"),
             e, quote(`::`), "base", "sum")
  expect_identical(cview(e), want)
  # Calls R CMD check would take for packages the tests use are written as
  # text.
  e2 <- str2lang('"base"::"sum"')
  want$pool[[1]] <- e2
  expect_identical(cview(e2), want)
  e <- quote(base:::sum(x))
  expect_identical(cview(e), bc(
    c("GETFUN 1", "PUSHCONSTARG 3", "PUSHCONSTARG 4", "CALL 2", "CHECKFUN",
      "MAKEPROM 5", "CALL 0", "RETURN"),
    e, quote(`:::`), quote(base:::sum), "base", "sum",
    bc(c("GETVAR 0", "RETURN"), quote(x), e)))
  # Not two names: the generic call.
  expect_identical(ops_of(cview(str2lang("`::`(1, sum)"))),
                   c("GETFUN", "PUSHCONSTARG", "MAKEPROM", "CALL", "RETURN"))
  expect_same_eval(quote(base::sum(1:4)))
  expect_same_eval(quote(stats:::sd(c(1, 2, 4))))
  expect_same_eval(str2lang("nopkg_zz::f"))
})

test_that("with and require compile generic calls without undefined-name notes", {
  notes <- function(e) expr_notes(e, core_env(d = list()), 3L)
  expect_identical(notes(quote(c(with(d, u1), u2))),
                   "Note: no visible binding for global variable 'u2'")
  expect_identical(notes(str2lang("c(require(u1), u2)")),
                   "Note: no visible binding for global variable 'u2'")
  expect_identical(notes(quote(identity(u1))),
                   "Note: no visible binding for global variable 'u1'")
  e <- quote(with(d, u1))
  expect_identical(cview(e, opt = 3L), bc(
    c("GETFUN 1", "MAKEPROM 2", "MAKEPROM 3", "CALL 0", "RETURN"),
    e, quote(with), bc(c("GETVAR 0", "RETURN"), quote(d), e),
    bc(c("GETVAR 0", "RETURN"), quote(u1), e)))
  expect_same_eval(quote(with(d, a + 1)), function() core_env(d = list(a = 2)))
})

test_that(".Call compiles to DOTCALL within its limits", {
  e <- quote(.Call(r, a, 2))
  expect_identical(cview(e, opt = 3L), bc(
    c("GETVAR 1", "GETVAR 2", "LDCONST 3", "DOTCALL 0 2", "RETURN"),
    e, quote(r), quote(a), 2))
  e <- quote(.Call(r))
  expect_identical(cview(e, opt = 3L), bc(c("GETVAR 1", "DOTCALL 0 0", "RETURN"),
                                          e, quote(r)))
  sixteen <- as.call(c(quote(.Call), quote(r), as.list(1:16)))
  expect_identical(tail(cview(sixteen, opt = 3L)$code, 2L),
                   c("DOTCALL 0 16", "RETURN"))
  # More than 16 arguments, a tag, `...`: the builtin call or the generic one.
  seventeen <- as.call(c(quote(.Call), quote(r), as.list(1:17)))
  for (e in list(seventeen, quote(.Call(r, PACKAGE = "p")), quote(.Call()))) {
    ops <- ops_of(cview(e, opt = 3L))
    expect_identical(ops[c(1L, length(ops) - 1L)], c("GETBUILTIN", "CALLBUILTIN"),
                     info = deparse(e)[[1]])
  }
  f <- mkfun("function(...) .Call(...)")
  expect_identical(ops_of(cmpfun(f, core_opts(3L)))[[1L]], "GETFUN")
  # A .Call that fails runs the same way compiled.
  expect_same_eval(quote(.Call("no_such_routine_zz", 1)))
})
