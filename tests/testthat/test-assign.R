# Assignment, complex assignment and the subset/subassignment forms.
#
# Code is compiled for an environment below the global one. At level 2 the
# assignment and indexing operators, `$`, `$<-` and `@<-` are language
# functions and inline unguarded; names() and attr() are not, so their
# getter and setter levels stay calls. Shapes show labels symbolically.

asg_env <- function()
  vars_env(c("x", "y", "v", "i", "j", "k", "l", "n", "a", "b", "c", "d"))

test_that("assignment to a variable compiles to SETVAR, invisible in tail", {
  l <- expr_listing(quote(x <- 1), asg_env())
  expect_identical(l$code, c("LDCONST 1", "SETVAR 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[1:3], list(quote(x <- 1), 1, quote(x)))
  expect_identical(expr_listing(str2lang("x = 1"), asg_env())$code, l$code)
  # A quoted target assigns the variable of that name.
  l <- expr_listing(quote("x" <- 1), asg_env())
  expect_identical(l$code, c("LDCONST 1", "SETVAR 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[[3]], quote(x))
  l <- expr_listing(quote(x <<- y), asg_env())
  expect_identical(l$code, c("GETVAR 1", "SETVAR2 2", "INVISIBLE", "RETURN"))
  # Out of tail position the value stays on the stack.
  l <- expr_listing(quote({ x <- y; x }), asg_env())
  expect_identical(l$code[1:3], c("GETVAR 1", "SETVAR 2", "POP"))
})

test_that("malformed assignments are left to the special function", {
  # Targets that no variable can be read from are only reachable with <<-:
  # the search for local variables refuses them as <- targets.
  for (e in list(quote(`<-`(x)), quote(`<-`(x, 1, 2)), quote(`<<-`(x)),
                 quote(1 <<- x), quote("x"[1] <<- 2), quote(f()[1] <<- 2))) {
    expect_identical(expr_listing(e, asg_env())$code,
                     c("CALLSPECIAL 0", "RETURN"), info = deparse(e))
    expect_identical(expr_notes(e, asg_env()), character(), info = deparse(e))
  }
  e <- quote(get(n)(x) <- 1)
  expect_identical(expr_listing(e, asg_env())$code, c("CALLSPECIAL 0", "RETURN"))
  expect_identical(expr_notes(e, asg_env()),
                   "Note: invalid function in complex assignment")
  expect_identical(core_notes(compile(e, asg_env())), character())
})

test_that("an empty assignment target is a compile error", {
  expect_error(compile(quote(`<<-`(, 1)), asg_env()), "bad assignment")
  expect_error(compile(quote(f(, 1) <<- 1), asg_env()), "bad assignment")
})

test_that("<<- to a variable bound nowhere is noted unless suppressed", {
  env <- new.env(parent = baseenv())
  msg <- "Note: no visible binding for '<<-' assignment to 'zz'"
  expect_identical(expr_notes(quote(zz <<- 1), env), msg)
  expect_identical(expr_notes(quote(zz[1] <<- 1), env), msg)
  expect_identical(expr_notes(quote(zz <<- 1), env,
                              suppressNoSuperAssignVar = TRUE), character())
  expect_identical(core_notes(compile(quote(zz <<- 1), env)), character())
  # Bound in an enclosing function: no note.
  f <- function() { zz <- 0; function() zz <<- 1 }
  expect_identical(fun_notes(f), character())
})

test_that("assignment notes carry the assignment's source location", {
  path <- withr::local_tempfile(fileext = ".R")
  writeLines(c("x <- 1", "get(n)(x) <- 1", "zz <<- 2"), path)
  notes <- core_notes(cmpfile(path, env = new.env(parent = baseenv()),
                              options = list(suppressAll = FALSE)))
  file <- basename(path)
  expect_identical(notes, c(
    sprintf("Note: invalid function in complex assignment at %s:2", file),
    sprintf("Note: no visible binding for '<<-' assignment to 'zz' at %s:3",
            file)))
})

test_that("a one-level complex assignment at top level", {
  e <- quote(x[i] <- v)
  l <- expr_listing(e, asg_env())
  expect_identical(code_shape(l), c(
    "GETVAR 1", "STARTASSIGN 2", "STARTSUBASSIGN_N 3 @L1",
    "GETVAR_MISSOK 5", "VECSUBASSIGN 3", "L1: ENDASSIGN 2", "INVISIBLE",
    "RETURN"))
  expect_identical(l$consts[1:6], list(
    e, quote(v), quote(x), quote(`[<-`(`*tmp*`, i, value = v)),
    quote(`[<-`(x, i, value = v)), quote(i)))
  # <<- uses the second pair of frame instructions.
  l <- expr_listing(quote(x[i] <<- v), asg_env())
  expect_identical(l$code[c(2, 6)], c("STARTASSIGN2 2", "ENDASSIGN2 2"))
})

test_that("names(x)[2] <- v as an argument follows the worked example", {
  l <- expr_listing(quote(f(names(x)[2] <- v)), asg_env())$nested[[1L]]
  expect_identical(code_shape(l), c(
    "INCLNKSTK", "GETVAR 1", "STARTASSIGN 2",
    "GETFUN 3", "PUSHNULLARG", "GETTER_CALL 5", "SWAP",
    "STARTSUBASSIGN_N 6 @L1", "LDCONST 8", "VECSUBASSIGN 6",
    "L1: GETFUN 9", "PUSHNULLARG", "SETTER_CALL 11 12",
    "ENDASSIGN 2", "DECLNKSTK", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[1:13], list(
    quote(names(x)[2] <- v), quote(v), quote(x), quote(names),
    quote(names(x)), quote(names(`*tmp*`)),
    quote(`[<-`(`*tmp*`, 2, value = v)), quote(`[<-`(names(x), 2, value = v)),
    2, quote(`names<-`), quote(`names<-`(x, value = `*vtmp*`)),
    quote(`names<-`(`*tmp*`, value = `*vtmp*`)), quote(`*vtmp*`)))
  # As a statement there is no link-stack framing, and one level needs no
  # getter and no *vtmp*.
  l <- expr_listing(quote(names(x) <- v), asg_env())
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG",
    "SETTER_CALL 5 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_false(any(vapply(l$consts, identical, NA, quote(`*vtmp*`))))
})

test_that("$ levels inline to DOLLAR and DOLLARGETS", {
  l <- expr_listing(quote(x$a$b <- v), asg_env())
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "DUP2ND", "DOLLAR 3 4", "SWAP",
    "DOLLARGETS 6 7", "DOLLARGETS 9 4", "ENDASSIGN 2", "INVISIBLE",
    "RETURN"))
  expect_identical(l$consts[c(4, 5, 7, 8, 10)], list(
    quote(`$`(`*tmp*`, a)), quote(a), quote(`$<-`(`*tmp*`, b, value = v)),
    quote(b), quote(`$<-`(`*tmp*`, a, value = `*vtmp*`))))
  # A string selector is the symbol of that name; a number is not inlined.
  expect_identical(expr_listing(quote(x$"a" <- v), asg_env())$code,
                   expr_listing(quote(x$a <- v), asg_env())$code)
  l <- expr_listing(quote(`$`(x, 1) <- v), asg_env())
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "PUSHCONSTARG 5",
    "SETTER_CALL 6 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  # The empty name is no symbol at all.
  expect_error(compile(quote(x$"" <- v), asg_env()), "zero-length")
})

test_that("ordinary setter calls push their arguments as for a closure call", {
  l <- expr_listing(quote(attr(x, 1L) <- v), asg_env())
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "PUSHCONSTARG 5",
    "SETTER_CALL 6 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4, 6, 7)], list(
    quote(`attr<-`), 1L, quote(`attr<-`(`*tmp*`, 1L, value = v))))
  # A symbol argument becomes a promise; tags are kept in the setter call.
  l <- expr_listing(quote(attr(x, n) <- v), asg_env())
  expect_identical(l$code[5], "MAKEPROM 5")
  l <- expr_listing(quote(f(x, n = 1) <- v), asg_env())
  expect_identical(l$code[5:7], c("PUSHCONSTARG 5", "SETTAG 6",
                                  "SETTER_CALL 7 1"))
  expect_identical(l$consts[[8]], quote(`f<-`(`*tmp*`, n = 1, value = v)))
  # With `[<-` not inlined, the value expression is the SETTER_CALL operand.
  l <- expr_listing(quote(x[i] <- y + 1), asg_env(), 1L)
  expect_true(any(vapply(l$consts, identical, NA, quote(y + 1))))
  expect_match(l$code, "^SETTER_CALL", all = FALSE)
})

test_that("x@s <- v calls `@<-` with the slot name as a string", {
  l <- expr_listing(quote(x@s <- v), asg_env())
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "PUSHCONSTARG 5",
    "SETTER_CALL 6 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4, 6, 7)], list(
    quote(`@<-`), "s", quote(`@<-`(`*tmp*`, "s", value = v))))
})

