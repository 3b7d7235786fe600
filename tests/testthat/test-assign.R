# Assignment, complex assignment and the subset/subassignment forms.
#
# Code is compiled for an environment below the global one. At level 2 the
# assignment and indexing operators, `$`, `$<-` and `@<-` are language
# functions and inline unguarded; names() and attr() are not, so their
# getter and setter levels stay calls.

asg_env <- function() {
  e <- new.env(parent = globalenv())
  for (v in c("x", "y", "v", "i", "j", "k", "l", "n", "a", "b", "c", "d"))
    assign(v, 1, envir = e)
  e
}

asg_compile <- function(e, optimize = 2, env = asg_env()) {
  bclist(compile(e, env, options = list(optimize = optimize)))
}

asg_notes <- function(e, ..., env = asg_env()) {
  capture.output(invisible(
    compile(e, env, options = list(suppressAll = FALSE, ...))))
}

# The listing of the first code object held in the pool (a promise).
first_nested <- function(l) l$nested[[1L]]

test_that("assignment to a variable compiles to SETVAR, invisible in tail", {
  l <- asg_compile(quote(x <- 1))
  expect_identical(l$code, c("LDCONST 1", "SETVAR 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[1:3], list(quote(x <- 1), 1, quote(x)))
  expect_identical(asg_compile(str2lang("x = 1"))$code, l$code)
  # A quoted target assigns the variable of that name.
  l <- asg_compile(quote("x" <- 1))
  expect_identical(l$code, c("LDCONST 1", "SETVAR 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[[3]], quote(x))
  l <- asg_compile(quote(x <<- y))
  expect_identical(l$code, c("GETVAR 1", "SETVAR2 2", "INVISIBLE", "RETURN"))
  # Out of tail position the value stays on the stack.
  l <- asg_compile(quote({ x <- y; x }))
  expect_identical(l$code[1:3], c("GETVAR 1", "SETVAR 2", "POP"))
})

test_that("malformed assignments are left to the special function", {
  # Targets that no variable can be read from are only reachable with <<-:
  # the search for local variables refuses them as <- targets.
  for (e in list(quote(`<-`(x)), quote(`<-`(x, 1, 2)), quote(`<<-`(x)),
                 quote(1 <<- x), quote("x"[1] <<- 2), quote(f()[1] <<- 2))) {
    expect_identical(asg_compile(e)$code, c("CALLSPECIAL 0", "RETURN"),
                     info = deparse(e))
    expect_identical(asg_notes(e), character(), info = deparse(e))
  }
  e <- quote(get(n)(x) <- 1)
  expect_identical(asg_compile(e)$code, c("CALLSPECIAL 0", "RETURN"))
  expect_identical(asg_notes(e),
                   "Note: invalid function in complex assignment")
  expect_identical(capture.output(invisible(compile(e, asg_env()))),
                   character())
})

test_that("an empty assignment target is a compile error", {
  expect_error(compile(quote(`<<-`(, 1)), asg_env()), "bad assignment")
  expect_error(compile(quote(f(, 1) <<- 1), asg_env()), "bad assignment")
})

test_that("<<- to a variable bound nowhere is noted unless suppressed", {
  env <- new.env(parent = baseenv())
  msg <- "Note: no visible binding for '<<-' assignment to 'zz'"
  expect_identical(asg_notes(quote(zz <<- 1), env = env), msg)
  expect_identical(asg_notes(quote(zz[1] <<- 1), env = env), msg)
  expect_identical(asg_notes(quote(zz <<- 1), env = env,
                             suppressNoSuperAssignVar = TRUE), character())
  expect_identical(capture.output(invisible(compile(quote(zz <<- 1), env))),
                   character())
  # Bound in an enclosing function: no note.
  f <- function() { zz <- 0; function() zz <<- 1 }
  expect_identical(
    capture.output(invisible(cmpfun(f, options = list(suppressAll = FALSE)))),
    character())
})

test_that("assignment notes carry the assignment's source location", {
  path <- tempfile(fileext = ".R")
  on.exit(unlink(path))
  writeLines(c("x <- 1", "get(n)(x) <- 1", "zz <<- 2"), path)
  notes <- capture.output(invisible(cmpfile(
    path, env = new.env(parent = baseenv()),
    options = list(suppressAll = FALSE))))
  file <- basename(path)
  expect_identical(notes, c(
    sprintf("Note: invalid function in complex assignment at %s:2", file),
    sprintf("Note: no visible binding for '<<-' assignment to 'zz' at %s:3",
            file)))
})

test_that("a one-level complex assignment at top level", {
  e <- quote(x[i] <- v)
  l <- asg_compile(e)
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "STARTSUBASSIGN_N 3 @12",
    "GETVAR_MISSOK 5", "VECSUBASSIGN 3", "ENDASSIGN 2", "INVISIBLE",
    "RETURN"))
  expect_identical(l$consts[1:6], list(
    e, quote(v), quote(x), quote(`[<-`(`*tmp*`, i, value = v)),
    quote(`[<-`(x, i, value = v)), quote(i)))
  # <<- uses the second pair of frame instructions.
  l <- asg_compile(quote(x[i] <<- v))
  expect_identical(l$code[c(2, 6)], c("STARTASSIGN2 2", "ENDASSIGN2 2"))
})

test_that("names(x)[2] <- v as an argument follows the worked example", {
  l <- first_nested(asg_compile(quote(f(names(x)[2] <- v))))
  expect_identical(l$code, c(
    "INCLNKSTK", "GETVAR 1", "STARTASSIGN 2",
    "GETFUN 3", "PUSHNULLARG", "GETTER_CALL 5", "SWAP",
    "STARTSUBASSIGN_N 6 @19", "LDCONST 8", "VECSUBASSIGN 6",
    "GETFUN 9", "PUSHNULLARG", "SETTER_CALL 11 12",
    "ENDASSIGN 2", "DECLNKSTK", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[1:13], list(
    quote(names(x)[2] <- v), quote(v), quote(x), quote(names),
    quote(names(x)), quote(names(`*tmp*`)),
    quote(`[<-`(`*tmp*`, 2, value = v)), quote(`[<-`(names(x), 2, value = v)),
    2, quote(`names<-`), quote(`names<-`(x, value = `*vtmp*`)),
    quote(`names<-`(`*tmp*`, value = `*vtmp*`)), quote(`*vtmp*`)))
  # As a statement there is no link-stack framing, and one level needs no
  # getter and no *vtmp*.
  l <- asg_compile(quote(names(x) <- v))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG",
    "SETTER_CALL 5 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_false(any(vapply(l$consts, identical, NA, quote(`*vtmp*`))))
})

test_that("$ levels inline to DOLLAR and DOLLARGETS", {
  l <- asg_compile(quote(x$a$b <- v))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "DUP2ND", "DOLLAR 3 4", "SWAP",
    "DOLLARGETS 6 7", "DOLLARGETS 9 4", "ENDASSIGN 2", "INVISIBLE",
    "RETURN"))
  expect_identical(l$consts[c(4, 5, 7, 8, 10)], list(
    quote(`$`(`*tmp*`, a)), quote(a), quote(`$<-`(`*tmp*`, b, value = v)),
    quote(b), quote(`$<-`(`*tmp*`, a, value = `*vtmp*`))))
  # A string selector is the symbol of that name; a number is not inlined.
  expect_identical(asg_compile(quote(x$"a" <- v))$code,
                   asg_compile(quote(x$a <- v))$code)
  l <- asg_compile(quote(`$`(x, 1) <- v))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "PUSHCONSTARG 5",
    "SETTER_CALL 6 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  # The empty name is no symbol at all.
  expect_error(compile(quote(x$"" <- v), asg_env()), "zero-length")
})

test_that("ordinary setter calls push their arguments as for a closure call", {
  l <- asg_compile(quote(attr(x, 1L) <- v))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "PUSHCONSTARG 5",
    "SETTER_CALL 6 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4, 6, 7)], list(
    quote(`attr<-`), 1L, quote(`attr<-`(`*tmp*`, 1L, value = v))))
  # A symbol argument becomes a promise; tags are kept in the setter call.
  l <- asg_compile(quote(attr(x, n) <- v))
  expect_identical(l$code[5], "MAKEPROM 5")
  l <- asg_compile(quote(f(x, n = 1) <- v))
  expect_identical(l$code[5:7], c("PUSHCONSTARG 5", "SETTAG 6",
                                  "SETTER_CALL 7 1"))
  expect_identical(l$consts[[8]], quote(`f<-`(`*tmp*`, n = 1, value = v)))
  # With `[<-` not inlined, the value expression is the SETTER_CALL operand.
  l <- asg_compile(quote(x[i] <- y + 1), optimize = 1)
  expect_true(any(vapply(l$consts, identical, NA, quote(y + 1))))
  expect_match(l$code, "^SETTER_CALL", all = FALSE)
})

