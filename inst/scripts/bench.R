# Speed and memory benchmark for tavik. Run with the JIT off, so that
# interpreted code stays interpreted and every byte-code object measured
# here is one that tavik made:
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/bench.R [--quick]
#       [--sections=corpus,scaling,peak,passes,run[,counts]]
#       [--levels=0,1,2,3]
#       [--sizes=500,1000,2000,4000,8000] [--chain-sizes=250,...,4000]
#       [--peak-n=100000] [--passes=5] [--min-secs=0.3] [--timeout=120]
#       [--mem-limit=8] [--reps=5] [--opt=2]
#
# Sections, all from one run:
#   corpus   every closure of R's base and recommended packages compiled at
#            each level, against serialize() of the same bodies in the same
#            run (the ratio); mean, 99th percentile and maximum per closure;
#            the total for namespace:stats, in a fresh R process and in the
#            session that holds the corpus.
#   scaling  compile time of generated code at growing sizes (statements,
#            a dput-style numeric literal, a call with many arguments, a
#            switch, a block of distinct assignments, calls with promises
#            of one expression, a chain of binary
#            operators) and the ratio of the largest size to the smallest;
#            beside it serialize() of the same bodies, the engine's own walk,
#            which meets the same growth of memory touched; and the smallest
#            size as distinct bodies that add up to the largest, which
#            touch as much memory as the largest does.
#   peak     a 100,000-assignment block and a 100,000-number literal, each
#            compiled in a fresh R process: time, peak resident memory
#            (VmHWM) and R's gc "max used".
#   passes   the corpus compiled several times in this session: memory in
#            use after gc() (and resident memory) after each pass.
#   run      run time of loop-heavy functions, interpreted and compiled, in a
#            fresh R process.
#   counts   (only when asked for; needs valgrind, a few minutes) the
#            scaling cases at their smallest and largest sizes counted in
#            instructions with callgrind, compile against serialize():
#            figures that other processes on the machine do not change.
#
# --quick runs small sizes (a smoke run of a minute or two). Generated code
# and the peak cases run in child processes limited to --timeout seconds
# and --mem-limit GB of address space each, so a slow or greedy build shows
# as "timed out" or "out of memory" instead of hanging the run. Nothing
# here is a test: the numbers depend on the machine.

if (!identical(Sys.getenv("R_ENABLE_JIT"), "0"))
  stop("run this script with R_ENABLE_JIT=0", call. = FALSE)

suppressPackageStartupMessages(library(tavik))

# This script's path: Rscript passes --file=, R -f (under valgrind) -f.
script_file <- function() {
  args <- commandArgs(FALSE)
  arg <- sub("^--file=", "", grep("^--file=", args, value = TRUE))
  if (!length(arg)) arg <- args[which(args == "-f")[1L] + 1L]
  normalizePath(arg[[1L]])
}

source(file.path(dirname(script_file()), "corpus.R"))

bench_args <- function(args = commandArgs(trailingOnly = TRUE)) {
  get <- function(key, default) {
    hit <- grep(paste0("^--", key, "="), args, value = TRUE)
    if (length(hit)) sub(paste0("^--", key, "="), "", hit[[length(hit)]])
    else default
  }
  nums <- function(key, default) as.numeric(strsplit(get(key, default), ",")[[1L]])
  quick <- "--quick" %in% args
  list(
    quick = quick,
    sections = strsplit(get("sections", "corpus,scaling,peak,passes,run"),
                        ",")[[1L]],
    levels = as.integer(nums("levels", if (quick) "2" else "0,1,2,3")),
    sizes = nums("sizes", if (quick) "250,500,1000,2000" else
      "500,1000,2000,4000,8000"),
    chain_sizes = nums("chain-sizes", if (quick) "125,250,500,1000" else
      "250,500,1000,2000,4000"),
    peak_n = nums("peak-n", if (quick) "10000" else "100000"),
    passes = as.integer(nums("passes", if (quick) "2" else "5")),
    min_secs = nums("min-secs", if (quick) "0.1" else "0.3"),
    timeout = nums("timeout", "120"),
    mem_limit = nums("mem-limit", "8"),
    reps = as.integer(nums("reps", if (quick) "1" else "5")),
    opt = as.integer(nums("opt", "2")),
    child = get("child", NULL), gen = get("gen", NULL),
    size = as.numeric(get("size", "0")),
    out = get("out", NULL))
}

