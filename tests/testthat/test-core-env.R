# Where names are found: local variables of the compiled code, the root
# environment's chain, function definitions, ..N symbols, and the errors
# and notes raised while collecting the local variables.

test_that("assigned variables, loop variables and formals are local", {
  cases <- list(
    list("function(x) { y <- 1; z = 2; for (i in zz_s) w <- 3; c(x, y, z, i, w) }",
         undef("zz_s")),
    list("function() { zz_x <<- 1; zz_x }",
         c("Note: no visible binding for '<<-' assignment to 'zz_x'", undef("zz_x"))),
    list("function() { x <- 1:3; x[zz_i <- 1] <- 2; c(x, zz_i) }", undef("zz_i")),
    list("function() { quote(zz_y <- 1); zz_y }", undef("zz_y")),
    list("function() { quote <- function(e) 1; quote(zz_y <- 1); zz_y }", character()),
    list("function() { function(a) zz_y <- a; zz_y }", undef("zz_y")),
    list("function() { 'zz_y' <- 1; zz_y }", character()),
    list("function(a = (zz_b <- 1)) { a; zz_b }", character()),
    list("function(...) list(...)", character())
  )
  for (cs in cases)
    expect_identical(fun_notes(cs[[1]], 3L), cs[[2]], info = cs[[1]])
  # An expression is walked once: `quote` is never looked into there.
  e <- quote({ quote <- function(e) 1; quote(zz_y <- 1); zz_y })
  expect_identical(expr_notes(e, opt = 3L), undef("zz_y"))
})

test_that("a local variable hides the base function of the same name", {
  f <- mkfun("function(x) { exp <- function(v) -v; exp(x) }")
  l <- code_view(cmpfun(f, core_opts(3L)))
  expect_false(any(grepl("^EXP", l$code)))
  expect_same_call(f, list(list(1)))
  g <- mkfun("function(c) c(1, 2)")
  expect_identical(ops_of(cmpfun(g, core_opts(3L))),
                   c("GETFUN", "PUSHCONSTARG", "PUSHCONSTARG", "CALL", "RETURN"))
  expect_same_call(g, list(list(function(...) sum(...))))
})

test_that("nested functions find names through every enclosing function", {
  all_ops <- function(l)
    c(sub(" .*", "", l$code), unlist(lapply(l$nested, all_ops)))
  uses_exp <- function(src) "EXP" %in% all_ops(bclist(cmpfun(mkfun(src), core_opts(3L))))
  cases <- list(
    # local two functions up, or in the middle one: never the base function
    list("function(x) { exp <- function(v) -v; g <- function() function() exp(x); g()() }", FALSE),
    list("function(x) { g <- function() { exp <- function(v) -v; function() exp(x) }; g()() }", FALSE),
    # a sibling's local is not seen; a formal of the innermost one hides it
    list("function(x) { a <- function() { exp <- 1; exp }; b <- function() function() exp(x); c(a(), b()()) }", TRUE),
    list("function(x) { b <- function() function(exp) exp(x); b()(function(v) -v) }", FALSE))
  for (cs in cases) {
    expect_identical(uses_exp(cs[[1]]), cs[[2]], info = cs[[1]])
    expect_same_call(mkfun(cs[[1]]), list(list(1)))
  }
})

test_that("function definitions are looked up where the code will run", {
  notes <- function(e, env) expr_notes(e, env, 3L)
  nodef <- function(f) sprintf("Note: no visible global function definition for '%s'", f)
  # bound to a number in the root, to a function in base: no definition
  expect_identical(notes(quote(length(1)), core_env(length = 5)), nodef("length"))
  expect_identical(ops_of(cview(quote(length(1)), core_env(length = 5), 3L))[[1]],
                   "GETFUN")
  # only the compile-time frames are searched below the empty environment
  expect_identical(notes(quote(exp(zz_x)), emptyenv()),
                   c(nodef("exp"), undef("zz_x")))
})

# Bindings that count each time code of theirs runs: a promise of a
# function, a promise that fails and an active binding, made afresh in env.
bind_user_code <- function(env, runs) {
  delayedAssign("zz_pf", { runs$n <- runs$n + 1; function(a) a }, assign.env = env)
  delayedAssign("zz_pfail", { runs$n <- runs$n + 1; stop("boom") }, assign.env = env)
  makeActiveBinding("zz_act", function() { runs$n <- runs$n + 1; function(a) a }, env)
}

