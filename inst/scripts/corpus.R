# Corpus compile: compile every closure of the namespaces of installed
# packages at optimisation levels 0 to 3, check each code object with
# bclist(), and print counts.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/corpus.R [pkg ...] [--levels=0,1,2,3]
#
# With no package names it takes every installed package. Sourcing the file
# only defines the functions (the tests use them on a slice).

suppressPackageStartupMessages(library(tavik))

# Every closure bound in the namespace of pkg, as a named list whose names
# are "pkg::name".
namespace_closures <- function(pkg) {
  ns <- tryCatch(asNamespace(pkg), error = function(e) NULL)
  if (is.null(ns)) return(list())
  nms <- sort(ls(ns, all.names = TRUE))
  keep <- vapply(nms, function(n)
    exists(n, envir = ns, inherits = FALSE) &&
      typeof(get(n, envir = ns, inherits = FALSE)) == "closure", NA)
  fs <- mget(nms[keep], envir = ns)
  if (!length(fs)) return(list())
  names(fs) <- paste0(pkg, "::", names(fs))
  fs
}

# R's own packages (base and recommended), the corpus of the benchmark and
# of the build comparison. tavik is left out, and so is the compiler
# package, which is never loaded here.
core_packages <- function() {
  setdiff(rownames(installed.packages(priority = c("base", "recommended"))),
          c("tavik", "compiler"))
}

# Every closure of the packages' namespaces as a plain copy (same formals
# and environment, the body as R code), named "pkg::name", so that whatever
# byte code an installed package holds is never handed to cmpfun().
plain_closures <- function(pkgs) {
  fs <- unlist(lapply(pkgs, function(p) suppressWarnings(
    suppressMessages(namespace_closures(p)))), recursive = FALSE)
  lapply(fs, function(f) {
    body(f) <- body(f)
    f
  })
}

# Compile f at one level and check the result. Returns NULL when all is
# well, else list(kind = "error" or "structure", message).
check_one <- function(f, level) {
  g <- tryCatch(cmpfun(f, options = list(optimize = level)),
                error = function(e) e)
  if (inherits(g, "error"))
    return(list(kind = "error", message = conditionMessage(g)))
  problem <- closure_problem(f, g)
  if (!is.null(problem))
    return(list(kind = "structure", message = problem))
  NULL
}

# What is wrong with g as the compiled form of f, or NULL.
closure_problem <- function(f, g) {
  if (typeof(g) != "closure") return("result is not a closure")
  if (!identical(formals(g), formals(f))) return("formals changed")
  if (!identical(environment(g), environment(f))) return("environment changed")
  code <- .Internal(bodyCode(g))
  if (typeof(code) != "bytecode") {
    # Left uncompiled: allowed only when the body may reach the browser.
    if (identical(g, f)) return(NULL)
    return("body is neither byte code nor the original closure")
  }
  tryCatch({ bclist(code); NULL }, error = conditionMessage)
}

# Compile every closure of fs at every level; returns a data frame of the
# problems and the number of compilations made.
run_corpus <- function(fs, levels = 0:3, progress = FALSE) {
  rows <- list()
  n <- 0L
  for (i in seq_along(fs)) {
    for (level in levels) {
      n <- n + 1L
      p <- check_one(fs[[i]], level)
      if (!is.null(p))
        rows[[length(rows) + 1L]] <- data.frame(
          fun = names(fs)[[i]], level = level, kind = p$kind,
          message = p$message, stringsAsFactors = FALSE)
    }
    if (progress && i %% 1000L == 0L)
      message(sprintf("  %d of %d closures", i, length(fs)))
  }
  problems <- if (length(rows)) do.call(rbind, rows) else
    data.frame(fun = character(), level = integer(), kind = character(),
               message = character(), stringsAsFactors = FALSE)
  list(compiled = n, problems = problems)
}

parse_args <- function(args) {
  lv <- grep("^--levels=", args, value = TRUE)
  levels <- if (length(lv)) as.integer(strsplit(sub("^--levels=", "", lv),
                                                ",")[[1L]]) else 0:3
  pkgs <- args[!grepl("^--", args)]
  if (!length(pkgs))
    pkgs <- setdiff(unique(rownames(installed.packages())),
                    c("tavik", "compiler"))
  list(pkgs = pkgs, levels = levels)
}

main <- function(args = commandArgs(trailingOnly = TRUE)) {
  a <- parse_args(args)
  t0 <- proc.time()[["elapsed"]]
  fs <- unlist(lapply(a$pkgs, function(p) suppressWarnings(
    suppressMessages(namespace_closures(p)))), recursive = FALSE)
  cat(sprintf("corpus: %d closures from %d packages, levels %s\n",
              length(fs), length(a$pkgs), paste(a$levels, collapse = ",")))
  r <- run_corpus(fs, a$levels, progress = TRUE)
  pr <- r$problems
  for (i in seq_len(nrow(pr)))
    cat(sprintf("  %s %s (level %d): %s\n", pr$kind[[i]], pr$fun[[i]],
                pr$level[[i]], pr$message[[i]]))
  cat(sprintf(
    "corpus summary: %d closures x %d levels = %d compilations, %d errors, %d structure failures, %.1f s\n",
    length(fs), length(a$levels), r$compiled, sum(pr$kind == "error"),
    sum(pr$kind == "structure"), proc.time()[["elapsed"]] - t0))
  invisible(nrow(pr) == 0L)
}

if (sys.nframe() == 0L) {
  ok <- main()
  quit(status = if (ok) 0L else 1L)
}
