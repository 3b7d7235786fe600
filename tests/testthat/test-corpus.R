# Real code: a slice of the base and stats namespaces compiles at every
# level into well-formed byte code, and compiled library functions behave
# like their interpreted selves.

scripts <- system.file("scripts", package = "tavik")
source(file.path(scripts, "corpus.R"), local = TRUE)
source(file.path(scripts, "equiv.R"), local = TRUE)

spread <- function(x, n) x[unique(round(seq(1, length(x), length.out = n)))]

test_that("a slice of base and stats compiles at levels 0 to 3 into valid code", {
  fs <- c(spread(namespace_closures("base"), 150L),
          spread(namespace_closures("stats"), 150L))
  r <- run_corpus(fs, 0:3)
  expect_identical(r$compiled, 4L * length(fs))
  pr <- r$problems
  expect(nrow(pr) == 0L,
         paste(sprintf("%s %s (level %d): %s", pr$kind, pr$fun, pr$level,
                       pr$message), collapse = "\n"))
})

# Library closures with inputs that take them through loops, switch,
# argument matching, complex assignment, warnings and errors.
corpus_cases <- list(
  list("stats", "median", list(c(5, 3, 1, 4))),
  list("stats", "weighted.mean", list(1:4, 4:1)),
  list("stats", "quantile", list(1:10, c(0.1, 0.5, 0.9))),
  list("stats", "fivenum", list(c(1, 2, 10, 3, NA))),
  list("stats", "sd", list(c(2, 4, 4, 4, 5, 5, 7, 9))),
  list("stats", "cor", list(1:10, (1:10)^2, method = "spearman")),
  list("stats", "approx", list(1:3, c(2, 4, 8), xout = c(1.5, 2.5))),
  list("stats", "optimize", list(function(x) (x - 2)^2, c(0, 5))),
  list("stats", "uniroot", list(function(x) x^2 - 2, c(0, 2))),
  list("stats", "integrate", list(dnorm, -Inf, Inf)),
  list("stats", "p.adjust", list(c(0.01, 0.02, 0.03, 0.5), "BH")),
  list("stats", "filter", list(1:10, rep(1 / 3, 3))),
  list("stats", "model.frame", list(y ~ x, data.frame(x = 1:3, y = c(2, 4, 7)))),
  list("stats", "var", list("a")),
  list("base", "seq.default", list(1, 10, by = 2.5)),
  list("base", "rev.default", list(list(1, "a", NULL))),
  list("base", "sort.default", list(c(3, 1, NA, 2), decreasing = TRUE)),
  list("base", "rank", list(c(10, 30, 20, 20), ties.method = "min")),
  list("base", "table", list(c("a", "b", "a", NA), useNA = "ifany")),
  list("base", "mapply", list(function(x, y) x + y, 1:3, 4:6)),
  list("base", "Reduce", list(`+`, 1:5, accumulate = TRUE)),
  list("base", "Filter", list(function(x) x > 2, 1:5)),
  list("base", "outer", list(1:3, 1:2)),
  list("base", "apply", list(matrix(1:6, 2), 1, sum)),
  list("base", "scale", list(matrix(c(1, 5, 2, 8, 3, 9), 3))),
  list("base", "merge", list(data.frame(k = 1:3, a = 4:6),
                             data.frame(k = c(1, 3), b = c("x", "y")))),
  list("base", "trimws", list(c(" a ", "b  "), which = "left")),
  list("base", "formatC", list(3.14159, width = 10, format = "e", digits = 3)),
  list("base", "match.arg", list("med", c("mean", "median"))),
  list("base", "match.arg", list("x", c("mean", "median"))),
  list("base", "stopifnot", list(TRUE, 1 == 2)),
  list("base", "mean.default", list("a")),
  list("base", "ifelse", list(c(TRUE, NA, FALSE), 1, 2)),
  list("base", "tryCatch", list(quote(stop("boom")),
                                error = function(e) conditionMessage(e))),
  list("base", "suppressWarnings", list(quote(as.numeric("a")))),
  list("base", "print.default", list(1:3)),
  list("base", "format.Date", list(as.Date("2024-02-29"), "%d %B %Y")),
  list("base", "strtoi", list(c("777", "zz"), 8L)),
  list("base", "do.call", list("paste", list("a", "b", sep = "-"))),
  list("utils", "head", list(letters, -23)),
  list("utils", "combn", list(4, 2)),
  list("utils", "modifyList", list(list(a = 1, b = list(c = 2)),
                                   list(b = list(d = 3)))),
  list("utils", "type.convert", list(c("1", "2", "x"), as.is = TRUE)),
  list("utils", "str", list(list(a = 1:3, b = "x"))),
  list("tools", "file_ext", list(c("a.tar.gz", "b.R", "c"))),
  list("tools", "toTitleCase", list("the quick brown fox"))
)

test_that("compiled library functions match the interpreted ones at every level", {
  for (case in corpus_cases) {
    f <- get(case[[2L]], envir = asNamespace(case[[1L]]))
    args <- case[[3L]]
    ref <- observe_run(function() do.call(interpreted(f), args))
    for (level in 0:3) {
      g <- cmpfun(f, options = list(optimize = level))
      got <- observe_run(function() do.call(g, args))
      d <- compare_runs(ref, got, if (level == 1L) "ignore" else "strict")
      expect(is.null(d), sprintf("%s::%s at level %d: %s", case[[1L]],
                                 case[[2L]], level, paste(d, collapse = "")))
    }
  }
})

test_that("interpreted() gives a closure without byte code", {
  f <- interpreted(stats::median)
  expect_false(body_type(f) == "bytecode")
  expect_identical(formals(f), formals(stats::median))
})
