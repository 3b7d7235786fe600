# A few small numeric helpers, used to show and check the compiler.

# Mean of each window of k consecutive values.
running_mean <- function(x, k = 3) {
  n <- length(x)
  if (n < k) return(numeric())
  out <- numeric(n - k + 1)
  s <- sum(x[1:k])
  out[1] <- s / k
  i <- 2
  while (i <= n - k + 1) {
    s <- s - x[i - 1] + x[i + k - 1]
    out[i] <- s / k
    i <- i + 1
  }
  out
}

# Square root by Newton's iteration.
newton_sqrt <- function(a, tol = 1e-10, max_iter = 100L) {
  if (a < 0) stop("negative input")
  if (a == 0) return(0)
  x <- a
  for (iter in seq_len(max_iter)) {
    nx <- (x + a / x) / 2
    if (abs(nx - x) < tol) break
    x <- nx
  }
  nx
}

# Summary statistic chosen by name.
describe <- function(x, what = "mean") {
  switch(what,
         mean = mean(x),
         median = ,
         mid = median(x),
         range = max(x) - min(x),
         sd = sqrt(sum((x - mean(x))^2) / (length(x) - 1)),
         stop("unknown statistic: ", what))
}

# Binomial coefficient by Pascal's rule.
choose_rec <- function(n, k) {
  if (k == 0 || k == n) 1 else choose_rec(n - 1, k - 1) + choose_rec(n - 1, k)
}

# Named summary vector, built with complex assignments.
summary_vec <- function(x) {
  v <- c(length(x), mean(x), max(x))
  names(v) <- c("n", "a", "max")
  names(v)[2] <- "b"
  v[["max"]] <- round(v[["max"]], 2)
  attr(v, "source") <- "stats.R"
  v
}
