# cmpnotes(): the compiler's notes as a data frame, nothing printed.

pkg_dir <- fixture_dir()
notes_file <- file.path(pkg_dir, "R", "notes.R")
context_dir <- normalizePath(test_path("fixtures", "notesfix"))

plain <- function(n) as.data.frame(unclass(n), stringsAsFactors = FALSE)

# The notes of source lines as a script of their own.
script_notes <- function(lines, ...) {
  file <- withr::local_tempfile(fileext = ".R", lines = lines)
  cmpnotes(file, ...)
}

# "kind name" of each note: the last name the message quotes, or its first
# word.
kind_name <- function(n)
  paste(n$kind, ifelse(grepl("'", n$message),
                       sub(".*'([^']*)'[^']*$", "\\1", n$message),
                       sub(" .*", "", n$message)))

# Each case: the lines of a script, then "line column kind name" of each
# note it must give, in order.
expect_notes_at <- function(cases, unused = "variables") {
  for (case in cases) {
    is_note <- grepl("^[0-9]+ [0-9]+ ", case)
    n <- script_notes(case[!is_note], unused = unused)
    expect_identical(paste(n$line, n$column, kind_name(n)), case[is_note],
                     info = paste(case[!is_note], collapse = "\n"))
  }
}

test_that("a package source directory gives one row per note, silently", {
  expect_silent(n <- cmpnotes(pkg_dir))
  expect_s3_class(n, "tavik_notes")
  # Files in Collate order; file_ext() is found among the imports and
  # square() in another file; functions by their names, top level as NA.
  expected <- data.frame(
    file = c(rep("R/notes.R", 5), "R/fix.R"),
    line = c(3L, 4L, 8L, 9L, 12L, 38L),
    column = c(12L, 3L, 10L, 3L, 20L, 20L),
    end_column = c(27L, 18L, 14L, 9L, 35L, 26L),
    fun = c("noted", "noted", "looped", "looped", NA, "late"),
    kind = c("undefined_variable", "undefined_function", "break_outside_loop",
             "bad_call", "undefined_variable", "undefined_variable"),
    message = c("no visible binding for global variable 'zz_undefined_var'",
                "no visible global function definition for 'zz_undefined_fun'",
                "break used in wrong context: no loop is visible",
                "possible error in 'setdiff': unused argument (3)",
                "no visible binding for global variable 'undefined_at_top'",
                "no visible binding for global variable 'zz_late'"),
    stringsAsFactors = FALSE)
  expect_identical(plain(n), expected)
  out <- capture.output(print(n))
  expect_identical(out[1:3], c("6 compiler note(s)", "R/notes.R",
    "  3:12     noted: no visible binding for global variable 'zz_undefined_var' [undefined_variable]"))
  expect_identical(grep("^R/", out, value = TRUE), c("R/notes.R", "R/fix.R"))
  expect_output(print(cmpnotes(function() 1)), "no compiler notes")
  # A column subset prints as the data frame it is.
  out <- capture.output(print(n[, c("line", "column", "kind")]))
  expect_match(out[[1L]], "^ +line +column +kind$")
  expect_length(out, 7L)
  # A file of the package gets its share of the package's notes, under the
  # name it was given.
  f <- cmpnotes(notes_file)
  expect_identical(plain(f)[-1L], expected[1:5, -1L], ignore_attr = TRUE)
  expect_identical(unique(f$file), notes_file)
})

test_that("the notes are the ones the compiler prints, with the same suppression", {
  lines <- c("g <- function(x) {", "  if (x) break", "  zz_v + zz_f(x)",
             "  y <<- 2", "  switch(x)", "}", "zz_top")
  file <- withr::local_tempfile(fileext = ".R", lines = lines)
  console <- function(options) {
    out <- capture.output(
      invisible(cmpfile(file, options = c(options, list(suppressAll = FALSE)))))
    sub(" at [^ ]+:[0-9]+$", "", sub("^Note: ", "", out))
  }
  for (opts in list(NULL, list(suppressUndefined = TRUE),
                    list(suppressUndefined = "zz_f"),
                    list(suppressNoSuperAssignVar = TRUE))) {
    expect_identical(cmpnotes(file, options = opts)$message, console(opts),
                     info = deparse(opts))
  }
  # Session defaults apply; an explicit option wins; suppressAll is ignored.
  withr::local_options(tavik.suppressUndefined = TRUE)
  expect_identical(cmpnotes(file)$kind,
                   c("break_outside_loop", "undefined_super_assign", "switch"))
  expect_length(cmpnotes(file, list(suppressUndefined = FALSE))$kind, 6L)
  expect_length(cmpnotes(file, list(suppressAll = TRUE))$kind, 3L)
})