test_that("x@s <- v calls `@<-` with the slot name as a string", {
  l <- asg_compile(quote(x@s <- v))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "PUSHCONSTARG 5",
    "SETTER_CALL 6 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4, 6, 7)], list(
    quote(`@<-`), "s", quote(`@<-`(`*tmp*`, "s", value = v))))
})

test_that("pkg::f(x) <- v computes its setter function", {
  # Written as text: R CMD check takes pkg:: in code for a package used.
  ex <- str2lang
  l <- asg_compile(ex("pkg::f(x) <- v"))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHCONSTARG 5",
    "PUSHCONSTARG 6", "CALL 4", "CHECKFUN", "PUSHNULLARG", "SETTER_CALL 8 1",
    "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4:7, 9)], list(
    quote(`::`), ex("pkg::`f<-`"), "pkg", "f<-",
    ex("pkg::`f<-`(`*tmp*`, value = v)")))
  expect_identical(asg_compile(ex("pkg:::f(x) <- v"))$consts[[5]],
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
    l <- asg_compile(e)
    end <- 8L + 2L * n + if (n >= 3) 1L else 0L
    expect_identical(l$code, c(
      "GETVAR 1", sprintf("%s 0 @%d", cs[[2]], end),
      sprintf("GETVAR_MISSOK %d", 1L + seq_len(n)), cs[[3]], "RETURN"),
      info = deparse(e))
    expect_identical(l$consts[2:(n + 2)], as.list(e)[-1], info = deparse(e))
  }
  # Not in tail position: no RETURN, the label is the next instruction.
  l <- asg_compile(quote({ x[i]; y }))
  expect_identical(l$code[1:5], c("GETVAR 2", "STARTSUBSET_N 1 @10",
                                  "GETVAR_MISSOK 3", "VECSUBSET 1", "POP"))
})

