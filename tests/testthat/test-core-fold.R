# Constant folding: calls of a fixed set of base functions on constants are
# computed while compiling and loaded as their value.

# The value an expression was folded to, or NULL-in-a-list when it was not
# folded: a folded expression compiles to a single load and RETURN.
folded_value <- function(e, env = core_env(), opt = 3L) {
  l <- cview(e, env, opt)
  if (length(l$code) != 2L || l$code[[2L]] != "RETURN")
    return(list())
  op <- strsplit(l$code[[1L]], " ")[[1L]]
  switch(op[[1L]],
    LDCONST = list(l$pool[[as.integer(op[[2L]]) + 1L]]),
    LDTRUE = list(TRUE), LDFALSE = list(FALSE), LDNULL = list(NULL),
    list())
}

test_that("every foldable function folds to the value it computes", {
  cases <- alist(
    1 + 2, 5 - 2, -3, 2 * 3, 1 / 4, 2^3, (1), 2 > 1, 1 >= 2, 1 == 1, 1 != 1,
    1 < 2, 2 <= 1, TRUE || FALSE, TRUE && NA, !TRUE, c(TRUE, FALSE) | FALSE,
    TRUE & NA, 7 %% 3, c(1, 2), rep("a", 3), 1:3, abs(-2), acos(1), acosh(1),
    asin(0), asinh(0), atan(1), atan2(1, 1), atanh(0), ceiling(1.5),
    choose(5, 2), cos(0), cosh(0), exp(1), expm1(0), floor(1.5), gamma(5),
    lbeta(1, 2), lchoose(5, 2), lgamma(3), log(8, 2), log10(100), log1p(0),
    log2(8), max(1, 3), min(1, 3), prod(1:4), range(3, 1), round(2.567, 1),
    seq_along(c(5, 6)), seq.int(1, 9, 2), seq_len(3), sign(-2),
    signif(123456, 2), sin(0), sinh(0), sqrt(4), sum(1:4), tan(0), tanh(0),
    trunc(1.7), Arg(-1), Conj(1+2i), Im(1+2i), Mod(3+4i), Re(1+2i),
    sqrt(abs(-16)), c(a = 1), c(), pi, T, F)
  for (e in cases)
    expect_identical(folded_value(e), list(eval(e, baseenv())),
                     info = deparse(e))
})

test_that("what cannot be a constant, or fails, is compiled normally", {
  not_folded <- alist(
    baseenv(), emptyenv(), globalenv(),        # environments
    1:20, rep(1, 11),                          # more than 10 elements
    sqrt("a"), log(-1, "a"),                   # evaluation errors
    x + 1, c(1, ), paste("a"), c(1, list(2)))  # variable, empty argument,
  for (e in not_folded)                        # not foldable, list result
    expect_identical(folded_value(e, core_env(x = 1)), list(), info = deparse(e))
  expect_identical(folded_value(quote(1:10)), list(1:10))
  expect_identical(cview(quote(1:20), opt = 3L),
                   bc(c("LDCONST 1", "LDCONST 2", "COLON 0", "RETURN"),
                      quote(1:20), 1, 20))
  expect_identical(cview(quote(sqrt("a")), opt = 3L),
                   bc(c("LDCONST 1", "SQRT 0", "RETURN"), quote(sqrt("a")), "a"))
  # A literal constant of any length loads as itself, constant 0.
  for (v in list(letters[1:10], letters[1:11], list(1, 2)))
    expect_identical(cview(v), bc(c("LDCONST 0", "RETURN"), v))
  # Folding failures leave the error to run time.
  expect_same_eval(quote(sqrt("a")))
  expect_same_eval(quote(log(-1)))
})

test_that("tags are kept in the evaluated call", {
  expect_identical(folded_value(quote(signif(digits = 1, x = 2.55))), list(3))
  expect_identical(folded_value(quote(signif(1, 2.55))), list(1))
  expect_identical(folded_value(quote(rep(1:2, each = 2))), list(c(1L, 1L, 2L, 2L)))
})

test_that("folding needs the base function, as inlining does", {
  # folded or not at levels 0 to 3
  cases <- list(
    list(quote(1 + 2), core_env, c(FALSE, FALSE, TRUE, TRUE)),
    list(quote(c(1, 2, 3)), core_env, c(FALSE, FALSE, FALSE, TRUE)),
    list(quote(c(1, 2, 3)), pkg_env, c(FALSE, TRUE, TRUE, TRUE)),
    list(quote(T), core_env, c(FALSE, FALSE, FALSE, TRUE)),
    list(quote(T), pkg_env, c(FALSE, TRUE, TRUE, TRUE)),
    list(quote(pi * 2), pkg_env, c(FALSE, TRUE, TRUE, TRUE)),
    list(quote(T), function() core_env(T = 0), c(FALSE, FALSE, FALSE, FALSE)),
    list(quote(c(1, 2)), function() core_env(c = list), c(FALSE, FALSE, FALSE, FALSE))
  )
  for (cs in cases)
    for (opt in 0:3)
      expect_identical(length(folded_value(cs[[1]], cs[[2]](), opt)) == 1L,
                       cs[[3]][[opt + 1L]],
                       info = sprintf("%s at level %d", deparse(cs[[1]]), opt))
  expect_identical(folded_value(quote(pi * 2), pkg_env(), 1L), list(2 * pi))

  # A local variable or formal named c hides the base function.
  for (src in c("function(c) c(1, 2)", "function() { c <- 1; c(1, 2) }")) {
    l <- code_view(cmpfun(mkfun(src, pkg_env()), core_opts(3L)))
    expect_false(any(vapply(l$pool, identical, NA, c(1, 2))), info = src)
  }
})

test_that("folded code runs as the interpreted code", {
  for (e in alist(c(a = 1, b = 2) * 2, 1:10, -(1:3), T & F, c(), 10 %% 0))
    expect_same_eval(e)
  # Evaluation that warns is left to run time, where its warning belongs.
  expect_same_eval(quote(sqrt(-1)))
  expect_same_eval(quote(as.integer(2^31) + 1L))
})