mb <- function(bytes) sprintf("%.1f MB", bytes / 2^20)

now <- function() as.numeric(Sys.time())

# CPU seconds of this process (user and system, 1 ms resolution): on a
# shared machine it does not count the time spent waiting for a core.
cpu <- function() {
  p <- proc.time()
  p[["user.self"]] + p[["sys.self"]]
}

# Bytes R has in use (what = "used") or has used at most since the last
# gc(reset = TRUE) (what = "max used"): Ncells are 56 bytes, Vcells 8.
gc_bytes <- function(what) {
  g <- gc()
  sum(g[, what] * c(56, 8))
}

# A field of /proc/self/status (VmRSS, VmHWM) in bytes, NA where there is
# no /proc.
proc_status <- function(field) {
  lines <- tryCatch(readLines("/proc/self/status"), error = function(e) "")
  hit <- grep(paste0("^", field, ":"), lines, value = TRUE)
  if (!length(hit)) return(NA_real_)
  1024 * as.numeric(gsub("[^0-9]", "", hit[[1L]]))
}

# ------------------------------------------------------------------
# 1. The corpus against serialize().

# CPU seconds of serialize() over every body.
serialize_pass <- function(fs) {
  t0 <- cpu()
  for (f in fs) serialize(body(f), NULL)
  cpu() - t0
}

# CPU seconds of a compile pass over fs at one level, as a user's loop
# makes it.
compile_pass <- function(fs, level) {
  opts <- list(optimize = level)
  t0 <- cpu()
  for (f in fs) cmpfun(f, opts)
  cpu() - t0
}

# The two passes taken in turn, reps times, so that both meet the same
# conditions on a shared machine; the quickest of each.
time_passes <- function(fs, level, reps = 3L) {
  t <- vapply(seq_len(reps),
              function(r) c(serialize_pass(fs), compile_pass(fs, level)),
              numeric(2))
  c(serialize = min(t[1L, ]), compile = min(t[2L, ]))
}

# Elapsed seconds each closure takes to compile at one level (NA on an
# error).
time_closures <- function(fs, level) {
  opts <- list(optimize = level)
  times <- numeric(length(fs))
  for (i in seq_along(fs)) {
    t0 <- now()
    ok <- tryCatch({ cmpfun(fs[[i]], opts); TRUE }, error = function(e) FALSE)
    times[[i]] <- if (ok) now() - t0 else NA_real_
  }
  names(times) <- names(fs)
  times
}