test_that("named, empty and missing-object subsets take the generic shape", {
  l <- asg_compile(quote(x[i, drop = FALSE]))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTSUBSET 0 @13", "GETVAR_MISSOK 2", "PUSHARG",
    "PUSHFALSEARG", "SETTAG 3", "DFLTSUBSET", "RETURN"))
  expect_identical(l$consts[[4]], quote(drop))
  l <- asg_compile(quote(x[[i, exact = TRUE]]))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTSUBSET2 0 @13", "GETVAR_MISSOK 2", "PUSHARG",
    "PUSHTRUEARG", "SETTAG 3", "DFLTSUBSET2", "RETURN"))
  expect_identical(asg_compile(quote(x[]))$code, c(
    "GETVAR 1", "STARTSUBSET 0 @8", "DOMISSING", "DFLTSUBSET", "RETURN"))
  expect_identical(asg_compile(quote(x[i, ]))$code, c(
    "GETVAR 1", "STARTSUBSET 0 @11", "GETVAR_MISSOK 2", "PUSHARG",
    "DOMISSING", "DFLTSUBSET", "RETURN"))
  expect_identical(asg_compile(quote(`[`(x)))$code, c(
    "GETVAR 1", "STARTSUBSET 0 @7", "DFLTSUBSET", "RETURN"))
  for (e in list(quote(x[...]), quote(`[`()), quote(`[`(, i)),
                 quote(x[[...]])))
    expect_identical(asg_compile(e)$code, c("CALLSPECIAL 0", "RETURN"),
                     info = deparse(e))
})

test_that("getter and setter levels of [ and [[ frame their instructions", {
  l <- asg_compile(quote(x[i, j][l] <- v))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2",
    "DUP2ND", "STARTSUBSET_N 3 @15", "GETVAR_MISSOK 5", "GETVAR_MISSOK 6",
    "MATSUBSET 3", "SWAP",
    "STARTSUBASSIGN_N 7 @23", "GETVAR_MISSOK 9", "VECSUBASSIGN 7",
    "STARTSUBASSIGN_N 10 @32", "GETVAR_MISSOK 5", "GETVAR_MISSOK 6",
    "MATSUBASSIGN 10", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
  expect_identical(l$consts[c(4, 8, 11)], list(
    quote(`*tmp*`[i, j]), quote(`[<-`(`*tmp*`, l, value = v)),
    quote(`[<-`(`*tmp*`, i, j, value = `*vtmp*`))))
  # Three indices carry their count; [[ levels use their own row.
  l <- asg_compile(quote(x[[a]][b, c, d] <- v))
  expect_identical(l$code[c(3:4, 6:7, 8, 12)], c(
    "DUP2ND", "STARTSUBSET2_N 3 @13", "VECSUBSET2 3", "SWAP",
    "STARTSUBASSIGN_N 6 @26", "SUBASSIGN_N 6 3"))
  expect_match(l$code, "^VECSUBASSIGN2 ", all = FALSE)
  # Named and empty indices take the generic shape at every level.
  l <- asg_compile(quote(x[i, ][[j, exact = TRUE]] <- v))
  expect_identical(grep("SUBSET|SUBASSIGN|DUP2ND|SWAP|DOMISSING", l$code,
                        value = TRUE), c(
    "DUP2ND", "STARTSUBSET 3 @14", "DOMISSING", "DFLTSUBSET", "SWAP",
    "STARTSUBASSIGN2 6 @25", "DFLTSUBASSIGN2", "STARTSUBASSIGN 10 @33",
    "DOMISSING", "DFLTSUBASSIGN"))
  # ... falls back to ordinary getter and setter calls.
  l <- asg_compile(quote(x[...][i] <- v))
  expect_true("GETTER_CALL 5" %in% l$code)
  l <- asg_compile(quote(x[...] <- v))
  expect_identical(l$code, c(
    "GETVAR 1", "STARTASSIGN 2", "GETFUN 3", "PUSHNULLARG", "DODOTS",
    "SETTER_CALL 5 1", "ENDASSIGN 2", "INVISIBLE", "RETURN"))
})

