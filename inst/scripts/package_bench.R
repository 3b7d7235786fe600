# What compiling a package on disk costs and gains when it is used: the
# size of its lazy-load database, the time of library() and of loading
# with every lazy binding forced, before and after cmppackage(), and after
# compiling it again; and the time cmppackage() takes to tell that a
# package is compiled already and leave it alone.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/package_bench.R [pkg] [--lib=dir]
#       [--work=dir] [--passes=5]
#
# pkg (default paws.compute) must be installed in --lib (default the
# first of .libPaths()) without byte compilation, with what it imports
# (R_ENABLE_JIT=0 Rscript inst/scripts/package.R --lib=dir pkg installs
# it so). It is copied twice into --work (default under tempdir()): one
# copy stays as installed, the other is compiled. Each timing runs in a
# fresh R process, the two copies alternating, `--passes` times each; the
# figures are the quickest CPU time (user and system) of each. Not part of
# the test suite.

args <- commandArgs(TRUE)
opt <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[[1L]]) else default
}
pkg <- grep("^--", args, value = TRUE, invert = TRUE)
pkg <- if (length(pkg)) pkg[[1L]] else "paws.compute"
lib <- opt("lib", .libPaths()[[1L]])
work <- opt("work", file.path(tempdir(), "package-bench"))
passes <- as.integer(opt("passes", "5"))

src <- find.package(pkg, lib.loc = c(lib, .libPaths()))
libs <- unique(c(lib, .libPaths()))
dirs <- c(before = file.path(work, "before"), after = file.path(work, "after"))
unlink(dirs, recursive = TRUE)
for (d in dirs) {
  dir.create(d, recursive = TRUE)
  file.copy(src, d, recursive = TRUE)
}

fresh <- function(f, ...) {
  callr::r(f, list(...), show = FALSE,
           env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
}

db_size <- function(dir) {
  base <- file.path(dir, pkg, "R", pkg)
  c(rdb = file.size(paste0(base, ".rdb")), rdx = file.size(paste0(base, ".rdx")))
}

# CPU seconds of library(pkg) from `dir` in a fresh process, and of the
# same with every binding of the namespace then forced.
load_times <- function(dir) {
  fresh(function(pkg, dir, libs) {
    .libPaths(c(dir, libs))
    cpu <- function(t) t[["user.self"]] + t[["sys.self"]]
    load <- cpu(system.time(library(pkg, character.only = TRUE)))
    ns <- asNamespace(pkg)
    force_all <- cpu(system.time(for (n in ls(ns, all.names = TRUE))
      if (!bindingIsActive(n, ns)) get(n, envir = ns, inherits = FALSE)))
    c(library = load, forced = load + force_all)
  }, pkg, dir, libs)
}

quickest <- function(which) {
  runs <- list()
  for (i in seq_len(passes))
    for (w in which)
      runs[[w]] <- rbind(runs[[w]], load_times(dirs[[w]]))
  lapply(runs, function(m) apply(m, 2L, min))
}

cmp <- function(recompile = FALSE, name = pkg) {
  fresh(function(name, dir, libs, recompile) {
    .libPaths(c(dir, libs))
    t <- system.time(r <- tavik::cmppackage(name, lib.loc = dir, recompile = recompile,
                                            quiet = TRUE))
    list(result = r, elapsed = t[["elapsed"]])
  }, name, dirs[["after"]], libs, recompile)
}

installed <- db_size(dirs[["before"]])
first <- cmp()
compiled <- db_size(dirs[["after"]])
kinds <- attr(first$result, "details")[[pkg]]$compiled$kind
times <- quickest(c("before", "after"))
again <- cmp(recompile = TRUE)
recompiled <- db_size(dirs[["after"]])
cmp_compact <- function() fresh(function(name, dir, libs) {
  .libPaths(c(dir, libs))
  tavik::cmppackage(name, lib.loc = dir, recompile = TRUE, compact = TRUE, quiet = TRUE)
}, pkg, dirs[["after"]], libs)
invisible(cmp_compact())
compacted <- db_size(dirs[["after"]])
times_compact <- quickest("after")
# Skipping: the compiled copy named, and its whole library (pkg = NULL),
# each quickest of the passes.
skip <- min(vapply(seq_len(passes), function(i) fresh(function(pkg, dir, libs) {
  .libPaths(c(dir, libs))
  t <- system.time(r <- tavik::cmppackage(NULL, lib.loc = dir, quiet = TRUE))
  stopifnot(r$compiled == 0L, r$skipped > 0L)
  t[["elapsed"]]
}, pkg, dirs[["after"]], libs), 0))

kb <- function(x) sprintf("%.0f KB", x / 1024)
cat(sprintf("%s: %d closures compiled in %.2f s (cmppackage, elapsed, with its child process)\n",
            pkg, length(kinds), first$elapsed))
cat(sprintf("by kind: %s\n", paste(sprintf("%s %d", names(table(kinds)), table(kinds)),
                                   collapse = ", ")))
cat(sprintf(".rdb: %s installed, %s compiled (%.2fx), %s compiled again (recompile = TRUE, %.1f s)\n",
            kb(installed[["rdb"]]), kb(compiled[["rdb"]]),
            compiled[["rdb"]] / installed[["rdb"]], kb(recompiled[["rdb"]]),
            again$elapsed))
cat(sprintf(".rdb with compact = TRUE (the compiled code alone): %s (%.2fx the installed)\n",
            kb(compacted[["rdb"]]), compacted[["rdb"]] / installed[["rdb"]]))
cat(sprintf(".rdx: %s installed, %s compiled\n", kb(installed[["rdx"]]),
            kb(compiled[["rdx"]])))
cat(sprintf("library(%s), CPU s, quickest of %d: %.3f before, %.3f after (%.2fx)\n",
            pkg, passes, times$before[["library"]], times$after[["library"]],
            times$after[["library"]] / times$before[["library"]]))
cat(sprintf("library() and every binding forced, CPU s: %.3f before, %.3f after (%.2fx)\n",
            times$before[["forced"]], times$after[["forced"]],
            times$after[["forced"]] / times$before[["forced"]]))
cat(sprintf("compacted: library() %.3f, every binding forced %.3f\n",
            times_compact$after[["library"]], times_compact$after[["forced"]]))
cat(sprintf("cmppackage(NULL) of its library, the package compiled already: %.3f s elapsed, quickest of %d\n",
            skip, passes))
