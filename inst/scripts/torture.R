# Compile a slice of the corpus with the garbage collector running at every
# allocation (gctorture), so that any R object the compiler forgets to
# protect is collected under its feet and the fault shows at once.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/torture.R [closures] [programs]
#
# closures (default 30) are taken evenly spread from base, stats and utils
# and compiled at levels 0 to 3; programs (default 5) random programs are
# compiled at level 2. Only the compilation runs under torture; the
# structure checks and the runs that compare compiled code with the
# interpreter come after it. Prints a summary; exits non-zero on any error.

suppressPackageStartupMessages(library(tavik))
dir <- system.file("scripts", package = "tavik")
source(file.path(dir, "corpus.R"))
source(file.path(dir, "fuzzgen.R"))

spread <- function(x, n) x[unique(round(seq(1, length(x), length.out = n)))]

torture_corpus <- function(n) {
  fs <- unlist(lapply(c("base", "stats", "utils"), namespace_closures),
               recursive = FALSE)
  fs <- spread(fs, n)
  problems <- 0L
  for (i in seq_along(fs)) {
    for (level in 0:3) {
      g <- tortured(function() cmpfun(fs[[i]], options = list(optimize = level)))
      p <- if (inherits(g, "error")) conditionMessage(g) else
        closure_problem(fs[[i]], g)
      if (!is.null(p)) {
        problems <- problems + 1L
        cat(sprintf("  %s (level %d): %s\n", names(fs)[[i]], level, p))
      }
    }
  }
  list(count = length(fs), problems = problems)
}

# Run thunk() under gctorture; an error is returned as the condition.
tortured <- function(thunk) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  tryCatch(thunk(), error = identity)
}

# Random programs compiled under torture, then run and compared with the
# interpreted run.
torture_programs <- function(n) {
  failing <- 0L
  for (i in seq_len(n)) {
    prog <- fuzz_program_at(777L, i)
    f <- eval(prog$fun, new.env(parent = globalenv()))
    g <- tortured(function() cmpfun(f))
    d <- if (inherits(g, "error")) paste("compile error:", conditionMessage(g)) else
      compare_runs(fuzz_observe(function() do.call(f, prog$args)),
                   fuzz_observe(function() do.call(g, prog$args)),
                   fuzz_visibility_rule(prog, 2L))
    if (length(d)) {
      failing <- failing + 1L
      writeLines(c(fuzz_format(prog), paste("   ", d)))
    }
  }
  failing
}

main <- function(args = commandArgs(trailingOnly = TRUE)) {
  n <- if (length(args) >= 1L) as.integer(args[[1L]]) else 30L
  p <- if (length(args) >= 2L) as.integer(args[[2L]]) else 5L
  t0 <- proc.time()[["elapsed"]]
  c1 <- torture_corpus(n)
  f <- torture_programs(p)
  cat(sprintf(paste("torture summary: %d closures x 4 levels compiled under",
                    "gctorture, %d problems; %d programs, %d failing; %.0f s\n"),
              c1$count, c1$problems, p, f, proc.time()[["elapsed"]] - t0))
  c1$problems == 0L && f == 0L
}

if (sys.nframe() == 0L) quit(status = if (main()) 0L else 1L)
