# tavik_linter(): the compiler's notes as lintr lints.

test_that("lintr reports the notes at their line and column", {
  skip_if_not(requireNamespace("lintr", quietly = TRUE), "lintr cannot be loaded")
  file <- file.path(fixture_dir(), "R", "notes.R")
  lints <- as.data.frame(lintr::lint(file, linters = tavik_linter(), cache = FALSE))
  n <- cmpnotes(file)
  expect_identical(lints$line_number, n$line)
  expect_identical(lints$column_number, n$column)
  expect_identical(lints$message, n$message)
  expect_identical(unique(lints$linter), "tavik_linter")
  expect_identical(unique(lints$type), "warning")
  # Options reach the compiler; R Markdown chunks are placed in the document.
  expect_length(lintr::lint(file, linters = tavik_linter(list(suppressUndefined = TRUE)),
                            cache = FALSE), 2L)
  rmd <- withr::local_tempfile(fileext = ".Rmd", lines = c(
    "# Title", "", "```{r}", "g <- function() {", "  1 + zz_q", "}", "```"))
  l <- as.data.frame(lintr::lint(rmd, linters = tavik_linter(), cache = FALSE))
  expect_identical(l[, c("line_number", "column_number", "message")],
                   data.frame(line_number = 5L, column_number = 7L,
                              message = "no visible binding for global variable 'zz_q'"))
})
