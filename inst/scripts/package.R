# Package-scale figures: compiling namespace:stats in place, and CRAN
# packages installed from source without byte compilation compiled on disk
# with their testthat suites run before and after.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/package.R [pkg ...] [--lib=dir]
#
# The packages (default R6 and crayon) are installed into --lib (default a
# directory under tempdir()) with --no-byte-compile --install-tests. Each
# measurement runs in a fresh R process. Needs callr and testthat.

args <- commandArgs(TRUE)
lib_arg <- grep("^--lib=", args, value = TRUE)
lib <- if (length(lib_arg)) sub("^--lib=", "", lib_arg[[1L]]) else
  file.path(tempdir(), "cran-lib")
pkgs <- grep("^--", args, value = TRUE, invert = TRUE)
if (!length(pkgs)) pkgs <- c("R6", "crayon")

fresh <- function(f, ...) {
  callr::r(f, list(...), libpath = c(lib, .libPaths()), show = FALSE,
           env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
}

# stats is byte-compiled when R is built: its closures are compiled again
# from their source expressions.
stats_time <- fresh(function() {
  library(tavik)
  t <- system.time(s <- cmpnamespace("stats", recompile = TRUE))
  c(closures = length(s$compiled), skipped = nrow(s$skipped),
    failed = nrow(s$failed), seconds = t[["elapsed"]])
})
cat(sprintf("namespace:stats: %d closures compiled in %.2f s (%d skipped, %d failed)\n",
            stats_time[["closures"]], stats_time[["seconds"]],
            stats_time[["skipped"]], stats_time[["failed"]]))

dir.create(lib, recursive = TRUE, showWarnings = FALSE)
missing <- pkgs[!file.exists(file.path(lib, pkgs, "DESCRIPTION"))]
if (length(missing))
  utils::install.packages(missing, lib = lib, type = "source",
                          repos = c(CRAN = "https://cloud.r-project.org"),
                          dependencies = FALSE,
                          INSTALL_opts = c("--no-byte-compile", "--install-tests"))

# The package's testthat suite and the share of its namespace's closures
# that are byte code, in a fresh process.
suite <- function(pkg) {
  fresh(function(pkg, dir) {
    ns <- asNamespace(pkg)
    fns <- Filter(function(f) typeof(f) == "closure",
                  mget(ls(ns, all.names = TRUE), envir = ns))
    r <- as.data.frame(testthat::test_dir(dir, package = pkg,
                                          load_package = "installed",
                                          reporter = "silent",
                                          stop_on_failure = FALSE))
    c(passed = sum(r$passed), failed = sum(r$failed), errors = sum(r$error),
      skipped = sum(r$skipped), compiled = sum(vapply(fns, tavik:::is_compiled, NA)),
      closures = length(fns))
  }, pkg, file.path(lib, pkg, "tests", "testthat"))
}

counts <- function(x) sprintf("%d passed, %d failed, %d errors, %d skipped",
                              x[["passed"]], x[["failed"]], x[["errors"]],
                              x[["skipped"]])

for (pkg in pkgs) {
  before <- suite(pkg)
  s <- fresh(function(pkg, lib) tavik::cmppackage(pkg, lib.loc = lib), pkg, lib)
  after <- suite(pkg)
  cat(sprintf("%s: %d closures compiled in %.2f s (%d skipped, %d failed); loaded as byte code %d of %d\n",
              pkg, length(s$compiled), s$seconds, nrow(s$skipped),
              nrow(s$failed), after[["compiled"]], after[["closures"]]))
  cat(sprintf("  tests before: %s\n  tests after:  %s\n", counts(before), counts(after)))
}
