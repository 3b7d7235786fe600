# Notes on the console and compile errors: texts, locations, suppression.

loud <- function(opt = 2L, ...) core_opts(opt, quiet = FALSE, ...)

# A source reference into a one-file source named file.
src_at <- function(file, lines, first = 1L, last = length(lines))
  srcref(srcfilecopy(file, lines), c(first, 1L, last, nchar(lines[[last]])))

test_that("each note has its text", {
  f_dd <- mkfun("function(...) ..2")
  cases <- list(
    list(quote(zz_undef), "Note: no visible binding for global variable 'zz_undef'"),
    list(quote(zz_fun(1)), "Note: no visible global function definition for 'zz_fun'"),
    list(quote(setdiff(1, 2, 3)),
         "Note: possible error in 'setdiff': argument matching failed"),
    list(quote(...), "Note: ... may be used in an incorrect context"),
    list(quote(..1), "Note: ..1 may be used in an incorrect context"),
    list(quote(break), "Note: break used in wrong context: no loop is visible"),
    list(quote(next), "Note: next used in wrong context: no loop is visible"))
  for (cs in cases)
    expect_identical(core_notes(compile(cs[[1]], core_env(), loud())), cs[[2]],
                     info = deparse(cs[[1]]))
  # ..2 is not a name of the function's frame, even with `...` there.
  expect_identical(core_notes(cmpfun(f_dd, loud())),
                   "Note: ..2 may be used in an incorrect context")
  # With the default options nothing is printed.
  for (cs in cases)
    expect_identical(core_notes(compile(cs[[1]], core_env())), character())
})

test_that("notes carry the file and line of their source reference", {
  sr <- src_at("b.R", c("", "zz_undef2"), 2L)
  expect_identical(core_notes(compile(quote(zz_undef2), core_env(), loud(), sr)),
                   "Note: no visible binding for global variable 'zz_undef2' at b.R:2")
  # A file name that is NA: no location.
  sr <- src_at(NA_character_, "zz_undef2")
  expect_identical(core_notes(compile(quote(zz_undef2), core_env(), loud(), sr)),
                   "Note: no visible binding for global variable 'zz_undef2'")
  # A file compiled with its source references: each note at its line.
  path <- file.path(withr::local_tempdir(), "notes.R")
  writeLines(c("f <- function(a) {", "  a + zz_g1", "}", "zz_h2(f)"), path)
  expect_identical(core_notes(cmpfile(path, options = loud())),
                   c("Note: no visible binding for global variable 'zz_g1' at notes.R:2",
                     "Note: no visible global function definition for 'zz_h2' at notes.R:4"))
})

test_that("long names are cut before the location is added", {
  long <- as.name(strrep("v", 600))
  sr <- src_at("b.R", "x")
  n <- core_notes(compile(long, core_env(), loud(), sr))
  expect_identical(n, paste0("Note: ", substr(
    paste0("no visible binding for global variable '", long, "'"), 1, 511),
    " at b.R:1"))
  dd <- as.name(paste0("..", strrep("1", 300)))
  n <- core_notes(compile(dd, core_env(), loud()))
  expect_identical(n, paste0("Note: ", substr(paste0(dd, " may be used"), 1, 255)))
})

test_that("undefined-name notes follow the suppression options", {
  notes <- function(e, ...) core_notes(compile(e, core_env(), loud(...)))
  expect_identical(notes(quote(c(.Random.seed, .Generic, zz_a))),
                   "Note: no visible binding for global variable 'zz_a'")
  expect_identical(notes(quote(c(zz_a, zz_f()))), c(
    "Note: no visible binding for global variable 'zz_a'",
    "Note: no visible global function definition for 'zz_f'"))
  expect_identical(notes(quote(c(zz_a, zz_f())), suppressUndefined = TRUE),
                   character())
  expect_identical(notes(quote(.Random.seed), suppressUndefined = FALSE),
                   "Note: no visible binding for global variable '.Random.seed'")
  expect_identical(notes(quote(c(zz_x, zz_y(), .Generic)),
                         suppressUndefined = c("zz_x", "zz_y")),
                   "Note: no visible binding for global variable '.Generic'")
})

test_that("compile errors carry the call, a location unless refused, never run code", {
  code <- compile(quote(1))
  e <- as.call(list(quote(f), code))
  sr <- src_at("b.R", "f(x)")
  err <- tryCatch(compile(e, core_env(), NULL, sr), error = identity)
  expect_identical(conditionMessage(err),
                   "cannot compile byte code literals in code at b.R:1")
  expect_identical(conditionCall(err), e)
  # Bad assignments are reported without location.
  err <- tryCatch(compile(quote(f() <- 1), core_env(), NULL, sr), error = identity)
  expect_identical(conditionMessage(err), "bad assignment: 'f() <- 1'")
  # Notes about syntactic functions have no location either.
  f <- mkfun("function() `for` <- 1")
  attr(f, "srcref") <- sr
  expect_identical(core_notes(cmpfun(f, loud())),
                   "Note: local assignment to syntactic function:  for")
})

test_that("a note handler receives each note as a record instead of the console", {
  # The handler is the library's interface for the package's own code, not
  # a user option: it is given to the routines directly.
  lib_cmpfun <- function(f, options) .Call(tavik:::C_cmpfun, f, options)
  got <- list()
  h <- function(kind, message, srcref, name, at, detail)
    got[[length(got) + 1L]] <<- list(kind = kind, message = message,
                                     srcref = srcref, name = name)
  f <- mkfun("function(x) { zz_f1(x); zz_v1; y <<- 1; break; switch(x); setdiff(1, 2, 3) }")
  printed <- core_notes(cmpfun(f, loud()))
  expect_identical(core_notes(lib_cmpfun(f, loud(noteHandler = h))), character())
  expect_identical(paste("Note:", vapply(got, `[[`, "", "message")), printed)
  expect_identical(vapply(got, `[[`, "", "kind"),
                   c("undefined_function", "undefined_variable",
                     "undefined_super_assign", "break_outside_loop", "switch",
                     "bad_call"))
  expect_identical(vapply(got, `[[`, "", "name"),
                   c("zz_f1", "zz_v1", "y", "break", "switch", "setdiff"))
  # The handler gets the source reference that places the note.
  got <- list()
  sr <- src_at("b.R", c("", "zz_undef3"), 2L)
  .Call(tavik:::C_compile, quote(zz_undef3), core_env(), loud(noteHandler = h), sr)
  expect_identical(got[[1]]$srcref, sr)
  # Suppressed notes never reach it.
  got <- list()
  lib_cmpfun(f, core_opts(noteHandler = h))
  expect_length(got, 0L)
})
