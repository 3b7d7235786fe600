# Speed and memory benchmark for tavik.
#
# Run with the JIT off, so that interpreted code stays interpreted and every
# byte-code object measured here is one that tavik made:
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/bench.R [--fns=N] [--reps=N]
#                                               [--opt=N] [--min_ms=N]
#
# --fns: base closures compiled (half as many from stats); --reps: timed
# runs of each workload (the median is shown); --opt: optimisation level;
# --min_ms: shortest timed batch of compilations of one closure.
#
# It reports
#   1. compile time per function over a slice of base and stats closures,
#   2. run time of a few loop-heavy functions, interpreted and compiled,
#   3. the memory high-water mark (gc "max used") of both phases.
# Nothing here is a test: the numbers depend on the machine.

if (!identical(Sys.getenv("R_ENABLE_JIT"), "0"))
  stop("run this script with R_ENABLE_JIT=0", call. = FALSE)

suppressPackageStartupMessages(library(tavik))

bench_args <- function() {
  args <- commandArgs(trailingOnly = TRUE)
  get <- function(key, default) {
    hit <- grep(paste0("^--", key, "="), args, value = TRUE)
    if (length(hit) == 0L) default
    else as.integer(sub(paste0("^--", key, "="), "", hit[[length(hit)]]))
  }
  list(fns = get("fns", 400L), reps = get("reps", 5L), opt = get("opt", 2L),
       min_ms = get("min_ms", 10L))
}

# Closures of a package namespace, rebuilt from their source expressions so
# that whatever byte code the installed package holds is left alone.
plain_closures <- function(pkg, n) {
  ns <- asNamespace(pkg)
  nms <- sort(ls(ns, all.names = TRUE))
  out <- list()
  for (nm in nms) {
    f <- get(nm, envir = ns)
    if (typeof(f) != "closure")
      next
    g <- f
    body(g) <- body(f)
    out[[paste0(pkg, "::", nm)]] <- g
    if (length(out) >= n)
      break
  }
  out
}

mb <- function(bytes) sprintf("%.1f Mb", bytes / 2^20)

# Memory high-water mark of an expression, from gc()'s "max used" columns.
max_used <- function(expr) {
  invisible(gc(reset = TRUE))
  force(expr)
  g <- gc()
  # Ncells are 56 bytes, Vcells 8 bytes on 64-bit platforms.
  sum(g[, "max used"] * c(56, 8))
}

# ------------------------------------------------------------------
# 1. Compile time.

# The clock ticks in milliseconds and most closures compile faster than
# that, so each one is compiled in batches that double until a batch takes
# at least `min_secs`.
time_compile <- function(f, opts, min_secs) {
  n <- 1L
  repeat {
    t0 <- proc.time()[["elapsed"]]
    for (r in seq_len(n))
      cmpfun(f, opts)
    t <- proc.time()[["elapsed"]] - t0
    if (t >= min_secs)
      return(t / n)
    n <- 2L * n
  }
}

bench_compile <- function(fns, opt, min_secs) {
  opts <- list(optimize = opt)
  times <- numeric(length(fns))
  failed <- character()
  for (i in seq_along(fns)) {
    ok <- tryCatch({ cmpfun(fns[[i]], opts); TRUE },
                   error = function(e) FALSE)
    if (ok)
      times[[i]] <- time_compile(fns[[i]], opts, min_secs)
    else
      failed <- c(failed, names(fns)[[i]])
  }
  names(times) <- names(fns)
  list(times = times, failed = failed)
}

report_compile <- function(res) {
  t <- res$times
  t <- t[!names(t) %in% res$failed]
  cat(sprintf("%d closures, %.3f s per pass: mean %.3f ms, median %.3f ms, max %.2f ms\n",
              length(t), sum(t), 1000 * mean(t), 1000 * median(t),
              1000 * max(t)))
  slow <- head(sort(t, decreasing = TRUE), 5L)
  cat("slowest:", paste(sprintf("%s %.1f ms", names(slow), 1000 * slow),
                        collapse = ", "), "\n")
  if (length(res$failed))
    cat(sprintf("%d failed to compile: %s\n", length(res$failed),
                paste(head(res$failed, 10L), collapse = ", ")))
}

