# cmppackage(): installed packages compiled on disk, each in a child
# process holding the package's lock, with the new lazy-load database
# checked and verified before it is swapped in by renaming.

rdir <- function(lib, pkg = "tavikfix") file.path(lib, pkg, "R")

# Every file of the package's R/ directory (temporaries included) and its
# checksum.
db_state <- function(lib, pkg = "tavikfix") {
  files <- list.files(rdir(lib, pkg), full.names = TRUE, all.files = TRUE,
                      no.. = TRUE)
  stats::setNames(unname(tools::md5sum(files)), basename(files))
}

# The child's work on tavikfix, with fault(stage, files) called at each
# stage of the writing; made in the global environment, so that it travels
# to the child without the test's.
compile_with_fault <- function(lib, at, action = quote(stop("injected fault"))) {
  fault <- eval(bquote(function(stage, files) if (stage == .(at)) .(action)),
                globalenv())
  tavik:::in_child(tavik:::child_compile,
                   list("tavikfix", lib, NULL, FALSE, TRUE, 60, fault))
}

# Changes to the new files once written, before they are verified.
spoil <- list(
  cut = quote(writeBin(readBin(files$rdb, raw(), file.size(files$rdb) - 9L),
                       files$rdb)),
  flip = quote({
    b <- readBin(files$rdb, raw(), file.size(files$rdb))
    i <- length(b) - 20L
    b[[i]] <- xor(b[[i]], as.raw(0xff))
    writeBin(b, files$rdb)
  }),
  index = quote(saveRDS(list(variables = list()), files$rdx)))

test_that("a failure at any write, rename or check leaves the package exactly as it was", {
  lib <- install_fixture()
  before <- db_state(lib)
  cases <- list(
    list("write rdb", quote(stop("injected fault")), "injected fault"),
    list("write rdx", quote(stop("injected fault")), "injected fault"),
    list("rename rdb", quote(stop("injected fault")), "injected fault"),
    list("rename rdx", quote(stop("injected fault")), "injected fault"),
    list("written", spoil$cut, "did not read back: '.*' is cut short"),
    list("written", spoil$flip, "did not read back: entry '.*' does not decompress"),
    list("written", spoil$index, "did not read back: '.*rdx.*' does not hold the index written"))
  for (case in cases) {
    msg <- compile_with_fault(lib, case[[1L]], case[[2L]])
    expect_match(msg, case[[3L]], info = case[[1L]])
    expect_match(msg, "; package 'tavikfix' is left as it was$", info = case[[1L]])
    expect_identical(db_state(lib), before, info = case[[1L]])
  }
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_false(any(state$compiled))
})

test_that("a killed run leaves the package loadable, and the next run clears up after it", {
  lib <- install_fixture()
  kill <- quote(tools::pskill(Sys.getpid(), tools::SIGKILL))
  # Once the new files are written; between the two renames (the new .rdb
  # in place holds the old one whole, so the old index reads the old code).
  for (at in c("written", "rename rdx")) {
    expect_error(compile_with_fault(lib, at, kill))
    expect_gt(length(db_state(lib)), 3L)
    state <- fixture_state(lib)
    expect_identical(state$values, fixture_values, info = at)
    expect_false(any(state$compiled), info = at)
  }
  s <- cmppackage("tavikfix", lib.loc = lib)
  expect_identical(s$compiled, 13L)
  expect_identical(names(db_state(lib)), c("tavikfix", "tavikfix.rdb", "tavikfix.rdx"))
  expect_identical(fixture_state(lib)$values, fixture_values)
})

# A fault that marks the stage reached with this process's id in `mark`,
# then does `then`.
marking_fault <- function(at, mark, then) {
  eval(bquote(function(stage, files) if (stage == .(at)) {
    writeLines(as.character(Sys.getpid()), .(mark))
    .(then)
  }), globalenv())
}

wait_for <- function(cond, secs = 60) {
  deadline <- Sys.time() + secs
  while (!cond() && Sys.time() < deadline) Sys.sleep(0.05)
  cond()
}

alive <- function(pid) dir.exists(file.path("/proc", pid))

