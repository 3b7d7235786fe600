# Blocks, conditionals, function expressions, jumps, loops and switch.
# Expressions are built with str2lang so that they carry no source
# references unless a test adds them on purpose.

# The instruction that starts at code position p, with each constant
# operand shown as its deparsed constant: "LDCONST 2", "GETFUN stop".
instr_at <- function(l, p) {
  i <- match(p, l$pos)
  words <- strsplit(l$code[[i]], " ", fixed = TRUE)[[1L]]
  kinds <- tavik:::opcode_operands[[match(words[[1L]],
                                          tavik:::opcode_table$name)]]
  for (j in which(kinds == "k"))
    words[[j + 1L]] <- paste(deparse(l$consts[[as.integer(words[[j + 1L]]) + 1L]]),
                             collapse = " ")
  paste(words, collapse = " ")
}

# The tables of the first SWITCH: case names, and the instruction that each
# character and numeric entry leads to.
switch_tables <- function(l) {
  i <- grep("^SWITCH ", l$code)[[1L]]
  k <- as.integer(strsplit(l$code[[i]], " ")[[1L]][-1L])
  pool <- function(j) l$consts[[k[[j]] + 1L]]
  targets <- function(v) if (is.null(v)) NULL else
    vapply(v, function(p) instr_at(l, p), "")
  list(names = pool(2L), char = targets(pool(3L)), num = targets(pool(4L)))
}

# First source line of each instruction (NA when it has no source reference).
instr_lines <- function(l) {
  idx <- Filter(function(x) inherits(x, "srcrefsIndex"), l$consts)[[1L]]
  vapply(l$pos, function(p) {
    k <- idx[[p + 1L]]
    if (k < 0L) NA_integer_ else as.integer(l$consts[[k + 1L]][[1L]])
  }, 1L)
}

# Expressions and closures are compiled in an environment below the
# global one, as code typed at the console; shapes show labels symbolically
# except where the test is about the positions themselves (switch tables).

# At level 1 the base functions of a global closure are inlined behind a
# guard, which compiles them outside tail position: their INVISIBLE and
# VISIBLE are not emitted there, so where code gives an invisible value
# visibility is compared at the other levels only.
not_level_1 <- c(0L, 2L, 3L)

test_that("blocks compile statement by statement with POP in between", {
  expect_identical(expr_listing(str2lang("{}"))$code, c("LDNULL", "RETURN"))
  l <- fun_listing("function(x) { g(1); h(x); x }")
  expect_identical(l$code,
                   c("GETFUN 1", "PUSHCONSTARG 3", "CALL 2", "POP",
                     "GETFUN 4", "MAKEPROM 6", "CALL 5", "POP",
                     "GETVAR 7", "RETURN"))
  expect_identical(pool_of(l)[c(2:6, 8)],
                   list(quote(g), quote(g(1)), 1, quote(h), quote(h(x)),
                        quote(x)))
  # a block in non-tail position has no RETURN of its own
  expect_identical(code_shape(expr_listing(str2lang("if (p) { a; b } else c"))),
                   c("GETVAR 1", "BRIFNOT 0 @L1", "GETVAR 2", "POP",
                     "GETVAR 3", "RETURN", "L1: GETVAR 4", "RETURN"))
})

test_that("block statements carry their own source references", {
  src <- "function(x) {\n  g(1)\n  h(x)\n  x\n}"
  f <- eval(parse(text = src, keep.source = TRUE)[[1L]])
  l <- bclist(cmpfun(f))
  expect_identical(l$code[c(1, 4, 5, 8, 9)],
                   c("GETFUN 1", "POP", "GETFUN 5", "POP", "GETVAR 9"))
  expect_identical(instr_lines(l), c(2L, 2L, 2L, 2L, 3L, 3L, 3L, 3L, 4L, 4L))

  # without references of its own a block records none for its statements,
  # even in a buffer that tracks them; the NULL reference enters the pool
  sr <- attr(parse(text = "{g(1); x}", keep.source = TRUE), "srcref")[[1L]]
  l <- bclist(compile(str2lang("{g(1); x}"), globalenv(), NULL, sr))
  expect_identical(l$code, c("GETFUN 1", "PUSHCONSTARG 4", "CALL 2", "POP",
                             "GETVAR 5", "RETURN"))
  expect_true(all(is.na(instr_lines(l))))
  expect_null(l$consts[[4L]])
})

