# Long fuzz run: random programs compiled at levels 0 to 3 and compared
# with the interpreter.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/fuzz.R [seed] [count] [depth]
#
# Programs run in child R processes, in chunks; when a child dies (a crash)
# the program it was running is reported as crashing and the run goes on
# with the next one. Prints every failing program with its differences,
# then a summary line.

suppressPackageStartupMessages(library(tavik))
source(system.file("scripts", "fuzzgen.R", package = "tavik"))

chunk_size <- 200L

# Child: run programs first..first+count-1 and write one line per program
# to the progress file, then the failures (as R code) to the result file.
child_main <- function(seed, first, count, depth, progress, result) {
  failures <- fuzz_run(seed, count, depth = depth, first = first,
                       after_each = function(i)
                         cat(i, "\n", file = progress, append = TRUE))
  saveRDS(failures, result)
}

run_chunk <- function(seed, first, count, depth) {
  progress <- tempfile(); result <- tempfile()
  on.exit(unlink(c(progress, result)))
  script <- file.path(system.file("scripts", package = "tavik"), "fuzz.R")
  system2(file.path(R.home("bin"), "Rscript"),
          c(script, "--child", seed, first, count, depth, progress, result),
          env = "R_ENABLE_JIT=0")
  done <- if (file.exists(progress)) as.integer(readLines(progress)) else integer()
  list(failures = if (file.exists(result)) readRDS(result) else list(),
       last = if (length(done)) max(done) else first - 1L,
       finished = file.exists(result))
}

parent_main <- function(args) {
  num <- function(i, default) if (length(args) >= i) as.integer(args[[i]]) else default
  seed <- num(1L, 1L); count <- num(2L, 2000L); depth <- num(3L, 4L)
  t0 <- proc.time()[["elapsed"]]
  failures <- list(); crashes <- integer()
  first <- 1L; end <- count
  while (first <= end) {
    n <- min(chunk_size, end - first + 1L)
    r <- run_chunk(seed, first, n, depth)
    failures <- c(failures, r$failures)
    if (r$finished) { first <- first + n; next }
    # The child died while running program last + 1.
    crashes <- c(crashes, r$last + 1L)
    failures <- c(failures, list(list(
      index = r$last + 1L, prog = fuzz_program_at(seed, r$last + 1L, depth),
      diffs = "the R process crashed")))
    first <- r$last + 2L
    message(sprintf("  program %d crashed the R process", r$last + 1L))
  }
  for (f in failures) {
    cat(sprintf("--- program %d (seed %d)\n", f$index, seed))
    writeLines(fuzz_format(f$prog))
    writeLines(paste("   ", f$diffs))
  }
  cat(sprintf(paste("fuzz summary: seed %d, %d programs x 2 forms x 4 levels,",
                    "%d failing (%d crashes), %.1f s\n"),
              seed, count, length(failures), length(crashes),
              proc.time()[["elapsed"]] - t0))
  invisible(length(failures) == 0L)
}

if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  if (length(args) && args[[1L]] == "--child") {
    a <- as.integer(args[2:5])
    child_main(a[[1L]], a[[2L]], a[[3L]], a[[4L]], args[[6L]], args[[7L]])
  } else {
    quit(status = if (parent_main(args)) 0L else 1L)
  }
}
