# Time of the listing helper: every closure of namespace:stats listed and
# printed, a closure holding a 10^7-element constant, code nested 5,000
# deep (calls in calls), closures nested 300 to 3,000 deep, and
# straight-line bodies of 8,000 and 50,000 statements. Printing goes to a
# file (a text connection costs time in the square of its lines). Run with
# the JIT off, against an installed tavik:
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/listing_bench.R [--quick]
#
# --quick leaves out namespace:stats and the largest sizes.
library(tavik)
quick <- "--quick" %in% commandArgs(TRUE)
secs <- function(expr) {
  t <- system.time(expr)
  sprintf("%.2f s", t[["elapsed"]])
}
print_time <- function(l) {
  out <- tempfile()
  on.exit(unlink(out))
  sink(out)
  on.exit(sink(), add = TRUE, after = FALSE)
  secs(print(l))
}
shape <- function(what, f) {
  force(f)  # compiled before the clock starts
  t_list <- secs(l <- bclist(f))
  cat(sprintf("%-44s listed: %s  printed: %s\n", what, t_list, print_time(l)))
}

if (!quick) {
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
  # Kept, they would make every later collection walk them.
  rm(ns, fs, cf, ls, out)
  invisible(gc())
}
set.seed(1)
v <- runif(1e7)
g <- cmpfun(eval(bquote(function() .(v))))
cat("10^7 constant listed:", secs(bclist(g)), "\n")
rm(v, g)

e <- quote(x)
for (i in 1:5000) e <- call("f", e)
shape("f(f(...)) 5,000 deep", compile(e))

# function(x) function(x) ... x, n closures inside the outer one.
nested_closures <- function(n) {
  body <- quote(x)
  for (i in seq_len(n)) body <- call("function", as.pairlist(alist(x = )), body)
  eval(call("function", as.pairlist(alist(x = )), body), globalenv())
}
for (n in if (quick) c(300L, 1000L) else c(300L, 1000L, 3000L))
  shape(sprintf("closures nested %s deep", format(n, big.mark = ",")),
        cmpfun(nested_closures(n)))

# A body of n assignments v<i %% 50> <- x + i, and one of n calls g(x, i)
# (each argument a promise).
straight <- function(n, call = FALSE) {
  stmt <- function(i) {
    if (call) return(call("g", quote(x), i))
    call("<-", as.name(paste0("v", i %% 50L)), call("+", quote(x), i))
  }
  body <- as.call(c(as.name("{"), lapply(seq_len(n), stmt)))
  eval(call("function", as.pairlist(alist(x = )), body), globalenv())
}
for (n in if (quick) 8000L else c(8000L, 50000L))
  shape(sprintf("%s assignments", format(n, big.mark = ",")),
        cmpfun(straight(n)))
shape("8,000 calls with a promise each", cmpfun(straight(8000L, call = TRUE)))
