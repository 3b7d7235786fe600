# The three routines: cmpfun, compile and the file compiler.

C_cmpfile <- function(...) .Call(tavik:::C_cmpfile, ...)

# The pool entries that the srcrefsIndex table names, or NULL without one.
indexed_srcrefs <- function(code) {
  idx <- loc_table(code, "srcrefsIndex")
  if (is.null(idx)) return(NULL)
  pool <- code_pool(code)
  unique(lapply(idx[-1L][idx[-1L] >= 0L], function(k) pool[[k + 1L]]))
}

test_that("cmpfun returns primitives as they are and refuses other values", {
  expect_identical(cmpfun(sum), sum)
  expect_identical(cmpfun(quote), quote)
  for (x in list(1, NULL, quote(f), globalenv(), list(function() 1))) {
    expect_error(cmpfun(x), "'f' must be a closure, builtin, or special function",
                 fixed = TRUE)
    expect_error(.Call(tavik:::C_cmpfun, x, NULL),
                 "Argument must be a closure, builtin, or special function", fixed = TRUE)
  }
})

test_that("cmpfun keeps formals, environment, attributes and S4-ness", {
  env <- core_env(k = 10)
  f <- mkfun("function(x, y = 2) x * y + k", env)
  attr(f, "srcref") <- src_at("f.R", "function(x, y = 2) x * y + k")
  class(f) <- c("myfun", "function")
  attr(f, "extra") <- "kept"
  g <- cmpfun(f)
  expect_identical(body_type(g), "bytecode")
  expect_identical(formals(g), formals(f))
  expect_identical(environment(g), env)
  expect_identical(attributes(g), attributes(f))
  expect_identical(g(3), 16)
  expect_identical(code_view(g), bc(
    c("GETVAR 1", "GETVAR 3", "MUL 4", "GETVAR 5", "ADD 0", "RETURN"),
    quote(x * y + k), quote(x), attr(f, "srcref"), quote(y), quote(x * y),
    quote(k)))

  setClass("zzCoreFun", contains = "function", where = globalenv())
  on.exit(removeClass("zzCoreFun", where = globalenv()))
  s4 <- new("zzCoreFun", mkfun("function(x) x + 1"))
  h <- cmpfun(s4)
  expect_true(isS4(h))
  expect_true(is(h, "zzCoreFun"))
  expect_identical(body_type(h), "bytecode")
  expect_identical(h(1), 2)
})

test_that("code that may call the browser is not compiled", {
  f <- mkfun("function(x) { if (x) browser(); x }")
  expect_identical(cmpfun(f), f)
  e <- quote(g(browser(), 1))
  expect_identical(compile(e), e)
  # Only inside a nested function: the outer one is compiled, the inner
  # closure is made at run time from its expression.
  f <- mkfun("function() function() browser()")
  g <- cmpfun(f)
  expect_identical(body_type(g), "bytecode")
  expect_identical(body_type(g()), "language")
  # The browser is looked for where assignments are not (targets, quoted
  # code, extra arguments) and, once `function` may not be R's, inside
  # the functions the body defines; a quoted function hides it.
  cases <- c(
    "function(x) x[browser()] <- 1" = "language",
    "function(x) quote(browser())" = "language",
    "function() expression(browser())" = "language",
    "function(x) `<-`(x, 1, browser())" = "language",
    "function() { for (i in browser()) i }" = "language",
    "function() { `function` <- identity; function() browser() }" = "language",
    "function(`function`) function() browser()" = "language",
    "function() quote(function() browser())" = "bytecode",
    "function() { f <- function() { g <- function() browser() }; 1 }" = "bytecode",
    "function(x = browser()) x" = "bytecode")
  for (src in names(cases))
    expect_identical(body_type(cmpfun(mkfun(src))), cases[[src]], label = src)
  # A top-level expression is walked the same way, by compile() and by
  # cmpfile() (where `function` made local by one expression is local to
  # all, so that case is left out of the file).
  top <- c(
    "x[browser()] <- 1" = TRUE,
    "quote(browser())" = TRUE,
    "function() browser()" = FALSE,
    "quote(function() browser())" = FALSE,
    "{ f <- function() 1; f() }" = FALSE,
    "{ `function` <- identity; function() browser() }" = TRUE)
  for (src in names(top))
    expect_identical(identical(compile(str2lang(src), core_env()), str2lang(src)),
                     top[[src]], label = src)
  in_src <- head(names(top), -1)
  file <- withr::local_tempfile(fileext = ".R")
  writeLines(in_src, file)
  expect_identical(vapply(cmpfile(file), typeof, "") != "bytecode",
                   unname(top[in_src]))
})