test_that("workers stop when their caller is killed, leaving the package as it was", {
  skip_if_not(dir.exists("/proc/self"), "needs /proc")
  lib <- install_fixture()
  before <- db_state(lib)
  libs <- c(dirname(find.package("tavik")), .libPaths())
  for (at in c("write rdb", "written", "rename rdb", "rename rdx")) {
    mark <- tempfile("stage")
    fault <- marking_fault(at, mark, quote(Sys.sleep(60)))
    caller <- callr::r_bg(function(lib, fault) {
      tavik:::in_child(tavik:::child_compile,
                       list("tavikfix", lib, NULL, FALSE, TRUE, 60, fault, Sys.getpid()))
    }, list(lib, fault), libpath = libs, env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
    expect_true(wait_for(function() file.exists(mark) && length(readLines(mark))), info = at)
    worker <- as.integer(readLines(mark))
    tools::pskill(caller$get_pid(), tools::SIGKILL)
    expect_true(wait_for(function() !alive(worker), 20), info = at)
    expect_identical(db_state(lib), before, info = at)
  }
  # A lost terminal or a termination request to the worker itself: the
  # same.
  for (signal in c(tools::SIGHUP, tools::SIGTERM)) {
    mark <- tempfile("stage")
    fault <- marking_fault("rename rdx", mark, quote(Sys.sleep(60)))
    caller <- callr::r_bg(function(lib, fault) {
      tavik:::in_child(tavik:::child_compile,
                       list("tavikfix", lib, NULL, FALSE, TRUE, 60, fault, Sys.getpid()))
    }, list(lib, fault), libpath = libs, env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
    expect_true(wait_for(function() file.exists(mark) && length(readLines(mark))))
    worker <- as.integer(readLines(mark))
    tools::pskill(worker, signal)
    expect_true(wait_for(function() !alive(worker), 20), info = paste("signal", signal))
    caller$wait(20000)
    expect_identical(db_state(lib), before, info = paste("signal", signal))
  }
  expect_false(any(fixture_state(lib)$compiled))
})

test_that("a killed worker leaves the package as it was, and the caller says what happened", {
  lib <- install_fixture()
  before <- db_state(lib)
  targets <- data.frame(package = "tavikfix", lib = lib)
  for (at in c("write rdb", "written", "rename rdb", "rename rdx")) {
    fault <- marking_fault(at, tempfile(), quote(tools::pskill(Sys.getpid(), tools::SIGKILL)))
    r <- tavik:::compile_packages(targets, NULL, FALSE, TRUE, 1, 10, TRUE, fault)
    expect_identical(r$error, paste(
      "the process compiling package 'tavikfix' was killed (signal 9) before it",
      "finished; package 'tavikfix' is left as it was"), info = at)
    expect_identical(db_state(lib), before, info = at)
  }
})

test_that("the compiled package loads byte code and gives the same results", {
  lib <- install_fixture()
  s <- cmppackage("tavikfix", lib.loc = lib)
  expect_s3_class(s, "tavik_package_results")
  expect_identical(as.list(s[c("package", "compiled", "skipped", "failed", "error")]),
                   list(package = "tavikfix", compiled = 13L, skipped = 1L,
                        failed = 0L, error = NA_character_))
  d <- attr(s, "details")$tavikfix
  expect_identical(d$skipped$name, "debug_me")
  expect_identical(names(db_state(lib)), c("tavikfix", "tavikfix.rdb", "tavikfix.rdx"))
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_identical(names(which(!state$compiled)), "debug_me")
  expect_setequal(d$compiled$name, names(which(state$compiled)))
  expect_output(print(s), "1 package\\(s\\) in [0-9.]+ s: 13 closure\\(s\\) compiled\nby kind: function 13\n")
  expect_output(print(d), "package tavikfix in .*: 13 closure\\(s\\) compiled")
  # Compiled already: refused, unless recompiling from the source
  # expressions.
  expect_error(cmppackage("tavikfix", lib.loc = lib),
               "'tavikfix' is already byte-compiled \\(13 of 14 closures\\)")
  again <- cmppackage("tavikfix", lib.loc = lib, recompile = TRUE)
  expect_identical(again$compiled, 13L)
  expect_identical(fixture_state(lib)$values, fixture_values)
})

# The index of the installed database and the bytes of its .rdb.
db_now <- function(lib, pkg = "tavikfix") {
  base <- file.path(rdir(lib, pkg), pkg)
  list(index = readRDS(paste0(base, ".rdx")),
       rdb = readBin(paste0(base, ".rdb"), raw(), file.size(paste0(base, ".rdb"))))
}

# The bytes of the .rdb that none of the indexes points to.
unreferenced <- function(rdb, indexes) {
  ranges <- do.call(rbind, lapply(indexes, tavik:::live_ranges))
  pos <- tavik:::range_positions(ranges)
  if (length(pos)) rdb[-pos] else rdb
}

test_that("the database holds at most two generations, shares identical entries and keeps the live one", {
  lib <- install_fixture()
  installed <- db_now(lib)
  # The index is written as R's installer writes it: gzip-compressed.
  head <- function() readBin(file.path(rdir(lib), "tavikfix.rdx"), raw(), 3L)
  expect_identical(head(), as.raw(c(0x1f, 0x8b, 0x08)))
  cmppackage("tavikfix", lib.loc = lib)
  once <- db_now(lib)
  expect_identical(head(), as.raw(c(0x1f, 0x8b, 0x08)))
  # Values that did not change share the installed entries.
  shared <- intersect(names(installed$index$variables), c(".__NAMESPACE__.", ".packageName"))
  expect_identical(once$index$variables[shared], installed$index$variables[shared])
  # Recompiling unchanged code writes nothing new: the index stays, and
  # what only the installed index pointed to is dropped (zeros) the first
  # time.
  cmppackage("tavikfix", lib.loc = lib, recompile = TRUE)
  again <- db_now(lib)
  expect_identical(again$index, once$index)
  expect_identical(length(again$rdb), length(once$rdb))
  expect_true(all(unreferenced(again$rdb, list(once$index)) == 0))
  cmppackage("tavikfix", lib.loc = lib, recompile = TRUE)
  expect_identical(db_now(lib), again)
  # Code that changes: each compile keeps the live generation where it was
  # and drops every older one; the size stays bounded.
  previous <- once
  for (level in c(0, 3, 0, 3, 1)) {
    cmppackage("tavikfix", lib.loc = lib, recompile = TRUE,
               options = list(optimize = level))
    now <- db_now(lib)
    for (k in tavik:::index_keys(previous$index))
      expect_identical(now$rdb[k[[1L]] + seq_len(k[[2L]])],
                       previous$rdb[k[[1L]] + seq_len(k[[2L]])])
    expect_true(all(unreferenced(now$rdb, list(now$index, previous$index)) == 0),
                info = level)
    expect_lte(length(now$rdb), 2L * length(once$rdb))
    previous <- now
  }
  # compact = TRUE: the new generation alone, from the start of the file.
  cmppackage("tavikfix", lib.loc = lib, recompile = TRUE, compact = TRUE)
  compacted <- db_now(lib)
  ranges <- tavik:::live_ranges(compacted$index)
  expect_identical(min(ranges[, "from"]), 0)
  expect_identical(as.numeric(length(compacted$rdb)), max(ranges[, "end"]))
  expect_lt(length(compacted$rdb), length(previous$rdb))
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_identical(names(which(!state$compiled)), "debug_me")
})

# The closures of tavikcls that cmppackage compiles on disk, by kind (the
# S3 method registered by .onLoad is compiled there, as part of .onLoad).
cls_kinds_on_disk <- list(`function` = 13L, `S4 method` = 4L, `S4 validity` = 1L,
                          `S4 class` = 7L, `reference class method` = 2L,
                          list = 2L, environment = 3L, enclosed = 6L)

test_that("every kind of closure a package holds compiles on disk", {
  lib <- install_fixture("tavikcls")
  s <- cmppackage("tavikcls", lib.loc = lib)
  d <- attr(s, "details")$tavikcls
  expect_identical(as.list(table(factor(d$compiled$kind, names(cls_kinds_on_disk)))),
                   cls_kinds_on_disk)
  expect_true(all(c("ops$add", "ops$more$twice", "Stack$active$top",
                    "Stack$public_methods$push", "Stack$public_methods$size",
                    "area,circle-method", "area,rect-method", "show,circle-method",
                    "initialize,rect-method", ".__C__rect@validity",
                    ".__C__Account@refMethods$deposit", ".__C__Account@refMethods$balance",
                    "environment(tally)$bump", "environment(triple)$scale_one")
                  %in% d$compiled$name))
  # An alias of base's match is neither refused nor compiled.
  expect_identical(d$skipped, data.frame(
    name = "safe_match", kind = "function",
    reason = "not the package's own (from namespace:base)"))
  state <- cls_state(lib)
  expect_identical(state$values, cls_expected)
  expect_identical(names(which(!state$compiled)), character())
  expect_true(state$alias)
})

test_that("S7 classes, properties, generics and methods compile on disk", {
  skip_without_s7()
  lib <- install_fixture(fixture_s7)
  before <- s7_state(lib)
  expect_identical(before$values, s7_expected)
  expect_false(any(before$compiled))
  s <- cmppackage(fixture_s7, lib.loc = lib)
  d <- attr(s, "details")$taviks7
  kinds <- table(d$compiled$kind)
  for (k in c("S7 class", "S7 validator", "S7 property", "S7 generic", "S7 method",
              "S3 method", "S4 method"))
    expect_true(k %in% names(kinds), info = k)
  expect_identical(kinds[["S7 property"]] %% 3L, 0L)
  expect_output(print(s), "by kind: .*S7 class [0-9]+, S7 validator [0-9]+, S7 property [0-9]+")
  after <- s7_state(lib)
  expect_identical(after$values, s7_expected)
  expect_identical(names(which(!after$compiled)), character())
})

# tavikforms as a fresh process sees it: results (internal data, lazy
# data where installed), the source of its closures, the source lines of
# the calls active when it fails, whether its closures are byte code.
forms_state <- function(lib) {
  in_fresh(lib, function(fixture) {
    library(fixture, character.only = TRUE)
    calls <- NULL
    tryCatch(withCallingHandlers(outer_fail(1),
                                 error = function(e) calls <<- sys.calls()),
             error = function(e) NULL)
    lines <- lapply(calls, function(cl) {
      sr <- attr(cl, "srcref")
      if (!is.null(sr)) as.integer(sr[c(1L, 5L, 3L)])
    })
    funs <- list(scaled = scaled, fix_total = fix_total, outer_fail = outer_fail,
                 inner_fail = inner_fail)
    list(values = list(scaled(2), tryCatch(fix_total(), error = function(e) NA)),
         source = lapply(funs, function(f) as.character(utils::getSrcref(f))),
         lines = Filter(Negate(is.null), lines),
         compiled = vapply(funs, tavik:::is_compiled, NA))
  }, fixture_forms)
}

test_that("every form R installs is read, and source references are kept", {
  forms <- list(plain = list(), keep.source = list(flags = "--with-keep.source"),
                parse.data = list(flags = "--with-keep.source",
                                  env = "R_KEEP_PKG_PARSE_DATA=yes"),
                no.data = list(flags = "--no-data"), no.docs = list(flags = "--no-docs"))
  libs <- list()
  for (form in names(forms)) {
    lib <- libs[[form]] <- install_fixture("tavikforms", flags = forms[[form]]$flags,
                                           env = forms[[form]]$env)
    before <- forms_state(lib)
    expect_false(any(before$compiled), info = form)
    s <- cmppackage("tavikforms", lib.loc = lib)
    expect_identical(s$compiled, 4L, info = form)
    after <- forms_state(lib)
    expect_true(all(after$compiled), info = form)
    expect_identical(after[c("values", "source", "lines")],
                     before[c("values", "source", "lines")], info = form)
    kept <- form %in% c("keep.source", "parse.data")
    expect_identical(length(after$lines) == 2L, kept, info = form)
    expect_identical(is.na(after$values[[2L]]), form == "no.data", info = form)
  }
  # Kept sources: the lines of the source file stay in an entry of their
  # own, shared with the installed database.
  index <- readRDS(file.path(rdir(libs$keep.source, "tavikforms"), "tavikforms.rdx"))
  expect_true(any(vapply(index$references, function(k) is.list(k) &&
                           identical(names(k$lazyKeys), "lines"), NA)))
})

test_that("a form tavik does not read is named as such, not as damage", {
  lib <- install_fixture()
  rdx <- file.path(rdir(lib), "tavikfix.rdx")
  index <- readRDS(rdx)
  index$compressed <- 3L
  saveRDS(index, rdx)
  before <- db_state(lib)
  expect_error(cmppackage("tavikfix", lib.loc = lib),
               "is compressed as 3, not with zlib: that is not supported yet")
  expect_identical(db_state(lib), before)
})

test_that("a damaged database is named as such, with the cure, and left alone", {
  lib <- install_fixture()
  rdb <- file.path(rdir(lib), "tavikfix.rdb")
  rdx <- file.path(rdir(lib), "tavikfix.rdx")
  good <- list(rdb = readBin(rdb, raw(), file.size(rdb)),
               rdx = readBin(rdx, raw(), file.size(rdx)))
  first <- readRDS(rdx)$variables[[1L]]
  flipped <- good$rdb
  at <- first[[1L]] + first[[2L]] %/% 2L
  flipped[[at]] <- xor(flipped[[at]], as.raw(0xff))
  cases <- list(
    list(rdb = good$rdb[seq_len(length(good$rdb) %/% 2L)], rdx = good$rdx,
         "'.*tavikfix.rdb' is cut short: entry '.*' ends at byte"),
    list(rdb = flipped, rdx = good$rdx, "entry '.*' of '.*tavikfix.rdb' does not decompress"),
    list(rdb = good$rdb, rdx = raw(), "its index '.*tavikfix.rdx' cannot be read"),
    list(rdb = good$rdb, rdx = serialize(1:3, NULL), "its index '.*' is not a lazy-load index"))
  for (case in cases) {
    writeBin(case$rdb, rdb)
    writeBin(case$rdx, rdx)
    damaged <- db_state(lib)
    expect_error(cmppackage("tavikfix", lib.loc = lib),
                 paste0("the lazy-load database of package 'tavikfix' is damaged: ",
                        case[[3L]], ".*; reinstall the package to repair it"))
    expect_identical(db_state(lib), damaged)
  }
})

test_that("one writer at a time: a second run waits for the lock, then says the package is busy", {
  lib <- install_fixture()
  holder <- callr::r_bg(function(dir) {
    lock <- tavik:::lock_package(dir, "tavikfix", 0)
    cat("locked\n")
    Sys.sleep(120)
  }, list(file.path(lib, "tavikfix")),
  libpath = c(dirname(find.package("tavik")), .libPaths()), stdout = "|")
  on.exit(holder$kill())
  holder$poll_io(20000)
  expect_identical(holder$read_output_lines(), "locked")
  t <- system.time(expect_error(
    cmppackage("tavikfix", lib.loc = lib, timeout = 1),
    "package 'tavikfix' is busy: another compilation holds its lock"))
  expect_gt(t[["elapsed"]], 1)
  # Killed, the holder leaves no lock behind.
  holder$kill()
  expect_identical(cmppackage("tavikfix", lib.loc = lib, timeout = 10)$compiled, 13L)
})

test_that("runs at once take turns, and a session loaded before still reads its code", {
  lib <- install_fixture()
  libs <- c(lib, dirname(find.package("tavik")), .libPaths())
  session <- callr::r_session$new(callr::r_session_options(
    libpath = libs, env = c(R_ENABLE_JIT = "0")))
  on.exit(session$kill())
  # Attached, its closures still promises into the database.
  session$run(function(fixture) {
    library(fixture, character.only = TRUE)
    invisible()
  }, list(fixture))
  runs <- lapply(1:3, function(i) callr::r_bg(
    function(lib) tavik::cmppackage("tavikfix", lib.loc = lib, recompile = TRUE),
    list(lib), libpath = libs, env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0")))
  for (r in runs) r$wait(60000)
  for (r in runs) {
    res <- r$get_result()
    expect_identical(res$compiled, 13L)
    expect_identical(res$error, NA_character_)
  }
  expect_identical(session$run(function()
    list(square(3), count_to(10), tell(c(1, 5)),
         utils::capture.output(print(thing(2))), ext("a.txt"), counter(), counter())),
    fixture_values)
  expect_identical(names(db_state(lib)), c("tavikfix", "tavikfix.rdb", "tavikfix.rdx"))
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_identical(names(which(!state$compiled)), "debug_me")
})

test_that("a real full disk: whatever room is left, the package is compiled or as it was", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(Sys.info()[["effective_user"]] == "root", "mounting needs root")
  mnt <- tempfile("tmpfs")
  dir.create(mnt)
  mounted <- system2("mount", c("-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt),
                     stdout = FALSE, stderr = FALSE) == 0L
  skip_if_not(mounted, "cannot mount a tmpfs here")
  on.exit(system2("umount", mnt))
  lib <- install_fixture(lib = mnt)
  filler <- file.path(mnt, "filler")
  system2("dd", c("if=/dev/zero", paste0("of=", filler), "bs=4096"),
          stdout = FALSE, stderr = FALSE)
  full <- file.size(filler)
  before <- db_state(lib)
  failures <- 0L
  for (room in seq(0, 65536, by = 4096)) {
    system2("truncate", c("-s", format(full - room, scientific = FALSE), filler))
    r <- tryCatch(cmppackage("tavikfix", lib.loc = lib), error = conditionMessage)
    if (!is.character(r))
      break
    failures <- failures + 1L
    expect_match(r, "no space left on device while writing '", info = room)
    expect_match(r, "package 'tavikfix' is left as it was", info = room)
    expect_identical(db_state(lib), before, info = room)
  }
  expect_gt(failures, 1L)
  expect_s3_class(r, "tavik_package_results")
  unlink(filler)
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_identical(names(which(!state$compiled)), "debug_me")
})

test_that("several packages: one process each, and a failure stays in its row", {
  lib <- install_fixture(c("tavikfix", "tavikcls"))
  cmppackage("tavikfix", lib.loc = lib)
  # Every package of the library not compiled yet; those that are, are
  # left alone.
  s <- cmppackage(NULL, lib.loc = lib, workers = 2)
  expect_identical(s$package, c("tavikcls", "tavikfix"))
  expect_identical(s$compiled, c(38L, 0L))
  expect_identical(s$error, c(NA_character_, NA_character_))
  expect_identical(unique(attr(s, "details")$tavikfix$skipped$reason),
                   "package already byte-compiled")
  # One package damaged: the other is compiled all the same.
  writeBin(raw(), file.path(rdir(lib), "tavikfix.rdx"))
  expect_warning(
    s <- cmppackage(c("tavikfix", "tavikcls"), lib.loc = lib, recompile = TRUE,
                    workers = 2),
    "1 of 2 packages could not be compiled: tavikfix")
  expect_identical(s$compiled, c(0L, 38L))
  expect_match(s$error[[1L]], "package 'tavikfix' is damaged")
  expect_null(attr(s, "details")$tavikfix)
  out <- capture.output(print(s))
  expect_match(out[[1L]], "^2 package\\(s\\) in [0-9.]+ s: 38 closure\\(s\\) compiled, 1 package\\(s\\) failed$")
  expect_match(out[[3L]], "^ *package +compiled +skipped +failed +seconds +error *$")
  expect_match(out[[4L]], "^ *tavikfix +0 +0 +0 +[0-9.]+ +yes *$")
  expect_match(out[[6L]], "^tavikfix: the lazy-load database of package 'tavikfix' is damaged")
})

test_that("a package compiled already is told from its database, with no child and no namespace load", {
  lib <- install_fixture(c("tavikfix", "tavikcls"))
  cmppackage(c("tavikfix", "tavikcls"), lib.loc = lib)
  state <- in_fresh(lib, function(lib) {
    ns <- asNamespace("tavik")
    unlockBinding("start_child", ns)
    assign("start_child", function(...) stop("a child was started"), envir = ns)
    s <- tavik::cmppackage(NULL, lib.loc = lib)
    named <- tryCatch(tavik::cmppackage("tavikfix", lib.loc = lib),
                      error = conditionMessage)
    list(skipped = s$skipped, compiled = s$compiled, error = s$error,
         reason = unique(attr(s, "details")$tavikfix$skipped$reason),
         named = named,
         loaded = c(isNamespaceLoaded("tavikfix"), isNamespaceLoaded("tavikcls")))
  }, lib)
  expect_identical(state$compiled, c(0L, 0L))
  expect_true(all(state$skipped > 0L))
  expect_identical(state$error, c(NA_character_, NA_character_))
  expect_identical(state$reason, "package already byte-compiled")
  expect_match(state$named, "'tavikfix' is already byte-compiled \\(13 of 14 closures\\)")
  expect_identical(state$loaded, c(FALSE, FALSE))
})

test_that("cmppackage checks its arguments first, naming them, with the user's call", {
  cases <- list(
    list(quote(cmppackage("x", workers = 0)), "'workers' must be a whole number of 1 or more, not 0"),
    list(quote(cmppackage("x", workers = 1.5)), "'workers' must be a whole number of 1 or more, not 1.5"),
    list(quote(cmppackage("x", timeout = -1)), "'timeout' must be a number of 0 or more (or Inf), not -1"),
    list(quote(cmppackage(NA_character_)), "'pkg' must be names of packages or NULL, not NA"),
    list(quote(cmppackage(character())), "'pkg' must be names of packages or NULL, not a character vector of length 0"),
    list(quote(cmppackage(1)), "'pkg' must be names of packages or NULL, not 1"),
    list(quote(cmppackage("x", lib.loc = 1)), "'lib.loc' must be library directories or NULL, not 1"),
    list(quote(cmppackage("zz.no.such.pkg")), "package 'zz.no.such.pkg' is not installed"),
    list(quote(cmppackage("base")), "the base package cannot be compiled on disk"))
  expect_call_errors(c(flag_cases(quote(cmppackage("x"))), cases))
  expect_error(cmppackage("tavikfix", lib.loc = tempdir()),
               sprintf("'tavikfix' is not installed in %s", tempdir()), fixed = TRUE)
  # A package in use by the compiling process itself.
  expect_match(tavik:::in_child(tavik:::child_compile,
                                list("tavik", dirname(find.package("tavik")), NULL)),
               "'tavik' is used by the compiling process itself")
})

test_that("cmppackage refuses a library it cannot write to", {
  probe <- tempfile()
  dir.create(probe, mode = "0555")
  skip_if(file.access(probe, 2L) == 0L, "this user can write to any directory")
  ro <- install_fixture()
  Sys.chmod(file.path(ro, "tavikfix", "R"), "0555")
  on.exit(Sys.chmod(file.path(ro, "tavikfix", "R"), "0755"))
  expect_error(cmppackage("tavikfix", lib.loc = ro), "is not writable")
})

test_that("compiling a package, on disk or in place, forces none of its promises", {
  # Each forced promise of taviklazy writes a line to the mark file (R's
  # installer forces the one .onLoad makes: installed before the mark is
  # set).
  disk <- install_fixture(fixture_lazy)
  in_place <- install_fixture(fixture_lazy)
  mark <- withr::local_tempfile()
  withr::local_envvar(TAVIKLAZY_MARK = mark)
  state <- function(lib, in_place) in_fresh(lib, function(fixture, in_place) {
    library(fixture, character.only = TRUE)
    ns <- asNamespace(fixture)
    kinds <- if (in_place) sort(tavik::cmpnamespace(fixture)$compiled$name)
    list(kinds = kinds, forced = file.exists(Sys.getenv("TAVIKLAZY_MARK")),
         compiled = tavik:::is_compiled(ns$late),
         values = c(late(), ns$pending(), ns$later()))
  }, fixture_lazy, in_place)
  expect_identical(cmppackage(fixture_lazy, lib.loc = disk)$compiled, 4L)
  expect_false(file.exists(mark))
  expect_identical(state(disk, FALSE)[-1L],
                   list(forced = FALSE, compiled = TRUE, values = c(1, 2, 3)))
  # each promise, the top-level one too, is forced when first read
  expect_identical(readLines(mark), c("a factory's argument ", "a delayed binding ",
                                      "a top-level promise "))
  unlink(mark)
  got <- state(in_place, TRUE)
  expect_identical(got$kinds, c(".onLoad", "late", "leave_mark", "make_late"))
  expect_identical(got[-1L], list(forced = FALSE, compiled = TRUE, values = c(1, 2, 3)))
})
