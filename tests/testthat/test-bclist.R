test_that("the opcode table numbers the engine's whole instruction set", {
  tab <- tavik:::opcode_table
  expect_identical(tab$opcode, 0:128)
  expect_false(anyDuplicated(tab$name) > 0)
  spot <- c(RETURN = 1L, LDCONST = 16L, MAKECLOSURE = 41L, SWITCH = 102L,
            BASEGUARD = 123L, DECLNKSTK = 128L)
  expect_identical(tab$opcode[match(names(spot), tab$name)], unname(spot))
  expect_identical(tab$operands[tab$name == "SWITCH"], "kkkk")
  expect_identical(tab$operands[tab$name == "STARTFOR"], "kkL")
})

test_that("hand-made code objects decode with positions, labels and constants", {
  cases <- list(
    list(words = c(16, 0, 1), consts = list(1),
         code = c("LDCONST 0", "RETURN"), pos = c(1L, 3L)),
    list(words = c(20, 1, 3, 0, 9, 17, 1, 18, 1),
         consts = list(quote(if (x) NULL else TRUE), quote(x)),
         code = c("GETVAR 1", "BRIFNOT 0 @9", "LDNULL", "RETURN", "LDTRUE",
                  "RETURN"),
         pos = c(1L, 3L, 6L, 7L, 8L, 9L)),
    list(words = c(7, 1, 6, 2, 6, 8, 1, 17, 1),
         consts = list(quote(repeat break)),
         code = c("STARTLOOPCNTXT 1 @6", "GOTO @6", "ENDLOOPCNTXT 1",
                  "LDNULL", "RETURN"),
         pos = c(1L, 4L, 6L, 8L, 9L)),
    list(words = c(20, 1, 118, 0, 3, 112, 0, 4, 1),
         consts = list(quote(f(x)), quote(x)),
         code = c("GETVAR 1", "MATH1 0 3", "SUBSET_N 0 4", "RETURN"),
         pos = c(1L, 3L, 6L, 9L))
  )
  for (cs in cases) {
    l <- bclist(mk_code(cs$words, cs$consts))
    expect_s3_class(l, "tavik_listing")
    expect_identical(l$code, cs$code)
    expect_identical(l$pos, cs$pos)
    expect_identical(l$consts, cs$consts)
    expect_identical(l$version, bc_version())
    expect_length(l$nested, 0)
  }
})

test_that("SWITCH jump tables are checked against instruction starts", {
  call <- quote(switch(x, a = 1, 2))
  pool <- function(chr, num) list(call, c("a", ""), chr, num, quote(x))
  # GETVAR x; SWITCH; LDNULL (@8) RETURN; LDCONST (@10) RETURN
  words <- c(20, 4, 102, 0, 1, 2, 3, 17, 1, 16, 0, 1)
  ok <- bclist(mk_code(words, pool(c(10L, 8L), c(10L, 8L))))
  expect_identical(ok$code[[2]], "SWITCH 0 1 2 3")
  # Numeric-only switch: names and character labels both NULL.
  num_only <- list(call, NULL, c(10L, 8L), quote(x))
  expect_identical(
    bclist(mk_code(c(20, 3, 102, 0, 1, 1, 2, 17, 1, 16, 0, 1), num_only))$code,
    c("GETVAR 3", "SWITCH 0 1 1 2", "LDNULL", "RETURN", "LDCONST 0",
      "RETURN"))
  bad <- list(
    list(pool(c(10L, 11L), c(10L, 8L)), "character labels: label @11 is not the start"),
    list(pool(c(10L, 8L), c(10L, 40L)), "numeric labels: label @40 is outside"),
    list(pool(10L, c(10L, 8L)), "has 2 names but 1 character labels"),
    list(pool(NULL, c(10L, 8L)), "names and character labels must both be present or NULL"),
    list(pool(c(10L, 8L), c(10, 8)), "numeric labels are not a non-empty integer"),
    list(pool(c(10L, 8L), integer()), "numeric labels are not a non-empty integer")
  )
  for (b in bad)
    expect_error(bclist(mk_code(words, b[[1]])),
                 paste0("position 3: SWITCH ", b[[2]]), fixed = TRUE)
  expect_error(bclist(mk_code(words, list(call, 1, NULL, 8L, quote(x)))),
               "SWITCH names are not a character vector")
})

