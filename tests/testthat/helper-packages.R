# Helpers for the package-scale tests: the fixture package under
# fixtures/tavikfix, installed without byte compilation, and fresh R
# processes to load it in.

fixture_dir <- function() normalizePath(test_path("fixtures", "tavikfix"))

# A new library holding the fixture package, installed from source with
# byte compilation off.
install_fixture <- function() {
  lib <- tempfile("lib")
  dir.create(lib)
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "INSTALL", "--no-byte-compile", "-l", shQuote(lib),
                   shQuote(fixture_dir())),
                 stdout = TRUE, stderr = TRUE,
                 env = c("R_ENABLE_JIT=0", "R_TESTS="))
  if (!dir.exists(file.path(lib, "tavikfix", "R")))
    stop("cannot install the fixture package:\n", paste(out, collapse = "\n"))
  lib
}

# f(...) in a fresh R process that sees lib first, without the JIT.
in_fresh <- function(lib, f, ...) {
  callr::r(f, list(...), libpath = c(lib, .libPaths()),
           env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
}

# The fixture's name, given to library() as a value: it is no dependency
# of tavik.
fixture <- "tavikfix"

# The fixture's results and, for each of its closures, whether it is byte
# code, as a fresh process that loads it sees them.
fixture_state <- function(lib) {
  in_fresh(lib, function(fixture) {
    library(fixture, character.only = TRUE)
    ns <- asNamespace("tavikfix")
    fns <- Filter(is.function, mget(ls(ns, all.names = TRUE), envir = ns))
    list(values = list(square(3), count_to(10), tell(c(1, 5)),
                       utils::capture.output(print(thing(2))), ext("a.txt"),
                       counter(), counter()),
         compiled = vapply(fns, tavik:::is_compiled, NA))
  }, fixture)
}

fixture_values <- list(9, 55L, c("value 1 3", "value 5 3"), "thing 2 ", 9L,
                       1L, 2L)
