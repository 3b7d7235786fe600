# tavik_linter(): the compiler's notes as lintr lints.

skip_if_not(requireNamespace("lintr", quietly = TRUE), "lintr cannot be loaded")

context_dir <- normalizePath(test_path("fixtures", "notesfix"))

# Some lintr versions (3.0.2) give the numbers as doubles.
lint_table <- function(lints) {
  l <- as.data.frame(lints)
  l$line_number <- as.integer(l$line_number)
  l$column_number <- as.integer(l$column_number)
  l$ranges <- vapply(lints, function(x) paste(unlist(x$ranges), collapse = "-"), "")
  l
}

test_that("a package's files get, file by file, the notes of the package", {
  n <- cmpnotes(context_dir)
  n <- n[order(n$file, n$line, n$column), ]   # lintr's order
  lints <- lintr::lint_package(context_dir, linters = tavik_linter(),
                               cache = FALSE, parse_settings = FALSE)
  l <- lint_table(lints)
  code <- l[startsWith(l$filename, "R/"), ]
  expect_identical(code$filename, n$file)
  expect_identical(code$line_number, n$line)
  expect_identical(code$column_number, n$column)
  expect_identical(code$ranges, paste(n$column, n$end_column, sep = "-"))
  # Messages are sentences, as lintr's are.
  expect_identical(code$message, c(
    "Local variable 'unused_copy' is assigned but never used.",
    "No visible global function definition for 'undefined_in_package'.",
    "No visible binding for global variable 'unprefixed'.",
    "No visible global function definition for 'unit'.",
    "No visible global function definition for 'zz_in_method'.",
    "No visible binding for global variable 'C_native_meen'."))
  expect_identical(unique(l$linter), "tavik_linter")
  expect_identical(unique(l$type), "warning")
  # Tests see the package, testthat and their helpers; scripts what they
  # attach.
  expect_identical(l$message[!startsWith(l$filename, "R/")], c(
    "No visible global function definition for 'md5sum'.",
    "No visible global function definition for 'undefined_in_test'."))
  # One file alone gets the same share.
  one <- lintr::lint(file.path(context_dir, "R", "helpers.R"),
                     linters = tavik_linter(), cache = FALSE, parse_settings = FALSE)
  expect_identical(lint_table(one)$line_number, 2L)
})

test_that("R Markdown chunks are placed in the document; text being edited is read", {
  rmd <- withr::local_tempfile(fileext = ".Rmd", lines = c(
    "# Title", "", "```{r}", "g <- function() {", "  1 + zz_q", "}", "```"))
  l <- lint_table(lintr::lint(rmd, linters = tavik_linter(), cache = FALSE))
  expect_identical(list(l$line_number, l$column_number, l$message),
                   list(5L, 7L, "No visible binding for global variable 'zz_q'."))
  # lintr's text of a package file that differs from the file on disk.
  l <- lintr::lint(file.path(context_dir, "R", "helpers.R"),
                   linters = tavik_linter(), cache = FALSE, parse_settings = FALSE,
                   text = "internal_scale <- function(x) zz_edit(file_ext(x))")
  expect_identical(as.data.frame(l)$message,
                   "No visible global function definition for 'zz_edit'.")
})

test_that("options reach the compiler; bad ones warn instead of failing", {
  file <- withr::local_tempfile(fileext = ".R", lines = c(
    "f <- function(x, y) {", "  zz_a + x", "}"))
  lint <- function(...) lintr::lint(file, linters = tavik_linter(...), cache = FALSE)
  expect_length(lint(), 1L)
  expect_length(lint(list(suppressUndefined = TRUE)), 0L)
  args <- as.data.frame(lint(unused = "arguments"))
  expect_identical(args$message, c("Argument 'y' is not used.",
                                   "No visible binding for global variable 'zz_a'."))
  expect_warning(linter <- tavik_linter(list(optimise = 1)), "unknown option 'optimise'")
  expect_warning(l <- lintr::lint(file, linters = linter, cache = FALSE), "optimise")
  expect_length(l, 1L)
  withr::local_options(tavik.optimize = "zz")
  expect_length(suppressWarnings(lint()), 1L)
  expect_error(tavik_linter(unused = 1), "'unused' must be a character vector")
})

test_that("the README's .lintr recipes work in a package; wrong forms say what to write", {
  skip_without_readme()
  recipes <- Filter(function(b) startsWith(b[[1L]], "linters:"), readme_blocks())
  expect_length(recipes, 2L)
  pkg <- file.path(withr::local_tempdir(), "shapes")
  file.copy(system.file("samples", "shapes", package = "tavik"), dirname(pkg),
            recursive = TRUE)
  # A style fault for lintr's own default linters to find.
  writeLines("half = function(x) x / 2", file.path(pkg, "R", "style.R"))
  lint_with <- function(config) {
    writeLines(config, file.path(pkg, ".lintr"))
    l <- as.data.frame(lintr::lint_package(pkg, cache = FALSE))
    paste(l$filename, l$line_number, l$linter)
  }
  ours <- c("R/shapes.R 27 tavik_linter", "R/shapes.R 28 tavik_linter")
  # With lintr's defaults, but not its object_usage_linter, which would
  # report the undefined prnt again.
  expect_setequal(lint_with(recipes[[1L]]), c(ours, "R/style.R 1 assignment_linter"))
  expect_identical(lint_with(recipes[[2L]]), ours)
  # An editor lints one file: the package's .lintr applies.
  l <- as.data.frame(lintr::lint(file.path(pkg, "R", "shapes.R"), cache = FALSE))
  expect_identical(l$linter, c("tavik_linter", "tavik_linter"))
  # The forms the README calls wrong fail as it says.
  fails_with <- function(config) tryCatch({
    lint_with(config)
    "no error"
  }, error = conditionMessage)
  expect_match(fails_with("linters: tavik::tavik_linter()"),
               "should be a list of linters", fixed = TRUE)
  expect_match(fails_with("linters: list(tavik::tavik_linter)"),
               "should be a list of linters", fixed = TRUE)
  # Without tavik:: the linter is found only where tavik is attached; not
  # in a fresh session, as an editor's.
  writeLines("linters: list(tavik_linter())", file.path(pkg, ".lintr"))
  msg <- callr::r(function(pkg) tryCatch({
    lintr::lint_package(pkg, cache = FALSE)
    "no error"
  }, error = conditionMessage), list(pkg), libpath = .libPaths(),
  env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
  expect_match(msg, "could not find function \"tavik_linter\"", fixed = TRUE)
  expect_match(fails_with("linters: list(tavik::tavik_linter(\"arguments\"))"),
               "to note unused arguments write unused = \"arguments\"", fixed = TRUE)
})
