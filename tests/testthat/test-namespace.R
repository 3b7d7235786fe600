# cmpnamespace(): every closure of a loaded namespace compiled in place.

lib <- install_fixture()

# The fixture loaded and attached here, from its own library; unloaded when
# the test ends.
local_fixture <- function(env = parent.frame()) {
  library(fixture, lib.loc = lib, character.only = TRUE)
  withr::defer({
    detach("package:tavikfix")
    unloadNamespace("tavikfix")
  }, envir = env)
  asNamespace("tavikfix")
}

test_that("every way of reaching a closure reaches the compiled one", {
  ns <- local_fixture()
  s <- cmpnamespace("tavikfix")
  closures <- tavik:::namespace_closures(ns)
  expect_setequal(s$compiled, setdiff(names(closures), "debug_me"))
  expect_identical(s$skipped,
                   data.frame(name = "debug_me", reason = "may call browser()"))
  expect_identical(nrow(s$failed), 0L)
  for (name in s$compiled) {
    expect_true(tavik:::is_compiled(ns[[name]]), info = name)
    expect_true(bindingIsLocked(name, ns), info = name)
  }
  expect_false(tavik:::is_compiled(ns$debug_me))
  # The attached exports, and the S3 methods in the tables of the generics'
  # namespaces (base's for print, the fixture's own for tell).
  pkg <- as.environment("package:tavikfix")
  for (name in getNamespaceExports(ns))
    expect_identical(get(name, envir = pkg), ns[[name]], info = name)
  expect_true(bindingIsLocked("square", pkg))
  base_table <- .BaseNamespaceEnv[[".__S3MethodsTable__."]]
  expect_identical(base_table$print.tavikfix_thing, ns$print.tavikfix_thing)
  expect_identical(ns[[".__S3MethodsTable__."]]$tell.default,
                   ns$tell.default)
  # Same results; counter keeps its own environment.
  expect_identical(list(square(3), count_to(10), tell(c(1, 5)),
                        capture.output(print(thing(2))), ext("a.txt"),
                        counter(), counter()),
                   fixture_values)
  expect_output(print(s), sprintf("namespace:tavikfix: %d closure\\(s\\) compiled in",
                                  length(closures) - 1L))
  expect_output(print(s), "skipped 1: 1 may call browser\\(\\)")
})

test_that("compiled closures are left alone unless recompiled; originals survive gc()", {
  ns <- local_fixture()
  n <- length(tavik:::namespace_closures(ns)) - 1L
  cmpnamespace(ns)
  again <- cmpnamespace(ns)
  expect_identical(again$compiled, character())
  expect_identical(table(again$skipped$reason)[["already byte code"]], n)
  re <- cmpnamespace(ns, recompile = TRUE)
  expect_length(re$compiled, n)
  # Both rounds of replaced closures are held from the namespace.
  for (i in 1:3) gc(full = TRUE)
  held <- getNamespaceInfo(ns, "tavik.originals")
  expect_length(held, 2L)
  expect_false(any(vapply(held[[1L]], tavik:::is_compiled, NA)))
  expect_true(all(vapply(held[[2L]], tavik:::is_compiled, NA)))
  expect_identical(held[[1L]]$count_to(4), 10L)
  expect_identical(held[[2L]]$square(5), 25)
  expect_identical(sort(names(held[[1L]])), sort(re$compiled))
})

test_that("a closure that fails to compile stays as it was and is listed", {
  ns <- local_fixture()
  # A byte-code literal in code cannot be compiled.
  bad <- eval(call("function", as.pairlist(alist(x = )),
                   call("identity", compile(quote(1)))), ns)
  unlockBinding("hidden", ns)
  assign("hidden", bad, envir = ns)
  lockBinding("hidden", ns)
  s <- cmpnamespace(ns)
  expect_identical(s$failed$name, "hidden")
  expect_match(s$failed$error, "cannot compile byte code literals")
  expect_identical(ns$hidden, bad)
  expect_false("hidden" %in% s$compiled)
  expect_output(print(s), "failed 1:\n  hidden: cannot compile")
})

test_that("compiling from .onLoad keeps unlocked bindings unlocked and reaches the exports", {
  state <- in_fresh(lib, function(fixture) {
    options(tavikfix.compile = TRUE)
    library(fixture, character.only = TRUE)
    ns <- asNamespace("tavikfix")
    list(compiled = tavik:::is_compiled(ns$square),
         attached = tavik:::is_compiled(get("square", "package:tavikfix")),
         locked = bindingIsLocked("square", ns), value = count_to(4))
  }, fixture)
  expect_identical(state, list(compiled = TRUE, attached = TRUE,
                               locked = TRUE, value = 10L))
})

test_that("cmpnamespace refuses what is not a loaded namespace", {
  expect_error(cmpnamespace("base"), "base namespace cannot be compiled")
  expect_error(cmpnamespace(.BaseNamespaceEnv), "base namespace cannot be compiled")
  expect_error(cmpnamespace(globalenv()), "must be a namespace")
  expect_error(cmpnamespace(1), "must be a namespace")
  expect_error(cmpnamespace("zz.no.such.pkg"), "no package called 'zz.no.such.pkg'")
})