test_that("functions and namespaces give their notes; compile errors are rows", {
  f <- function(x) {
    zz_g(...)
    y <<- 1
  }
  n <- cmpnotes(f)
  expect_identical(n$kind, c("undefined_function", "dots_misuse",
                             "undefined_super_assign"))
  expect_identical(unique(n$fun), "f")
  # A closure without source references: no location.
  g <- eval(str2lang("function() zz_h()"), globalenv())
  n <- cmpnotes(g)
  expect_true(is.na(n$file) && is.na(n$line) && is.na(n$column))
  # A namespace: each closure under its name.
  ns <- asNamespace("tavik")
  expect_identical(cmpnotes(ns), cmpnotes("tavik"))
  bad <- eval(call("function", NULL, call("identity", compile(quote(1)))))
  e <- cmpnotes(bad)
  expect_identical(e$kind, "compile_error")
  expect_match(e$message, "cannot compile byte code literals")
})

test_that("patterns that are no mistake give no note; a mistake inside them does", {
  # Each pattern, then the same with a real mistake and the note it gives.
  cases <- list(
    c("f <- function(x, ...) x[..1]", "f <- function(x) x[..1]",
      "dots_misuse ..1"),
    c("f <- function(m) { m$... <- NULL; m }",
      "f <- function(m) { m$... <- NULL; zz_m }", "undefined_variable zz_m"),
    c("f <- function(x) { x[i <- is.na(x)] <- 0; i }",
      "f <- function(x) { x[i <- is.na(x)] <- 0; j }", "undefined_variable j"),
    c("f <- function() { delayedAssign('L', 1); L }",
      "f <- function() { delayedAssign('L', 1); M }", "undefined_variable M"),
    c("f <- function(a) { g <- function(p, q) { if (p) browser(); q }; g(a, 1) }",
      "f <- function(a) { g <- function(p, q) { if (p) browser(); q + zz_q }; g(a, 1) }",
      "undefined_variable zz_q"),
    c("f <- function(u) { print(u); browser() }",
      "f <- function(u) { zz_a(u); browser() }", "undefined_function zz_a"),
    c("f <- function(browser) { browser; print(1) }",
      "f <- function(browser) { browser; zz_b(1) }", "undefined_function zz_b"),
    c("library(tools); file_ext('a.R')", "library(tools); zz_ext('a.R')",
      "undefined_function zz_ext"),
    c("f <- function() { load('x.rda'); loaded_thing }",
      "f <- function() { load('x.rda'); zz_fun() }", "undefined_function zz_fun"),
    c("f <- function(df) transform(df, y = x + 1)",
      "f <- function(df) transform(zz_df, y = x + 1)", "undefined_variable zz_df"),
    c(paste("Acc <- setRefClass('Acc', fields = list(total = 'numeric'),",
            "methods = list(add = function(x) { total <<- total + x; x }))"),
      paste("Acc <- setRefClass('Acc', fields = list(total = 'numeric'),",
            "methods = list(add = function(x) { total <<- total + x; break }))"),
      "break_outside_loop break"),
    c("f <- function() library(tools)",
      "f <- function() library(zz_pkg, lib.loc = zz_lib)", "undefined_variable zz_lib"))
  for (case in cases) {
    expect_identical(nrow(script_notes(case[[1L]])), 0L, info = case[[1L]])
    expect_identical(kind_name(script_notes(case[[2L]])), case[[3L]],
                     info = case[[2L]])
  }
  # Code without source references too.
  f <- eval(str2lang("function(m) { m$... <- m$a <- NULL; m }"), baseenv())
  expect_identical(nrow(cmpnotes(f)), 0L)
})

