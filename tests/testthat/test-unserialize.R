# The R reader of the serialization stream: objects come back as they went
# out, and code objects come back opened.

read_back <- function(x) {
  tavik:::read_serialized(serialize(x, NULL, xdr = TRUE, version = 2L))
}

# Code made from text carries no source references, and closures made in
# the global environment keep that environment when read back.
from_text <- function(s) eval(str2lang(s), globalenv())

# Environments are rebuilt, not shared: compare their bindings.
same_bindings <- function(a, b) {
  na <- sort(ls(a, all.names = TRUE))
  identical(na, sort(ls(b, all.names = TRUE))) &&
    identical(mget(na, a), mget(na, b))
}

test_that("vectors, lists and language objects read back identical, from XDR and binary streams", {
  utf8 <- "na\u00efve \u4e2d"
  latin1 <- iconv("caf\u00e9", "UTF-8", "latin1")
  raw_bytes_str <- rawToChar(as.raw(c(0x61, 0xff)))
  Encoding(raw_bytes_str) <- "bytes"
  cases <- list(
    NULL, TRUE, c(a = TRUE, b = NA), integer(), c(1L, NA, -5L),
    c(x = 1.5, y = NA, z = NaN, w = Inf, v = -0), complex(real = 1:2,
    imaginary = c(NA, 3)), as.raw(c(0, 255, 7)), character(),
    c("a", NA, "", utf8, latin1, raw_bytes_str, strrep("long", 400)),
    matrix(1:6, 2, dimnames = list(c("r1", "r2"), NULL)),
    factor(c("b", "a", NA)), structure(1:3, class = "myclass", note = "n"),
    list(1, list("x", NULL), a = quote(y)), alist(a = , b = 1),
    expression(x + 1, "s"), as.pairlist(list(a = 1, 2, b = quote(z))),
    quote(f(x, y = 2, , z = g(h(1)))), str2lang("function(a, b = 1) a + b"),
    quote(`my var` + `if`), from_text("y ~ x + log(z)"),
    list(sum, `if`, `[[<-`),
    data.frame(a = 1:2, b = c("u", "v")), Sys.Date() + 0:1,
    seq(1, 5e3, by = 1))
  for (x in cases) {
    y <- read_back(x)
    expect_identical(y, x, info = paste(deparse(x), collapse = " "))
    y <- tavik:::read_serialized(serialize(x, NULL, xdr = FALSE, version = 2L))
    expect_identical(y, x, info = paste("binary:", deparse(x), collapse = " "))
  }
  back <- read_back(c(utf8, latin1, raw_bytes_str))
  expect_identical(Encoding(back), c("UTF-8", "latin1", "bytes"))
})

test_that("calls with source references keep them and their file", {
  src <- parse(text = "f <- function(x) {\n  x + 1\n}", keep.source = TRUE)
  fun_call <- src[[1L]][[3L]]
  body_call <- fun_call[[3L]]
  y <- read_back(body_call)
  refs <- attr(y, "srcref")
  bare <- function(x) {
    attributes(x) <- NULL
    x
  }
  expect_identical(bare(y), bare(body_call))
  expect_identical(names(attributes(y)), names(attributes(body_call)))
  expect_identical(lapply(refs, as.integer),
                   lapply(attr(body_call, "srcref"), as.integer))
  expect_true(same_bindings(attr(refs[[1L]], "srcfile"),
                            attr(attr(body_call, "srcref")[[1L]], "srcfile")))
  # one srcfile, met many times, comes back as one environment
  expect_identical(attr(refs[[1L]], "srcfile"), attr(refs[[2L]], "srcfile"))
})