test_that("structure faults are errors naming the position", {
  cases <- list(
    list(c(16, 5, 1), "position 1: operand 1 of LDCONST is constant 5, outside the pool of 1"),
    list(c(17, 16, -1, 1), "position 2: operand 1 of LDCONST is constant -1"),
    list(c(2, 0), "position 1: operand 1 of GOTO: label @0 is outside 1..2"),
    list(c(2, 4, 1), "position 1: operand 1 of GOTO: label @4 is outside 1..3"),
    list(c(3, 0, 2, 1), "position 1: operand 2 of BRIFNOT: label @2 is not the start of an instruction"),
    list(c(16, 0, 126, -3, 1), "position 3: operand 1 of DECLNK_N is -3, not a count"),
    list(c(41, 0, 1), "position 1: MAKECLOSURE constant is not a list")
  )
  for (cs in cases)
    expect_error(bclist(mk_code(cs[[1]], list(1))), cs[[2]], fixed = TRUE)
})

# mkCode refuses unknown opcodes, and the engine's disassembler would write
# past the end of a truncated instruction, so these go to the decoder alone.
test_that("bad opcodes and truncated instructions are caught by the decoder", {
  expect_error(decode_words(c(16, 0, 16), list(1)),
               "position 3: LDCONST needs 1 operand(s) but the code ends after 0",
               fixed = TRUE)
  expect_error(decode_words(c(3, 0), list(1)),
               "position 1: BRIFNOT needs 2 operand(s) but the code ends after 1",
               fixed = TRUE)
  expect_error(decode_words(c(16, 0, 129), list(1)),
               "position 3: opcode 129 is not in 0..128", fixed = TRUE)
  expect_error(decode_words(c(-1), list()), "position 1: opcode -1",
               fixed = TRUE)
  expect_error(decode_words(c(NA, 1), list()), "opcode NA", fixed = TRUE)
  expect_error(tavik:::decode_code(integer(), list()),
               "position 0: the code must be an integer vector")
  expect_error(tavik:::decode_code(c(12, 1), list()),
               "position 0: the code must be an integer vector")
  expect_identical(decode_words(integer(), list())$code, character())
})

test_that("nested promise and closure code is listed and checked", {
  inner <- mk_code(c(20, 1, 1), list(quote(y), quote(y)))
  fun <- list(NULL, inner, NULL)
  outer <- mk_code(c(29, 1, 41, 2, 4, 1),
                   list(quote(g(y, function() y)), inner, fun))
  l <- bclist(outer)
  expect_identical(l$code, c("MAKEPROM 1", "MAKECLOSURE 2", "POP", "RETURN"))
  expect_named(l$nested, c("1", "2"))
  expect_identical(l$nested[["2"]]$code, c("GETVAR 1", "RETURN"))
  broken <- mk_code(c(16, 7, 1), list(1))
  bad_outer <- mk_code(c(29, 1, 1), list(quote(g(z)), broken))
  expect_error(bclist(bad_outer),
               "bad byte code in code at constant 1 at position 1: operand 1 of LDCONST is constant 7",
               fixed = TRUE)
})

test_that("bclist accepts only byte code or compiled closures", {
  expect_error(bclist(function(x) x), "must be a byte-code object")
  expect_error(bclist(quote(x + 1)), "must be a byte-code object")
  expect_error(bclist(sum), "must be a byte-code object")
})

test_that("printing shows positions, operands and constants, nested code where it is made", {
  inner <- mk_code(c(20, 1, 1), list(quote(y), quote(y)))
  loose <- mk_code(c(17, 1), list(quote(NULL)))
  outer <- mk_code(c(20, 1, 29, 2, 1),
                   list(quote(g(x, y)), quote(x), inner, loose))
  out <- capture.output(res <- print(bclist(outer)))
  expect_s3_class(res, "tavik_listing")
  expect_identical(out[[1]], "byte code version 12: 3 instruction(s), 4 constant(s)")
  expect_match(out[[2]], "^ +1  GETVAR 1 +; x$")
  expect_match(out[[3]], "^ +3  MAKEPROM 2 +; promise: y$")
  expect_match(out[[4]], "^  code at constant 2:$")
  expect_match(out[[5]], "^ {6,}1  GETVAR 1 +; y$")
  expect_match(out[[7]], "^ +5  RETURN$")
  # Code no instruction makes is listed at the end.
  expect_identical(out[8:10], c("  code at constant 3:", "        1  LDNULL",
                                "        2  RETURN"))
})