test_that("results do not depend on the global environment or search path", {
  assign("which", "not a function", envir = globalenv())
  assign("zz_global_helper", function() 1, envir = globalenv())
  withr::defer(rm("which", "zz_global_helper", envir = globalenv()))
  lines <- c("f <- function(z) which(z > 1)", "g <- function() zz_global_helper()")
  expect_identical(kind_name(script_notes(lines)),
                   "undefined_function zz_global_helper")
  # A closure of the global environment sees it, but not the search path,
  # and a variable still does not hide a function.
  h <- eval(str2lang("function(z) { zz_global_helper(); which(z > 1); md5sum(z) }"),
            globalenv())
  attach(list(md5sum = function(x) x), name = "zz_attached")
  withr::defer(detach("zz_attached"))
  expect_identical(kind_name(cmpnotes(h)), "undefined_function md5sum")
})

test_that("each use of a name is a row at its own place, in characters", {
  # Repeated names, a nested function that shadows the name, a tab, wide
  # characters, an infix operator, `->` (whose target comes first in the
  # code) and |>.
  lines <- c(
    "f <- function(a) {",
    "  zz_1 + zz_1; zz_2(zz_1, zz_2(zz_1))",
    "\tg <- function(zz_1) zz_1; zz_1 -> b; g(b)",
    "  x <- \"\u00e9\u65e5\"; zz_1; x",
    "  (1 %zz_op% 2) %zz_op% zz_1",
    "  (function(zz_1) zz_1) -> zz_3[zz_1]",
    "  zz_1 |> zz_2(a)",
    "}")
  n <- script_notes(lines)
  got <- paste(n$line, n$column, n$end_column, kind_name(n))
  expect_identical(got, c(
    "2 3 6 undefined_variable zz_1", "2 10 13 undefined_variable zz_1",
    "2 16 19 undefined_function zz_2", "2 21 24 undefined_variable zz_1",
    "2 27 30 undefined_function zz_2", "2 32 35 undefined_variable zz_1",
    "3 28 31 undefined_variable zz_1",
    "4 14 17 undefined_variable zz_1",
    "5 6 12 undefined_function %zz_op%", "5 17 23 undefined_function %zz_op%",
    "5 25 28 undefined_variable zz_1",
    "6 28 31 undefined_variable zz_3", "6 33 36 undefined_variable zz_1",
    "7 3 6 undefined_variable zz_1", "7 11 14 undefined_function zz_2"))
})

test_that("unused variables and, when asked, unused arguments are noted", {
  lines <- c(
    "f <- function(a, b, ...) {",
    "  unused <- 1",
    "  kept <- 2; twice <- 1; twice <- 2",
    "  for (i in 1:2) NULL",
    "  y <- (z <- 3)",
    "  msg <- 'x'; message(glue::glue('{msg}!'))",
    "  env_local <- 1; g <- function() env_local",
    "  if (kept) w <- 1 else w <- 2",
    "  g(); y; last <- 4",
    "}",
    "h <- function(a) { v <- 1; get('v') }",   # reads its frame by name
    "k <- function(x) UseMethod('k')",
    "m <- function(x) { method <- 1; `sz<-` <- function(x, value) c(x, value); sz(x) <- 2; x$method }",
    "p <- function(e) { kept <- 1; eval(e, parent.frame()) }",
    "q <- function() { idx <- 1:3; idx[2] <- 0L; env <- new.env(); env$a <- 1; NULL }")
  n <- script_notes(lines)
  expect_identical(paste(n$line, n$column, kind_name(n)), c(
    "2 3 unused_variable unused", "3 14 unused_variable twice",
    "3 26 unused_variable twice", "8 13 unused_variable w",
    "8 25 unused_variable w", "9 11 unused_last_assignment last",
    "13 20 unused_variable method",
    "14 20 unused_variable kept", "15 19 unused_variable idx"))
  both <- script_notes(lines, unused = c("variables", "arguments"))
  args <- both[both$kind == "unused_argument", ]
  # h reads v by name, not its frame: its argument is unused
  expect_identical(paste(args$line, args$column, args$message), c(
    "1 15 argument 'a' is not used", "1 18 argument 'b' is not used",
    "11 15 argument 'a' is not used"))
  expect_identical(nrow(script_notes(lines, unused = character())), 0L)
})

test_that("a call that cannot match says why", {
  n <- script_notes(c("f <- function(x) {", "  rnorm(n = 1, meen = 0)",
                      "  substr(x = 'a', x = 'b', 1, 1)", "  matrix(1, n = 2)", "}"))
  expect_identical(n$message, c(
    "possible error in 'rnorm': unused argument (meen = 0)",
    "possible error in 'substr': formal argument \"x\" matched by multiple actual arguments",
    "possible error in 'matrix': argument 2 matches multiple formal arguments"))
  expect_identical(n$column, c(3L, 3L, 3L))
})

