# tavik_linter(): the compiler's notes as lintr lints.

test_that("lintr reports the notes at their line and column", {
  skip_if_not(requireNamespace("lintr", quietly = TRUE), "lintr cannot be loaded")
  file <- file.path(fixture_dir(), "R", "notes.R")
  lints <- as.data.frame(lintr::lint(file, linters = tavik_linter(), cache = FALSE))
  n <- cmpnotes(file)
  # Some lintr versions (3.0.2) give the numbers as doubles.
  expect_identical(as.integer(lints$line_number), n$line)
  expect_identical(as.integer(lints$column_number), n$column)
  expect_identical(lints$message, n$message)
  expect_identical(unique(lints$linter), "tavik_linter")
  expect_identical(unique(lints$type), "warning")
  # Options reach the compiler; R Markdown chunks are placed in the document.
  expect_length(lintr::lint(file, linters = tavik_linter(list(suppressUndefined = TRUE)),
                            cache = FALSE), 2L)
  rmd <- withr::local_tempfile(fileext = ".Rmd", lines = c(
    "# Title", "", "```{r}", "g <- function() {", "  1 + zz_q", "}", "```"))
  l <- as.data.frame(lintr::lint(rmd, linters = tavik_linter(), cache = FALSE))
  expect_identical(list(as.integer(l$line_number), as.integer(l$column_number), l$message),
                   list(5L, 7L, "no visible binding for global variable 'zz_q'"))
})
