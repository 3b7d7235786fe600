# cmpnamespace(): every closure of a loaded namespace compiled in place.

lib <- install_fixture(c("tavikfix", "tavikcls"))

# A fixture loaded and attached here, from its own library; unloaded when
# the test ends.
local_fixture <- function(name = fixture, env = parent.frame()) {
  library(name, lib.loc = lib, character.only = TRUE)
  withr::defer({
    detach(paste0("package:", name), character.only = TRUE)
    unloadNamespace(name)
  }, envir = env)
  asNamespace(name)
}

test_that("every way of reaching a closure reaches the compiled one", {
  ns <- local_fixture()
  # An S3 method registered by name that dispatch has fetched already (the
  # other, tell's, is not fetched yet).
  capture.output(print(thing(1)))
  s <- cmpnamespace("tavikfix")
  closures <- tavik:::namespace_closures(ns)
  expect_setequal(s$compiled$name, setdiff(names(closures), "debug_me"))
  expect_identical(unique(s$compiled$kind), "function")
  expect_identical(s$skipped, data.frame(name = "debug_me", kind = "function",
                                         reason = "may call browser()"))
  expect_identical(nrow(s$failed), 0L)
  for (name in s$compiled$name) {
    expect_true(tavik:::is_compiled(ns[[name]]), info = name)
    expect_true(bindingIsLocked(name, ns), info = name)
  }
  expect_false(tavik:::is_compiled(ns$debug_me))
  # The attached exports, and the S3 methods in the tables of the generics'
  # namespaces (base's for print, the fixture's own for tell).
  # (identical() does not look at byte code: is_compiled() does.)
  pkg <- as.environment("package:tavikfix")
  for (name in getNamespaceExports(ns)) {
    expect_identical(get(name, envir = pkg), ns[[name]], info = name)
    expect_identical(tavik:::is_compiled(get(name, envir = pkg)), name != "debug_me",
                     info = name)
  }
  expect_true(bindingIsLocked("square", pkg))
  base_table <- .BaseNamespaceEnv[[".__S3MethodsTable__."]]
  expect_identical(base_table$print.tavikfix_thing, ns$print.tavikfix_thing)
  expect_true(tavik:::is_compiled(base_table$print.tavikfix_thing))
  expect_identical(ns[[".__S3MethodsTable__."]]$tell.default,
                   ns$tell.default)
  expect_true(tavik:::is_compiled(ns[[".__S3MethodsTable__."]]$tell.default))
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
  expect_identical(nrow(again$compiled), 0L)
  expect_identical(table(again$skipped$reason)[["already byte code"]], n)
  re <- cmpnamespace(ns, recompile = TRUE)
  expect_identical(nrow(re$compiled), n)
  # Both rounds of replaced closures are held from the namespace.
  for (i in 1:3) gc(full = TRUE)
  held <- getNamespaceInfo(ns, "tavik.originals")
  expect_length(held, 2L)
  expect_false(any(vapply(held[[1L]], tavik:::is_compiled, NA)))
  expect_true(all(vapply(held[[2L]], tavik:::is_compiled, NA)))
  expect_identical(held[[1L]]$count_to(4), 10L)
  expect_identical(held[[2L]]$square(5), 25)
  expect_identical(sort(names(held[[1L]])), sort(re$compiled$name))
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
  expect_false("hidden" %in% s$compiled$name)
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

test_that("every kind of closure a package holds compiles in place", {
  ns <- local_fixture(fixture_cls)
  s <- cmpnamespace(ns)
  expect_identical(as.list(table(factor(s$compiled$kind, tavik:::closure_kinds)))[
                     c("function", "S3 method", "S4 method", "S4 validity",
                       "reference class method", "list", "environment", "enclosed")],
                   list(`function` = 13L, `S3 method` = 1L, `S4 method` = 4L,
                        `S4 validity` = 1L, `reference class method` = 2L,
                        list = 2L, environment = 3L, enclosed = 2L))
  expect_identical(s$skipped$name, "safe_match")
  compiled <- cls_compiled()
  expect_identical(names(which(!compiled)), character())
  expect_identical(cls_values(), cls_expected)
  # The copies: attached, in the S3 table and the registrations, in the
  # generic's dispatch table, in the methods package's class cache.
  pkg <- as.environment("package:tavikcls")
  for (name in c("area", "ops", "thing"))
    expect_identical(get(name, envir = pkg), ns[[name]], info = name)
  regs <- getNamespaceInfo(ns, "S3methods")
  expect_true(tavik:::is_compiled(regs[[1L, 3L]]))
  expect_true(tavik:::is_compiled(environment(area)$.MTable$circle))
  expect_identical(methods::getClassDef("rect"), ns$.__C__rect)
  expect_identical(safe_match, base::match)
  expect_output(print(s), paste0("by kind: function 13, S3 method 1, S4 method 4, S4 validity 1, ",
                                 "S4 class 7, reference class method 2, list 2, environment 3, ",
                                 "enclosed 2\n",
                                 "skipped 1: 1 not the package's own \\(from namespace:base\\)"))
})

test_that("S7 classes, properties, generics and methods compile in place", {
  skip_without_s7()
  lib7 <- install_fixture(fixture_s7)
  # Compiled once attached, and from .onLoad once its S7 methods are
  # registered.
  for (from_load in c(FALSE, TRUE)) {
    state <- in_fresh(lib7, function(fixture, values, compiled, from_load) {
      options(taviks7.compile = from_load)
      library(fixture, character.only = TRUE)
      s <- if (!from_load) tavik::cmpnamespace(fixture)
      list(values = values(), compiled = compiled(),
           kinds = sort(unique(s$compiled$kind)))
    }, fixture_s7, global_fun(s7_values), global_fun(s7_compiled), from_load)
    expect_identical(state$values, s7_expected, info = from_load)
    expect_identical(names(which(!state$compiled)), character(), info = from_load)
    if (!from_load)
      expect_true(all(c("S7 class", "S7 validator", "S7 property", "S7 generic",
                        "S7 method") %in% state$kinds))
  }
})

test_that("cmpnamespace replaces all or nothing: a failure part way puts everything back", {
  ns <- local_fixture(fixture_cls)
  pkg <- as.environment("package:tavikcls")
  # Every place that holds the package's code.
  places <- function() list(
    ns = mget(ls(ns, all.names = TRUE), envir = ns), pkg = as.list(pkg),
    stack = as.list.environment(ns$Stack, all.names = TRUE),
    s4 = as.list(ns[[".__T__area:tavikcls"]]),
    mtable = as.list(environment(ns$area)$.MTable),
    ref = as.list(ns$.__C__Account@refMethods),
    s3 = getNamespaceInfo(ns, "S3methods"),
    classes = ns$.__C__rect, cache = methods::getClassDef("rect"),
    private = as.list(environment(ns$tally)),
    s3table = .BaseNamespaceEnv[[".__S3MethodsTable__."]]$format.tavikcls_thing)
  before <- places()
  interrupt <- quote(signalCondition(
    structure(class = c("interrupt", "condition"), list(message = "", call = NULL))))
  for (at in list(quote(1L), quote(n %/% 2L), quote(n))) {
    for (action in list(quote(stop("injected fault")), interrupt)) {
      fault <- eval(bquote(function(i, n) if (i == .(at)) .(action)))
      outcome <- tryCatch(
        tavik:::compile_namespace(ns, NULL, FALSE, TRUE, fault = fault),
        error = conditionMessage, interrupt = function(cnd) "interrupted")
      expect_true(outcome %in% c("injected fault", "interrupted"))
      expect_true(identical(places(), before, ignore.bytecode = FALSE),
                  info = paste(deparse(at), deparse(action)))
    }
  }
  expect_false(any(cls_compiled()))
  cmpnamespace(ns)
  expect_true(all(cls_compiled()))
  expect_identical(cls_values(), cls_expected)
})

test_that("a package compiling itself from .onLoad reaches its S4 methods and load-time S3 methods", {
  state <- in_fresh(lib, function(fixture, values, compiled) {
    options(tavikcls.compile = TRUE)
    library(fixture, character.only = TRUE)
    list(values = values(), compiled = compiled())
  }, fixture_cls, global_fun(cls_values), global_fun(cls_compiled))
  expect_identical(state$values, cls_expected)
  expect_identical(names(which(!state$compiled)), character())
})

test_that("cmpnamespace refuses what is not a loaded namespace, and checks its arguments", {
  expect_error(cmpnamespace("base"), "base namespace cannot be compiled")
  expect_error(cmpnamespace(.BaseNamespaceEnv), "base namespace cannot be compiled")
  expect_error(cmpnamespace(globalenv()),
               "'ns' must be a namespace or the name of a package, not an environment")
  expect_error(cmpnamespace(1), "must be a namespace")
  expect_error(cmpnamespace("zz.no.such.pkg"), "no package called 'zz.no.such.pkg'")
  expect_call_errors(c(flag_cases(quote(cmpnamespace("stats"))), list(
    list(quote(cmpnamespace(NA)), "'ns' must be a namespace or the name of a package, not NA"))))
})