test_that("SWITCH jump tables print as labels, like every other label", {
  f <- cmpfun(function(k) {
    r <- switch(k, a = "A", b = , c = "BC", "other")
    switch(r, "x", "y")
  })
  out <- capture.output(print(bclist(f)))
  sw <- grep("SWITCH", out, value = TRUE)
  expect_length(sw, 2L)
  views <- strsplit(sub("^[^;]*; ", "", sw), " | ", fixed = TRUE)
  expect_identical(views[[1]][[2]], 'c("a", "b", "c", "")')
  expect_match(views[[1]][3:4], "^@[0-9]+( @[0-9]+)*$")
  expect_identical(lengths(strsplit(views[[1]][3:4], " ")), c(4L, 5L))
  expect_identical(views[[2]][2:3], c("NULL", "NULL"))
  expect_match(views[[2]][[4]], "^@[0-9]+ @[0-9]+ @[0-9]+$")
  # Each label is an instruction's position.
  pos <- as.integer(sub("^ *([0-9]+) .*", "\\1", grep("^ *[0-9]+ ", out, value = TRUE)))
  labels <- as.integer(unlist(regmatches(sw, gregexpr("(?<=@)[0-9]+", sw, perl = TRUE))))
  expect_true(all(labels %in% pos))
  # A long table is cut at the width.
  long <- cmpfun(eval(str2lang(sprintf("function(k) switch(k, %s)",
                                       paste0("'", 1:60, "'", collapse = ", ")))))
  line <- grep("SWITCH", capture.output(print(bclist(long), width = 30)), value = TRUE)
  expect_match(line, " \\| @[0-9 @]{26}\\.\\.\\.$")
  expect_identical(nchar(sub(".* \\| ", "", line)), 30L)
})

test_that("the listing shows closures by their source, source lines, and wider constants", {
  src <- "f <- function(x) {\n  y <- x + 1\n  g(function(u) u * y, 'a long string constant, longer than forty characters')\n}"
  env <- new.env()
  eval(parse(text = src, keep.source = TRUE), env)
  l <- bclist(cmpfun(env$f))
  out <- capture.output(print(l))
  expect_match(out[[1]], "from <text>$")
  # Every instruction carries its source line.
  body <- grep("^ +[0-9]+ ", out, value = TRUE)
  expect_true(all(grepl("^ +[0-9]+ +L[234]  [A-Z]", body)))
  expect_true(any(grepl("L2  ADD", body)) && any(grepl("L3  CALL", body)))
  expect_true(any(grepl("MAKECLOSURE 1 +; function\\(u\\) u \\* y$", out)))
  long <- grep("a long", out, value = TRUE)
  expect_match(long, "...$")
  wide <- capture.output(print(l, width = 80))
  expect_true(any(grepl('longer than forty characters"$', wide)))
  expect_identical(capture.output(print(bclist(cmpfun(env$f), width = 80))), wide)
  expect_error(bclist(cmpfun(env$f), width = "a"), "'width' must be")
})

test_that("odd constants: the empty symbol and a 10^7-element vector are listed", {
  l <- bclist(compile(quote(expr = )))
  expect_identical(l$code, c("GETVAR 0", "RETURN"))
  expect_match(capture.output(print(l))[[2]], "; <missing argument>$")
  x <- as.numeric(seq_len(1e7))
  f <- cmpfun(as.function(list(call("length", x))))
  l <- bclist(f)
  expect_identical(l$consts[[3]], x)
  out <- capture.output(print(l))
  expect_match(grep("PUSHCONSTARG", out, value = TRUE),
               "PUSHCONSTARG 2 +; c\\(1, 2, 3, .*\\.\\.\\.$")
})

test_that("code nested 5,000 deep is listed without deep recursion", {
  e <- quote(x)
  for (i in 1:5000) e <- call("f", e)
  l <- bclist(compile(e))
  depth <- 0L
  while (length(l$nested)) {
    l <- l$nested[[1]]
    depth <- depth + 1L
  }
  expect_identical(depth, 5000L)
  expect_identical(l$code, c("GETVAR 0", "RETURN"))
  b <- quote(x)
  for (i in 1:5000) b <- call("{", b)
  expect_identical(bclist(compile(b))$code, c("GETVAR 1", "RETURN"))
  # Printing stops indenting at a depth of 16 and says the depth.
  e <- quote(x)
  for (i in 1:40) e <- call("f", e)
  out <- capture.output(print(bclist(compile(e))))
  deep <- grep("(depth", out, fixed = TRUE, value = TRUE)
  expect_length(deep, 40L - 15L)
  expect_match(deep[[5]], "code at constant [0-9]+ \\(depth 20\\):$")
  expect_length(unique(sub("code.*", "", deep)), 1L)
})