test_that("a package directory is checked as the package sees itself", {
  n <- cmpnotes(context_dir)
  # Other files, imports (but what import() excepts), Depends, native
  # routines, data, declared globals, names .onLoad binds and R6's self
  # and private are known; a name none of them defines is not.
  expect_identical(paste(n$file, n$line, n$column, kind_name(n)), c(
    "R/zz_first.R 8 3 undefined_function undefined_in_package",
    "R/zz_first.R 14 9 undefined_variable unprefixed",
    "R/zz_first.R 20 3 undefined_function unit",
    "R/zz_first.R 24 41 undefined_function zz_in_method",
    "R/zz_first.R 30 29 undefined_variable C_native_meen",
    "R/helpers.R 2 3 unused_variable unused_copy"))
  # Test files see testthat, the package's internals and the helpers;
  # other scripts see what they attach, after they attach it.
  t <- cmpnotes(file.path(context_dir, "tests", "testthat", "test-fix.R"))
  expect_identical(kind_name(t), "undefined_function undefined_in_test")
  s <- cmpnotes(file.path(context_dir, "inst", "script.R"))
  expect_identical(paste(s$line, kind_name(s)), "1 undefined_function md5sum")
})

test_that("notes kept for the session follow what they are made of", {
  # A package directory: a routine its native sources come to register
  # (here the second entry of a line) is known from then on.
  dir <- file.path(withr::local_tempdir(), "notesfix")
  file.copy(context_dir, dirname(dir), recursive = TRUE)
  meen <- function() "C_native_meen" %in% sub(".*'(.*)'.*", "\\1", cmpnotes(dir)$message)
  expect_true(meen())
  init <- file.path(dir, "src", "init.c")
  lines <- readLines(init)
  at <- grep("CALLDEF(native_max, 1),", lines, fixed = TRUE)
  writeLines(append(lines, "    CALLDEF(native_min, 1), CALLDEF(native_meen, 1),", at), init)
  expect_false(meen())
  # A script: a package it attaches, installed after the first check, is
  # known from then on.
  lib <- withr::local_tempdir()
  withr::local_libpaths(lib, "prefix")
  script <- withr::local_tempfile(fileext = ".R", lines = c(
    "library(tavikfix)", "f <- function() square(zz_after_library)"))
  expect_identical(cmpnotes(script)$kind, "missing_package")
  install_fixture(lib = lib)
  expect_identical(cmpnotes(script)$message,
                   "no visible binding for global variable 'zz_after_library'")
  # A namespace: a function changed in place is checked as it is now.
  ns <- loadNamespace(fixture, lib.loc = lib)
  withr::defer(unloadNamespace(fixture))
  expect_false("square" %in% cmpnotes(ns)$fun)
  assignInNamespace("square", function(x) zz_square_now(x), ns)
  n <- cmpnotes(ns)
  expect_identical(n$message[n$fun %in% "square"],
                   "no visible global function definition for 'zz_square_now'")
})

test_that("an installed namespace's notes are placed by its kept sources", {
  lib <- withr::local_tempdir()
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "INSTALL", "--no-byte-compile", "--with-keep.source",
                   "-l", shQuote(lib), shQuote(pkg_dir)),
                 stdout = TRUE, stderr = TRUE, env = "R_ENABLE_JIT=0")
  skip_if_not(dir.exists(file.path(lib, "tavikfix")), "fixture not installed")
  got <- in_fresh(lib, function() {
    n <- tavik::cmpnotes("tavikfix")
    paste(basename(n$file), n$line, n$column, n$kind)
  })
  expect_identical(got, c("fix.R 38 20 undefined_variable",
                          "notes.R 3 12 undefined_variable",
                          "notes.R 4 3 undefined_function",
                          "notes.R 8 10 break_outside_loop",
                          "notes.R 9 3 bad_call"))
})

