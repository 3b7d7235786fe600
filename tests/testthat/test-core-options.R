# The options list: optimisation level and the note switches. The library
# routine gives anything it does not accept its default, silently; the R
# functions warn about such values and unknown names first.

# The library routine itself, with the options list as given.
lib_compile <- function(e, env, options)
  .Call(tavik:::C_compile, e, env, options, NULL)

# How exp(x) + x compiles tells the level: generic calls at 0, both guarded
# at 1, only exp guarded at 2, both inlined at 3.
level_of <- function(options, via = lib_compile) {
  code <- via(quote(exp(x) + x), core_env(x = 1), options)
  ops <- ops_of(code)
  if (ops[[1]] == "GETFUN") return(0L)
  guards <- sum(ops == "BASEGUARD")
  c(3L, 2L, 1L)[[guards + 1L]]
}

test_that("the routine: optimize sets the level; other values keep level 2", {
  cases <- list(
    list(NULL, 2L), list(list(), 2L), list(list(optimize = 3L), 3L),
    list(list(optimize = 0), 0L), list(list(optimize = 1L), 1L),
    list(list(optimize = 2.9), 2L), list(list(optimize = 3.9), 3L),
    list(list(optimize = "3"), 2L), list(list(optimize = factor(3)), 2L),
    list(list(optimize = TRUE), 1L), list(list(optimize = NA_integer_), 1L),
    list(list(optimize = numeric()), 1L), list(list(optimize = -1L), 1L),
    list(list(optimize = 7L), 3L), list(list(optimize = c(3, 0)), 3L),
    list(list(Optimize = 3L), 2L), list(list(3L), 2L), list("optimize", 2L),
    list(3, 2L), list(list(optimize = 0, optimize = 3), 3L))
  for (cs in cases)
    expect_identical(level_of(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  # The level reaches cmpfun and the file compiler too.
  f <- mkfun("function(x) exp(x) + x")
  expect_identical(ops_of(cmpfun(f, list(optimize = 3L))),
                   c("GETVAR", "EXP", "GETVAR", "ADD", "RETURN"))
  path <- file.path(withr::local_tempdir(), "o.R")
  writeLines("exp(1 + x)", path)
  expect_identical(ops_of(cmpfile(path, options = list(optimize = 0L))[[1]])[[1]],
                   "GETFUN")
})

test_that("the routine: suppressAll: only a logical FALSE makes notes visible", {
  notes <- function(options) core_notes(lib_compile(quote(zz_u), core_env(), options))
  shown <- undef("zz_u")
  cases <- list(
    list(list(suppressAll = FALSE), shown), list(list(suppressAll = NA), character()),
    list(list(suppressAll = 0), character()), list(list(suppressAll = logical()), character()),
    list(list(suppressAll = c(FALSE, TRUE)), shown),
    list(list(suppressAll = FALSE, suppressAll = TRUE), character()),
    list(list(suppressAll = TRUE, suppressAll = FALSE), shown),
    list(list(suppressAll = "FALSE"), character()))
  for (cs in cases)
    expect_identical(notes(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})

test_that("the routine: suppressUndefined: TRUE, FALSE, names, or the defaults", {
  local_no_seed()
  e <- quote(c(zz_x, zz_f(), .Generic, .Random.seed))
  notes <- function(v) core_notes(lib_compile(e, core_env(),
                                              list(suppressAll = FALSE, suppressUndefined = v)))
  fun <- "Note: no visible global function definition for 'zz_f'"
  all <- c(undef("zz_x"), fun, undef(".Generic"), undef(".Random.seed"))
  cases <- list(
    list(TRUE, character()), list(FALSE, all), list(NA, all[1:2]),
    list(logical(), all[1:2]), list(NULL, all[1:2]), list(1, all[1:2]),
    list(c("zz_x", "zz_f"), all[3:4]), list(character(), all),
    list(c(TRUE, FALSE), character()))
  for (cs in cases)
    expect_identical(notes(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})

test_that("the routine: suppressNoSuperAssignVar silences the <<- note", {
  notes <- function(v) core_notes(lib_compile(quote(zz_s <<- 1), core_env(),
                                              list(suppressAll = FALSE,
                                                   suppressNoSuperAssignVar = v)))
  shown <- "Note: no visible binding for '<<-' assignment to 'zz_s'"
  expect_identical(notes(TRUE), character())
  expect_identical(notes(FALSE), shown)
  expect_identical(notes(1), shown)
  expect_identical(notes(NA), character())
})

test_that("the R functions replace an unusable value by the level they name", {
  cases <- list(
    list(NA, "NA", 2L), list(-1L, "-1", 2L), list(-Inf, "-Inf", 2L), list(NaN, "NaN", 2L),
    list(1.5, "1.5", 2L), list("high", '"high"', 2L), list(TRUE, "TRUE", 2L),
    list(c(3, 0), "c(3, 0)", 2L), list(numeric(), "numeric(0)", 2L),
    list(factor(3), "structure(1L", 2L), list(NULL, "NULL", 2L))
  for (cs in cases) {
    w <- warnings_of(lv <- level_of(list(optimize = cs[[1]]), compile))
    expect_identical(lv, cs[[3]], info = cs[[2]])
    expect_length(w, 1L)
    expect_match(w, paste0("option 'optimize' = ", cs[[2]]), fixed = TRUE,
                 info = cs[[2]])
    expect_match(w, "using level 2$", info = cs[[2]])
  }
  # Usable levels pass without a word; above 3 acts as 3, also beyond the
  # integer range, Inf included.
  for (lv in list(0L, 1, 3L, 7, .Machine$integer.max, 1e10, 2^53, Inf))
    expect_silent(level_of(list(optimize = lv), compile))
  expect_identical(level_of(list(optimize = 3), compile), 3L)
  expect_identical(level_of(list(optimize = 1e10), compile), 3L)
  expect_identical(level_of(list(optimize = Inf), compile), 3L)
  expect_identical(tavik:::resolve_options(list(optimize = 1e10))$optimize, 3L)
  withr::local_options(tavik.optimize = 1e10)
  expect_identical(level_of(NULL, compile), 3L)
})

test_that("a name given twice warns and the last one is used", {
  w <- warnings_of(lv <- level_of(list(optimize = 0, suppressAll = TRUE,
                                       optimize = 3), compile))
  expect_identical(w, "option 'optimize' is given 2 times; the last one is used")
  expect_identical(lv, 3L)
})

test_that("a misspelt session option warns at every call, suggesting the key", {
  f <- mkfun("function(x) x")
  cmpfun(f)  # the memory holds a list resolved without a warning
  withr::local_options(tavik.optimise = 3, tavik.suppressall = FALSE)
  for (i in 1:2) {
    w <- warnings_of(cmpfun(f))
    expect_identical(w, c(
      "unknown option tavik.optimise (set with options()) is ignored; did you mean 'tavik.optimize'?",
      "unknown option tavik.suppressall (set with options()) is ignored; did you mean 'tavik.suppressAll'?"))
  }
  w <- tryCatch(compile(quote(1), options = list(optimize = 1L)), warning = identity)
  expect_identical(conditionCall(w)[[1]], as.name("compile"))
  withr::local_options(tavik.optimise = NULL, tavik.suppressall = NULL)
  expect_silent(cmpfun(f))
})

test_that("unknown and unnamed options are reported once per call, with the closest key", {
  f <- mkfun("function(x) exp(x) + x")
  w <- warnings_of(g <- cmpfun(f, list(optimise = 3, Optimize = 1,
                                       suppressal = FALSE, 2)))
  expect_identical(w, c(
    "options must be named: 1 unnamed element(s) ignored",
    "unknown option 'optimise' is ignored; did you mean 'optimize'?",
    "unknown option 'Optimize' is ignored; did you mean 'optimize'?",
    "unknown option 'suppressal' is ignored; did you mean 'suppressAll'?"))
  # Ignored, as the library does: level 2.
  expect_identical(sum(ops_of(g) == "BASEGUARD"), 1L)
  # The warning names the user's call.
  w <- tryCatch(compile(quote(1), options = list(optimise = 1)),
                warning = identity)
  expect_identical(conditionCall(w)[[1]], as.name("compile"))
  # The library's own note handler is no user option: it warns like any
  # unknown name and never reaches the library, so the note is printed.
  taken <- FALSE
  handler <- function(...) taken <<- TRUE
  out <- NULL
  w <- warnings_of(out <- capture.output(g <- cmpfun(
    function() zz_undefined_opt, list(suppressAll = FALSE, noteHandler = handler))))
  expect_identical(w, "unknown option 'noteHandler' is ignored; did you mean 'optimize'?")
  expect_false(taken)
  expect_match(out, "^Note: no visible binding for global variable 'zz_undefined_opt'")
})

test_that("switches: an unusable value is replaced by the default, no R coercion warning", {
  notes <- function(options) core_notes(compile(quote(zz_u <<- .Generic),
                                                core_env(), options))
  super <- "Note: no visible binding for '<<-' assignment to 'zz_u'"
  cases <- list(
    list(list(suppressAll = "FALSE"), "'suppressAll' = \"FALSE\"", "using TRUE",
         character()),
    list(list(suppressAll = NA), "'suppressAll' = NA", "using TRUE", character()),
    list(list(suppressAll = FALSE, suppressNoSuperAssignVar = 1),
         "'suppressNoSuperAssignVar' = 1", "using FALSE", super),
    list(list(suppressAll = FALSE, suppressUndefined = c("a", NA)),
         "'suppressUndefined' = c(\"a\", NA)",
         "using the default names (.Generic, .Method, .Random.seed, .self)",
         super),
    list(list(suppressAll = FALSE, suppressUndefined = NA),
         "'suppressUndefined' = NA", "using the default names", super))
  for (cs in cases) {
    w <- warnings_of(out <- notes(cs[[1]]))
    expect_length(w, 1L)
    expect_match(w, cs[[2]], fixed = TRUE)
    expect_match(w, cs[[3]], fixed = TRUE)
    expect_identical(out, cs[[4]], info = cs[[2]])
  }
  expect_identical(notes(list(suppressAll = FALSE, suppressUndefined = FALSE)),
                   c(super, undef(".Generic")))
})

test_that("session defaults are validated the same way and back up bad values", {
  withr::local_options(tavik.optimize = 3L)
  f <- mkfun("function(x) exp(x) + x")
  expect_identical(level_of(list(), compile), 3L)
  # A caller's bad value falls back on the valid session default.
  w <- warnings_of(g <- cmpfun(f, list(optimize = -2)))
  expect_match(w, "option 'optimize' = -2 is not usable.*using level 3$")
  expect_identical(ops_of(g), c("GETVAR", "EXP", "GETVAR", "ADD", "RETURN"))
  # A bad session default is reported as such, and the built-in one used.
  withr::local_options(tavik.optimize = "3", tavik.suppressAll = 0)
  w <- warnings_of(g <- cmpfun(f))
  expect_match(w[[1]], "option tavik.optimize = \"3\" (set with options()) is not usable",
               fixed = TRUE)
  expect_match(w[[1]], "using level 2$")
  expect_match(w[[2]], "tavik.suppressAll = 0 .*using TRUE$")
  expect_identical(sum(ops_of(g) == "BASEGUARD"), 1L)
  # The caller's valid value wins silently over a bad session one.
  expect_silent(cmpfun(f, list(optimize = 1L, suppressAll = TRUE)))
})

test_that("a resolved list is taken as it is: compiling many closures warns once", {
  w <- warnings_of(opts <- tavik:::resolve_options(list(optimize = 9.5, zz = 1)))
  expect_length(w, 2L)
  expect_identical(opts$optimize, 2L)
  # The unknown name is left out: the library is given the keys only.
  expect_identical(names(opts), "optimize")
  expect_silent(for (i in 1:3) cmpfun(function(x) x, opts))
})

test_that("a list that warned is not remembered: each call warns again, naming itself", {
  bad <- list(optimize = 9.5)
  for (i in 1:2) {
    w <- tryCatch(cmpfun(function(x) x, bad), warning = identity)
    expect_match(conditionMessage(w), "option 'optimize' = 9.5 is not usable")
    expect_identical(conditionCall(w)[[1]], as.name("cmpfun"))
  }
  # A good list in between is remembered and does not stand for the bad one.
  expect_silent(cmpfun(function(x) x, list(optimize = 1L)))
  expect_match(warnings_of(cmpfun(function(x) x, bad)), "not usable")
})

test_that("the same list resolves anew when the session defaults change", {
  f <- mkfun("function(x) exp(x) + x")
  opts <- list(suppressAll = TRUE)
  guards <- function() sum(ops_of(cmpfun(f, opts)) == "BASEGUARD")
  expect_identical(guards(), 1L)            # level 2: exp() guarded
  withr::with_options(list(tavik.optimize = 3L), expect_identical(guards(), 0L))
  expect_identical(guards(), 1L)
  withr::with_options(list(tavik.optimize = 0L),
                      expect_false("EXP" %in% ops_of(cmpfun(f, opts))))
  expect_identical(guards(), 1L)
})