test_that("environments come back with bindings, parents, locks and cycles", {
  e <- new.env(parent = globalenv())
  e$a <- 1:3
  e$f <- function(x) x
  environment(e$f) <- e
  e$self <- e
  makeActiveBinding("act", function() 42, e)
  assign("fixed", "v", envir = e)
  lockBinding("fixed", e)
  attr(e, "name") <- "tavik-test-env"
  y <- read_back(e)
  expect_identical(sort(ls(y)), sort(ls(e)))
  expect_identical(y$a, 1:3)
  expect_identical(y$self, y)
  expect_identical(environment(y$f), y)
  expect_identical(parent.env(y), globalenv())
  expect_true(bindingIsActive("act", y))
  expect_identical(y$act, 42)
  expect_true(bindingIsLocked("fixed", y))
  expect_identical(attr(y, "name"), "tavik-test-env")

  locked <- new.env(parent = emptyenv())
  locked$v <- 1
  lockEnvironment(locked)
  z <- read_back(locked)
  expect_true(environmentIsLocked(z))
  expect_identical(parent.env(z), emptyenv())
  expect_identical(read_back(list(globalenv(), baseenv(), emptyenv(),
                                  .BaseNamespaceEnv, asNamespace("stats"))),
                   list(globalenv(), baseenv(), emptyenv(),
                        .BaseNamespaceEnv, asNamespace("stats")))

  # unforced promises become promises again; forced ones their value
  p <- new.env(parent = emptyenv())
  delayedAssign("later", stop("not forced"), eval.env = baseenv(),
                assign.env = p)
  delayedAssign("done", 1 + 1, eval.env = baseenv(), assign.env = p)
  force(p$done)
  q <- read_back(p)
  expect_identical(q$done, 2)
  expect_error(q$later, "not forced")
})

test_that("closures read back with formals, body, environment and code", {
  f <- from_text("function(x, y = 2, ...) x + y")
  g <- cmpfun(from_text(
    "function(n) { s <- 0; for (i in seq_len(n)) s <- s + i; s }"))
  for (h in list(f, g, cmpfun(f))) {
    back <- read_back(h)
    expect_identical(back, h)
    expect_identical(environment(back), environment(h))
  }
  back <- read_back(g)
  expect_identical(body_type(back), "bytecode")
  expect_identical(back(4), 10)
})

test_that("S4 objects read back, with and without a basic type", {
  where <- new.env()
  point <- methods::setClass("TavikPoint",
                             methods::representation(x = "numeric",
                                                     tag = "character"),
                             where = where)
  num <- methods::setClass("TavikNum", contains = "numeric", where = where)
  for (obj in list(point(x = 1:2 + 0.5, tag = "p"), num(c(3, 4)))) {
    y <- read_back(obj)
    expect_true(isS4(y))
    expect_identical(y, obj)
  }
})

test_that("code objects open into code vector and pool like the engine's", {
  funs <- c(
    "function(x) x + 1",
    "function(x, f) { g <- function(y) f(y, x); lapply(x, g) }",
    "function(n) { s <- 0; while (n > 0) { s <- s + n; n <- n - 1 }; s }",
    "function(k) switch(k, a = 'A', b = , c = 'BC', 'other')",
    "function(d) { d$a[2] <- 3; names(d)[1] <- 'z'; d }")
  for (f in funs) {
    bc <- .Internal(bodyCode(cmpfun(from_text(f))))
    opened <- tavik:::read_code(serialize(bc, NULL, version = 2L))
    expect_identical(opened, disassembled(bc), info = f)
  }
  # the opened body of a closure, whatever its environment holds
  e <- new.env()
  e$big <- 1:1e5
  h <- cmpfun(eval(str2lang("function(x) x * 2"), e))
  expect_identical(tavik:::open_code(h), disassembled(h))
})

test_that("language cells shared across the pool come back at every use", {
  cl <- quote(f(a, g(b)))
  fm <- formals(function(p, q = 1) NULL)
  inner <- cl[[3L]]
  pool <- list(cl, inner, cl, fm, fm, call("h", cl), quote(a))
  bc <- mk_code(c(16, 0, 1), pool)
  opened <- tavik:::read_code(serialize(bc, NULL, version = 2L))
  expect_identical(opened[[3L]], pool)
})

test_that("streams the reader cannot take are errors", {
  s <- serialize(list(1, "a"), NULL, version = 2L)
  expect_error(tavik:::read_serialized(s[1:30]), "data end too early")
  expect_error(tavik:::read_serialized(serialize(1, NULL, version = 3L)),
               "only version 2")
  expect_error(tavik:::read_serialized(serialize(1, NULL, ascii = TRUE,
                                                 version = 2L)),
               "not R's XDR or binary")
  expect_null(tavik:::read_code(serialize(1:3, NULL, version = 2L)))
})

