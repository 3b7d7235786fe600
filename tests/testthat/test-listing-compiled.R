# Compiled code of every kind must pass the listing's structure checks and
# compute what the interpreted function computes.
test_that("compiled functions list cleanly and agree with the interpreter", {
  cases <- list(
    list(function(x) x + 1, list(2)),
    list(function(n) { s <- 0; i <- 0
                       while (i < n) { i <- i + 1; if (i %% 2 == 0) next; s <- s + i }
                       s }, list(10)),
    list(function(x) { for (v in x) if (v > 2) break; v }, list(1:5)),
    list(function(k) switch(k, a = , b = "ab", c = "c", "other"), list("a")),
    list(function(k) switch(k, "one", "two"), list(2)),
    list(function(x) { f <- function(y) y * x; f(3) }, list(4)),
    list(function(x) { names(x)[2] <- "b"; x$z <- 3; x[["w"]] <- 1; x },
         list(list(1, 2))),
    list(function(m) m[2, 1] + m[[1, 2]], list(matrix(1:4, 2))),
    list(function(n) if (n <= 1) 1 else n * Recall(n - 1), list(5)),
    list(function(...) sum(...) + length(list(...)), list(1, 2, 3)),
    list(function(x) x && !is.null(x) || FALSE, list(TRUE))
  )
  for (cs in cases) {
    f <- cs[[1]]
    g <- cmpfun(f)
    label <- paste(deparse(f), collapse = " ")
    expect_s3_class(bclist(g), "tavik_listing")
    expect_identical(do.call(g, cs[[2]]), do.call(f, cs[[2]]), info = label)
  }
})

test_that("promise and closure code shows up as nested listings", {
  g <- cmpfun(function(x) lapply(x, function(v) v + 1))
  l <- bclist(g)
  expect_true(any(grepl("^MAKEPROM ", l$code)) || any(grepl("^MAKECLOSURE ", l$code)))
  expect_gte(length(l$nested), 1)
  out <- capture.output(print(l))
  expect_true(any(grepl("code at constant", out)))
})
