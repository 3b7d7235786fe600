# The README's examples run as a user would run them.

test_that("the README's Use block runs top to bottom in a fresh R session", {
  skip_without_readme()
  blocks <- readme_blocks()
  use <- Filter(function(b) attr(b, "section") == "## Use" &&
                  attr(b, "language") == "r", blocks)
  expect_length(use, 1L)
  script <- withr::local_tempfile(fileext = ".R", lines = use[[1L]])
  # Pasted into a session: each expression run and its visible value
  # printed, the first error ending the run.
  out <- callr::rscript(script, libpath = .libPaths(), show = FALSE,
                        stderr = "2>&1", fail_on_status = FALSE,
                        env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
  expect_identical(out$status, 0L, info = out$stdout)
  text <- out$stdout
  for (piece in c("[1] 10", "[1]  9 13 18 27", "namespace:shapes: 8 closure(s) compiled",
                  "[1] 9.141593", "1 package(s) in", "6 compiler note(s)",
                  "describe_all: no visible global function definition for 'prnt'",
                  "[tavik_linter] Possible error in 'rnorm': unused argument (meen = 0).",
                  "[1] 110", "byte code version"))
    expect_match(text, piece, fixed = TRUE)
  expect_no_match(text, "Error|Warning")
})

test_that("the README's report.R is the sample file shipped with the package", {
  skip_without_readme()
  shown <- Filter(function(b) attr(b, "language") == "r" &&
                    identical(b[[1L]], "summarise <- function(df, by) {"),
                  readme_blocks())
  expect_length(shown, 1L)
  expect_identical(as.vector(shown[[1L]]),
                   readLines(system.file("samples", "report.R", package = "tavik")))
})

test_that("every exported function's help page has examples that run under example()", {
  exports <- sort(getNamespaceExports("tavik"))
  pages <- readRDS(system.file("help", "aliases.rds", package = "tavik"))[exports]
  expect_false(anyNA(pages))
  db <- tools::Rd_db("tavik")
  for (page in unique(pages)) {
    ex <- withr::local_tempfile(fileext = ".R")
    tools::Rd2ex(db[[paste0(page, ".Rd")]], ex)
    expect_true(file.exists(ex) && length(readLines(ex)) > 0L, info = page)
  }
  # In a fresh session, as a user runs them: one function of each page.
  out <- callr::r(function(topics) {
    library(tavik)
    for (t in topics)
      utils::example(t, package = "tavik", character.only = TRUE, ask = FALSE,
                     echo = FALSE)
    "done"
  }, list(exports[!duplicated(pages)]), libpath = .libPaths(), show = FALSE,
  env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
  expect_identical(out, "done")
})
