# The options list: optimisation level and the note switches. Anything not
# accepted keeps its default.

# How exp(x) + x compiles tells the level: generic calls at 0, both guarded
# at 1, only exp guarded at 2, both inlined at 3.
level_of <- function(options) {
  code <- compile(quote(exp(x) + x), core_env(x = 1), options)
  ops <- ops_of(code)
  if (ops[[1]] == "GETFUN") return(0L)
  guards <- sum(ops == "BASEGUARD")
  c(3L, 2L, 1L)[[guards + 1L]]
}

test_that("optimize sets the level; other values keep level 2", {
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

test_that("suppressAll: only a logical FALSE makes notes visible", {
  notes <- function(options) core_notes(compile(quote(zz_u), core_env(), options))
  shown <- "Note: no visible binding for global variable 'zz_u'"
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

test_that("suppressUndefined: TRUE, FALSE, names, or the defaults", {
  e <- quote(c(zz_x, zz_f(), .Generic, .Random.seed))
  notes <- function(v) core_notes(compile(e, core_env(),
                                          list(suppressAll = FALSE, suppressUndefined = v)))
  var <- function(n) sprintf("Note: no visible binding for global variable '%s'", n)
  fun <- "Note: no visible global function definition for 'zz_f'"
  all <- c(var("zz_x"), fun, var(".Generic"), var(".Random.seed"))
  cases <- list(
    list(TRUE, character()), list(FALSE, all), list(NA, all[1:2]),
    list(logical(), all[1:2]), list(NULL, all[1:2]), list(1, all[1:2]),
    list(c("zz_x", "zz_f"), all[3:4]), list(character(), all),
    list(c(TRUE, FALSE), character()))
  for (cs in cases)
    expect_identical(notes(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
})

test_that("suppressNoSuperAssignVar silences the <<- note", {
  notes <- function(v) core_notes(compile(quote(zz_s <<- 1), core_env(),
                                          list(suppressAll = FALSE,
                                               suppressNoSuperAssignVar = v)))
  shown <- "Note: no visible binding for '<<-' assignment to 'zz_s'"
  expect_identical(notes(TRUE), character())
  expect_identical(notes(FALSE), shown)
  expect_identical(notes(1), shown)
  expect_identical(notes(NA), character())
})
