# Package-scale proof on real code: namespace:stats compiled in place, and
# CRAN packages installed from source without byte compilation (with R6
# and S4 classes, S4 validity functions, S7 classes and methods, closures
# in private environments, and vctrs, whose DESCRIPTION keeps its
# sources), compiled on disk, every closure of each kind counted in a
# fresh process, and their own testthat suites run before and after and
# compared test by test.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/package.R [pkg ...] [--lib=dir]
#
# The packages (default below) are installed anew on every run into --lib
# (default a directory under tempdir()) with --no-byte-compile
# --install-tests, and the install timed; their missing dependencies are
# installed once, from source and without byte compilation too. Each step
# runs in a fresh R process. Needs callr and testthat. Not part of the
# test suite: it downloads packages and takes minutes.

args <- commandArgs(TRUE)
lib_arg <- grep("^--lib=", args, value = TRUE)
lib <- if (length(lib_arg)) sub("^--lib=", "", lib_arg[[1L]]) else
  file.path(tempdir(), "cran-lib")
pkgs <- grep("^--", args, value = TRUE, invert = TRUE)
if (!length(pkgs))
  pkgs <- c("R6", "desc", "scales", "progress", "DBI", "lubridate", "S7",
            "ggplot2", "cli", "vctrs")
repos <- c(CRAN = "https://cloud.r-project.org")
invisible(loadNamespace("tavik"))  # for the print method of the results
dir.create(lib, recursive = TRUE, showWarnings = FALSE)
libs <- c(lib, .libPaths())

fresh <- function(f, ...) {
  callr::r(f, list(...), libpath = libs, show = FALSE,
           env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
}

# stats is byte-compiled when R is built: its closures are compiled again
# from their source expressions.
stats_time <- fresh(function() {
  t <- system.time(s <- tavik::cmpnamespace("stats", recompile = TRUE))
  c(closures = nrow(s$compiled), skipped = nrow(s$skipped),
    failed = nrow(s$failed), seconds = t[["elapsed"]])
})
cat(sprintf("namespace:stats: %d closures compiled in %.2f s (%d skipped, %d failed)\n",
            stats_time[["closures"]], stats_time[["seconds"]],
            stats_time[["skipped"]], stats_time[["failed"]]))

# Dependencies first (once), then each package anew, timed.
db <- utils::available.packages(repos = repos)
deps <- unique(unlist(tools::package_dependencies(
  pkgs, db, which = c("Depends", "Imports", "LinkingTo"), recursive = TRUE)))
# Debian's packages (r-cran-*) are byte-compiled by another compiler, and
# often older than what the packages need: what is not in --lib or another
# library of packages installed from source is installed.
debian <- "/usr/lib/R/site-library"
base_pkgs <- rownames(utils::installed.packages(priority = "base"))
missing <- setdiff(deps, c(pkgs, base_pkgs,
                           rownames(utils::installed.packages(
                             lib.loc = setdiff(libs, debian)))))
if (length(missing))
  utils::install.packages(missing, lib = lib, repos = repos, type = "source",
                          dependencies = FALSE, Ncpus = 4L,
                          INSTALL_opts = "--no-byte-compile")
# The packages in an order that installs what one of them needs first.
needs <- tools::package_dependencies(pkgs, db, which = c("Depends", "Imports", "LinkingTo"),
                                     recursive = TRUE)
order <- character()
while (length(order) < length(pkgs)) {
  ready <- setdiff(pkgs, order)
  ready <- ready[vapply(ready, function(p) all(intersect(needs[[p]], pkgs) %in% order), NA)]
  if (!length(ready)) stop("the packages need each other")
  order <- c(order, ready[[1L]])
}
pkgs <- order
tarballs <- utils::download.packages(pkgs, tempdir(), repos = repos,
                                     type = "source")
tarballs <- tarballs[match(pkgs, tarballs[, 1L]), , drop = FALSE]
install_seconds <- stats::setNames(numeric(length(pkgs)), pkgs)
for (i in seq_along(pkgs)) {
  log <- tempfile("install")
  t <- system.time(status <- system2(
    file.path(R.home("bin"), "R"),
    c("CMD", "INSTALL", "--no-byte-compile", "--install-tests", "-l",
      shQuote(lib), shQuote(tarballs[i, 2L])),
    stdout = log, stderr = log, env = "R_ENABLE_JIT=0"))
  if (status != 0L)
    stop("cannot install ", pkgs[[i]], ":\n", paste(tail(readLines(log), 20), collapse = "\n"))
  install_seconds[[pkgs[[i]]]] <- t[["elapsed"]]
}

# The package's testthat suite, one row per test, in a fresh process.
suite <- function(pkg) {
  fresh(function(pkg, dir) {
    r <- as.data.frame(testthat::test_dir(dir, package = pkg,
                                          load_package = "installed",
                                          reporter = "silent",
                                          stop_on_failure = FALSE,
                                          stop_on_warning = FALSE))
    r <- r[c("file", "test", "nb", "passed", "failed", "skipped", "error")]
    # testthat may run the files in another order from one run to the next.
    r <- r[order(r$file, r$test), ]
    rownames(r) <- NULL
    r
  }, pkg, file.path(lib, pkg, "tests", "testthat"))
}

# Every closure of the package that tavik finds, by kind: how many, and
# how many are byte code, as a fresh process that loads it sees them.
closure_counts <- function(pkg) {
  fresh(function(pkg) {
    ns <- asNamespace(pkg)
    found <- tavik:::find_closures(ns, ns)
    own <- vapply(found$funs, tavik:::is_own, NA, ns = ns)
    compiled <- vapply(found$funs, tavik:::is_compiled, NA)
    kinds <- factor(found$kinds[own], tavik:::closure_kinds)
    rbind(closures = table(kinds), compiled = table(kinds[compiled[own]]))
  }, pkg)
}

totals <- function(r) {
  sprintf("%d passed, %d failed, %d errors, %d skipped", sum(r$passed),
          sum(r$failed), sum(r$error), sum(r$skipped))
}

before <- lapply(stats::setNames(pkgs, pkgs), suite)
result <- fresh(function(pkgs, lib) {
  tavik::cmppackage(pkgs, lib.loc = lib, workers = 1, quiet = TRUE)
}, pkgs, lib)
print(result)
rows <- list()
for (pkg in pkgs) {
  after <- suite(pkg)
  counts <- closure_counts(pkg)
  kinds <- colnames(counts)[counts["closures", ] > 0L]
  rows[[pkg]] <- data.frame(
    package = pkg,
    closures = paste(sprintf("%s %d/%d", kinds, counts["compiled", kinds],
                             counts["closures", kinds]), collapse = ", "),
    install = install_seconds[[pkg]],
    cmppackage = result$seconds[result$package == pkg],
    tests_before = totals(before[[pkg]]), tests_after = totals(after),
    same_tests = identical(before[[pkg]], after))
}
table <- do.call(rbind, rows)
rownames(table) <- NULL
print(table, right = FALSE)
