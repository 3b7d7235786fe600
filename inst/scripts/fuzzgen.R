# Random R programs for differential testing of the compiler.
#
# fuzz_program() makes a syntactically valid function expression
# function(a, b = 2, ...) { ... } together with the arguments to call it
# with. The body mixes nested calls, arithmetic and predicates, if/for/
# while/repeat with break and next (also from inside promises), switch with
# empty and named alternatives, simple, complex and super assignments,
# subsets, local functions with defaults, `...` and ..1, return(), local()
# and invisible values. Loops are bounded by literal counts or by counters,
# and every local function name is defined once, so no program can run for
# ever.
#
# fuzz_check() runs one program interpreted and compiled at levels 0 to 3,
# both as a closure (cmpfun) and as a top-level expression (compile), and
# compares value, visibility, error message, warnings and output.
#
# Visibility is compared with two allowances, both where the compiled code
# keeps the visibility that the inlined code leaves rather than the one the
# interpreter's call would set: at level 1 every base function is inlined
# behind a guard and compiled out of tail position, so visibility is not
# compared at all; and return(v) leaves v's code in non-tail position, so
# return(x <- 1), return(if (FALSE) 1) or return(switch(0, 1)) return
# visibly: in programs that call return(), a visible result where the
# interpreter's was invisible is accepted. The error-message differences
# listed in fuzz_known_differences are accepted too.
#
# Needs the helpers of equiv.R, sourced here from the same directory.

source(file.path(
  local({
    of <- unlist(lapply(sys.frames(), function(e) e$ofile))
    if (length(of)) dirname(of[[length(of)]]) else
      system.file("scripts", package = "tavik")
  }), "equiv.R"), local = environment())

fuzz_pick <- function(x) x[[sample.int(length(x), 1L)]]

fuzz_chance <- function(p) stats::runif(1L) < p

# Generation state: a counter that keeps names unique, and the local
# functions defined so far.
fuzz_state <- function() {
  st <- new.env(parent = emptyenv())
  st$n <- 0L
  st$funs <- list()
  st
}

fuzz_name <- function(st, prefix) {
  st$n <- st$n + 1L
  as.name(paste0(prefix, st$n))
}

# ctx: loop (break/next allowed), fun (return allowed), dots (`...` bound),
# nested (inside a function of the program: `<<-` reaches its variables),
# vars (names of readable variables).
fuzz_ctx <- function(vars) list(loop = FALSE, fun = FALSE, dots = FALSE,
                                nested = FALSE, vars = vars)

fuzz_in_fun <- function(ctx, dots, vars = ctx$vars) {
  ctx$nested <- ctx$fun
  ctx$loop <- FALSE; ctx$fun <- TRUE; ctx$dots <- dots; ctx$vars <- vars
  ctx
}

fuzz_no_loop <- function(ctx) { ctx$loop <- FALSE; ctx }

fuzz_constants <- list(1, 2L, 0, -1.5, 3L, NA, TRUE, FALSE, NULL, "a", 1,
                       c(1, 2, 3), 1:3, c(u = 1, v = 2), NA_integer_, 1e308,
                       list(p = 1, q = "s"), 2.5, 2L, 0L, TRUE, 4)

fuzz_const <- function() fuzz_pick(fuzz_constants)

fuzz_var <- function(ctx) as.name(fuzz_pick(ctx$vars))

fuzz_leaf <- function(st, ctx) {
  r <- stats::runif(1L)
  if (ctx$dots && r < 0.1)
    return(fuzz_pick(list(quote(if (...length()) ..1 else 0),
                          quote(...length()))))
  if (r < 0.55) fuzz_var(ctx) else fuzz_const()
}

# Small integer-valued expressions, used where sizes must stay small.
fuzz_small <- function() {
  fuzz_pick(list(0L, 1L, 2L, 3L, quote(length(x)),
                 quote(min(length(y), 4L))))
}

fuzz_binary_ops <- c("+", "-", "*", "/", "^", "%%", "%/%", "==", "!=", "<",
                     "<=", ">", ">=", "&", "|", "&&", "||")