test_that("the first location comes from the closure's or the block's srcref", {
  src <- "function(x) x + 1"
  f <- mkfun(src)
  sr <- src_at("f.R", src)
  attr(f, "srcref") <- sr
  expect_identical(indexed_srcrefs(cmpfun(f)), list(sr))
  # Without one, no srcrefsIndex.
  expect_null(indexed_srcrefs(cmpfun(mkfun(src))))
  expect_false(is.null(loc_table(cmpfun(mkfun(src)), "expressionsIndex")))
  # A `{` body takes its first location from the body's own srcref.
  path <- file.path(withr::local_tempdir(), "f.R")
  writeLines(c("f <- function(x) {", "  x + 1", "}"), path)
  env <- core_env()
  sys.source(path, env, keep.source = TRUE)
  f <- env$f
  attr(f, "srcref") <- NULL
  # Locations are tracked although the closure has none; the statement
  # gets its own line.
  srs <- indexed_srcrefs(cmpfun(f))
  expect_length(srs, 1L)
  expect_identical(srs[[1]], attr(body(f), "srcref")[[2]])
})

test_that("compile tracks source references only when given one", {
  e <- quote(x + 1)
  plain <- compile(e, core_env())
  expect_null(loc_table(plain, "srcrefsIndex"))
  expect_identical(loc_table(plain, "expressionsIndex"),
                   c(NA, 1L, 1L, 2L, 2L, 0L, 0L, 0L))
  sr <- src_at("e.R", "x + 1")
  located <- compile(e, core_env(), NULL, sr)
  expect_identical(indexed_srcrefs(located), list(sr))
  expect_identical(loc_table(located, "srcrefsIndex"), c(NA, rep(2L, 7)))
})

test_that("the file routine compiles each expression in one shared frame", {
  exprs <- expression(zz_a * 2, browser(), zz_a <- exp(1), exp(zz_a))
  sr <- src_at("g.R", "zz_a * 2")
  fallbacks <- list("fb1", "fb2", "fb3", "fb4")
  out <- C_cmpfile(core_env(), core_opts(3L, quiet = FALSE), exprs, 4L,
                   fallbacks, list(sr))
  expect_length(out, 4L)
  # The later assignment makes zz_a local for the earlier expression: no
  # note; the browser call gets its fallback.
  expect_identical(out[[2]], "fb2")
  expect_identical(indexed_srcrefs(out[[1]]), list(sr))
  expect_null(indexed_srcrefs(out[[3]]))
  expect_identical(ops_of(out[[4]]), c("GETVAR", "EXP", "RETURN"))
  expect_identical(core_notes(C_cmpfile(core_env(), core_opts(3L, quiet = FALSE),
                                        exprs, 4L, fallbacks, NULL)),
                   character())
  # A local exp for all of them: no expression inlines it.
  exprs <- expression(exp(1), exp <- function(x) 0)
  out <- C_cmpfile(core_env(), core_opts(3L), exprs, 2L, list(), NULL)
  expect_identical(ops_of(out[[1]])[[1]], "GETFUN")
  # Fewer expressions than given.
  expect_length(C_cmpfile(core_env(), NULL, exprs, 1L, list(), NULL), 1L)
  # A plain list of expressions is read as an expression vector: its
  # assignments are local too.
  exprs <- list(quote(zz_b), quote(zz_b <- 1))
  expect_identical(core_notes(C_cmpfile(core_env(), core_opts(3L, quiet = FALSE),
                                        exprs, 2L, list(), NULL)),
                   character())
})

test_that("compiled closures and expressions run as interpreted", {
  f <- mkfun("function(x, ...) { y <- x * 2; if (y > 3) list(y, ...) else invisible(y) }")
  expect_same_call(f, list(list(1), list(2, 3), list("a")))
  expect_same_eval(quote({ zz_q <- 4; zz_q + 1 }))
})