bench_corpus <- function(fs, a) {
  levels <- a$levels
  cat(sprintf("%d closures from %d packages\n", length(fs),
              length(unique(sub("::.*", "", names(fs))))))
  cat("CPU seconds of a compile pass and of serialize() over the same bodies",
      "(passes in turn, the quickest of three), their ratio; elapsed ms per closure\n\n")
  cat("level  compile s  serialize s  x serialize  mean ms  p99 ms  max ms  errors  gc max used\n")
  ratio <- NULL
  for (level in levels) {
    invisible(gc(reset = TRUE))
    t <- time_closures(fs, level)
    used <- gc_bytes("max used")
    pass <- time_passes(fs, level)
    ok <- t[!is.na(t)]
    r <- pass[["compile"]] / pass[["serialize"]]
    cat(sprintf("%5d  %9.2f  %11.2f  %11.1f  %7.3f  %6.2f  %6.1f  %6d  %s\n", level,
                pass[["compile"]], pass[["serialize"]], r, 1000 * mean(ok),
                1000 * quantile(ok, 0.99, names = FALSE), 1000 * max(ok),
                sum(is.na(t)), mb(used)))
    if (level == 2L) {
      ratio <- r
      slow <- head(sort(t, decreasing = TRUE), 5L)
    }
  }
  if (is.null(ratio)) return(invisible())
  stats <- fs[startsWith(names(fs), "stats::")]
  st <- time_passes(stats, 2L)
  fresh <- child_result(a, "stats")
  cat(sprintf("\nlevel 2: %.1f x serialize() (goal <= 3: %s)\n", ratio,
              if (ratio <= 3) "met" else "NOT met"))
  cat(sprintf("namespace:stats, %d closures at level 2, CPU ms in all (goal < 100 ms):\n",
              length(stats)))
  stats_line <- function(where, t) {
    if (!is.null(attr(t, "failure")))
      return(cat(sprintf("  %-42s %s\n", where, attr(t, "failure"))))
    cat(sprintf("  %-42s %4.0f ms, %.1f x serialize() (%s)\n", where,
                1000 * t[["compile"]], t[["compile"]] / t[["serialize"]],
                if (t[["compile"]] < 0.1) "met" else "NOT met"))
  }
  stats_line("in a fresh R process", fresh)
  stats_line("in this session, the whole corpus loaded", st)
  cat("slowest at level 2:", paste(sprintf("%s %.1f ms", names(slow),
                                           1000 * slow), collapse = ", "),
      "\n")
}

# namespace:stats as a user's session holds it: a fresh R process with
# the default packages loaded. A session that holds every namespace of the
# corpus has a heap several times larger, and every allocation there costs
# more (the collector walks it all).
child_stats <- function(a) {
  saveRDS(time_passes(plain_closures("stats"), 2L, reps = 5L), a$out)
}

# ------------------------------------------------------------------
# 2. Generated code. Each generator makes the text of a closure of size n
# (parsed as a user's file would be), in the global environment.

closure_from <- function(lines) {
  eval(parse(text = lines, keep.source = FALSE)[[1L]], globalenv())
}

generators <- list(
  # yK <- x[[K]] + K.5 * sin(yJ), J an earlier index.
  statements = function(n) {
    k <- seq_len(n)
    closure_from(c("function(x) {", "  y0 <- 0",
                   sprintf("  y%d <- x[[%d]] + %d.5 * sin(y%d)", k, k, k,
                           (k * 7L) %/% 11L),
                   sprintf("  y%d", n), "}"))
  },
  # c(...) of numbers with mixed signs and decimals, five to a line as
  # dput() writes them.
  literal = function(n) {
    v <- round(rnorm(n, sd = 10^sample(0:4, n, TRUE)), sample(0:6, n, TRUE))
    items <- paste0(as.character(v), ifelse(seq_len(n) < n, ",", ""))
    closure_from(c("function() c(",
                   tapply(items, (seq_len(n) - 1L) %/% 5L, paste,
                          collapse = " "),
                   ")"))
  },
  # f(a1, g(a2, 2), 3.5, n4 = a4, ...): symbols, calls, constants, names.
  call = function(n) {
    k <- seq_len(n)
    arg <- ifelse(k %% 4L == 1L, sprintf("a%d", k),
           ifelse(k %% 4L == 2L, sprintf("g(a%d, %d)", k, k),
           ifelse(k %% 4L == 3L, sprintf("%d.5", k),
                  sprintf("n%d = a%d", k, k))))
    closure_from(c("function(x) f(", paste0(arg, ifelse(k < n, ",", "")),
                   ")"))
  },
  # switch(x, a1 = x + 1, ..., aN = x + N, NULL)
  switch = function(n) {
    k <- seq_len(n)
    closure_from(c("function(x) switch(x,",
                   sprintf("  a%d = x + %d,", k, k), "  NULL)"))
  },
  # { v1 <- x + 1; ...; vN <- x + N; vN }
  block = function(n) {
    k <- seq_len(n)
    closure_from(c("function(x) {", sprintf("  v%d <- x + %d", k, k),
                   sprintf("  v%d", n), "}"))
  },
  # { g(x, 1L); ...; g(x, N) }: N promises of one expression, which
  # differ only by the statement they belong to.
  promises = function(n) {
    closure_from(c("function(x) {", sprintf("  g(x, %dL)", seq_len(n)), "}"))
  },
  # x + x + ... + x with n terms, on one line.
  chain = function(n) {
    closure_from(paste0("function(x) ", paste(rep("x", n), collapse = " + ")))
  }
)

