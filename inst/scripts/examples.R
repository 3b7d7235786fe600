# Run-equivalence on real code: run the examples of installed packages, and
# the testthat suites of a few CRAN packages, once with every closure of the
# package's namespace compiled by tavik and once with every closure
# interpreted (the reference), each example in a fresh R process, and
# compare the printed output.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/examples.R [pkg ...] [--cran=R6,praise,crayon]
#       [--jobs=2] [--timeout=120] [--dir=/tmp/tavik-examples] [--max=N]
#       [--only=file.R,...,testthat]
#
# With no package names: stats utils tools MASS boot cluster rpart lattice
# nlme, plus the CRAN packages. The CRAN packages are installed from source
# (without byte compilation, with their tests) into a private library under
# --dir the first time. Per package the summary gives examples run, equal,
# different, unstable (the reference run itself prints something else when
# run again) and timed out; differing outputs are kept as .ref, .cmp and
# .diff files under --dir/out/<pkg>. --cran= (empty) skips CRAN.

default_packages <- c("stats", "utils", "tools", "MASS", "boot", "cluster",
                      "rpart", "lattice", "nlme")
default_cran <- c("R6", "praise", "crayon")

# ---- the child process: swap the namespace, then run one file ------------

# Replace every closure of a namespace, of its attached exports and of the
# S3 method tables that point into it by make(closure).
# Returns the number of bindings replaced.
swap_namespace <- function(pkg, make) {
  ns <- asNamespace(pkg)
  count <- 0L
  replace_in <- function(env, names, keep = function(f) TRUE) {
    for (n in names) {
      f <- get(n, envir = env, inherits = FALSE)
      if (typeof(f) != "closure" || !keep(f)) next
      locked <- bindingIsLocked(n, env)
      if (locked) unlockBinding(n, env)
      assign(n, make(f), envir = env)
      if (locked) lockBinding(n, env)
      count <<- count + 1L
    }
  }
  replace_in(ns, ls(ns, all.names = TRUE))
  pkgenv <- paste0("package:", pkg)
  if (pkgenv %in% search()) {
    exports <- as.environment(pkgenv)
    replace_in(exports, ls(exports, all.names = TRUE),
               function(f) identical(environment(f), ns))
  }
  for (other in loadedNamespaces()) {
    table <- asNamespace(other)[[".__S3MethodsTable__."]]
    if (is.environment(table))
      replace_in(table, ls(table, all.names = TRUE),
                 function(f) identical(environment(f), ns))
  }
  count
}

child_setup <- function(mode, pkg) {
  suppressPackageStartupMessages({
    library(tavik)
    library(pkg, character.only = TRUE)
  })
  source(file.path(script_dir(), "equiv.R"), local = globalenv())
  make <- switch(mode, compiled = function(f) tavik::cmpfun(f),
                 interpreted = interpreted)
  cat(sprintf("[%s: %d closures replaced]\n", pkg, swap_namespace(pkg, make)))
  options(warn = 1, device = function(...) grDevices::pdf(NULL))
  set.seed(1)
}

child_example <- function(file) {
  tryCatch(
    source(file, echo = TRUE, max.deparse.length = Inf, spaced = FALSE,
           keep.source = TRUE, local = new.env(parent = globalenv())),
    error = function(e) cat("Error:", conditionMessage(e), "\n"))
  invisible(NULL)
}

child_tests <- function(dir) {
  r <- testthat::test_dir(dir, reporter = "silent", stop_on_failure = FALSE,
                          stop_on_warning = FALSE)
  df <- as.data.frame(r)
  df <- df[, c("file", "test", "nb", "failed", "skipped", "error", "warning")]
  print(df, row.names = FALSE)
  cat(sprintf("tests: %d expectations, %d failed, %d errors\n",
              sum(df$nb), sum(df$failed), sum(df$error)))
}

# The mode comes from the environment, so that both runs see the same
# command line (examples may print it).
child_main <- function(args) {
  mode <- Sys.getenv("TAVIK_EXAMPLE_MODE")
  pkg <- args[[2L]]; what <- args[[3L]]; path <- args[[4L]]
  child_setup(mode, pkg)
  if (what == "example") child_example(path) else child_tests(path)
}