test_that("parentheses keep the value visible and check their arity", {
  expect_identical(expr_listing(str2lang("(x)"))$code, c("GETVAR 1", "VISIBLE", "RETURN"))
  expect_identical(code_shape(expr_listing(str2lang("if ((p)) 1"))),
                   c("GETVAR 1", "BRIFNOT 0 @L1", "LDCONST 2", "RETURN",
                     "L1: LDNULL", "INVISIBLE", "RETURN"))
  expect_same_call("function() (invisible(1))", visible_at = not_level_1)

  f <- mkfun("function(x, y) `(`(x, y)")
  expect_identical(core_notes(g <- cmpfun(f, core_opts(quiet = FALSE))),
                   "Note: wrong number of arguments to '('")
  expect_identical(bclist(g)$code,
                   c("GETBUILTIN 1", "GETVAR 2", "PUSHARG", "GETVAR 3",
                     "PUSHARG", "CALLBUILTIN 0", "RETURN"))
  expect_identical(core_notes(cmpfun(f)), character())
  # with ... the builtin form declines and the generic call follows
  expect_identical(fun_listing("function(...) (...)")$code[c(1, 2, 3)],
                   c("GETFUN 1", "DODOTS", "CALL 0"))
})

test_that("return compiles to RETURN, RETURNJMP or the special", {
  cases <- list(
    c("function() return()", "LDNULL", "RETURN"),
    c("function(x) return(x)", "GETVAR 1", "RETURN"),
    c("function(x) return(x, 2)", "CALLSPECIAL 0", "RETURN"),
    c("function(...) return(...)", "CALLSPECIAL 0", "RETURN"))
  for (cs in cases)
    expect_identical(fun_listing(cs[[1L]])$code, cs[-1L], info = cs[[1L]])
  # inside an argument the promise must jump out of its own code
  l <- fun_listing("function(x) g(return(x))")
  expect_identical(l$nested[[1L]]$code, c("GETVAR 1", "RETURNJMP"))
  expect_same_call("function(x) { g <- function(v) v; g(return(x)); 2 }",
                   list(list(1)))
  expect_same_call("function() { return(invisible(3)); 4 }", list(list()))
})

test_that("if compiles its branches around BRIFNOT", {
  cases <- list(
    # tail: the else label directly follows the then-branch
    c("if (p) a else b", "GETVAR 1", "BRIFNOT 0 @L1", "GETVAR 2", "RETURN",
      "L1: GETVAR 3", "RETURN"),
    c("if (p) a", "GETVAR 1", "BRIFNOT 0 @L1", "GETVAR 2", "RETURN",
      "L1: LDNULL", "INVISIBLE", "RETURN"),
    # non-tail without else: GOTO the end, LDNULL at the else label
    c("{ if (p) a; b }", "GETVAR 1", "BRIFNOT 2 @L1", "GETVAR 3",
      "GOTO @L2", "L1: LDNULL", "L2: POP", "GETVAR 4", "RETURN"),
    # constant tests compile one branch only; NA is tested at run time
    c("if (TRUE) a else b", "GETVAR 1", "RETURN"),
    c("if (FALSE) a else b", "GETVAR 1", "RETURN"),
    c("if (FALSE) a", "LDNULL", "INVISIBLE", "RETURN"),
    c("{ if (FALSE) a; b }", "LDNULL", "POP", "GETVAR 2", "RETURN"),
    c("if (1 > 2) a else b", "GETVAR 1", "RETURN"),
    c("if (NA) a", "LDCONST 1", "BRIFNOT 0 @L1", "GETVAR 2", "RETURN",
      "L1: LDNULL", "INVISIBLE", "RETURN"))
  for (cs in cases)
    expect_identical(code_shape(expr_listing(str2lang(cs[[1L]]))), cs[-1L],
                     info = cs[[1L]])
  # at level 0 nothing folds or inlines
  expect_false(any(grepl("BRIFNOT", expr_listing(str2lang("if (p) a"), opt = 0L)$code)))

  expect_same_call("function(p) if (p) 1", list(list(TRUE), list(FALSE),
                                                list(NA), list(c(TRUE, FALSE))),
                   visible_at = not_level_1)
  expect_same_call("function(p) { y <- if (p) 1 else invisible(2); y }",
                   list(list(TRUE), list(FALSE)))
})

