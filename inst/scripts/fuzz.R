# Long fuzz run: random programs compiled at levels 0 to 3 and compared
# with the interpreter.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/fuzz.R [seed] [count] [depth]
#
# Prints every failing program with its differences, then a summary line.

suppressPackageStartupMessages(library(tavik))
source(system.file("scripts", "fuzzgen.R", package = "tavik"))

main <- function(args = commandArgs(trailingOnly = TRUE)) {
  num <- function(i, default) if (length(args) >= i) as.integer(args[[i]]) else default
  seed <- num(1L, 1L)
  count <- num(2L, 2000L)
  depth <- num(3L, 4L)
  t0 <- proc.time()[["elapsed"]]
  failures <- fuzz_run(seed, count, depth = depth, verbose = TRUE)
  for (f in failures) {
    cat(sprintf("--- program %d (seed %d)\n", f$index, seed))
    writeLines(fuzz_format(f$prog))
    writeLines(paste("   ", f$diffs))
  }
  cat(sprintf("fuzz summary: seed %d, %d programs x 2 forms x 4 levels, %d failing, %.1f s\n",
              seed, count, length(failures), proc.time()[["elapsed"]] - t0))
  invisible(length(failures) == 0L)
}

if (sys.nframe() == 0L) quit(status = if (main()) 0L else 1L)