fuzz_unary_funs <- c("exp", "sqrt", "log", "abs", "floor", "ceiling", "sign",
                     "sin", "length", "sum", "rev", "is.null", "is.character",
                     "is.numeric", "is.logical", "is.integer", "is.double",
                     "is.complex", "is.name", "is.symbol", "is.object",
                     "is.function", "as.integer", "as.character", "names",
                     "identity", "invisible", "max", "range", "any", "!", "-",
                     "seq_along", "is.na", "unlist", "nchar", "(")

fuzz_kind_weights <- function(ctx) {
  c(leaf = 3, binary = 5, unary = 5, call = 3, if_ = 2, block = 1,
    subset = 3, switch = 1.5, fun_call = 1.5, lambda = 0.7, apply = 0.5,
    local = 0.3, seq = 1, jump = if (ctx$loop) 0.6 else 0,
    ret = if (ctx$fun) 0.4 else 0, assign = 1, try = 0.4, loop = 0.5,
    dots = if (ctx$dots) 1 else 0)
}

fuzz_expr <- function(st, ctx, d) {
  if (d <= 0L) return(fuzz_leaf(st, ctx))
  w <- fuzz_kind_weights(ctx)
  kind <- sample(names(w), 1L, prob = w)
  d1 <- d - 1L
  sub <- function() fuzz_expr(st, ctx, d1)
  switch(kind,
    leaf = fuzz_leaf(st, ctx),
    binary = fuzz_binary(st, ctx, d1),
    unary = call(fuzz_pick(fuzz_unary_funs), sub()),
    call = fuzz_call(st, ctx, d1),
    if_ = if (fuzz_chance(0.3)) call("if", fuzz_cond(st, ctx, d1), sub()) else
      call("if", fuzz_cond(st, ctx, d1), sub(), sub()),
    block = fuzz_block(st, ctx, d1, 1L + sample.int(2L, 1L)),
    subset = fuzz_subset(st, ctx, d1),
    switch = fuzz_switch(st, ctx, d1),
    fun_call = fuzz_fun_call(st, ctx, d1),
    lambda = as.call(list(
      call("(", call("function", as.pairlist(alist(x = , y = 2)),
                     fuzz_expr(st, fuzz_in_fun(ctx, FALSE), d1))),
      sub())),
    apply = call("sapply", call(":", 1L, fuzz_small()),
                 call("function", as.pairlist(alist(i = )),
                      fuzz_expr(st, fuzz_in_fun(ctx, FALSE, c(ctx$vars, "i")),
                                d1))),
    local = call("local", fuzz_block(st, fuzz_no_loop(ctx), d1, 2L)),
    seq = fuzz_pick(list(call(":", 1L, fuzz_small()),
                         call("seq_len", fuzz_small()),
                         call("seq_along", sub()))),
    jump = fuzz_jump(st, ctx, d1),
    ret = call("if", fuzz_cond(st, ctx, d1), call("return", sub()), sub()),
    assign = fuzz_assign(st, ctx, d1),
    try = call("tryCatch", sub(),
               error = call("function", as.pairlist(alist(e = )),
                            quote(conditionMessage(e)))),
    loop = fuzz_loop(st, ctx, d1),
    dots = fuzz_pick(list(quote(if (...length() > 0L) ..1), quote(list(...)), quote(...length()),
                          quote(c(...)), call("sum", quote(...), sub()),
                          quote(missing(b)), call("c", sub(), quote(...))))
  )
}

fuzz_call <- function(st, ctx, d) {
  sub <- function() fuzz_expr(st, ctx, d)
  fuzz_pick(list(
    call("c", sub(), sub()), call("list", sub(), k = sub()),
    call("paste0", sub(), "z"), call("log", sub(), 2),
    call("max", sub(), sub(), na.rm = TRUE), call("round", sub(), 1L),
    call("ifelse", sub(), sub(), sub()), call("is.null", sub()),
    call("nchar", sub()), call("rep", sub(), length.out = 3L),
    call("vapply", quote(1:2),
         call("function", as.pairlist(alist(i = )), call("+", quote(i), 1)),
         0)))
}

# `&&` and `||` take operands of length one on current R (a longer one is
# an error, or aborts R under _R_CHECK_LENGTH_1_LOGIC2_), so theirs are
# conditions too.
fuzz_binary <- function(st, ctx, d) {
  op <- fuzz_pick(fuzz_binary_ops)
  if (op %in% c("&&", "||"))
    call(op, fuzz_cond(st, ctx, d), fuzz_cond(st, ctx, d))
  else
    call(op, fuzz_expr(st, ctx, d), fuzz_expr(st, ctx, d))
}