# CPU seconds per call of run(). A first call that takes a second or more
# is the answer; a shorter one only warms up (the heap grows to the size
# the call needs), and then batches that double until one takes min_secs
# lift short times above the clock's resolution; of that batch and two more
# of its size, the quickest counts (the machine is shared).
time_batches <- function(run, min_secs) {
  batch <- function(n) {
    t0 <- cpu()
    for (r in seq_len(n)) run()
    (cpu() - t0) / n
  }
  t <- batch(1L)
  if (t >= 1) return(t)
  n <- 1L
  repeat {
    t <- batch(n)
    if (t * n >= min_secs) return(min(t, batch(n), batch(n)))
    n <- 2L * n
  }
}

# Child: time one generator at each size, compiling and serialize() of the
# same body (the engine's own walk over it, which meets the same caches),
# saving the results after each size so that a timeout still leaves the
# sizes done.  Last, the smallest size again as as many distinct bodies as
# make the largest one's size, each compiled once per batch: the same work
# and the same memory touched as the largest, where one small body timed
# again and again stays in the cache.
child_scaling <- function(a) {
  set.seed(1)
  done <- list(compile = numeric(), serialize = numeric(), distinct = numeric())
  opts <- list(optimize = 2L)
  for (n in a$sizes) {
    f <- generators[[a$gen]](n)
    key <- as.character(n)
    done$compile[[key]] <- time_batches(function() cmpfun(f, opts), a$min_secs)
    done$serialize[[key]] <- time_batches(function() serialize(body(f), NULL),
                                          a$min_secs)
    saveRDS(done, a$out)
  }
  k <- round(a$sizes[[length(a$sizes)]] / a$sizes[[1L]])
  fs <- lapply(seq_len(k), function(i) generators[[a$gen]](a$sizes[[1L]]))
  done$distinct[["compile"]] <- time_batches(function()
    for (f in fs) cmpfun(f, opts), a$min_secs) / k
  done$distinct[["serialize"]] <- time_batches(function()
    for (f in fs) serialize(body(f), NULL), a$min_secs) / k
  saveRDS(done, a$out)
}

# Run this script as a child in a fresh R process, under a time limit and
# an address-space limit; returns its exit status (124: timed out).
run_child <- function(a, args) {
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = ":"))
  cmd <- sprintf("ulimit -v %.0f && exec timeout -k 5 %.0f %s --vanilla %s %s",
                 a$mem_limit * 2^20, a$timeout,
                 shQuote(file.path(R.home("bin"), "Rscript")),
                 shQuote(script_file()), paste(shQuote(args), collapse = " "))
  system2("sh", c("-c", shQuote(cmd)), stdout = FALSE, stderr = FALSE)
}

# What a child that left no result did: timed out, ran out of memory, or
# failed.
child_failure <- function(status, log) {
  msg <- if (file.exists(log)) paste(readLines(log, warn = FALSE),
                                     collapse = " ") else ""
  if (status == 124L || status == 137L) "timed out"
  else if (grepl("cannot allocate|memory|bad_alloc", msg)) "out of memory"
  else sprintf("failed (status %d)", status)
}

