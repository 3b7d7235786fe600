# The README's list of where compiled code behaves differently from
# interpreted R: each difference as written there, at the levels it names
# and no others, so that a change in the compiled code or in R's engine is
# noticed; and the way around it that the README gives, which runs the same
# compiled at every level as interpreted.

shown <- function(v) list(res = list(value = v, visible = TRUE), warnings = character())
hidden <- function(v) list(res = list(value = v, visible = FALSE), warnings = character())
fails <- function(msg) list(res = list(error = msg), warnings = character())
warns <- function(v, msg) list(res = list(value = v, visible = TRUE), warnings = msg)

# Each case: the function's source (a closure defined at the console), its
# arguments, the outcome interpreted, the outcome compiled at the levels
# `at`, and the source of the way around it (or NA).
difference_cases <- list(
  list("function() return(x <- 1)", list(), hidden(1), shown(1), 1:3,
       "function() return(invisible(x <- 1))"),
  list("function() return(if (FALSE) 1)", list(), hidden(NULL), shown(NULL), 1:3, NA),
  list("function() return(switch(0, 1))", list(), hidden(NULL), shown(NULL), 1:3, NA),
  list("function() x <- 1", list(), hidden(1), shown(1), 1L, NA),
  list("function() for (i in 1) i", list(), hidden(NULL), shown(NULL), 1L, NA),
  list("function() if (FALSE) 1", list(), hidden(NULL), shown(NULL), 1L, NA),
  list("function(x) switch(x, 1, 2)", list("a"),
       fails("duplicate 'switch' defaults: '1' and '2'"),
       fails("numeric EXPR required for 'switch' without named alternatives"), 1:3, NA),
  list("function(u) switch(u = u, 2, 3)", list(1),
       fails("supplied argument name 'u' does not match 'EXPR'"), shown(2), 1:3,
       "function(u) switch(EXPR = u, 2, 3)"),
  list("function(u) log(u)", list(), fails("argument \"x\" is missing, with no default"),
       fails("argument \"u\" is missing, with no default"), 1:3, NA),
  list("function(v = return('default')) { local({ v }); 'end' }", list(),
       shown("end"), shown("default"), 1:3,
       "function(v = return('default')) { force(v); local({ v }); 'end' }"),
  list("function(a, b) local(nargs())", list(1, 2), shown(3L), shown(0L), 1:3,
       "function(a, b) { n <- nargs(); local(n + 1L) }"),
  list("function(a, b) deparse(local(sys.call()))", list(1, 2),
       shown("eval(quote(sys.call()), new.env())"), shown("(function() sys.call())()"), 1:3,
       "function(a, b) { cl <- sys.call(); local(deparse(cl)) }"),
  list("function() { e <- environment(); local(identical(parent.frame(), e)) }", list(),
       shown(FALSE), shown(TRUE), 1:3,
       "function() { e <- environment(); p <- parent.frame(); local(identical(p, e)) }"),
  list("function() return((invisible(1)))", list(), shown(1), hidden(1), 1:3,
       "function() { v <- invisible(1); return(v) }"),
  list("function(b) sqrt(b)", list(-1L), warns(NaN, "NaNs produced"), shown(NaN), 1:3,
       "function(b) sqrt(as.double(b))"),
  list("function(a) { a[TRUE] <- NA }", list(),
       fails("argument \"a\" is missing, with no default"),
       fails("object of type 'symbol' is not subsettable"), 1:3,
       "function(a) { force(a); a[TRUE] <- NA }"),
  list("function(a) { a$x <- 1 }", list(), fails("argument \"a\" is missing, with no default"),
       fails("object of type 'symbol' is not subsettable"), 1:3, NA),
  list("function(a) { names(a) <- 'x' }", list(),
       fails("argument \"a\" is missing, with no default"),
       fails("names() applied to a non-vector"), 1:3, NA),
  list("function(a) { attr(a, 'x') <- 1 }", list(),
       fails("argument \"a\" is missing, with no default"),
       fails("cannot set attribute on a symbol"), 1:3, NA),
  list("function(b = { v <- 1; v[1] <- 2; 3 }) { b[2] <- 5; b }", list(),
       fails("cannot change value of locked binding for '*tmp*'"), shown(c(3, 5)), 1:3,
       "function(b = { v <- 1; v[1] <- 2; 3 }) { b <- b; b[2] <- 5; b }")
)

test_that("each difference the README lists is as written, at the levels it names", {
  for (cs in difference_cases) {
    f <- mkfun(cs[[1L]])
    run <- function(g) outcome(function() do.call(g, cs[[2L]]), calls = FALSE)
    expect_identical(run(f), cs[[3L]], info = cs[[1L]])
    for (opt in 0:3) {
      want <- if (opt %in% cs[[5L]]) cs[[4L]] else cs[[3L]]
      expect_identical(run(cmpfun(f, core_opts(opt))), want,
                       info = sprintf("%s at level %d", cs[[1L]], opt))
    }
  }
})

test_that("the way around each difference runs the same at every level", {
  for (cs in Filter(function(cs) !is.na(cs[[6L]]), difference_cases))
    expect_same_call(cs[[6L]], list(cs[[2L]]), calls = FALSE)
})