test_that("cmpnotes checks its arguments and warns about bad options", {
  f <- function() zz_w
  expect_error(cmpnotes(1), "'x' must be a function, a namespace, or the name")
  err <- tryCatch(cmpnotes(f, unused = "everything"), error = identity)
  expect_match(conditionMessage(err), "'unused' must be a character vector")
  expect_identical(deparse(conditionCall(err)), "cmpnotes(f, unused = \"everything\")")
  expect_error(cmpnotes("zz_no_such_file.R"), "is not a file, a directory or a package")
  expect_error(cmpnotes(tempdir()), "neither a file nor a package source directory")
  bad <- withr::local_tempfile(fileext = ".R", lines = "f <- function( {")
  expect_error(cmpnotes(bad), "cannot parse")
  expect_warning(n <- cmpnotes(f, options = list(optimise = 1)),
                 "unknown option 'optimise'")
  expect_identical(n$kind, "undefined_variable")
  withr::local_options(tavik.optimize = "zz")
  expect_warning(n <- cmpnotes(f), "tavik.optimize")
  expect_identical(n$kind, "undefined_variable")
})

test_that("what a function quotes is read from its code, through calls that pass it on", {
  # Each case: the code, then the kind and name of each note it gives. A
  # quoted argument names no variables of the caller; an argument the
  # callee also evaluates, or one it does not quote, does.
  defs <- c(
    "my_with <- function(data, expr) eval(substitute(expr), data, parent.frame())",
    "label <- function(x) deparse(substitute(x))",
    "both <- function(x) { nm <- deparse(substitute(x)); paste(nm, x + 1) }",
    "pass_on <- function(...) my_with(list(a = 1), ...)",
    "by_call <- function(formula, data, weights) { cl <- match.call(); eval(cl, parent.frame()) }",
    "reassigned <- function(x) { x <- substitute(x); eval(x, list()) }",
    "shape <- function(x, ...) UseMethod('shape')",
    "shape.default <- function(x, cond, ...) substitute(cond)",
    "dots_of <- function(.data, ...) { dots <- match.call(expand.dots = FALSE)$...; names(dots) }",
    "fn_head <- function(substitute, y) substitute(y)",
    "call_it <- function(fn, y) { message(substitute(fn)); fn(y) }")
  cases <- list(
    c("f <- function(d) my_with(d, col + 1)", ""),
    c("f <- function(d) my_with(zz_d, col + 1)", "undefined_variable zz_d"),
    c("f <- function() label(any_name)", ""),
    c("f <- function() both(zz_thing)", "undefined_variable zz_thing"),
    c("f <- function() pass_on(a + b)", ""),
    c("f <- function(d) by_call(y ~ x, d, weights = w)", ""),
    c("f <- function() reassigned(col)", ""),
    c("f <- function(d) shape(d, col > 1)", ""),
    c("f <- function(d) shape(zz_obj, col > 1)", "undefined_variable zz_obj"),
    c("f <- function(df) subset(df, a > 1, select = c(b))", ""),
    c("f <- function(df) transform(df, y = x + 1)", ""),
    c("f <- function() stopifnot(is.numeric(zz_lenght))", "undefined_variable zz_lenght"),
    c("f <- function() library(tools)", ""),
    c("f <- function(x) stats::filter(x, zz_flt)", "undefined_variable zz_flt"),
    c("f <- function(x) base::subset(x, a > 1)", ""),
    c("f <- function() my_with(list(), zz_fun(1))", "undefined_function zz_fun"),
    c("f <- function(d) dots_of(d, y = zz_col + 1)", ""),
    # a formal called is the caller's function, forced, whatever its name
    c("f <- function() fn_head(identity, zz_arg)", "undefined_variable zz_arg"),
    c("f <- function() call_it(zz_fn, 1)", "undefined_variable zz_fn"))
  for (case in cases) {
    got <- kind_name(script_notes(c(defs, case[[1L]])))
    expect_identical(got, if (nzchar(case[[2L]])) case[[2L]] else character(),
                     info = case[[1L]])
  }
  # the same caller, checked again after the helper it passes its dots
  # on to is redefined, is read anew
  e <- new.env(parent = globalenv())
  evalq({
    helper <- function(...) substitute(list(...))
    pass <- function(...) helper(...)
    f <- function() pass(zz_late)
  }, e)
  expect_identical(kind_name(cmpnotes(e$f)), character())
  e$helper <- function(...) list(...)
  expect_identical(kind_name(cmpnotes(e$f)), "undefined_variable zz_late")
  # rlang's capture functions: enquo(x) quotes x, enquos(...) the dots
  skip_if_not_installed("rlang")
  got <- script_notes(c(
    "library(rlang)",
    "one <- function(.data, x) quo_name(enquo(x))",
    "all <- function(.data, ...) lapply(enquos(...), quo_name)",
    "f <- function(d) c(one(d, zz_a), all(d, zz_b, zz_c + 1), one(zz_d, 1))"))
  expect_identical(kind_name(got), "undefined_variable zz_d")
})

