# Runs the whole testthat suite against the installed tavik package and ends
# with the line "N passed, N failed" (skipped tests counted on the line
# before it).
#
# Counting: "passed" counts passing expectations; "failed" counts failing
# expectations plus test blocks stopped by an error (one each); "skipped"
# counts skipped test blocks. Exits with status 1 on any failure or error.
#
# Run with R_ENABLE_JIT=0 so that all byte code seen comes from tavik.

if (!identical(Sys.getenv("R_ENABLE_JIT"), "0"))
  message("warning: R_ENABLE_JIT is not 0")

script_dir <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg) == 0L) "tests" else dirname(sub("^--file=", "", arg[[1L]]))
}

run_suite <- function(dir) {
  options(testthat.summary.max_reports = 100L)
  results <- testthat::test_dir(dir, package = "tavik",
                                load_package = "installed",
                                reporter = "summary",
                                stop_on_failure = FALSE)
  df <- as.data.frame(results)
  c(passed = sum(df$passed), failed = sum(df$failed) + sum(df$error),
    skipped = sum(df$skipped))
}

counts <- tryCatch(
  run_suite(file.path(script_dir(), "testthat")),
  error = function(e) {
    message("test run aborted: ", conditionMessage(e))
    c(passed = 0, failed = 1, skipped = 0)
  })

if (counts[["skipped"]] > 0)
  cat(sprintf("%d skipped\n", as.integer(counts[["skipped"]])))
cat(sprintf("%d passed, %d failed\n", as.integer(counts[["passed"]]),
            as.integer(counts[["failed"]])))
quit(status = if (counts[["failed"]] > 0) 1L else 0L, save = "no")