test_that("&& and || jump over their second operand", {
  cases <- list(
    c("x && y", "GETVAR 1", "AND1ST 0 @L1", "GETVAR 2", "AND2ND 0",
      "L1: RETURN"),
    c("{ x || y; z }", "GETVAR 2", "OR1ST 1 @L1", "GETVAR 3", "OR2ND 1",
      "L1: POP", "GETVAR 4", "RETURN"),
    c("`&&`(x)", "GETVAR 1", "AND1ST 0 @L1", "LDNULL", "AND2ND 0",
      "L1: RETURN"))
  for (cs in cases)
    expect_identical(code_shape(expr_listing(str2lang(cs[[1L]]))), cs[-1L],
                     info = cs[[1L]])
  src <- "function(a, b) list(a && b, a || b)"
  vals <- list(TRUE, FALSE, NA)
  arg_lists <- do.call(c, lapply(vals, function(a)
    lapply(vals, function(b) list(a, b))))
  expect_same_call(src, c(arg_lists, list(list("x", TRUE), list(TRUE, "y"))))
})

test_that("function expressions become MAKECLOSURE of compiled bodies", {
  l <- expr_listing(str2lang("function(x) x"))
  expect_identical(l$code, c("MAKECLOSURE 1", "RETURN"))
  fb <- l$consts[[2L]]
  expect_identical(fb[[1L]], as.pairlist(alist(x = )))
  expect_identical(typeof(fb[[2L]]), "bytecode")
  expect_null(fb[[3L]])
  expect_identical(l$nested[["1"]]$code, c("GETVAR 0", "RETURN"))

  # as an argument it is compiled inside the promise
  l <- expr_listing(str2lang("g(function(x) x)"))
  expect_identical(l$nested[[1L]]$code, c("MAKECLOSURE 1", "RETURN"))

  # a body that may call the browser stays a run-time function call
  l <- expr_listing(str2lang("function() browser()"))
  expect_identical(l$code, c("GETFUN 1", "PUSHNULLARG", "MAKEPROM 2",
                             "PUSHNULLARG", "CALL 0", "RETURN"))

  expect_same_call("function(a) { h <- function(x, y = a) x + y; h(1) }",
                   list(list(2)))
})

test_that("local becomes a call of an inlined closure", {
  l <- expr_listing(str2lang("local(x)"))
  expect_identical(l$code, c("MAKECLOSURE 1", "CHECKFUN", "CALL 3", "RETURN"))
  expect_identical(l$consts[[3L]], str2lang("function() x"))
  expect_identical(l$consts[[4L]], as.call(list(str2lang("function() x"))))
  expect_identical(l$nested[["1"]]$code, c("GETVAR 0", "RETURN"))
  expect_identical(expr_listing(str2lang("local(x, e)"))$code,
                   c("GETFUN 1", "MAKEPROM 2", "MAKEPROM 3", "CALL 0",
                     "RETURN"))
  expect_same_call("function(x) local({ x <- x + 1; x * 2 })", list(list(3)))
})

test_that("break and next outside a loop are noted and left to the special", {
  for (w in c("break", "next")) {
    expect_identical(
      core_notes(g <- compile(str2lang(w), globalenv(), core_opts(quiet = FALSE))),
      sprintf("Note: %s used in wrong context: no loop is visible", w))
    expect_identical(bclist(g)$code, c("CALLSPECIAL 0", "RETURN"))
  }
  expect_identical(core_notes(compile(str2lang("break"), globalenv())), character())
})