# What a child of the given kind saved, or when it saved nothing, an
# empty list whose "failure" attribute tells why.
child_result <- function(a, kind, args = character()) {
  out <- tempfile(fileext = ".rds")
  log <- tempfile(fileext = ".log")
  status <- run_child(a, c(paste0("--child=", kind), args,
                           paste0("--out=", out), paste0("--log=", log)))
  if (file.exists(out)) readRDS(out)
  else structure(list(), failure = child_failure(status, log))
}

# The goal for the ratio of the largest size's cost to the smallest's:
# 20 when the size grows 16 times (8,000 against 500), in proportion for
# other sizes.
scaling_goal <- function(sizes) 1.25 * sizes[[length(sizes)]] / sizes[[1L]]

# The ratio of the largest size's time to the smallest's, against the goal;
# when the largest was not measured, the ratio of the largest that was.
scaling_verdict <- function(done, sizes) {
  k <- length(done)
  goal <- scaling_goal(sizes)
  if (k == length(sizes)) {
    r <- done[[k]] / done[[1L]]
    return(sprintf("largest/smallest %.1f (goal <= %g: %s)", r, goal,
                   if (r <= goal) "met" else "NOT met"))
  }
  if (k < 2L)
    return(sprintf("largest/smallest not measured (goal <= %g: NOT met)", goal))
  sprintf("largest/smallest not measured (goal <= %g: NOT met); %g/%g: %.1f for %gx the size",
          goal, sizes[[k]], sizes[[1L]], done[[k]] / done[[1L]],
          sizes[[k]] / sizes[[1L]])
}

bench_scaling <- function(a) {
  cat(sprintf("CPU ms per compilation at level 2 (each child process at most %.0f s, %.0f GB)\n",
              a$timeout, a$mem_limit))
  for (gen in names(generators)) {
    sizes <- if (gen == "chain") a$chain_sizes else a$sizes
    out <- tempfile(fileext = ".rds")
    log <- tempfile(fileext = ".log")
    status <- run_child(a, c(
      "--child=scaling", paste0("--gen=", gen),
      paste0("--sizes=", paste(sizes, collapse = ",")),
      paste0("--min-secs=", a$min_secs), paste0("--out=", out),
      paste0("--log=", log)))
    res <- if (file.exists(out)) readRDS(out)
           else list(compile = numeric(), serialize = numeric())
    done <- res$compile
    ser <- res$serialize
    cells <- sprintf("%g: %s", sizes, c(
      sprintf("%.2f", 1000 * done),
      if (length(done) < length(sizes))
        c(child_failure(status, log),
          rep("not run", length(sizes) - length(done) - 1L)))[
            seq_along(sizes)])
    cat(sprintf("%-10s %s\n%10s %s\n", gen, paste(cells, collapse = "  "),
                "", scaling_verdict(done, sizes)))
    if (length(ser) >= 2L)
      cat(sprintf("%10s serialize() of the same bodies: %s; largest/smallest %.1f\n",
                  "", paste(sprintf("%g: %.2f", sizes[seq_along(ser)], 1000 * ser),
                            collapse = "  "),
                  ser[[length(ser)]] / ser[[1L]]))
    dis <- res$distinct
    if (length(dis) == 2L && length(done) == length(sizes))
      cat(sprintf("%10s %g as %g distinct bodies (the memory of one of %g): %.2f, serialize() %.2f; largest/that %.1f, serialize() %.1f\n",
                  "", sizes[[1L]], round(sizes[[length(sizes)]] / sizes[[1L]]),
                  sizes[[length(sizes)]], 1000 * dis[["compile"]],
                  1000 * dis[["serialize"]], done[[length(done)]] / dis[["compile"]],
                  ser[[length(ser)]] / dis[["serialize"]]))
  }
}

# ------------------------------------------------------------------
# 3. Peak memory of one large compilation, in a fresh process.