# A condition of length at most one, as `if` and `while` need: mostly a
# logical value, sometimes the first element of anything (which may be NA,
# not logical, or of length zero).
fuzz_cond <- function(st, ctx, d) {
  e <- fuzz_expr(st, ctx, d)
  fuzz_pick(list(call("[", e, 1L), call("isTRUE", e), call("is.null", e),
                 call(">", call("length", e), 1L), call("anyNA", e),
                 call("identical", e, fuzz_const()), call("any", e),
                 call("==", call("sum", e, na.rm = TRUE), 0)))
}

fuzz_block <- function(st, ctx, d, n) {
  as.call(c(as.name("{"), fuzz_stmts(st, ctx, d, n)))
}

# break or next, plain under an if, or inside an argument (a promise).
fuzz_jump <- function(st, ctx, d) {
  jump <- as.call(list(as.name(fuzz_pick(c("break", "next")))))
  test <- fuzz_cond(st, ctx, d)
  if (fuzz_chance(0.5)) call("if", test, jump) else
    call("identity", call("if", test, jump, fuzz_expr(st, ctx, d)))
}

fuzz_index <- function(st, ctx, d) {
  fuzz_pick(list(1L, 2L, 3, -1L, "u", "p", quote(length(x)), TRUE,
                 fuzz_expr(st, ctx, min(d, 1L))))
}

fuzz_subset <- function(st, ctx, d) {
  target <- fuzz_pick(list(quote(x), quote(y), quote(l),
                           fuzz_expr(st, ctx, d)))
  i <- fuzz_index(st, ctx, d)
  fuzz_pick(list(call("[", target, i), call("[[", target, i),
                 call("$", quote(l), as.name(fuzz_pick(c("p", "q", "r")))),
                 call("[", target, i, drop = FALSE),
                 call("[", target), call("[[", quote(m), 1L, 2L),
                 call("[", quote(m), 2L, quote(expr = ))))
}

fuzz_switch <- function(st, ctx, d) {
  sub <- function() fuzz_expr(st, ctx, d)
  if (fuzz_chance(0.5)) {
    disc <- fuzz_pick(list("a", "b", "c", "d", quote(as.character(x[1])),
                           sub()))
    alts <- list(a = sub(), b = quote(expr = ), c = sub())
    if (fuzz_chance(0.6)) alts <- c(alts, list(sub()))
    if (fuzz_chance(0.1)) alts <- list()
    as.call(c(as.name("switch"), list(disc), alts))
  } else {
    disc <- fuzz_pick(list(1L, 2L, 3, 4L, quote(length(x)), sub()))
    as.call(c(as.name("switch"), list(disc), list(sub(), sub(), sub())))
  }
}

# A simple, complex or super assignment.
fuzz_assign <- function(st, ctx, d) {
  value <- fuzz_expr(st, ctx, d)
  i <- fuzz_index(st, ctx, d)
  target <- fuzz_pick(list(
    quote(x), quote(y), quote(z),
    call("[", quote(x), i), call("[[", quote(l), i),
    call("$", quote(l), as.name(fuzz_pick(c("p", "q", "r")))),
    call("names", quote(y)), call("attr", quote(x), "k"),
    call("[", call("$", quote(l), quote(p)), 2L),
    call("[", call("names", quote(y)), 1L),
    call("[", quote(m), 1L, 2L)))
  op <- if (ctx$nested && fuzz_chance(0.3)) "<<-" else fuzz_pick(c("<-", "="))
  e <- call(op, target, value)
  # `=` inside a call's argument list would read as an argument name.
  if (op == "=" || fuzz_chance(0.3)) call("(", e) else e
}