test_that("compiling forces no promise and calls no active binding", {
  src <- "function(x) c(zz_pfail(x), zz_pf(x, 2), zz_act(x, 2))"
  homes <- list(global = function() globalenv(), closure = function() core_env())
  user_names <- c("zz_pf", "zz_pfail", "zz_act")
  on.exit(rm(list = intersect(user_names, ls(globalenv())), envir = globalenv()))
  for (home in names(homes)) for (level in 0:3) {
    where <- sprintf("%s environment, level %d", home, level)
    runs <- new.env()
    runs$n <- 0
    env <- homes[[home]]()
    bind_user_code(env, runs)
    f <- mkfun(src, env)
    printed <- core_notes(g <- cmpfun(f, core_opts(level, quiet = FALSE)))
    expect_identical(runs$n, 0, info = where)
    # Their values are unknown: no note claims anything about them.
    expect_identical(printed, character(), info = where)
    expect_identical(body_type(g), "bytecode", info = where)
    # Run, the compiled code meets them as the interpreted code does: the
    # failing promise fails there first, with no warning of a promise
    # interrupted before.
    got <- outcome(function() g(1), calls = FALSE)
    bind_user_code(env, runs)
    expect_identical(got, outcome(function() f(1), calls = FALSE), info = where)
    expect_identical(got$res$error, "boom", info = where)
    expect_identical(got$warnings, character(), info = where)
  }
  # The same holds for an expression and for notes as records.
  runs <- new.env()
  runs$n <- 0
  env <- core_env()
  bind_user_code(env, runs)
  expect_identical(expr_notes(quote(zz_pf(1, 2) + zz_act(1)), env, 3L), character())
  expect_identical(nrow(cmpnotes(mkfun(src, env))), 0L)
  expect_identical(runs$n, 0)
})

test_that("each R reads a binding only where it can tell that reading runs no code", {
  # R 4.5 cannot tell a promise from a value: substitute() shows what a
  # binding holds, and a forced promise there still shows its code.
  untold <- getRversion() >= "4.5.0" && getRversion() < "4.6.0"
  runs <- new.env()
  runs$n <- 0
  db <- file.path(withr::local_tempdir(), "db")
  lz <- new.env()
  lz$zz_lz <- mkfun("function(a) a", globalenv())
  tools:::makeLazyLoadDB(lz, db)
  env <- (function(zz_missing) environment())()
  lazyLoad(db, envir = env)
  env$zz_plain <- 1
  delayedAssign("zz_forced", { runs$n <- runs$n + 1; 2 }, assign.env = env)
  force(env$zz_forced)
  delayedAssign("zz_later", { runs$n <- runs$n + 1; 3 }, assign.env = env)
  makeActiveBinding("zz_act", function() { runs$n <- runs$n + 1; 4 }, env)
  assign("zz_global", 5, envir = globalenv())
  on.exit(rm("zz_global", envir = globalenv()))
  read <- function(env, name)
    .Call(tavik:::C_readable_bindings, env, name, "unknown")[[1L]]
  expect_identical(read(env, "zz_plain"), 1)
  expect_identical(read(env, "zz_forced"), if (untold) "unknown" else 2)
  expect_identical(read(env, "zz_later"), "unknown")
  expect_identical(read(env, "zz_act"), "unknown")
  expect_identical(read(env, "zz_lz"), lz$zz_lz)
  expect_identical(read(env, "zz_missing"), if (untold) "unknown" else quote(expr = ))
  expect_identical(read(globalenv(), "zz_global"), if (untold) "unknown" else 5)
  expect_identical(read(baseenv(), "pi"), pi)
  expect_identical(runs$n, 1)
})