test_that("pkg::f(x) <- v computes its setter function", {
  # Written as text: R CMD check takes pkg:: in code for a package used.
  ex <- str2lang
  l <- expr_listing(ex("pkg::f(x) <- v"), asg_env())
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHCONSTARG 5",
    "PUSHCONSTARG 6", "CALL 4", "CHECKFUN", "PUSHNULLARG", "SETTER_CALL 8 1",
    "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4:7, 9)], list(
    quote(`::`), ex("pkg::`f<-`"), "pkg", "f<-",
    ex("pkg::`f<-`(`*tmp*`, value = v)")))
  expect_identical(expr_listing(ex("pkg:::f(x) <- v"), asg_env())$consts[[5]],
                   ex("pkg:::`f<-`"))
  expect_error(compile(ex('pkg::"f"(x) <- v'), asg_env()),
               "invalid function in complex assignment")
})

test_that("subsets choose the fast shape by their number of indices", {
  cases <- list(
    list(quote(x[i]), "STARTSUBSET_N", "VECSUBSET 0"),
    list(quote(x[i, j]), "STARTSUBSET_N", "MATSUBSET 0"),
    list(quote(x[i, j, l]), "STARTSUBSET_N", "SUBSET_N 0 3"),
    list(quote(x[a, b, c, d]), "STARTSUBSET_N", "SUBSET_N 0 4"),
    list(quote(x[[i]]), "STARTSUBSET2_N", "VECSUBSET2 0"),
    list(quote(x[[i, j]]), "STARTSUBSET2_N", "MATSUBSET2 0"),
    list(quote(x[[i, j, l]]), "STARTSUBSET2_N", "SUBSET2_N 0 3"))
  for (cs in cases) {
    e <- cs[[1]]
    n <- length(e) - 2L
    l <- expr_listing(e, asg_env())
    expect_identical(code_shape(l), c(
      "GETVAR 1", paste(cs[[2]], "0 @L1"),
      sprintf("GETVAR_MISSOK %d", 1L + seq_len(n)), cs[[3]], "L1: RETURN"),
      info = deparse(e))
    expect_identical(l$consts[2:(n + 2)], as.list(e)[-1], info = deparse(e))
  }
  # Not in tail position: no RETURN, the label is the next instruction.
  l <- expr_listing(quote({ x[i]; y }), asg_env())
  expect_identical(code_shape(l)[1:5], c("GETVAR 2", "STARTSUBSET_N 1 @L1",
                                         "GETVAR_MISSOK 3", "VECSUBSET 1",
                                         "L1: POP"))
})

