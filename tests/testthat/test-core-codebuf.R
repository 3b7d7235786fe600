# The code buffer as seen in finished code objects: the version word, the
# constant pool and its interning, growth, labels and the location tables.

test_that("a constant compiles to LDCONST 0 with one location table", {
  code <- compile(1)
  expect_identical(code_words(code), c(bc_version(), 16L, 0L, 1L))
  pool <- code_pool(code)
  expect_length(pool, 2L)
  expect_identical(pool[[1]], 1)
  expect_identical(pool[[2]], structure(c(NA, 0L, 0L, 0L), class = "expressionsIndex"))
  for (v in list(TRUE, FALSE, NULL))
    expect_identical(cview(v)$code, c(switch(deparse(v), "TRUE" = "LDTRUE",
                                               "FALSE" = "LDFALSE", "LDNULL"),
                                        "RETURN"))
  for (v in list(NA, c(a = TRUE), c(TRUE, TRUE), 1L))
    expect_identical(cview(v)$code, c("LDCONST 0", "RETURN"), info = deparse(v))
})

test_that("constants are interned once, identical ones shared", {
  v1 <- c(1, 2)
  v2 <- c(1, 2)
  e <- as.call(list(quote(f), v1, v2, v1, 3))
  expect_identical(cview(e), bc(
    c("GETFUN 1", "PUSHCONSTARG 2", "PUSHCONSTARG 2", "PUSHCONSTARG 2",
      "PUSHCONSTARG 3", "CALL 0", "RETURN"),
    e, quote(f), c(1, 2), 3))
  # Closures are identical only with the same environment.
  fa <- mkfun("function(x) x", globalenv())
  fb <- mkfun("function(x) x", globalenv())
  fc <- mkfun("function(x) x", new.env())
  e <- as.call(list(quote(f), fa, fb, fc))
  expect_identical(cview(e)$code, c("GETFUN 1", "PUSHCONSTARG 2", "PUSHCONSTARG 2",
                                    "PUSHCONSTARG 3", "CALL 0", "RETURN"))
  # Integer 1 and double 1 are different constants.
  e <- quote(f(1L, 1))
  expect_identical(cview(e)$pool, list(e, quote(f), 1L, 1))
  # identical() takes 0 and -0 for the same number, and one NaN for all.
  e <- as.call(list(quote(f), 0, -0, NaN, -NaN, NA_real_))
  expect_identical(cview(e)$code, c("GETFUN 1", "PUSHCONSTARG 2", "PUSHCONSTARG 2",
                                    "PUSHCONSTARG 3", "PUSHCONSTARG 3",
                                    "PUSHCONSTARG 4", "CALL 0", "RETURN"))
})

test_that("a statement written twice shares its constants however deep it is", {
  st <- "if ((ng <- length(x)) && !is.na(match(g <- x[ng], c(a, tolower(a))))) { x <- x[-ng] }"
  f <- mkfun(sprintf("function(x, a, g) { %s; %s; x }", st, st), pkg_env())
  code <- code_view(cmpfun(f, core_opts(1L)), "absolute")$code
  brifnot <- grep("^BRIFNOT", code, value = TRUE)
  expect_length(brifnot, 2L)
  expect_identical(sub(" @.*", "", brifnot[[1]]), sub(" @.*", "", brifnot[[2]]))
  # A chain of calls as deep as the code is long, and its copy: every
  # level of the copy is found, as if the same chain came twice.
  chain <- str2lang(paste(rep("x", 300), collapse = " + "))
  copy <- str2lang(deparse1(chain))
  pool_for <- function(e) cview(e, core_env(x = 1), opt = 3L)$pool
  expect_length(pool_for(call("c", chain, copy)), length(pool_for(call("c", chain, chain))))
})