test_that("plain loops are labels and jumps", {
  cases <- list(
    list("function() repeat { if (p) break; g() }",
         c("L1: GETVAR 1", "BRIFNOT 2 @L2", "GOTO @L4", "GOTO @L3",
           "L2: LDNULL", "L3: POP", "GETFUN 4", "CALL 5", "POP", "GOTO @L1",
           "L4: LDNULL", "INVISIBLE", "RETURN"),
         list(str2lang("repeat { if (p) break; g() }"), quote(p),
              str2lang("if (p) break"), quote(break), quote(g), quote(g()))),
    list("function() while (p) g()",
         c("L1: GETVAR 1", "BRIFNOT 0 @L2", "GETFUN 2", "CALL 3", "POP",
           "GOTO @L1", "L2: LDNULL", "INVISIBLE", "RETURN"),
         list(str2lang("while (p) g()"), quote(p), quote(g), quote(g()))),
    list("function(x) for (i in x) g(i)",
         c("GETVAR 1", "STARTFOR 0 2 @L2", "L1: GETFUN 3", "MAKEPROM 5",
           "CALL 4", "POP", "L2: STEPFOR @L1", "ENDFOR", "INVISIBLE",
           "RETURN"),
         NULL))
  for (cs in cases) {
    l <- fun_listing(cs[[1L]])
    expect_identical(code_shape(l), cs[[2L]], info = cs[[1L]])
    if (!is.null(cs[[3L]]))
      expect_identical(pool_of(l), cs[[3L]], info = cs[[1L]])
  }
  # next goes to STEPFOR (L4), break to ENDFOR (L5)
  l <- fun_listing("function(x) for (i in x) { if (i) next; break }")
  expect_identical(code_shape(l),
                   c("GETVAR 1", "STARTFOR 0 2 @L4", "L1: GETVAR 2",
                     "BRIFNOT 3 @L2", "GOTO @L4", "GOTO @L3", "L2: LDNULL",
                     "L3: POP", "GOTO @L5", "POP", "L4: STEPFOR @L1",
                     "L5: ENDFOR", "INVISIBLE", "RETURN"))
  # a loop outside tail position ends with its value alone
  expect_identical(code_shape(expr_listing(str2lang("{ while (p) g(); 1 }"))),
                   c("L1: GETVAR 1", "BRIFNOT 2 @L2", "GETFUN 3", "CALL 4",
                     "POP", "GOTO @L1", "L2: LDNULL", "POP", "LDCONST 5",
                     "RETURN"))
})

test_that("loops that need a run-time context are wrapped in one", {
  l <- fun_listing("function() repeat g(break)")
  expect_identical(code_shape(l),
                   c("STARTLOOPCNTXT 0 @L2", "L1: GETFUN 1", "MAKEPROM 3",
                     "CALL 2", "POP", "GOTO @L1", "L2: ENDLOOPCNTXT 0",
                     "LDNULL", "INVISIBLE", "RETURN"))
  expect_identical(l$nested[[1L]]$code, c("CALLSPECIAL 0", "RETURN"))

  l <- fun_listing("function() while (p) { g(break); return(1) }")
  expect_identical(code_shape(l),
                   c("STARTLOOPCNTXT 0 @L2", "L1: GETVAR 1", "BRIFNOT 0 @L2",
                     "GETFUN 2", "MAKEPROM 4", "CALL 3", "POP", "LDCONST 5",
                     "RETURNJMP", "POP", "GOTO @L1", "L2: ENDLOOPCNTXT 0",
                     "LDNULL", "INVISIBLE", "RETURN"))

  l <- fun_listing("function(x) for (i in x) g(next)")
  expect_identical(code_shape(l),
                   c("GETVAR 1", "STARTFOR 0 2 @L1", "L1: STARTLOOPCNTXT 1 @L4",
                     "GOTO @L3", "L2: GETFUN 3", "MAKEPROM 5", "CALL 4", "POP",
                     "L3: STEPFOR @L2", "L4: ENDLOOPCNTXT 1", "ENDFOR",
                     "INVISIBLE", "RETURN"))

  # the analysis looks at the condition of while too, and eval by name
  expect_true(any(startsWith(fun_listing("function() while (g(break)) h()")$code,
                             "STARTLOOPCNTXT")))
  expect_true(any(startsWith(fun_listing("function(e) repeat eval(e)")$code,
                             "STARTLOOPCNTXT")))
  # at level 1 in a global closure { is not known to be base's
  expect_true(any(startsWith(fun_listing("function() repeat { break }", 1L)$code,
                             "STARTLOOPCNTXT")))
  expect_false(any(startsWith(fun_listing("function() repeat { break }", 2L)$code,
                              "STARTLOOPCNTXT")))
})