# ------------------------------------------------------------------
# 2. Run time of loop-heavy code.

workloads <- list(
  sum_squares = list(
    f = function(n) {
      s <- 0
      for (i in seq_len(n)) {
        x <- i * 0.5
        s <- s + x * x
      }
      s
    },
    args = list(1e6)),
  fib_iter = list(
    f = function(n) {
      total <- 0
      for (k in 1:n) {
        a <- 0; b <- 1
        for (j in seq_len(30)) { t <- a + b; a <- b; b <- t }
        total <- total + a %% 7
      }
      total
    },
    args = list(20000)),
  collatz = list(
    f = function(n) {
      longest <- 0
      for (start in 1:n) {
        x <- start; steps <- 0
        while (x != 1) {
          if (x %% 2 == 0) x <- x / 2 else x <- 3 * x + 1
          steps <- steps + 1
        }
        if (steps > longest) longest <- steps
      }
      longest
    },
    args = list(10000)),
  bubble_sort = list(
    f = function(v) {
      n <- length(v)
      repeat {
        swapped <- FALSE
        for (i in seq_len(n - 1)) {
          if (v[i] > v[i + 1]) {
            t <- v[i]; v[i] <- v[i + 1]; v[i + 1] <- t
            swapped <- TRUE
          }
        }
        if (!swapped) break
      }
      v
    },
    args = list(rev(seq_len(500)))),
  math_mix = list(
    f = function(n) {
      acc <- 0
      for (i in seq_len(n)) {
        x <- i / n
        acc <- acc + sqrt(x) * exp(-x) + log(1 + x) - sin(x) / (1 + floor(x))
      }
      acc
    },
    args = list(5e5)),
  list_fields = list(
    f = function(n) {
      p <- list(x = 1, y = 2)
      s <- 0
      for (i in seq_len(n)) {
        if (is.null(p$z) && is.double(p$x)) s <- s + p$x * p$y
      }
      s
    },
    args = list(5e5))
)

time_call <- function(f, args, reps) {
  t <- numeric(reps)
  for (r in seq_len(reps))
    t[[r]] <- system.time(do.call(f, args), gcFirst = FALSE)[["elapsed"]]
  median(t)
}

bench_run <- function(reps, opt) {
  rows <- list()
  for (nm in names(workloads)) {
    w <- workloads[[nm]]
    f <- w$f
    environment(f) <- globalenv()
    g <- cmpfun(f, list(optimize = opt))
    if (!identical(do.call(f, w$args), do.call(g, w$args)))
      stop(sprintf("'%s': compiled and interpreted results differ", nm))
    ti <- time_call(f, w$args, reps)
    tc <- time_call(g, w$args, reps)
    rows[[nm]] <- data.frame(workload = nm, interpreted = ti, compiled = tc,
                             speedup = ti / max(tc, 1e-6))
  }
  do.call(rbind, rows)
}

# ------------------------------------------------------------------

main <- function() {
  a <- bench_args()
  cat(sprintf("tavik benchmark: R %s, optimize %d, %d reps\n\n",
              getRversion(), a$opt, a$reps))

  fns <- c(plain_closures("base", a$fns), plain_closures("stats", a$fns %/% 2L))
  cat("== compile time ==\n")
  res <- NULL
  used <- max_used(res <- bench_compile(fns, a$opt, a$min_ms / 1000))
  report_compile(res)
  cat("memory (gc max used) while compiling:", mb(used), "\n\n")

  cat("== run time (median elapsed seconds) ==\n")
  tab <- NULL
  used <- max_used(tab <- bench_run(a$reps, a$opt))
  rownames(tab) <- NULL
  print(format(tab, digits = 3), row.names = FALSE)
  cat("memory (gc max used) while running:", mb(used), "\n")
}

main()
