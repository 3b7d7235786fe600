# cmppackage(): an installed package compiled on disk, in a child process,
# with the new lazy-load database swapped in by renaming.

lib <- install_fixture()
rdir <- file.path(lib, "tavikfix", "R")

db_files <- function() {
  files <- list.files(rdir, full.names = TRUE)
  stats::setNames(tools::md5sum(files), basename(files))
}

# The child's work with a fault injected at one stage of the swap.
compile_with_fault <- function(fault) {
  tavik:::in_child(tavik:::child_compile, list("tavikfix", lib, NULL, FALSE, fault))
}

test_that("an interrupted swap leaves the package as it was and loadable", {
  before <- db_files()
  # Killed once the new database is written: nothing of the package has
  # changed (the files left beside it are overwritten by the next run).
  kill <- function(stage)
    if (stage == "written") tools::pskill(Sys.getpid(), tools::SIGKILL)
  expect_error(compile_with_fault(kill))
  expect_identical(db_files()[names(before)], before)
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_false(any(state$compiled))
  # An error between the two renames: the new .rdb holds the old one whole,
  # so the old index still reads the old code.
  fail <- function(stage) if (stage == "renamed rdb") stop("injected fault")
  expect_identical(compile_with_fault(fail), "injected fault")
  after <- db_files()
  expect_identical(names(after), names(before))
  expect_identical(after[c("tavikfix", "tavikfix.rdx")],
                   before[c("tavikfix", "tavikfix.rdx")])
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_false(any(state$compiled))
})

test_that("the compiled package loads byte code and gives the same results", {
  s <- cmppackage("tavikfix", lib.loc = lib)
  expect_s3_class(s, "tavik_compile_summary")
  expect_identical(s$skipped$name, "debug_me")
  expect_identical(nrow(s$failed), 0L)
  expect_identical(list.files(rdir), c("tavikfix", "tavikfix.rdb", "tavikfix.rdx"))
  state <- fixture_state(lib)
  expect_identical(state$values, fixture_values)
  expect_identical(names(which(!state$compiled)), "debug_me")
  expect_setequal(s$compiled, names(which(state$compiled)))
  expect_output(print(s), "package tavikfix in .*: 13 closure\\(s\\) compiled")
  # Compiled already: refused, unless recompiling from the source
  # expressions.
  expect_error(cmppackage("tavikfix", lib.loc = lib),
               "'tavikfix' is already byte-compiled \\(13 of 14 closures\\)")
  again <- cmppackage("tavikfix", lib.loc = lib, recompile = TRUE)
  expect_length(again$compiled, 13L)
  expect_identical(fixture_state(lib)$values, fixture_values)
})

test_that("cmppackage refuses what it cannot compile", {
  expect_error(cmppackage("zz.no.such.pkg"), "'zz.no.such.pkg' is not installed")
  expect_error(cmppackage("tavikfix", lib.loc = tempdir()),
               sprintf("'tavikfix' is not installed in %s", tempdir()), fixed = TRUE)
  expect_error(cmppackage("base"), "base package cannot be compiled")
  expect_error(cmppackage(c("a", "b")), "must be the name of a package")
  # A package in use by the compiling process itself.
  expect_match(tavik:::in_child(tavik:::child_compile,
                                list("tavik", dirname(find.package("tavik")),
                                     NULL, FALSE)),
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
