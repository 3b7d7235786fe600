# The README's list of where compiled code behaves differently from
# interpreted R: each difference as written there, at the levels it names
# and no others, so that a change in the compiled code or in R's engine is
# noticed; and the way around it that the README gives, which runs the same
# compiled at every level as interpreted.

shown <- function(v) list(res = list(value = v, visible = TRUE), warnings = character())
hidden <- function(v) list(res = list(value = v, visible = FALSE), warnings = character())
fails <- function(msg) list(res = list(error = msg), warnings = character())
warns <- function(v, msg) list(res = list(value = v, visible = TRUE), warnings = msg)

# One difference: the function's source (a closure defined at the
# console), its arguments, the outcome interpreted, the outcome compiled at
# the levels `at`, and the source of the way around it (or NA). A
# difference that R's engine no longer has from version `gone_in` on gives
# the outcome `then` there, interpreted and compiled alike.
difference <- function(src, args = list(), interpreted, compiled, at = 1:3,
                       instead = NA, gone_in = NULL, then = NULL) {
  if (!is.null(gone_in) && getRversion() >= gone_in)
    interpreted <- compiled <- then
  list(src = src, args = args, interpreted = interpreted, compiled = compiled,
       at = at, instead = instead)
}

missing_a <- fails("argument \"a\" is missing, with no default")
# The engine's own words, which change from one R to the next.
symbol_attr_error <- tryCatch({
  s <- quote(a)
  attr(s, "x") <- 1
}, error = conditionMessage)

difference_cases <- list(
  difference("function() return(x <- 1)", list(), hidden(1), shown(1),
             instead = "function() return(invisible(x <- 1))"),
  difference("function() return(if (FALSE) 1)", list(), hidden(NULL), shown(NULL)),
  difference("function() return(switch(0, 1))", list(), hidden(NULL), shown(NULL)),
  difference("function() x <- 1", list(), hidden(1), shown(1), at = 1L),
  difference("function() for (i in 1) i", list(), hidden(NULL), shown(NULL), at = 1L),
  difference("function() if (FALSE) 1", list(), hidden(NULL), shown(NULL), at = 1L),
  difference("function(x) switch(x, 1, 2)", list("a"),
             fails("duplicate 'switch' defaults: '1' and '2'"),
             fails("numeric EXPR required for 'switch' without named alternatives")),
  difference("function(u) switch(u = u, 2, 3)", list(1),
             fails("supplied argument name 'u' does not match 'EXPR'"), shown(2),
             instead = "function(u) switch(EXPR = u, 2, 3)"),
  difference("function(u) log(u)", list(), fails("argument \"x\" is missing, with no default"),
             fails("argument \"u\" is missing, with no default")),
  difference("function(v = return('default')) { local({ v }); 'end' }", list(),
             shown("end"), shown("default"),
             instead = "function(v = return('default')) { force(v); local({ v }); 'end' }"),
  difference("function(a, b) local(nargs())", list(1, 2), shown(3L), shown(0L),
             instead = "function(a, b) { n <- nargs(); local(n + 1L) }"),
  difference("function(a, b) deparse(local(sys.call()))", list(1, 2),
             shown("eval(quote(sys.call()), new.env())"), shown("(function() sys.call())()"),
             instead = "function(a, b) { cl <- sys.call(); local(deparse(cl)) }"),
  difference("function() { e <- environment(); local(identical(parent.frame(), e)) }",
             list(), shown(FALSE), shown(TRUE),
             instead = "function() { e <- environment(); p <- parent.frame(); local(identical(p, e)) }"),
  difference("function() return((invisible(1)))", list(), shown(1), hidden(1),
             instead = "function() { v <- invisible(1); return(v) }"),
  difference("function(b) sqrt(b)", list(-1L), warns(NaN, "NaNs produced"), shown(NaN),
             instead = "function(b) sqrt(as.double(b))",
             gone_in = "4.5.0", then = warns(NaN, "NaNs produced")),
  difference("function(a) { a[TRUE] <- NA }", list(), missing_a,
             fails("object of type 'symbol' is not subsettable"),
             instead = "function(a) { force(a); a[TRUE] <- NA }"),
  difference("function(a) { a$x <- 1 }", list(), missing_a,
             fails("object of type 'symbol' is not subsettable")),
  difference("function(a) { names(a) <- 'x' }", list(), missing_a,
             fails("names() applied to a non-vector")),
  difference("function(a) { attr(a, 'x') <- 1 }", list(), missing_a, fails(symbol_attr_error)),
  difference("function(b = { v <- 1; v[1] <- 2; 3 }) { b[2] <- 5; b }", list(),
             fails("cannot change value of locked binding for '*tmp*'"), shown(c(3, 5)),
             instead = "function(b = { v <- 1; v[1] <- 2; 3 }) { b <- b; b[2] <- 5; b }",
             gone_in = "4.6.0", then = shown(c(3, 5)))
)

test_that("each difference the README lists is as written, at the levels it names", {
  for (cs in difference_cases) {
    f <- mkfun(cs$src)
    run <- function(g) outcome(function() do.call(g, cs$args), calls = FALSE)
    expect_identical(run(f), cs$interpreted, info = cs$src)
    for (opt in 0:3) {
      want <- if (opt %in% cs$at) cs$compiled else cs$interpreted
      expect_identical(run(cmpfun(f, core_opts(opt))), want,
                       info = sprintf("%s at level %d", cs$src, opt))
    }
  }
})

test_that("the way around each difference runs the same at every level", {
  for (cs in Filter(function(cs) !is.na(cs$instead), difference_cases))
    expect_same_call(cs$instead, list(cs$args), calls = FALSE)
})