test_that("rules as fine as the evidence, and three more kinds of mistake", {
  # Each case: code, then "line column kind name" of each note.
  cases <- list(
    # match.arg(x), substitute(x) and missing(x) read x alone
    c("f <- function(type = c('a', 'b'), other) { type <- match.arg(type); type }",
      "1 35 unused_argument other"),
    c("f <- function(x, y) { nm <- deparse(substitute(x)); unused <- 1; nm }",
      "1 18 unused_argument y", "1 53 unused_variable unused"),
    c("f <- function(x, y) { if (missing(x)) 1 else y }"),
    # a frame reader covers the frame it reads
    c("f <- function(e) { v <- 1; g <- function() ls(e); g() }",
      "1 20 unused_variable v"),
    c("f <- function() { v <- 1; g <- function() get('v'); g() }"),
    c("f <- function() { w <- 1; u <- 2; get('w') }", "1 27 unused_variable u"),
    c("f <- function() { v <- 1; ls() }"),
    # a replacement function defined nowhere
    c("f <- function(x) { zz_not_there(x) <- 1; x }",
      "1 20 undefined_replacement zz_not_there<-"),
    c("f <- function(x) { names(x) <- 'a'; `zz_own<-` <- function(x, value) c(x, value); zz_own(x) <- 1; x }"),
    # the value of a function assigned to a local never read
    c("f <- function() {", "  a <- 1", "}", "g <- function() b <- 2",
      "h <- function() { d <- 1; d <- d + 1 }",
      "2 3 unused_last_assignment a", "4 17 unused_last_assignment b"),
    # a local read before any path assigns it, with nothing outside to find
    c("f <- function() {", "  y <- zz_total + 1", "  zz_total <- 0", "  y", "}",
      "2 8 used_before_assignment zz_total"),
    c("f <- function(n) { for (i in 1:n) { if (i > 1) s <- s + p; p <- i }; 1 }",
      "g <- function(a) { if (a) v <- 1 else v <- 2; v }",
      "k <- function() { x <- x + 1; x }", "x <- 1",
      "m <- function(o) { o$v <- zz_first; zz_first <- 1; o }",
      "5 27 used_before_assignment zz_first"))
  expect_notes_at(cases, unused = c("variables", "arguments"))
  # dynGet()'s second argument is what it gives when nothing is found, not
  # a frame (a function alone: a file drops what dynGet() reads anywhere)
  f <- function() { w <- 1; u <- 2; dynGet("w", NULL) }
  expect_identical(kind_name(cmpnotes(f)), "unused_variable u")
})

test_that("defaults are code; a complex assignment needs its variable; scripts define at run time", {
  cases <- list(
    c("f <- function(a = zz_no_fun()) a", "g <- function(b = zz_var + 1, d = b, e = last_dump) d + e",
      "1 19 undefined_function zz_no_fun", "2 19 undefined_variable zz_var"),
    c("zz_foo$bar <- 1", "zero <- function() zz_foo",
      "1 1 undefined_variable zz_foo", "2 20 undefined_variable zz_foo"),
    c("foo <- data.frame(0)", "foo$bar <- 1", "zero <- function() foo$bar"),
    c("f <- function() { zz_obj$a <- 1; zz_obj }", "1 19 undefined_variable zz_obj"),
    c("library(zz.not.installed)", "f <- function() zz_undef",
      "1 9 missing_package zz.not.installed"),
    c("assign('x1', 1)", "list2env(list(x2 = 1), envir = globalenv())",
      "eval(parse(text = 'x3 <- 1'))", "f <- function() x1 + x2 + x3 + zz_typo",
      "4 32 undefined_variable zz_typo"))
  expect_notes_at(cases)
})

