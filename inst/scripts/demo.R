# Compiles the sample file with tavik, lists the first compiled function and
# checks that the compiled code gives the results of the source.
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
unlink(out)
if (!ok) quit(status = 1, save = "no")
cat("all results agree\n")