test_that("cut and corrupted streams end in read errors, never a crash", {
  f <- eval(parse(text = paste0(
    "function(x, y = 2) {\n  g <- function(u) u * y + x\n",
    "  lapply(x, function(v) g(v) + sum(y, v))\n}"), keep.source = TRUE)[[1L]])
  s <- serialize(cmpfun(f), NULL, xdr = TRUE, version = 2L)
  read_result <- function(expr) {
    tryCatch({
      expr
      "read"
    }, tavik_read_error = function(e) "read error",
    error = function(e) conditionMessage(e))
  }
  cut <- vapply(seq(14L, length(s) - 1L, by = 5L), function(n)
    read_result(tavik:::read_serialized(s[seq_len(n)])), "")
  expect_identical(unique(cut), "read error")
  withr::local_seed(7)
  flipped <- character()
  for (k in 1:150) {
    b <- s
    i <- sample(15:length(b), 1L)
    b[i] <- as.raw(sample(0:255, 1L))
    flipped <- c(flipped, read_result(tavik:::read_code(b)),
                 read_result(tavik:::read_serialized(b)))
  }
  expect_setequal(unique(flipped), c("read", "read error"))
})

test_that("code met as a value is rebuilt only from a stream whose code walks", {
  bc <- mk_code(c(16, 0, 1), list(1))
  s <- serialize(list(bc), NULL, xdr = TRUE, version = 2L)
  expect_identical(typeof(tavik:::read_serialized(s)[[1L]]), "bytecode")
  # the LDCONST opcode made 999
  word <- function(v) writeBin(as.integer(v), raw(), endian = "big")
  # words start after the 14 bytes of the header
  words_at <- seq(14L, length(s) - 16L, by = 4L)
  at <- words_at[vapply(words_at, function(p)
    identical(s[p + 1:16], word(c(13, 4, bc_version(), 16))), NA)]
  expect_length(at, 1L)
  s[at + 13:16] <- word(999)
  expect_error(tavik:::read_serialized(s), "has bad instructions",
               class = "tavik_read_error")
})

test_that("objects nested thousands deep read back", {
  l <- list(1)
  for (i in 1:5000) l <- list(l, i)
  expect_identical(read_back(l), l)
  e <- quote(x)
  for (i in 1:5000) e <- call("f", e, i)
  expect_identical(read_back(e), e)
  # code 5,000 deep: promises in promises, opened
  code <- compile(e)
  opened <- tavik:::read_code(serialize(code, NULL, version = 2L))
  expect_identical(opened, disassembled(code))
})

test_that("what R code cannot hold comes back as records", {
  rec <- tavik:::unreadable
  unbound <- tavik:::unbound_marker
  expect_identical(read_back(methods::new("externalptr")),
                   rec("external pointer"))
  held <- tavik:::read_serialized(serialize(list(new.env()), NULL,
                                            version = 2L,
                                            refhook = function(e) "saved"))
  expect_identical(held, list(rec("persistent", names = "saved")))
  # a namespace that is not loaded: stats renamed in the stream
  s <- serialize(asNamespace("stats"), NULL, xdr = TRUE, version = 2L)
  at <- grepRaw("stats", s, fixed = TRUE)
  s[at + 4L] <- charToRaw("z")
  expect_identical(tavik:::read_serialized(s),
                   rec("namespace", info = c("statz", getNamespaceVersion("stats")[[1L]])))
  # ... of a call, its unforced arguments as promise records (the caller's
  # environment comes back rebuilt)
  dots_env <- function(...) environment()
  dots <- get("...", read_back(dots_env(1, 2 + 3)))
  for (i in 1:2) {
    expect_true(is.environment(dots$values[[i]]$env))
    dots$values[[i]]["env"] <- NULL
  }
  expect_identical(dots, rec("...", values = list(
    rec("promise", value = unbound, code = 1),
    rec("promise", value = unbound, code = quote(2 + 3)))))
})
