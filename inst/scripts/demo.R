# Compiles the sample file with tavik, lists the first compiled function and
# checks that the compiled code gives the results of the source, then times
# one loop interpreted and compiled.
# Run with R_ENABLE_JIT=0 after installing the package.

library(tavik)

sample_file <- system.file("samples", "stats.R", package = "tavik")
out <- tempfile(fileext = ".rds")
cmpfile(sample_file, out)

compiled <- new.env()
loadcmp(out, envir = compiled)
source_env <- new.env()
sys.source(sample_file, envir = source_env)

cat("== listing of running_mean ==\n")
print(bclist(compiled$running_mean))

x <- c(4, 8, 15, 16, 23, 42)
checks <- list(
  running_mean = quote(running_mean(x, 3)),
  newton_sqrt = quote(newton_sqrt(2)),
  describe_mean = quote(describe(x)),
  describe_median = quote(describe(x, "median")),
  describe_sd = quote(describe(x, "sd")),
  choose_rec = quote(choose_rec(10, 4)),
  summary_vec = quote(summary_vec(x))
)

cat("\n== compiled versus source ==\n")
ok <- TRUE
for (name in names(checks)) {
  got <- eval(checks[[name]], list(x = x), compiled)
  want <- eval(checks[[name]], list(x = x), source_env)
  same <- identical(got, want)
  ok <- ok && same
  cat(sprintf("%-16s %s\n", name, if (same) "same" else "DIFFERENT"))
}

# What compiling gains: the loop of running_mean, interpreted and compiled
# (the quickest of three runs each).
cpu <- function(f, x) {
  min(replicate(3L, system.time(f(x, 5))[["elapsed"]]))
}
long <- sin(seq_len(2e5))
interpreted <- cpu(source_env$running_mean, long)
byte_code <- cpu(compiled$running_mean, long)
cat(sprintf("\nrunning_mean over %s values: interpreted %.3f s, compiled %.3f s (%.1f times as fast)\n",
            format(length(long), big.mark = ","), interpreted, byte_code,
            interpreted / max(byte_code, 1e-3)))

unlink(out)
if (!ok) quit(status = 1, save = "no")
cat("all results agree\n")
