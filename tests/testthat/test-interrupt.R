# An interrupt (Ctrl-C, SIGINT) stops a long compilation promptly with R's
# usual interrupt condition, and the session can compile again at once.
# The compilation runs in a child R session; the parent sends the signal.

# Generated code, cheap to build: a switch of 20,000 alternatives, then a
# local function of 20 million statements (one block of 1,000 shared
# 20,000 times). Compiling it all takes minutes.
long_closure_code <- function() {
  k <- seq_len(20000L)
  alts <- lapply(k, function(i) call("+", quote(x), i))
  names(alts) <- paste0("a", k)
  sw <- as.call(c(as.name("switch"), quote(x), alts, list(NULL)))
  stmt <- quote(y <- x[[1L]] + 2.5 * sin(y))
  inner <- as.call(c(as.name("{"), rep(list(stmt), 1000L)))
  bulk <- as.call(c(as.name("{"), rep(list(inner), 20000L)))
  f <- function(x) NULL
  body(f) <- call("{", sw,
                  call("<-", quote(g), call("function", as.pairlist(alist(x = )), bulk)),
                  quote(g(x)))
  environment(f) <- globalenv()
  assign("long_closure", f, envir = globalenv())
  invisible(TRUE)
}

test_that("an interrupt stops a long compilation and the session compiles again", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  opts <- callr::r_session_options(
    libpath = c(dirname(find.package("tavik")), .libPaths()),
    env = c(R_ENABLE_JIT = "0"))
  session <- callr::r_session$new(opts)
  on.exit(session$kill(), add = TRUE)
  session$run(function() suppressMessages(library(tavik)))
  session$run(long_closure_code)

  # R memory in use before and after: an interrupted compilation keeps no
  # R object alive.
  # The signal is sent once the child has begun compiling (it says so in
  # a file), so that a slow start on a busy machine cannot take it.
  started <- tempfile()
  on.exit(unlink(started), add = TRUE)
  session$call(function(started) {
    used <- function() sum(gc()[, "used"] * c(56, 8))
    before <- used()
    outcome <- tryCatch({
      file.create(started)
      cmpfun(long_closure)
      "finished"
    }, interrupt = function(cnd) "interrupted")
    list(outcome = outcome, grown = used() - before)
  }, list(started))
  deadline <- Sys.time() + 60
  while (!file.exists(started) && Sys.time() < deadline)
    Sys.sleep(0.05)
  expect_true(file.exists(started))
  Sys.sleep(0.5)
  session$interrupt()
  sent <- Sys.time()
  state <- session$poll_process(10000)
  waited <- as.numeric(Sys.time() - sent, units = "secs")
  expect(state == "ready",
         "the compilation went on more than 10 s after the interrupt")
  if (state == "ready") {
    res <- session$read()
    expect_null(res$error)
    expect_identical(res$result$outcome, "interrupted")
    expect_lt(waited, 10)
    expect_lt(res$result$grown, 2^20)

    # Nothing half-done is left: the same session compiles at once.
    again <- session$run(function() {
      g <- cmpfun(function(x, n = 3) { s <- 0; for (i in seq_len(n)) s <- s + x[i]; s })
      list(value = g(c(1.5, 2, 4)),
           compiled = typeof(.Internal(bodyCode(g))) == "bytecode")
    })
    expect_identical(again, list(value = 7.5, compiled = TRUE))
  }
})