child_peak <- function(a) {
  set.seed(1)
  f <- generators[[a$gen]](a$peak_n)
  invisible(gc(reset = TRUE))
  # Clear the resident high-water mark where the kernel allows it, so that
  # VmHWM is the peak of the compilation itself.
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  before <- proc_status("VmRSS")
  t0 <- cpu()
  cmpfun(f, list(optimize = 2L))
  secs <- cpu() - t0
  saveRDS(list(secs = secs, hwm = proc_status("VmHWM"), before = before,
               gc_max = gc_bytes("max used")), a$out)
}

bench_peak <- function(a) {
  for (gen in c("block", "literal")) {
    r <- child_result(a, "peak", c(paste0("--gen=", gen),
                                   paste0("--peak-n=", a$peak_n)))
    what <- if (!is.null(attr(r, "failure"))) attr(r, "failure") else
      sprintf("%.2f s CPU, peak resident %s (%s before compiling), gc max used %s",
              r$secs, mb(r$hwm), mb(r$before), mb(r$gc_max))
    cat(sprintf("%-8s %d: %s\n", gen, as.integer(a$peak_n), what))
  }
}

# ------------------------------------------------------------------
# 4. Memory after gc() over repeated passes of the corpus.

bench_passes <- function(fs, a) {
  used <- rss <- numeric(a$passes)
  for (p in seq_len(a$passes)) {
    for (level in a$levels) time_closures(fs, level)
    used[[p]] <- gc_bytes("used")
    rss[[p]] <- proc_status("VmRSS")
    cat(sprintf("pass %d: R in use after gc() %s, resident %s\n", p,
                mb(used[[p]]), mb(rss[[p]])))
  }
  change <- 100 * (used[[a$passes]] - used[[1L]]) / used[[1L]]
  cat(sprintf("pass %d against pass 1: %+.2f%% in use after gc(), %+.2f%% resident (goal within 1%%: %s)\n",
              a$passes, change,
              100 * (rss[[a$passes]] - rss[[1L]]) / rss[[1L]],
              if (abs(change) <= 1) "met" else "NOT met"))
}

# ------------------------------------------------------------------
# 6. Instructions, counted by valgrind's callgrind: a count that other
# processes on the machine do not change. A child compiles the generated
# closure twice and serializes its body twice; callgrind collects only
# inside the library's cmpfun routine and inside R_Serialize, and writes a
# part after each call, so the second call of each is a warm one.

child_count <- function(a) {
  f <- generators[[a$gen]](a$size)
  opts <- list(optimize = 2L)
  for (i in 1:2) cmpfun(f, opts)
  for (i in 1:2) serialize(body(f), NULL)
}

# Instructions of the warm compilation and the warm serialize(), NA when
# the child failed.
count_instructions <- function(a, gen, size) {
  out <- file.path(tempfile("callgrind"), "cg.out")
  dir.create(dirname(out))
  on.exit(unlink(dirname(out), recursive = TRUE))
  tool <- paste("valgrind --tool=callgrind --collect-atstart=no",
                "--toggle-collect=cmpfun --toggle-collect=R_Serialize",
                "--dump-after=cmpfun --dump-after=R_Serialize",
                paste0("--callgrind-out-file=", out))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = ":"))
  system2(file.path(R.home("bin"), "R"),
          c("-d", shQuote(tool), "--vanilla", "--slave", "-f",
            shQuote(script_file()), "--args", "--child=count",
            paste0("--gen=", gen), paste0("--size=", size)),
          stdout = FALSE, stderr = FALSE)
  total <- function(part) {
    f <- paste0(out, ".", part)
    if (!file.exists(f)) return(NA_real_)
    hit <- grep("^totals:", readLines(f), value = TRUE)
    if (length(hit)) as.numeric(sub("^totals:\\s*", "", hit[[1L]])) else NA_real_
  }
  c(compile = total(2L), serialize = total(4L))
}

