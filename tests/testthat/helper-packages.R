# Helpers for the package-scale tests: the fixture packages under
# fixtures/ (tavikfix: plain closures, S3 methods and notes; tavikcls:
# classes and closures kept in lists and environments), installed without
# byte compilation, and fresh R processes to load them in.

fixture_dir <- function(name = "tavikfix") normalizePath(test_path("fixtures", name))

# A library holding the fixture packages, installed from source with byte
# compilation off; a new one unless `lib` is given.
# `flags` are more options of R CMD INSTALL, `env` more variables.
install_fixture <- function(names = "tavikfix", lib = NULL, flags = character(),
                            env = character()) {
  if (is.null(lib)) {
    lib <- tempfile("lib")
    dir.create(lib)
  }
  for (name in names) {
    out <- system2(file.path(R.home("bin"), "R"),
                   c("CMD", "INSTALL", "--no-byte-compile", flags, "-l", shQuote(lib),
                     shQuote(fixture_dir(name))),
                   stdout = TRUE, stderr = TRUE,
                   env = c("R_ENABLE_JIT=0", "R_TESTS=", env))
    if (!dir.exists(file.path(lib, name, "R")))
      stop("cannot install the fixture package:\n", paste(out, collapse = "\n"))
  }
  lib
}

# f(...) in a fresh R process that sees lib first, without the JIT.
in_fresh <- function(lib, f, ...) {
  callr::r(f, list(...), libpath = c(lib, .libPaths()),
           env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
}

# The fixtures' names, given to library() as values: they are no
# dependencies of tavik.
fixture <- "tavikfix"
fixture_cls <- "tavikcls"
fixture_forms <- "tavikforms"
fixture_lazy <- "taviklazy"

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

# The results of tavikcls's code of every kind, in the session where it is
# attached.
cls_values <- function() {
  a <- Account$new(total = 1)
  a$deposit(2)
  s <- Stack$new()
  s$push(1)
  s$push(5)
  list(area(new("circle", r = 1)), area(new("rect", w = 2, h = 3)),
       utils::capture.output(show(new("circle", r = 2))), a$balance(),
       c(s$size(), s$top), ops$add(1, 2), ops$more$twice(4),
       safe_match("b", letters), format(thing(7)),
       grepl("negative width", tryCatch(new("rect", w = -1, h = 1),
                                        error = conditionMessage)),
       new("rect", w = 2)@h, c(tally(2L), tally()), triple(1:3))
}

cls_expected <- list(pi, 6, "circle of radius 2 ", 3, c(2, 5), 3, 8, 2L,
                     "<thing 7>", TRUE,
                     1, c(2L, 3L), c(3, 6, 9))

# Whether each of tavikcls's closures is byte code where the session finds
# it: bound in the namespace and attached, S4 methods as dispatch selects
# them, reference class and generator methods, closures in lists, the S3
# method registered on loading.
cls_compiled <- function() {
  ns <- asNamespace("tavikcls")
  is_bc <- tavik:::is_compiled
  c(thing = is_bc(thing), onLoad = is_bc(ns$.onLoad), area = is_bc(area),
    Account = is_bc(Account),
    circle = is_bc(methods::selectMethod("area", "circle")),
    rect = is_bc(methods::selectMethod("area", "rect")),
    show = is_bc(methods::selectMethod("show", "circle")),
    deposit = is_bc(Account$def@refMethods$deposit),
    balance = is_bc(Account$def@refMethods$balance),
    push = is_bc(Stack$public_methods$push),
    top = is_bc(Stack$active$top), add = is_bc(ops$add),
    twice = is_bc(ops$more$twice),
    format = is_bc(getS3method("format", "tavikcls_thing")),
    validity = is_bc(methods::getClassDef("rect")@validity),
    initialize = is_bc(methods::selectMethod("initialize", "rect")),
    private = is_bc(environment(tally)$bump),
    factory = is_bc(environment(triple)$scale_one))
}

# Values and compiled flags of tavikcls in a fresh process.
cls_state <- function(lib) {
  in_fresh(lib, function(fixture, values, compiled) {
    library(fixture, character.only = TRUE)
    list(values = values(), compiled = compiled(),
         alias = identical(safe_match, base::match))
  }, fixture_cls, global_fun(cls_values), global_fun(cls_compiled))
}

# f, finding its names from the global environment on: sent to another
# process without the test's environment.
global_fun <- function(f) {
  environment(f) <- globalenv()
  f
}

# The cases of the flags `recompile` and `quiet` given wrong, for a call
# that is right without them.
flag_cases <- function(call) {
  with_arg <- function(name, value) {
    call[[name]] <- value
    call
  }
  list(
    list(with_arg("recompile", NA), "'recompile' must be TRUE or FALSE, not NA"),
    list(with_arg("recompile", "yes"), "'recompile' must be TRUE or FALSE, not \"yes\""),
    list(with_arg("recompile", c(TRUE, FALSE)),
         "'recompile' must be TRUE or FALSE, not a logical vector of length 2"),
    list(with_arg("quiet", NA), "'quiet' must be TRUE or FALSE, not NA"))
}

# taviks7 needs S7 installed from source (tools/s7.sh does it for make
# test): Debian's is byte-compiled by another compiler.
skip_without_s7 <- function() {
  debian <- c("/usr/lib/R/site-library", "/usr/lib/R/library")
  skip_if_not(requireNamespace("S7", quietly = TRUE) &&
                !dirname(find.package("S7")) %in% debian,
              "S7 is not installed from source (tools/s7.sh)")
}

fixture_s7 <- "taviks7"

# The results of taviks7's S7 code of every kind, and whether each kind of
# closure is byte code where S7 finds it.
s7_values <- function() {
  r <- Range(1, 5)
  n <- r@length
  r@length <- 10
  list(n, r@end, inside(r, c(0, 3)), format(r), span(r),
       tryCatch(Range(5, 1), error = conditionMessage),
       tryCatch(Range(1, 2, label = c("a", "b")), error = conditionMessage))
}

s7_expected <- list(4, 11, c(FALSE, TRUE), "[1, 11]", 10,
                    "<taviks7::Range> object is invalid:\n- @end must not be below @start",
                    "<taviks7::Range> object properties are invalid:\n- @label must be one string")

s7_compiled <- function() {
  is_bc <- tavik:::is_compiled
  props <- attr(Range, "properties")
  c(class = is_bc(Range), constructor = is_bc(attr(Range, "constructor")),
    validator = is_bc(attr(Range, "validator")),
    getter = is_bc(props$length$getter), setter = is_bc(props$length$setter),
    prop_validator = is_bc(props$label$validator),
    generic = is_bc(inside), method = is_bc(S7::method(inside, Range)),
    s3 = is_bc(getS3method("format", "taviks7::Range")),
    s4 = is_bc(methods::selectMethod("span", "taviks7::Range")))
}

s7_state <- function(lib) {
  in_fresh(lib, function(fixture, values, compiled) {
    library(fixture, character.only = TRUE)
    list(values = values(), compiled = compiled())
  }, fixture_s7, global_fun(s7_values), global_fun(s7_compiled))
}