test_that("named, empty and missing-object subsets take the generic shape", {
  l <- expr_listing(quote(x[i, drop = FALSE]), asg_env())
  expect_identical(code_shape(l), c(
    "GETVAR 1", "STARTSUBSET 0 @L1", "GETVAR_MISSOK 2", "PUSHARG",
    "PUSHFALSEARG", "SETTAG 3", "DFLTSUBSET", "L1: RETURN"))
  expect_identical(l$consts[[4]], quote(drop))
  l <- expr_listing(quote(x[[i, exact = TRUE]]), asg_env())
  expect_identical(code_shape(l), c(
    "GETVAR 1", "STARTSUBSET2 0 @L1", "GETVAR_MISSOK 2", "PUSHARG",
    "PUSHTRUEARG", "SETTAG 3", "DFLTSUBSET2", "L1: RETURN"))
  expect_identical(code_shape(expr_listing(quote(x[]), asg_env())), c(
    "GETVAR 1", "STARTSUBSET 0 @L1", "DOMISSING", "DFLTSUBSET", "L1: RETURN"))
  expect_identical(code_shape(expr_listing(quote(x[i, ]), asg_env())), c(
    "GETVAR 1", "STARTSUBSET 0 @L1", "GETVAR_MISSOK 2", "PUSHARG",
    "DOMISSING", "DFLTSUBSET", "L1: RETURN"))
  expect_identical(code_shape(expr_listing(quote(`[`(x)), asg_env())), c(
    "GETVAR 1", "STARTSUBSET 0 @L1", "DFLTSUBSET", "L1: RETURN"))
  for (e in list(quote(x[...]), quote(`[`()), quote(`[`(, i)),
                 quote(x[[...]])))
    expect_identical(expr_listing(e, asg_env())$code,
                     c("CALLSPECIAL 0", "RETURN"), info = deparse(e))
})