# ---- the parent: find the work, run it, compare ---------------------------

script_dir <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[[1L]]))) else
    system.file("scripts", package = "tavik")
}

option_value <- function(args, name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[[1L]]) else default
}

install_cran <- function(pkgs, lib) {
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  missing <- pkgs[!vapply(pkgs, function(p)
    file.exists(file.path(lib, p, "DESCRIPTION")), NA)]
  if (length(missing))
    utils::install.packages(missing, lib = lib, type = "source",
                            repos = c(CRAN = "https://cloud.r-project.org"),
                            dependencies = FALSE,
                            INSTALL_opts = c("--no-byte-compile",
                                             "--install-tests"))
  pkgs[vapply(pkgs, function(p)
    file.exists(file.path(lib, p, "DESCRIPTION")), NA)]
}

# One example file per help topic that has examples.
extract_examples <- function(pkg, outdir) {
  dir.create(outdir, recursive = TRUE, showWarnings = FALSE)
  db <- tools::Rd_db(pkg)
  files <- character()
  for (name in names(db)) {
    out <- file.path(outdir, sub("\\.Rd$", ".R", basename(name)))
    tools::Rd2ex(db[[name]], out, commentDontrun = TRUE,
                 commentDonttest = TRUE)
    if (file.exists(out)) files <- c(files, out)
  }
  files
}

# Printed text that may differ between two runs of the same code.
normalise_output <- function(lines) {
  lines <- lines[!grepl("^<bytecode: [^>]*>$", lines)]
  after_timing <- c(FALSE, grepl("^\\s*user\\s+system\\s+elapsed", lines)[-length(lines)])
  lines[after_timing] <- "<timing>"
  lines <- gsub("0x[0-9a-fA-F]+", "0xADDR", lines)
  lines <- gsub("<environment: [^>]*>", "<environment>", lines)
  lines <- gsub("Time difference of .*", "Time difference of <t>", lines)
  lines <- gsub("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9.]+( [A-Z]+)?",
                "<datetime>", lines)
  lines <- gsub("/tmp/Rtmp[A-Za-z0-9]+/[A-Za-z0-9_.]+", "<tempfile>", lines)
  gsub("/tmp/Rtmp[A-Za-z0-9]+", "<tempdir>", lines)
}

run_child <- function(task, timeout, libs, suffix = task$mode) {
  out <- paste0(task$out, ".", suffix)
  cmd <- c(as.character(timeout), file.path(R.home("bin"), "Rscript"),
           "--vanilla", file.path(script_dir(), "examples.R"), "--child",
           task$pkg, task$what, task$path)
  wd <- tempfile("ex")
  dir.create(wd)
  on.exit(unlink(wd, recursive = TRUE))
  old <- setwd(wd)
  on.exit(setwd(old), add = TRUE)
  status <- suppressWarnings(system2(
    "timeout", cmd, stdout = out, stderr = out,
    env = c("R_ENABLE_JIT=0", paste0("R_LIBS=", paste(libs, collapse = ":")),
            paste0("TAVIK_EXAMPLE_MODE=", task$mode),
            "LANGUAGE=en", "TZ=UTC")))
  list(status = status, out = out)
}

# Run both modes of every task; returns one row per task.
run_tasks <- function(tasks, jobs, timeout, libs) {
  pairs <- unlist(lapply(tasks, function(t)
    list(c(t, mode = "interpreted"), c(t, mode = "compiled"))), recursive = FALSE)
  res <- parallel::mclapply(pairs, run_child, timeout = timeout, libs = libs,
                            mc.cores = jobs, mc.preschedule = FALSE)
  rows <- lapply(seq_along(tasks), function(i)
    compare_task(tasks[[i]], res[[2L * i - 1L]], res[[2L * i]], timeout, libs))
  do.call(rbind, rows)
}