test_that("templates, the .env pronoun, local() and calls sent on are read as they work", {
  # Each case: code, then "line column kind name" of each note.
  cases <- list(
    c("f <- function() { v <- 42; w <- 1; glue::glue('The answer is {v}.') }",
      "1 28 unused_variable w"),
    c("f <- function() { v <- 42; glue::glue('The answer is $[v].', .open = '$[', .close = ']') }"),
    c("f <- function() { v <- 42; glue::glue('The answer is {v') }", "1 19 unused_variable v"),
    c("f <- function() { v <- 42; glue::glue('The answer is {v + }') }", "1 19 unused_variable v"),
    c("f <- function() { v <- 1; glue::glue('{{v}} is literal') }", "1 19 unused_variable v"),
    c("f <- function(x) { arg <- 1; cli::cli_abort('{.arg x} is wrong') }",
      "1 20 unused_variable arg"),
    c("f <- function(x) { val <- 1; cli::cli_abort('{.val {val}} is wrong') }"),
    c("f <- function(d) { a <- 1; b <- 2; unused <- 3; dplyr::mutate(d, x = rlang::.env$a, y = rlang::.env[['b']]) }",
      "1 36 unused_variable unused"),
    c("v <- local({ a <- 1; b <- a + 1 })"),
    c("f <- function(x) lm(y ~ z, data = x[!is.na(zz_y)])", "1 44 undefined_variable zz_y"),
    c("f <- function(d) lm(y ~ z, data = d, weights = w)"),
    c("f <- function(x) x[, 'new' := 2L]", "1 28 undefined_function :="))
  expect_notes_at(cases)
})

test_that("names a call's arguments bind for the code it runs are known, and only those", {
  defs <- c(
    "with_conn <- function(con, code) { on.exit(for (x in con) close(x)); eval(substitute(code), envir = con, enclos = parent.frame()) }",
    "with_env <- function(env, code) { (get('attach', baseenv()))(env, name = 'zz'); on.exit(detach('zz', character.only = TRUE)); force(code) }")
  cases <- list(
    c("f <- function(p) with_conn(list(con = file(p)), readLines(con))", ""),
    c("f <- function(p) with_conn(list(con = file(p)), readLines(cno))", "undefined_variable cno"),
    c("f <- function(p, l) with_conn(l, readLines(cno))", ""),
    c("f <- function(p, q) with_conn(list(a = file(p)), with_conn(list(b = file(q)), c(readLines(a), readLines(b), zz_typo)))",
      "undefined_variable zz_typo"),
    c("f <- function() with_env(list(a = 1), lapply(1, function(i) a + zz_b))",
      "undefined_variable zz_b"),
    c("f <- function(e) with_env(e, a + b)", ""))
  for (case in cases) {
    got <- kind_name(script_notes(c(defs, case[[1L]])))
    expect_identical(got, if (nzchar(case[[2L]])) case[[2L]] else character(),
                     info = case[[1L]])
  }
})

test_that("code for another platform and names read through callers' frames", {
  cases <- list(
    c("f <- function(p) if (.Platform$OS.type == 'windows') zz_win_only(p) else zz_here(p)",
      "1 74 undefined_function zz_here"),
    c("f <- function(p) { WIN <- .Platform$OS.type == 'windows'; if (p && WIN) zz_win_only(p) }"),
    c("f <- function(p) { t2 <- .Platform$pkgType; if (t2 == 'win.binary') zz_win_only(p) }"),
    c("f <- function() { '__marker__' <- 1; g() }", "g <- function() dynGet('__marker__')"),
    c("f <- function(d) { Y <- d$y; X <- d$x; form <- 'Y ~ X'; lm(as.formula(form)) }"))
  expect_notes_at(cases)
})

test_that("a script's load() of a file that is there defines the names the file holds", {
  dir <- withr::local_tempdir()
  x_loaded <- 1
  save(x_loaded, file = file.path(dir, "data.rda"))
  writeLines(c("zz_before", "load('data.rda')", "f <- function() x_loaded + zz_after",
               "load('zz_missing.rda')", "g <- function() zz_unknown"),
             file.path(dir, "s.R"))
  n <- cmpnotes(file.path(dir, "s.R"))
  # the names of a file that is not there are not known: notes after it go
  expect_identical(paste(n$line, kind_name(n)),
                   c("1 undefined_variable zz_before"))
  writeLines(c("zz_before", "load('data.rda')", "f <- function() x_loaded + zz_after"),
             file.path(dir, "t.R"))
  n <- cmpnotes(file.path(dir, "t.R"))
  expect_identical(paste(n$line, kind_name(n)),
                   c("1 undefined_variable zz_before", "3 undefined_variable zz_after"))
})
