# cmpnotes(): the compiler's notes as a data frame, nothing printed.

pkg_dir <- fixture_dir()
notes_file <- file.path(pkg_dir, "R", "notes.R")

# The notes of the fixture's sources: files in Collate order (notes.R before
# fix.R), functions by the name they are bound to, top-level code as NA.
fixture_notes <- data.frame(
  file = c(rep("R/notes.R", 5), "R/fix.R"),
  line = c(3L, 4L, 8L, 9L, 12L, 38L),
  column = c(12L, 3L, 10L, 3L, 20L, 20L),
  fun = c("noted", "noted", "looped", "looped", NA, "late"),
  kind = c("undefined_variable", "undefined_function", "break_outside_loop",
           "bad_call", "undefined_variable", "undefined_variable"),
  message = c("no visible binding for global variable 'zz_undefined_var'",
              "no visible global function definition for 'zz_undefined_fun'",
              "break used in wrong context: no loop is visible",
              "possible error in 'setdiff': argument matching failed",
              "no visible binding for global variable 'undefined_at_top'",
              "no visible binding for global variable 'zz_late'"),
  stringsAsFactors = FALSE)

test_that("a package source directory gives one row per note, silently", {
  expect_silent(n <- cmpnotes(pkg_dir))
  expect_s3_class(n, "tavik_notes")
  # file_ext() is found among the imports and square() in another file.
  expect_identical(as.data.frame(unclass(n), stringsAsFactors = FALSE),
                   fixture_notes)
  out <- capture.output(print(n))
  expect_identical(out[1:3], c("6 compiler note(s)", "R/notes.R",
    "  3:12     noted: no visible binding for global variable 'zz_undefined_var' [undefined_variable]"))
  expect_identical(grep("^R/", out, value = TRUE), c("R/notes.R", "R/fix.R"))
  expect_output(print(cmpnotes(function() 1)), "no compiler notes")
})

test_that("the notes are the ones the compiler prints, with the same suppression", {
  console <- function(options) {
    out <- capture.output(
      code <- cmpfile(notes_file, options = c(options, list(suppressAll = FALSE))))
    sub(" at notes.R:[0-9]+$", "", sub("^Note: ", "", out))
  }
  for (opts in list(NULL, list(suppressUndefined = TRUE),
                    list(suppressUndefined = "zz_undefined_fun"))) {
    n <- cmpnotes(notes_file, options = opts)
    expect_identical(n$message, console(opts), info = deparse(opts))
    expect_identical(unique(n$file), notes_file)
  }
  # Session defaults apply; an explicit option wins; suppressAll is ignored.
  withr::local_options(tavik.suppressUndefined = TRUE)
  expect_identical(cmpnotes(notes_file)$kind, c("break_outside_loop", "bad_call"))
  expect_length(cmpnotes(notes_file, list(suppressUndefined = FALSE))$kind, 6L)
  expect_length(cmpnotes(notes_file, list(suppressAll = TRUE))$kind, 2L)
})

test_that("functions and namespaces give their notes; compile errors are rows", {
  f <- function(x, ...) {
    zz_g(..2)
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

test_that("cmpnotes refuses what it cannot read", {
  expect_error(cmpnotes(1), "must be a function, a namespace")
  expect_error(cmpnotes("zz_no_such_file.R"), "is not a file, a directory or a package")
  expect_error(cmpnotes(tempdir()), "neither a file nor a package source directory")
  bad <- withr::local_tempfile(fileext = ".R", lines = "f <- function( {")
  expect_error(cmpnotes(bad), "cannot parse")
})
