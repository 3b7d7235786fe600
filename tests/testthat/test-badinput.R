# Inputs the compiler must refuse with a clear R error, or survive.

# An unforced promise, held in a list so that nothing forces it.
promise_in_list <- function() {
  e <- new.env()
  delayedAssign("p", stop("the promise was forced"), assign.env = e)
  .Internal(getVarsFromFrame("p", e, FALSE))
}

# Calls of fun whose last argument is the literal held in lit (a list).
calls_holding <- function(lit) {
  list(
    as.call(c(as.name("f"), lit)),                    # closure call
    as.call(c(as.name("sum"), 1, lit)),               # builtin
    as.call(c(as.name("{"), lit)),                    # block
    as.call(c(as.name("identity"),                    # inside a promise
              list(as.call(c(as.name("g"), lit))))),
    as.call(c(as.name("<-"), as.name("x"), lit))      # assigned value
  )
}

test_that("promise and byte-code literals in code stop compilation", {
  cases <- list(
    list(lit = promise_in_list(),
         msg = "cannot compile promise literals in code"),
    list(lit = list(compile(quote(1 + 1))),
         msg = "cannot compile byte code literals in code"))
  for (case in cases) {
    for (e in calls_holding(case$lit)) {
      expect_error(compile(e), case$msg, fixed = TRUE)
      f <- function() NULL
      body(f) <- e
      expect_error(cmpfun(f), case$msg, fixed = TRUE)
    }
  }
})

test_that("the literal error names the call being compiled", {
  e <- as.call(c(as.name("f"), list(compile(quote(1)))))
  err <- tryCatch(compile(e), error = identity)
  expect_identical(conditionCall(err), e)
})

# Run R code in a fresh R process; returns its exit status and output.
run_in_subprocess <- function(code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(%s)",
                       paste(deparse(.libPaths()), collapse = "")),
               "suppressMessages(library(tavik))", code), script)
  out <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
    stdout = TRUE, stderr = TRUE, env = "R_ENABLE_JIT=0"))
  list(status = attr(out, "status") %||% 0L, output = out)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

test_that("code nested 100,000 deep ends in an R error or compiles, never a crash", {
  nests <- c(
    call = "e <- quote(x); for (i in 1:1e5) e <- call('f', e)",
    arith = "e <- quote(x); for (i in 1:1e5) e <- call('+', e, 1)",
    block = "e <- quote(x); for (i in 1:1e5) e <- call('{', e)",
    fun = "e <- quote(x); for (i in 1:1e5) e <- call('function', NULL, e)")
  for (nm in names(nests)) {
    r <- run_in_subprocess(c(
      nests[[nm]],
      "r <- tryCatch({ compile(e); 'compiled' },",
      "  error = function(err) paste('R error:', conditionMessage(err)))",
      "cat('outcome:', r, '\\n')"))
    expect_identical(r$status, 0L, label = paste(nm, "exit status"))
    expect_true(any(grepl("^outcome: ", r$output)), label = nm)
  }
})

test_that("deep code met only by the note records ends in an R error, never a crash", {
  # a pairlist nested a million deep in a body, and in the body of a
  # function the code calls (whose code the records read)
  deep <- "p <- NULL; for (i in 1:1e6) p <- pairlist(p)"
  nests <- c(
    body = "f <- function() NULL; body(f) <- call('g', p)",
    callee = "g <- function(...) NULL; body(g) <- call('h', p); f <- function() g(1)")
  for (nm in names(nests)) {
    r <- run_in_subprocess(c(
      deep, nests[[nm]],
      "r <- tryCatch({ n <- cmpnotes(f); paste(n$kind, collapse = ' ') },",
      "  error = function(err) paste('R error:', conditionMessage(err)))",
      "cat('outcome:', r, '\\n')"))
    expect_identical(r$status, 0L, label = paste(nm, "exit status"))
    expect_true(any(grepl("^outcome: ", r$output)), label = nm)
  }
})

test_that("a constant of 10^7 elements compiles and runs", {
  x <- as.numeric(seq_len(1e7))
  code <- compile(call("sum", x))
  expect_identical(eval(code), sum(x))
  f <- cmpfun(as.function(list(call("length", x))))
  expect_identical(f(), 1e7L)
})

test_that("entry points reject environments that are not environments", {
  expect_error(compile(quote(1), env = 1), "must be an environment")
  expect_error(.Call(tavik:::C_compile, quote(1), list(), NULL, NULL),
               "environment")
  expect_error(.Call(tavik:::C_cmpfile, 1, NULL, expression(1), 1L,
                     list(1), NULL), "environment")
  expect_error(cmpfun(1), "'f' must be a closure, builtin, or special function",
               fixed = TRUE)
  expect_error(cmpfun(NULL), "'f' must be a closure")
})

test_that("cmpfile routine checks counts and lists", {
  cf <- function(exprs, n, fallbacks = as.list(exprs), srcrefs = NULL)
    .Call(tavik:::C_cmpfile, globalenv(), NULL, exprs, n, fallbacks,
          srcrefs)
  bad <- list(
    list(quote(cf(expression(1, 2), 5L)), "exceeds"),
    list(quote(cf(expression(1), "a")), "'n'"),
    list(quote(cf(expression(1), integer())), "'n'"),
    list(quote(cf(expression(1), NA_integer_)), "'n'"),
    list(quote(cf(expression(1), -1L)), "'n'"),
    list(quote(cf(expression(1, 2), 2L, srcrefs = 3)), "srcrefs"),
    list(quote(cf(expression(browser()), 1L, fallbacks = list())), "fallback"))
  for (b in bad)
    expect_error(eval(b[[1]]), b[[2]], fixed = TRUE, label = deparse(b[[1]]))
  # Fewer srcrefs than expressions is allowed; n = 0 gives an empty list.
  expect_length(cf(expression(1, 2), 2L, srcrefs = list()), 2L)
  expect_identical(cf(expression(1), 0L), list())
  # A plain list of expressions works like an expression vector.
  expect_length(cf(list(1, quote(x)), 2L), 2L)
})

test_that("options of the wrong type or shape warn and keep the defaults", {
  f <- function(x) x + 1
  odd <- list(list(optimize = "a"), list(optimize = c(1, 2)),
              list(optimize = NA), list(suppressAll = NA),
              list(suppressUndefined = 3), list(1, 2))
  for (o in odd) {
    expect_warning(g <- cmpfun(f, options = o), "ignored|not usable")
    expect_identical(g(1), 2, label = deparse(o))
  }
  # An options argument that is no list at all is an error.
  for (o in list("not a list", 42))
    expect_error(cmpfun(f, options = o), "'options' must be a named list")
})

test_that("a srcref argument of any type does not break compile()", {
  for (s in list(42, "x", list(), quote(y)))
    expect_identical(eval(.Call(tavik:::C_compile, quote(1 + 2),
                                globalenv(), NULL, s)), 3)
})