bench_counts <- function(a) {
  if (!nzchar(Sys.which("valgrind"))) {
    cat("valgrind is not installed: no counts\n")
    return(invisible())
  }
  cat("instructions of one warm compilation and of one warm serialize() of the same body, smallest and largest size\n")
  cat("           size   compile instr  serialize instr  compile/serialize\n")
  for (gen in names(generators)) {
    sizes <- if (gen == "chain") a$chain_sizes else a$sizes
    sizes <- sizes[c(1L, length(sizes))]
    n <- lapply(sizes, function(size) count_instructions(a, gen, size))
    for (i in 1:2)
      cat(sprintf("%-10s %5g  %14.0f  %15.0f  %17.1f\n", if (i == 1L) gen else "",
                  sizes[[i]], n[[i]][["compile"]], n[[i]][["serialize"]],
                  n[[i]][["compile"]] / n[[i]][["serialize"]]))
    r <- n[[2L]] / n[[1L]]
    goal <- scaling_goal(sizes)
    cat(sprintf("%10s largest/smallest: compile %.1f (goal <= %g: %s), serialize() %.1f\n",
                "", r[["compile"]], goal,
                if (isTRUE(r[["compile"]] <= goal)) "met" else "NOT met",
                r[["serialize"]]))
  }
}

# ------------------------------------------------------------------
# 5. Run time of loop-heavy code.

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

# In a fresh process: a session that holds the corpus makes every
# allocating loop slower (compiled code more than interpreted: fib_iter
# ten times here), which is the heap's doing, not the code's.
child_run <- function(a) {
  saveRDS(bench_run(a$reps, a$opt), a$out)
}

bench_run_child <- function(a) {
  a$timeout <- max(a$timeout, 900)
  tab <- child_result(a, "run", c(paste0("--reps=", a$reps),
                                  paste0("--opt=", a$opt)))
  if (!is.null(attr(tab, "failure"))) {
    cat(attr(tab, "failure"), "\n")
    return(invisible())
  }
  rownames(tab) <- NULL
  print(format(tab, digits = 3), row.names = FALSE)
}

# ------------------------------------------------------------------

main <- function(a) {
  cat(sprintf("tavik %s benchmark: R %s, %s\n", packageVersion("tavik"),
              getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M")))
  has <- function(s) s %in% a$sections
  fs <- NULL
  if (has("corpus") || has("passes"))
    fs <- plain_closures(core_packages())
  if (has("corpus")) {
    cat("\n== corpus: compile time against serialize() ==\n")
    bench_corpus(fs, a)
  }
  if (has("scaling")) {
    cat("\n== scaling: generated code ==\n")
    bench_scaling(a)
  }
  if (has("peak")) {
    cat("\n== peak memory of one compilation (fresh process, level 2) ==\n")
    bench_peak(a)
  }
  if (has("passes")) {
    cat(sprintf("\n== memory over %d passes of the corpus (levels %s) ==\n",
                a$passes, paste(a$levels, collapse = ",")))
    bench_passes(fs, a)
  }
  if (has("counts")) {
    cat("\n== scaling in instructions (valgrind callgrind, level 2) ==\n")
    bench_counts(a)
  }
  if (has("run")) {
    cat(sprintf("\n== run time (fresh process, median elapsed seconds of %d, optimize %d) ==\n",
                a$reps, a$opt))
    bench_run_child(a)
  }
}

a <- bench_args()
if (is.null(a$child)) {
  main(a)
} else {
  # A child writes its errors to --log=, where the parent looks for them.
  log <- sub("^--log=", "", grep("^--log=", commandArgs(TRUE), value = TRUE))
  tryCatch(switch(a$child, scaling = child_scaling(a), peak = child_peak(a),
                  count = child_count(a), run = child_run(a),
                  stats = child_stats(a)),
           error = function(e) {
             if (length(log)) writeLines(conditionMessage(e), log[[1L]])
             quit(status = 1L, save = "no")
           })
}