test_that("getter and setter levels of [ and [[ frame their instructions", {
  l <- expr_listing(quote(x[i, j][l] <- v), asg_env())
  expect_identical(code_shape(l), c(
    "GETVAR 1", "STARTASSIGN 2",
    "DUP2ND", "STARTSUBSET_N 3 @L1", "GETVAR_MISSOK 5", "GETVAR_MISSOK 6",
    "MATSUBSET 3", "L1: SWAP",
    "STARTSUBASSIGN_N 7 @L2", "GETVAR_MISSOK 9", "VECSUBASSIGN 7",
    "L2: STARTSUBASSIGN_N 10 @L3", "GETVAR_MISSOK 5", "GETVAR_MISSOK 6",
    "MATSUBASSIGN 10", "L3: ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4, 8, 11)], list(
    quote(`*tmp*`[i, j]), quote(`[<-`(`*tmp*`, l, value = v)),
    quote(`[<-`(`*tmp*`, i, j, value = `*vtmp*`))))
  # The framing instructions of each level, with the labels they jump to.
  framing <- function(l) grep("SUBSET|SUBASSIGN|DUP2ND|SWAP|DOMISSING|ENDASSIGN",
                              code_shape(l), value = TRUE)
  # Three indices carry their count; [[ levels use their own row.
  l <- expr_listing(quote(x[[a]][b, c, d] <- v), asg_env())
  expect_identical(framing(l), c(
    "DUP2ND", "STARTSUBSET2_N 3 @L1", "VECSUBSET2 3", "L1: SWAP",
    "STARTSUBASSIGN_N 6 @L2", "SUBASSIGN_N 6 3",
    "L2: STARTSUBASSIGN2_N 11 @L3", "VECSUBASSIGN2 11", "L3: ENDASSIGN 2"))
  expect_match(l$code, "^VECSUBASSIGN2 ", all = FALSE)
  # Named and empty indices take the generic shape at every level.
  l <- expr_listing(quote(x[i, ][[j, exact = TRUE]] <- v), asg_env())
  expect_identical(framing(l), c(
    "DUP2ND", "STARTSUBSET 3 @L1", "DOMISSING", "DFLTSUBSET", "L1: SWAP",
    "STARTSUBASSIGN2 6 @L2", "DFLTSUBASSIGN2", "L2: STARTSUBASSIGN 10 @L3",
    "DOMISSING", "DFLTSUBASSIGN", "L3: ENDASSIGN 2"))
  # ... falls back to ordinary getter and setter calls.
  l <- expr_listing(quote(x[...][i] <- v), asg_env())
  expect_true("GETTER_CALL 5" %in% l$code)
  l <- expr_listing(quote(x[...] <- v), asg_env())
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "DODOTS",
    "SETTER_CALL 5 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
})

# ---------------------------------------------------------------------------
# Compiled code behaves as the interpreter does.

# At level 1 a base function reached through the base environment is
# inlined behind a guard, and the guarded form returns after its label, so
# an assignment in tail position there comes back visible.
not_level_1 <- c(0L, 2L, 3L)

test_that("data frames, lists and matrices are updated alike", {
  frames <- function() {
    d <- data.frame(a = 1:3, b = letters[1:3])
    d$c <- d$a * 2
    d[2, "a"] <- 10L
    d[["b"]][3] <- "z"
    names(d)[1] <- "A"
    d[d$A > 1, "c"] <- 0
    d[, "e"] <- d[[1]] + d$c
    d
  }
  lists <- function() {
    l <- list()
    l$a$b <- 1
    l[["c"]] <- 2:3
    l$c[2] <- 9L
    l[c("d", "e")] <- list(1, "x")
    l$a <- NULL
    l[["f"]][["g"]][["h"]] <- TRUE
    attr(l, "tag") <- "t"
    l
  }
  matrices <- function() {
    m <- matrix(0, 3, 3)
    m[2, 3] <- 1
    m[, 1] <- 1:3
    m[m > 2] <- -1
    a <- array(0, c(2, 2, 2))
    a[1, 2, 2] <- 5
    a[[2, 1, 1]] <- 3
    dim(m) <- c(9L, 1L)
    dimnames(m)[[1]] <- letters[1:9]
    list(m, a[1, , ], a[, , 2, drop = FALSE], m[c("a", "i"), ])
  }
  expect_same_call(frames)
  expect_same_call(lists)
  expect_same_call(matrices)
})