test_that("a long body keeps each constant once, however far apart its uses", {
  # One call object at the start, middle and end of a body, hundreds of
  # constants apart: each use finds the constant put first.
  shared <- quote(g(x, 1))
  stmts <- lapply(1:301, function(k)
    if (k %% 150 == 1) shared
    else call("<-", as.name(paste0("y", k)), call("+", quote(x), k + 0.5)))
  f <- function(x) NULL
  body(f) <- as.call(c(as.name("{"), stmts))
  environment(f) <- core_env(g = function(x, y) x + y)
  l <- code_view(cmpfun(f, core_opts(2L)))
  expect_identical(anyDuplicated(l$pool), 0L)
  k <- which(vapply(l$pool, identical, NA, shared)) - 1L
  expect_length(k, 1L)
  expect_identical(sum(l$code == sprintf("CALL %d", k)), 3L)
  expect_same_call(f, list(list(2)))
})

test_that("pool and code grow past their first sizes, keeping what they hold", {
  e <- as.call(c(quote(f), as.list(as.numeric(1:40))))
  code <- compile(e, core_env())
  l <- code_view(code)
  expect_identical(l$code, c("GETFUN 1", sprintf("PUSHCONSTARG %d", 2:41),
                             "CALL 0", "RETURN"))
  expect_identical(l$pool, c(list(e, quote(f)), as.list(as.numeric(1:40))))
  # 2 + 80 + 2 + 1 words, all of the call
  expect_length(code_words(code), 86L)
  expect_identical(loc_table(code, "expressionsIndex"), c(NA, rep(0L, 85)))
  # Locations change with every operand, and each is put again while the
  # pool grows past 8, 16 and 32 constants: every word keeps the index of
  # the expression it came from.
  args <- lapply(1:40, function(k) call("+", k + 0.5, quote(x)))
  e <- as.call(c(quote(c), args))
  code <- compile(call("{", e), core_env(x = 1))
  pool <- code_view(code)$pool
  at <- function(v) which(vapply(pool, identical, NA, v)) - 1L
  expect_identical(loc_table(code, "expressionsIndex"), c(
    NA, rep(at(e), 5),
    unlist(lapply(args, function(a)
      c(rep(at(a[[2]]), 2), rep(at(quote(x)), 2), rep(at(a), 2), at(e)))),
    rep(at(e), 3)))

  e <- as.call(c(quote(f), as.list(rep(2, 70))))
  expect_identical(code_words(compile(e, core_env()))[-1],
                   c(23L, 1L, rep(c(34L, 2L), 70), 38L, 0L, 1L))
})

test_that("labels resolve to instruction positions", {
  # Several guarded inlines in one buffer: each guard's label is the
  # position just after its own code.
  e <- quote(exp(x) + exp(x) * exp(x))
  l <- code_view(compile(e, core_env(x = 1), core_opts(1L)), "absolute")
  expect_identical(l$code, c(
    "BASEGUARD 0 @32", "BASEGUARD 1 @11", "GETVAR 2", "EXP 1",
    "BASEGUARD 3 @30", "BASEGUARD 1 @21", "GETVAR 2", "EXP 1",
    "BASEGUARD 1 @28", "GETVAR 2", "EXP 1", "MUL 3", "ADD 0", "RETURN"))
  expect_same_eval(e, function() core_env(x = 1), levels = 1L)
})

test_that("words written without a source reference are marked -1", {
  # The block's statements carry no srcrefs of their own: the buffer
  # tracks locations from the srcref given, and each statement's words
  # get none, with NULL entered in the pool.
  sr <- src_at("b.R", c("{x", "y}"))
  block <- str2lang("{ x; y }")
  code <- compile(block, core_env(x = 1, y = 2), NULL, sr)
  expect_identical(code_pool(code)[1:4], list(block, quote(x), NULL, quote(y)))
  expect_identical(loc_table(code, "srcrefsIndex"), c(NA, rep(-1L, 6)))
  expect_identical(loc_table(code, "expressionsIndex"), c(NA, 1L, 1L, 1L, 3L, 3L, 3L))
})

test_that("compiled code passes the engine's checks and runs", {
  # Every operand is checked by bclist: constants inside the pool, labels
  # at instruction starts.
  for (e in alist(f(x, g(y, 1), a = NULL), exp(x) + length(x), c(1:3, -1)))
    for (opt in 0:3)
      expect_s3_class(bclist(compile(e, core_env(), core_opts(opt))), "tavik_listing")
  expect_same_eval(quote(c(length(1:3), exp(0) + 1, sum(1, 2))))
})