test_that("a promise made to look like lazy loading is not forced", {
  # R 4.5 shows a promise's code but not where it runs: there only the
  # code can be told.
  skip_if(getRversion() >= "4.5.0" && getRversion() < "4.6.0")
  runs <- new.env()
  runs$n <- 0
  fetch <- quote(lazyLoadDBfetch(key, datafile, compressed, envhook))
  fetch[[2L]] <- c(0L, 1L)
  # a fetch of its own, and base's fetch given a file name that runs code
  own <- new.env(parent = baseenv())
  own$lazyLoadDBfetch <- function(...) { runs$n <- runs$n + 1; function(a) a }
  own$datafile <- "db.rdb"; own$compressed <- TRUE; own$envhook <- NULL
  named <- new.env(parent = baseenv())
  delayedAssign("datafile", { runs$n <- runs$n + 1; "db.rdb" }, assign.env = named)
  named$compressed <- TRUE; named$envhook <- NULL
  env <- core_env()
  eval(call("delayedAssign", "zz_own", fetch, own, env))
  eval(call("delayedAssign", "zz_named", fetch, named, env))
  read <- function(name)
    .Call(tavik:::C_readable_bindings, env, name, "unknown")[[1L]]
  expect_identical(read("zz_own"), "unknown")
  expect_identical(read("zz_named"), "unknown")
  expect_identical(nrow(cmpnotes(mkfun("function(x) c(zz_own(x), zz_named(x, 2))", env))), 0L)
  expect_identical(.Call(tavik:::C_copy_bindings, env, c("zz_own", "zz_named"), new.env()),
                   c("zz_own", "zz_named"))
  expect_identical(runs$n, 0)
})

test_that("a binding of R's lazy loading is read: it runs no code of the package", {
  db <- file.path(withr::local_tempdir(), "db")
  src <- new.env()
  src$zz_lz <- mkfun("function(a) a", globalenv())
  tools:::makeLazyLoadDB(src, db)
  env <- core_env()
  lazyLoad(db, envir = env)
  expect_identical(expr_notes(quote(zz_lz(1, 2)), env, 3L),
                   "Note: possible error in 'zz_lz': argument matching failed")
})

test_that("..N symbols load with DDVAL, other names with GETVAR", {
  cases <- list(c("..1", "DDVAL"), c("..10", "DDVAL"), c("..0", "DDVAL"),
                c("..", "GETVAR"), c("..a", "GETVAR"), c("..1a", "GETVAR"))
  for (cs in cases) {
    s <- as.name(cs[[1]])
    expect_identical(cview(s), bc(c(paste(cs[[2]], 0), "RETURN"), s), info = cs[[1]])
  }
  f <- mkfun("function(...) ..2")
  expect_same_call(f, list(list(1, 2), list(1)))
})

test_that("malformed assignment targets stop the compilation", {
  missing_target <- as.call(list(as.name("<-"), quote(expr = ), 1))
  cases <- list(
    list(quote(names("a") <- 1), "bad assignment: 'names(\"a\") <- 1'"),
    list(quote(f() <- 1), "bad assignment: 'f() <- 1'"),
    list(quote(f(g()) <- 1), "bad assignment: 'f(g()) <- 1'"),
    list(quote(1 <- 2), "bad assignment: '1 <- 2'"),
    list(missing_target, "bad assignment: ' <- 1'"))
  for (cs in cases) {
    err <- tryCatch(compile(cs[[1]]), error = identity)
    expect_identical(conditionMessage(err), cs[[2]], info = cs[[2]])
    expect_null(conditionCall(err))
  }
  # Several deparsed lines: one per line, indented.
  long <- str2lang(sprintf("names('a', %s) <- 1",
                           paste(sprintf("arg%d", 1:30), collapse = " + ")))
  err <- tryCatch(compile(long), error = identity)
  expect_identical(conditionMessage(err),
                   paste0("bad assignment:", paste0("\n    ", deparse(long), collapse = "")))
  # In a nested function, found when that function is compiled: the
  # error's call is the function expression.
  e <- quote(function() f() <- 1)
  err <- tryCatch(compile(e), error = identity)
  expect_identical(conditionCall(err), e)
  # A string target names the variable.
  expect_identical(eval(compile(quote({ "zz_s" <- 2; zz_s * 3 })), core_env()), 6)
})

test_that("local assignments to syntactic functions are noted", {
  expect_identical(fun_notes("function() `for` <- 1", 3L),
                   "Note: local assignment to syntactic function:  for")
  expect_identical(fun_notes("function(a) { `~` <- 1; x <- 2; `function` <- 3 }", 3L),
                   "Note: local assignments to syntactic functions: ~, function")
  expect_identical(core_notes(cmpfun(mkfun("function() `=` <- 1"))), character())
})