fuzz_loop <- function(st, ctx, d) {
  lctx <- ctx
  lctx$loop <- TRUE
  body <- fuzz_stmts(st, lctx, d, 1L + sample.int(2L, 1L))
  kind <- fuzz_pick(c("for", "for", "while", "repeat"))
  if (kind == "for") {
    seqn <- fuzz_pick(list(call("seq_len", fuzz_small()), quote(x),
                           quote(l), quote(y), call(":", 3L, 1L)))
    return(call("for", fuzz_name(st, "i"), seqn,
                as.call(c(as.name("{"), body))))
  }
  k <- fuzz_name(st, "k")
  bump <- call("<-", k, call("+", k, 1L))
  limit <- sample.int(4L, 1L)
  loop <- if (kind == "while")
    call("while", call("&&", call("<", k, limit),
                       call("isTRUE", fuzz_expr(st, ctx, min(d, 1L)))),
         as.call(c(as.name("{"), bump, body)))
  else
    call("repeat", as.call(c(as.name("{"), bump,
                             call("if", call(">", k, limit), quote(break)),
                             body)))
  call("{", call("<-", k, 0L), loop)
}

# Call a local function defined before, or an immediate lambda.
fuzz_fun_call <- function(st, ctx, d) {
  if (!length(st$funs))
    return(call("identity", fuzz_expr(st, ctx, d)))
  name <- fuzz_pick(names(st$funs))
  args <- lapply(seq_len(sample(0:3, 1L)), function(i) fuzz_expr(st, ctx, d))
  if (length(args) >= 2L && fuzz_chance(0.4))
    names(args) <- c("", "v", rep("", length(args) - 2L))
  if (ctx$dots && fuzz_chance(0.3)) args <- c(args, list(quote(...)))
  as.call(c(as.name(name), args))
}

# A definition statement for a new function; callable after this.
fuzz_fun_def <- function(st, ctx, d) {
  name <- fuzz_name(st, "g")
  dots <- fuzz_chance(0.6)
  fctx <- fuzz_in_fun(ctx, dots, c(ctx$vars, "u", "v"))
  formals <- alist(u = , v = )
  formals$v <- fuzz_expr(st, fuzz_in_fun(ctx, FALSE, c(ctx$vars, "u")), 1L)
  if (dots) formals <- c(formals, alist(... = ))
  body <- fuzz_block(st, fctx, d, 1L + sample.int(2L, 1L))
  def <- call("<-", name, call("function", as.pairlist(formals), body))
  # Registered only now: the body cannot call the function itself.
  st$funs[[as.character(name)]] <- TRUE
  def
}

# A list of n statements; the last one is the block's value.
fuzz_stmts <- function(st, ctx, d, n) {
  lapply(seq_len(n), function(i) {
    r <- stats::runif(1L)
    if (r < 0.3) fuzz_assign(st, ctx, d)
    else if (r < 0.4) fuzz_loop(st, ctx, d)
    else if (r < 0.45) call("print", fuzz_expr(st, ctx, d))
    else fuzz_expr(st, ctx, d)
  })
}

fuzz_prelude <- list(
  quote(x <- 1:3), quote(y <- c(u = 1.5, v = 2)), quote(z <- NULL),
  quote(l <- list(p = 1, q = "s")), quote(m <- matrix(1:6, 2L)))

# One program: list(fun = function expression, args = argument list).
fuzz_program <- function(depth = 4L, nstmts = 4L) {
  st <- fuzz_state()
  ctx <- fuzz_in_fun(fuzz_ctx(c("a", "b", "x", "y", "z", "l", "m")), TRUE)
  defs <- lapply(seq_len(sample(0:2, 1L)), function(i)
    fuzz_fun_def(st, ctx, depth - 1L))
  body <- as.call(c(as.name("{"), fuzz_prelude, defs,
                    fuzz_stmts(st, ctx, depth, nstmts)))
  fun <- call("function", as.pairlist(alist(a = , b = 2, ... = )), body)
  args <- lapply(seq_len(sample(1:4, 1L)), function(i) fuzz_const())
  list(fun = fun, args = args)
}

# The same program as a top-level expression: the body runs in an
# environment that holds a and b, with `...` bound by an enclosing call,
# since return() and `...` only make sense inside a function.
fuzz_toplevel <- function(prog) {
  body <- prog$fun[[3L]]
  as.call(c(list(call("function", as.pairlist(alist(... = )), body)),
            prog$args[-(1:2)]))
}

fuzz_time_limit <- 5

