# Time of the listing helper: every closure of namespace:stats listed and
# printed, a closure holding a 10^7-element constant, and code nested 5,000
# deep. Run with the JIT off, against an installed tavik:
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/listing_bench.R
library(tavik)
secs <- function(expr) {
  t <- system.time(expr)
  sprintf("%.2f s", t[["elapsed"]])
}
ns <- asNamespace("stats")
fs <- Filter(is.function, mget(ls(ns, all.names = TRUE), envir = ns))
fs <- Filter(function(f) typeof(f) == "closure", fs)
cf <- lapply(fs, cmpfun)
cat("namespace:stats,", length(cf), "closures\n")
cat("  listed: ", secs(ls <- lapply(cf, bclist)), "\n")
# Each listing into a text connection of its own: one connection for all
# would cost time in the square of the lines.
cat("  printed:", secs(out <- lapply(ls, function(l) capture.output(print(l)))),
    "(", sum(lengths(out)), "lines )\n")
set.seed(1)
v <- runif(1e7)
g <- cmpfun(eval(bquote(function() .(v))))
cat("10^7 constant listed:", secs(bclist(g)), "\n")
e <- quote(x)
for (i in 1:5000) e <- call("f", e)
code <- compile(e)
cat("f(f(...)) 5,000 deep listed:", secs(bclist(code)), "\n")