# A difference counts only when the reference run gives the same output
# twice; otherwise the example's output is "unstable" (it prints addresses
# in disguise, hash orders, times).
compare_task <- function(task, ref, got, timeout, libs) {
  timed_out <- identical(ref$status, 124L) || identical(got$status, 124L)
  read <- function(r) normalise_output(readLines(r$out, warn = FALSE))
  a <- read(ref)
  b <- read(got)
  same <- identical(a, b)
  unstable <- FALSE
  if (!same && !timed_out) {
    again <- run_child(c(task, mode = "interpreted"), timeout, libs,
                       suffix = "again")
    unstable <- !identical(a, read(again))
  }
  if (!same && !timed_out && !unstable) {
    writeLines(a, paste0(task$out, ".ref"))
    writeLines(b, paste0(task$out, ".cmp"))
    system2("diff", c(paste0(task$out, ".ref"), paste0(task$out, ".cmp")),
            stdout = paste0(task$out, ".diff"))
  }
  data.frame(pkg = task$pkg, what = task$what, name = basename(task$path),
             result = if (timed_out) "timeout" else if (same) "equal" else
               if (unstable) "unstable" else "different",
             stringsAsFactors = FALSE)
}

package_tasks <- function(pkg, dir, cran_lib, max, only) {
  exdir <- file.path(dir, "examples", pkg)
  files <- extract_examples(pkg, exdir)
  if (length(only)) files <- files[basename(files) %in% only]
  if (is.finite(max)) files <- head(files, max)
  outdir <- file.path(dir, "out", pkg)
  dir.create(outdir, recursive = TRUE, showWarnings = FALSE)
  tasks <- lapply(files, function(f)
    list(pkg = pkg, what = "example", path = f,
         out = file.path(outdir, basename(f))))
  tests <- file.path(cran_lib, pkg, "tests", "testthat")
  if (!is.null(cran_lib) && dir.exists(tests) &&
      (!length(only) || "testthat" %in% only))
    tasks <- c(tasks, list(list(pkg = pkg, what = "tests", path = tests,
                                out = file.path(outdir, "testthat"))))
  tasks
}

parent_main <- function(args) {
  dir <- option_value(args, "dir", "/tmp/tavik-examples")
  jobs <- as.integer(option_value(args, "jobs", "2"))
  timeout <- as.integer(option_value(args, "timeout", "120"))
  max <- as.numeric(option_value(args, "max", "Inf"))
  only <- option_value(args, "only", "")
  only <- if (nzchar(only)) strsplit(only, ",")[[1L]] else character()
  cran <- option_value(args, "cran", paste(default_cran, collapse = ","))
  cran <- if (nzchar(cran)) strsplit(cran, ",")[[1L]] else character()
  pkgs <- args[!grepl("^--", args)]
  if (!length(pkgs)) pkgs <- default_packages
  cran_lib <- file.path(dir, "cran-lib")
  if (length(cran)) cran <- install_cran(cran, cran_lib)
  libs <- c(cran_lib, .libPaths())
  .libPaths(libs)
  t0 <- proc.time()[["elapsed"]]
  all <- NULL
  for (pkg in c(pkgs, cran)) {
    tasks <- package_tasks(pkg, dir, if (pkg %in% cran) cran_lib, max, only)
    rows <- run_tasks(tasks, jobs, timeout, libs)
    all <- rbind(all, rows)
    report_package(pkg, rows)
  }
  cat(sprintf(paste("examples summary: %d runs, %d equal, %d different,",
                    "%d unstable, %d timed out, %.0f s\n"),
              nrow(all), sum(all$result == "equal"),
              sum(all$result == "different"), sum(all$result == "unstable"),
              sum(all$result == "timeout"), proc.time()[["elapsed"]] - t0))
  invisible(all)
}

report_package <- function(pkg, rows) {
  ex <- rows[rows$what == "example", ]
  line <- sprintf(
    "%-10s examples %4d, equal %4d, different %3d, unstable %2d, timeout %2d",
    pkg, nrow(ex), sum(ex$result == "equal"), sum(ex$result == "different"),
    sum(ex$result == "unstable"), sum(ex$result == "timeout"))
  ts <- rows[rows$what == "tests", ]
  if (nrow(ts))
    line <- paste0(line, sprintf("; testthat suite %s", ts$result[[1L]]))
  cat(line, "\n")
  for (i in which(rows$result != "equal"))
    cat(sprintf("    %s %s: %s\n", rows$what[[i]], rows$name[[i]],
                rows$result[[i]]))
  flush(stdout())
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) && args[[1L]] == "--child") child_main(args) else
    parent_main(args)
}