test_that("a for loop over a non-symbol variable is an ordinary call", {
  e <- str2lang("for (i in x) g(i)")
  e[[2L]] <- quote(a$b)
  l <- bclist(compile(e, globalenv()))
  expect_identical(l$code[[1L]], "GETFUN 1")
  expect_identical(l$consts[[2L]], quote(`for`))
})

test_that("loops behave as interpreted with jumps in every position", {
  srcs <- c(
    # plain forms: jumps through {, ( and if only
    "function(n) { i <- 0; repeat { i <- i + 1; if (i >= n) break }; i }",
    "function(n) { s <- 0; for (i in seq_len(n)) { if (i %% 2 == 0) next; s <- s + i }; s }",
    "function(n) { i <- 0; while (TRUE) { i <- i + 1; if (i > n) break else (next) }; i }",
    "function(n) { i <- 0; while (if (i >= n) break else TRUE) i <- i + 1; i }",
    "function(n) { for (i in seq_len(n)) if (i == 3) return(i * 10); -1 }",
    "function(n) { i <- 0; repeat { i <- i + 1; if (i == n) return(invisible(i)) } }",
    # context forms: jumps inside arguments, return inside the context
    "function(n) { i <- 0; repeat { i <- i + 1; identity(if (i >= n) break) }; i }",
    "function(n) { s <- 0; for (i in seq_len(n)) { s <- s + i; c(if (i > 2) next, 1); s <- s + 100 }; s }",
    "function(n) { i <- 0; while (i < 10) { i <- i + 1; force(if (i == n) return(i)) }; 0 }",
    "function(n) { i <- 0; while (i < 10) { i <- i + 1; if (i == n) return(-i); list(next) }; 0 }",
    "function(n) { i <- 0; while (i < 10) { i <- i + 1; y <- if (i > n) break else i }; i }",
    "function(n) { s <- 0; for (i in 1:n) { if (i > 2) evalq(break); s <- s + i }; s }",
    # values and visibility of the loops themselves
    "function(n) for (i in seq_len(n)) i",
    "function(n) { x <- for (i in seq_len(n)) i; x }",
    "function(n) { x <- while (FALSE) 1; list(x, repeat break) }",
    # nested loops: the inner jump leaves the inner loop only
    "function(n) { k <- 0; for (i in 1:n) for (j in 1:n) { if (j > i) break; k <- k + 1 }; k }",
    "function(n) { k <- 0; for (i in 1:n) { j <- 0; repeat { j <- j + 1; if (j > i) break; identity(if (j == 2) next) ; k <- k + 1 } }; k }",
    # errors inside loops and in the sequence
    "function(n) { for (i in 1:3) if (i == n) stop('boom ', i); 'done' }",
    "function(n) for (i in n) i",
    "function(n) { for (i in if (n > 0) break else 1) i }")
  for (src in srcs)
    expect_same_call(src, list(list(1), list(3), list(5)), visible_at = not_level_1)
})

test_that("switch tables follow names, positions, defaults and empty cases", {
  cases <- list(
    list("switch(x, a = 1, b = 2)", c("a", "b", ""),
         c("LDCONST 1", "LDCONST 2", "LDNULL"),
         c("LDCONST 1", "LDCONST 2", "LDNULL")),
    list("switch(x, a = , b = 2, 3)", c("a", "b", ""),
         c("LDCONST 2", "LDCONST 2", "LDCONST 3"),
         c("GETFUN stop", "LDCONST 2", "LDCONST 3", "LDNULL")),
    list("switch(x, a = 1, b = )", c("a", "b", ""),
         c("LDCONST 1", "LDNULL", "LDNULL"),
         c("LDCONST 1", "GETFUN stop", "LDNULL")),
    list("switch(x, 1, 2)", NULL, NULL,
         c("LDCONST 1", "LDCONST 2", "LDNULL")),
    list("switch(x, 42)", "", "LDCONST 42", c("LDCONST 42", "LDNULL")),
    list("switch(x, a = 1, a = 2)", c("a", ""),
         c("LDCONST 1", "LDNULL"),
         c("LDCONST 1", "LDCONST 2", "LDNULL")),
    list("switch(x, a = , 2)", c("a", ""),
         c("LDCONST 2", "LDCONST 2"),
         c("GETFUN stop", "LDCONST 2", "LDNULL")),
    list("switch(x)", NULL, NULL, "LDNULL"))
  for (cs in cases) {
    tabs <- switch_tables(expr_listing(str2lang(cs[[1L]])))
    expect_identical(tabs, list(names = cs[[2L]], char = cs[[3L]],
                                num = cs[[4L]]), info = cs[[1L]])
  }
})