fuzz_observe <- function(thunk) {
  observe_run(function() {
    setTimeLimit(elapsed = fuzz_time_limit, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    thunk()
  })
}

fuzz_run_closure <- function(prog, level = NULL) {
  f <- eval(prog$fun, new.env(parent = globalenv()))
  if (!is.null(level))
    f <- cmpfun(f, options = list(optimize = level))
  fuzz_observe(function() do.call(f, prog$args))
}

fuzz_run_toplevel <- function(prog, level = NULL) {
  env <- new.env(parent = globalenv())
  a <- prog$args
  assign("a", a[[1L]], envir = env)
  assign("b", if (length(a) >= 2L) a[[2L]] else 2, envir = env)
  e <- fuzz_toplevel(prog)
  code <- if (is.null(level)) e else
    compile(e, env, options = list(optimize = level))
  fuzz_observe(function() eval(code, env))
}

# Differences that come from the engine's byte-code instructions rather
# than from the compiler: the interpreter's error, then the compiled code's.
fuzz_known_differences <- list(
  # A switch whose alternatives are all unnamed gets only a numeric jump
  # table; the engine's SWITCH then refuses a character selector with its
  # own message, where the interpreter complains about the defaults.
  c("^duplicate 'switch' defaults",
    "^numeric EXPR required for 'switch' without named alternatives$"),
  # log() is a special in the interpreter: it matches its arguments first
  # and reports a missing one under its own formal name x, where LOG and
  # LOGBASE get the value of the caller's variable and report that name.
  c('^argument "x" is missing, with no default$',
    '^argument "[^"]+" is missing, with no default$'))

fuzz_known <- function(ref, got) {
  if (is.null(ref$error) || is.null(got$error)) return(FALSE)
  any(vapply(fuzz_known_differences, function(k)
    grepl(k[[1L]], ref$error) && grepl(k[[2L]], got$error), NA))
}

fuzz_visibility_rule <- function(prog, level) {
  if (level == 1L) return("ignore")
  has_return <- any(grepl("return(", deparse(prog$fun), fixed = TRUE))
  if (has_return) "lax" else "strict"
}

fuzz_runners <- list(closure = fuzz_run_closure, toplevel = fuzz_run_toplevel)

# Compare every compiled form of prog with the interpreted run. Returns a
# character vector of differences, empty when all agree. A compile error
# is a difference too.
fuzz_check <- function(prog, levels = 0:3) {
  diffs <- character()
  for (form in names(fuzz_runners)) {
    run <- fuzz_runners[[form]]
    ref <- run(prog)
    if (any(grepl("time limit", ref$error))) next
    for (level in levels) {
      got <- tryCatch(run(prog, level), error = function(e)
        list(compile_error = conditionMessage(e)))
      d <- if (!is.null(got$compile_error))
        paste("compile error:", got$compile_error) else if (fuzz_known(ref, got))
        NULL else compare_runs(ref, got, fuzz_visibility_rule(prog, level))
      if (!is.null(d))
        diffs <- c(diffs, sprintf("%s, level %d: %s", form, level, d))
    }
  }
  diffs
}

fuzz_format <- function(prog) {
  c(deparse(prog$fun, width.cutoff = 80L),
    paste("args:", paste(deparse(prog$args), collapse = " ")))
}

# Program i of a run with seed s is made from the seed s + i - 1 alone, so
# any one program can be made again from its number.
fuzz_program_at <- function(seed, i, depth = 4L, nstmts = 4L) {
  set.seed(seed + i - 1L)
  fuzz_program(depth, nstmts)
}

# Run programs first..first+count-1 of seed; returns the failing programs
# with their differences. after_each(i) is called after each program.
fuzz_run <- function(seed, count, depth = 4L, nstmts = 4L, verbose = FALSE,
                     first = 1L, after_each = function(i) NULL) {
  failures <- list()
  for (i in seq.int(first, length.out = count)) {
    prog <- fuzz_program_at(seed, i, depth, nstmts)
    d <- fuzz_check(prog)
    after_each(i)
    if (length(d))
      failures[[length(failures) + 1L]] <- list(index = i, prog = prog,
                                                diffs = d)
    if (verbose && i %% 100L == 0L)
      message(sprintf("  %d programs, %d failing", i, length(failures)))
  }
  failures
}