# ---------------------------------------------------------------------------
# Compiled code behaves as the interpreter does.

# Value, visibility, error message and warnings of one call.
asg_outcome <- function(f, args) {
  warnings <- character()
  value <- withCallingHandlers(
    tryCatch(withVisible(do.call(f, args)),
             error = function(e) list(error = conditionMessage(e))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(value = value, warnings = warnings)
}

# At level 1 a base function reached through the base environment is
# inlined behind a guard, and the guarded form returns after its label, so
# an assignment in tail position there comes back visible: `visible_at`
# names the levels whose visibility is compared.
expect_same_run <- function(f, ..., visible_at = 0:3,
                            label = deparse(substitute(f))) {
  args <- list(...)
  want <- asg_outcome(f, args)
  for (o in 0:3) {
    g <- cmpfun(f, options = list(optimize = o))
    expect_identical(typeof(.Internal(bodyCode(g))), "bytecode")
    got <- asg_outcome(g, args)
    if (!(o %in% visible_at))
      got$value$visible <- want$value$visible
    expect_identical(got, want, info = sprintf("%s at optimize %d", label, o))
  }
}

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
  expect_same_run(frames)
  expect_same_run(lists)
  expect_same_run(matrices)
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
  expect_same_run(envs)
  expect_same_run(slots, FALSE)
  expect_same_run(slots, TRUE)
  expect_same_run(own, c(1, 2, 3))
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
  expect_same_run(invisible_value, 1:3, visible_at = c(0, 2, 3))
  expect_same_run(visible_value, 1:3)
  expect_same_run(nested, c(a = 1, b = 2), visible_at = c(0, 2, 3))
  expect_same_run(counter)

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
  expect_same_run(dispatch)

  pick <- function(m, i, j) m[i, j]
  m <- matrix(1:6, 2)
  expect_same_run(pick, m, 2, 3)
  expect_same_run(pick, m, 1)
  # An index passed as an empty argument reaches the subset as missing.
  empty_index <- function(m) {
    f <- function(m, i, j) m[i, j]
    g <- function(m, i) { m[i, 1] <- 0L; m }
    list(f(m, , 3), g(m, ))
  }
  expect_same_run(empty_index, m)
  dots <- function(x, ...) { x[...] <- 0; list(x, x[...]) }
  expect_same_run(dots, m, 1, 2)
  expect_same_run(dots, 1:5, 2)
})

test_that("errors and warnings of assignments match", {
  out_of_bounds <- function(x) x[[5]]
  too_many <- function() { x <- 1; x[[2]] <- 1:2; x }
  recycle <- function() { x <- 1:3; x[1:2] <- 1:3; x }
  atomic_dollar <- function() { x <- 1; x$a$b <- 2; x }
  undefined <- function() { asg_no_such_var[1] <- 2 }
  expect_same_run(out_of_bounds, 1:3)
  expect_same_run(too_many)
  expect_same_run(recycle)
  expect_same_run(atomic_dollar)
  expect_same_run(undefined)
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
  expect_same_run(in_repeat)
  expect_same_run(in_for)
  promise <- first_nested(bclist(cmpfun(in_repeat)))
  expect_identical(promise$code[[2]], "INCLNKSTK")
  k <- as.integer(sub("^CALLSPECIAL ", "", promise$code[[3]]))
  expect_identical(promise$consts[[k + 1L]], quote(break))
})