test_that("environments, S4 slots and user replacement functions", {
  envs <- function() {
    e <- new.env()
    e$x <- 1
    e[["y"]] <- 2
    e$x <- e$x + 1
    e$v <- 1:3
    e$v[2] <- 0L
    mget(c("x", "y", "v"), e)
  }
  where <- new.env()
  setClass("asgPt", representation(x = "numeric"), where = where)
  on.exit(removeClass("asgPt", where = where))
  slots <- function(bad) {
    p <- new("asgPt", x = 1)
    p@x <- 2
    p@x[3] <- 4
    if (bad) p@x <- "a"
    p@x
  }
  `second<-` <- function(x, value) { x[2] <- value; x }
  `elt<-` <- function(x, i, value) { x[[i]] <- value; x }
  own <- function(v) {
    second(v) <- 10
    names(v) <- c("a", "b", "c")
    second(names(v)) <- "B"
    elt(v, "c") <- -1
    elt(v, 1) <- elt(v, 2) <- 7
    v
  }
  expect_same_call(envs)
  expect_same_call(slots, list(list(FALSE), list(TRUE)))
  expect_same_call(own, list(list(c(1, 2, 3))))
})

test_that("visibility, <<-, dispatch and missing indices match", {
  invisible_value <- function(x) x[1] <- 2
  visible_value <- function(x) (x[1] <- 2)
  nested <- function(x) identity(names(x)[2] <- "b")
  counter <- function() {
    n <- 0
    bump <- function() { n <<- n + 1; n[2] <<- 5; n }
    bump()
    bump()
  }
  expect_same_call(invisible_value, list(list(1:3)), visible_at = not_level_1)
  expect_same_call(visible_value, list(list(1:3)))
  expect_same_call(nested, list(list(c(a = 1, b = 2))), visible_at = not_level_1)
  expect_same_call(counter)

  `[.asgc` <- function(x, i) structure(unclass(x)[i] * 10, class = "asgc")
  `[<-.asgc` <- function(x, i, value) {
    y <- unclass(x)
    y[i] <- -value
    structure(y, class = "asgc")
  }
  `[[.asgc` <- function(x, i) "method"
  dispatch <- function() {
    x <- structure(1:4, class = "asgc")
    x[2] <- 5L
    list(x[2:3], x[[1]], unclass(x))
  }
  expect_same_call(dispatch)

  pick <- function(m, i, j) m[i, j]
  m <- matrix(1:6, 2)
  expect_same_call(pick, list(list(m, 2, 3), list(m, 1)))
  # An index passed as an empty argument reaches the subset as missing.
  empty_index <- function(m) {
    f <- function(m, i, j) m[i, j]
    g <- function(m, i) { m[i, 1] <- 0L; m }
    list(f(m, , 3), g(m, ))
  }
  expect_same_call(empty_index, list(list(m)))
  dots <- function(x, ...) { x[...] <- 0; list(x, x[...]) }
  expect_same_call(dots, list(list(m, 1, 2), list(1:5, 2)))
})

test_that("errors and warnings of assignments match", {
  out_of_bounds <- function(x) x[[5]]
  too_many <- function() { x <- 1; x[[2]] <- 1:2; x }
  recycle <- function() { x <- 1:3; x[1:2] <- 1:3; x }
  atomic_dollar <- function() { x <- 1; x$a$b <- 2; x }
  undefined <- function() { asg_no_such_var[1] <- 2 }
  expect_same_call(out_of_bounds, list(list(1:3)))
  expect_same_call(too_many)
  expect_same_call(recycle)
  expect_same_call(atomic_dollar)
  # The engine reports a target bound nowhere against the closure's call.
  expect_same_call(undefined, calls = FALSE)
})

test_that("break and next in the value of an assignment inside a promise leave through the loop context", {
  # INCLNKSTK precedes the value here; a plain GOTO out of the value would
  # skip DECLNKSTK and corrupt the engine's link stack.
  in_repeat <- function() { l <- 1; identity(repeat { l[1] <- break }); l }
  in_for <- function() {
    l <- c(1, 2, 3)
    for (i in 1:3) identity({ l[i] <- if (i == 2) next else i * 10 })
    l
  }
  expect_same_call(in_repeat)
  expect_same_call(in_for)
  promise <- bclist(cmpfun(in_repeat))$nested[[1L]]
  expect_identical(promise$code[[2]], "INCLNKSTK")
  k <- as.integer(sub("^CALLSPECIAL ", "", promise$code[[3]]))
  expect_identical(promise$consts[[k + 1L]], quote(break))
})