test_that("switch code in and out of tail position", {
  l <- expr_listing(str2lang("switch(x, a = 1, b = 2)"))
  expect_identical(l$code, c("GETVAR 1", "SWITCH 0 2 5 5", "LDNULL",
                             "INVISIBLE", "RETURN", "LDCONST 3", "RETURN",
                             "LDCONST 4", "RETURN"))
  expect_identical(pool_of(l), list(str2lang("switch(x, a = 1, b = 2)"), quote(x),
                                    c("a", "b", ""), 1, 2, c(11L, 14L, 8L)))
  # numeric: names and character labels are both NULL
  l <- expr_listing(str2lang("{ switch(x, 1, 2); y }"))
  expect_identical(l$code,
                   c("GETVAR 1", "SWITCH 2 3 3 7", "LDNULL", "GOTO @19",
                     "LDCONST 4", "GOTO @19", "LDCONST 5", "GOTO @19", "POP",
                     "GETVAR 6", "RETURN"))
  expect_null(l$consts[[4L]])
  # the empty-alternative error comes before the default
  l <- expr_listing(str2lang("switch(x, a = , b = 2)"))
  expect_identical(l$code[3:6], c("GETFUN 3", "PUSHCONSTARG 5", "CALL 4",
                                  "RETURN"))
  expect_identical(l$consts[[5L]], str2lang("stop('empty alternative in numeric switch')"))
})

test_that("switch notes and the special-call fallbacks", {
  expect_identical(
    core_notes(g <- cmpfun(mkfun("function(x) switch(x)"), core_opts(quiet = FALSE))),
    "Note: 'switch' with no alternatives")
  expect_identical(bclist(g)$code, c("GETVAR 1", "SWITCH 0 2 2 3", "LDNULL",
                                     "INVISIBLE", "RETURN"))
  expect_identical(
    core_notes(g <- cmpfun(mkfun("function(x) switch(x, a = 1, 2, 3)"),
                           core_opts(quiet = FALSE))),
    "Note: more than one default provided in switch() call")
  expect_identical(bclist(g)$code, c("CALLSPECIAL 0", "RETURN"))
  expect_identical(core_notes(cmpfun(mkfun("function(x) switch(x)"))), character())
  for (s in c("function(...) switch(...)", "function(x, ...) switch(x, ...)",
              "function() switch()"))
    expect_identical(fun_listing(s)$code, c("CALLSPECIAL 0", "RETURN"), info = s)
})

test_that("switch behaves as interpreted", {
  sels <- list(list("a"), list("b"), list("c"), list("z"), list(1), list(2),
               list(3), list(4), list(0), list(NA_character_), list(2.7),
               list(c("a", "b")), list(NULL), list(TRUE))
  srcs <- c(
    "function(x) switch(x, a = 1, b = 2)",
    "function(x) switch(x, a = , b = invisible(2), 3)",
    "function(x) switch(x, a = 1, b = )",
    "function(x) switch(x, a = 1, a = 2, c = stop('chose c'))",
    "function(x) switch(x, a = 1, 2, 3)",
    "function(x) { y <- switch(x, a = 'A', 'other'); c(y, '!') }",
    "function(x) { v <- 0; for (s in x) v <- v + switch(s, a = 1, b = 10, 100); v }",
    "function(x) switch(x)")
  for (src in srcs)
    expect_same_call(src, sels, visible_at = not_level_1)

  # Without names there is no character table, and the engine refuses a
  # character selector itself (the interpreter complains about the two
  # defaults instead); numbers select as interpreted.
  src <- "function(x) switch(x, 'one', 'two')"
  expect_same_call(src, sels[vapply(sels, function(a) !is.character(a[[1L]]), NA)],
                   visible_at = not_level_1)
  g <- cmpfun(mkfun(src))
  expect_error(g("a"), "numeric EXPR required for 'switch' without named alternatives",
               fixed = TRUE)
})
