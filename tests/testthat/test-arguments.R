# Every exported function checks its arguments before doing any work: a
# required argument left out, or one of the wrong kind, is an error whose
# call is the user's call and whose message names the argument and says
# what it got.

test_that("every exported function and argument: a missing or wrong argument names itself and the user's call", {
  # Each case: the call, and its error message exactly. The argument a
  # case is about is the first quoted name of its message.
  src <- test_path("fixtures", "roundtrip.R")
  code <- compile(quote(1))
  f <- function(x) x
  lst <- bclist(cmpfun(f))
  no_lib <- file.path(tempdir(), "zz-no-such-library")
  what_f <- "a closure, builtin, or special function"
  what_e <- "an R expression (a call, a symbol or a constant) or an expression vector"
  what_x <- "a byte-code object or a closure whose body is one"
  what_ns <- "a namespace or the name of a package"
  what_notes <- "a function, a namespace, or the name of a file, a package source directory or a package"
  what_unused <- "a character vector of \"variables\" and \"arguments\", or NULL for neither"
  what_opts <- "a named list of compiler options or NULL"
  flag <- "TRUE or FALSE"
  cases <- list(
    list(quote(cmpfun()), sprintf("'f' is missing: it must be %s", what_f)),
    list(quote(cmpfun(42)), sprintf("'f' must be %s, not 42", what_f)),
    list(quote(cmpfun(quote(f))), sprintf("'f' must be %s, not an object of type 'symbol'", what_f)),
    list(quote(cmpfun(f, options = 3)), sprintf("'options' must be %s, not 3", what_opts)),

    list(quote(compile()), sprintf("'e' is missing: it must be %s", what_e)),
    list(quote(compile(code)),
         sprintf("'e' must be %s, not byte code: it is compiled already", what_e)),
    list(quote(compile(as.expression(list(1, code)))),
         sprintf("'e' must be %s, not byte code: its element 2 is compiled already", what_e)),
    list(quote(compile(quote(x), env = list())), "'env' must be an environment, not a list of length 0"),
    list(quote(compile(quote(x), env = "base")), "'env' must be an environment, not \"base\""),
    list(quote(compile(quote(x), options = "optimize")),
         sprintf("'options' must be %s, not \"optimize\"", what_opts)),
    list(quote(compile(quote(x), srcref = "junk")),
         "'srcref' must be NULL or a source reference (class \"srcref\"), not \"junk\""),

    list(quote(cmpfile()), "'infile' is missing: it must be the name of an R source file"),
    list(quote(cmpfile(c("a.R", "b.R"))),
         "'infile' must be a single file name, not a character vector of length 2"),
    list(quote(cmpfile(NA_character_)), "'infile' must be a single file name, not NA"),
    list(quote(cmpfile("")), "'infile' must be a single file name, not an empty string"),
    list(quote(cmpfile(src, outfile = 3)), "'outfile' must be NULL or a single file name, not 3"),
    list(quote(cmpfile(src, outfile = NA_character_)),
         "'outfile' must be NULL or a single file name, not NA"),
    list(quote(cmpfile(src, env = 1)), "'env' must be an environment, not 1"),
    list(quote(cmpfile(src, options = TRUE)), sprintf("'options' must be %s, not TRUE", what_opts)),
    list(quote(cmpfile(src, encoding = NA)), "'encoding' must be the name of an encoding, not NA"),

    list(quote(loadcmp()), "'file' is missing: it must be the name of a file cmpfile() wrote"),
    list(quote(loadcmp(1)), "'file' must be a single file name, not 1"),
    list(quote(loadcmp(src, envir = "x")), "'envir' must be an environment, not \"x\""),

    list(quote(bclist()), sprintf("'x' is missing: it must be %s", what_x)),
    list(quote(bclist(42)), sprintf("'x' must be %s, not 42", what_x)),
    list(quote(bclist(sum)), sprintf(
      "'x' must be %s, not the builtin function sum: builtins are the engine's own code and have no byte code", what_x)),
    list(quote(bclist(quote)), sprintf(
      "'x' must be %s, not the special function quote: specials are the engine's own code and have no byte code", what_x)),
    list(quote(bclist(f)), sprintf(
      "'x' must be %s, not a closure of uncompiled code: compile it first with cmpfun() (which leaves code that may call browser() uncompiled)", what_x)),
    list(quote(bclist(code, width = 5)), "'width' must be a whole number of 10 or more, not 5"),
    list(quote(bclist(code, width = NA)), "'width' must be a whole number of 10 or more, not NA"),
    list(quote(print(lst, width = 3)), "'width' must be a whole number of 10 or more, not 3"),
    list(quote(print(lst, width = -5)), "'width' must be a whole number of 10 or more, not -5"),
    list(quote(print(lst, width = "a")), "'width' must be a whole number of 10 or more, not \"a\""),
    list(quote(format(lst, width = 12.5)), "'width' must be a whole number of 10 or more, not 12.5"),

    list(quote(cmpnamespace()), sprintf("'ns' is missing: it must be %s", what_ns)),
    list(quote(cmpnamespace(1)), sprintf("'ns' must be %s, not 1", what_ns)),
    list(quote(cmpnamespace("")), sprintf("'ns' must be %s, not an empty string", what_ns)),
    list(quote(cmpnamespace(NA)), sprintf("'ns' must be %s, not NA", what_ns)),
    list(quote(cmpnamespace("zz.no.such.pkg")), "there is no package called 'zz.no.such.pkg'"),
    list(quote(cmpnamespace("stats", options = 2)), sprintf("'options' must be %s, not 2", what_opts)),
    list(quote(cmpnamespace("stats", recompile = "yes")), "'recompile' must be TRUE or FALSE, not \"yes\""),
    list(quote(cmpnamespace("stats", quiet = NA)), "'quiet' must be TRUE or FALSE, not NA"),

    list(quote(cmppackage()), paste(
      "'pkg' is missing: it must be names of packages or NULL",
      "(NULL: every package of a library not compiled yet)")),
    list(quote(cmppackage(1)), "'pkg' must be names of packages or NULL, not 1"),
    list(quote(cmppackage(c("a", NA))),
         "'pkg' must be names of packages or NULL, not a character vector with NA at position 2"),
    list(quote(cmppackage("x", lib.loc = c(tempdir(), NA))),
         "'lib.loc' must be library directories or NULL, not a character vector with NA at position 2"),
    list(quote(cmppackage("x", lib.loc = "")),
         "'lib.loc' must be library directories or NULL, not an empty string"),
    list(quote(cmppackage("x", lib.loc = no_lib)),
         sprintf("'lib.loc': library '%s' does not exist", no_lib)),
    list(quote(cmppackage(NULL, lib.loc = no_lib)),
         sprintf("'lib.loc': library '%s' does not exist", no_lib)),
    list(quote(cmppackage("x", options = list)),
         sprintf("'options' must be %s, not a function", what_opts)),
    list(quote(cmppackage("x", recompile = c(TRUE, FALSE))),
         "'recompile' must be TRUE or FALSE, not a logical vector of length 2"),
    list(quote(cmppackage("x", workers = 0)), "'workers' must be a whole number of 1 or more, not 0"),
    list(quote(cmppackage("x", timeout = -1)), "'timeout' must be a number of 0 or more (or Inf), not -1"),
    list(quote(cmppackage("x", quiet = "no")), "'quiet' must be TRUE or FALSE, not \"no\""),
    list(quote(cmppackage("x", compact = NA)), "'compact' must be TRUE or FALSE, not NA"),

    list(quote(cmpnotes()), sprintf("'x' is missing: it must be %s", what_notes)),
    list(quote(cmpnotes(1)), sprintf("'x' must be %s, not 1", what_notes)),
    list(quote(cmpnotes("")), sprintf("'x' must be %s, not an empty string", what_notes)),
    list(quote(cmpnotes(f, options = 1)), sprintf("'options' must be %s, not 1", what_opts)),
    # The unused kinds given in the place of the options say how to ask.
    list(quote(cmpnotes(f, "arguments")), sprintf(
      "'options' must be %s, not \"arguments\"; to note unused arguments write unused = \"arguments\"",
      what_opts)),
    list(quote(cmpnotes(f, unused = "everything")),
         sprintf("'unused' must be %s, not \"everything\"", what_unused)),
    list(quote(cmpnotes(f, unused = NA_character_)), sprintf("'unused' must be %s, not NA", what_unused)),

    list(quote(tavik_linter(c("variables", "arguments"))), sprintf(
      "'options' must be %s, not a character vector of length 2; to note unused variables and arguments write unused = c(\"variables\", \"arguments\")",
      what_opts)),
    list(quote(tavik_linter(unused = 1)), sprintf("'unused' must be %s, not 1", what_unused))
  )
  expect_call_errors(cases)
  # The table covers every argument of every exported function (and the
  # width of the listing's print and format).
  covered <- unique(vapply(cases, function(cs) paste(
    as.character(cs[[1L]][[1L]]), sub("^'([^']+)'.*", "\\1", cs[[2L]])), ""))
  ns <- asNamespace("tavik")
  wanted <- c(unlist(lapply(getNamespaceExports(ns), function(fn)
    paste(fn, names(formals(get(fn, envir = ns)))))), "print width", "format width")
  expect_identical(setdiff(wanted, covered), character())
})

test_that("NULL and character() ask for no unused-name notes", {
  f <- function(a) {
    v <- 1
    NULL
  }
  expect_setequal(cmpnotes(f, unused = c("variables", "arguments"))$kind,
                  c("unused_variable", "unused_argument"))
  expect_identical(nrow(cmpnotes(f, unused = NULL)), 0L)
  expect_identical(nrow(cmpnotes(f, unused = character())), 0L)
  g <- function() zz_undefined_here
  expect_identical(cmpnotes(g, unused = NULL)$kind, "undefined_variable")
})
