roundtrip_file <- function() test_path("fixtures", "roundtrip.R")

test_that("cmpfile compiles every top-level expression with its source location", {
  res <- withVisible(cmpfile(roundtrip_file()))
  expect_true(res$visible)
  compiled <- res$value
  exprs <- parse(roundtrip_file(), keep.source = FALSE)
  expect_length(compiled, length(exprs))
  expect_true(all(vapply(compiled, typeof, "") == "bytecode"))
  for (code in compiled) {
    classes <- vapply(code_pool(code), function(k) class(k)[[1]], "")
    expect_true("srcrefsIndex" %in% classes)
    expect_s3_class(bclist(code), "tavik_listing")
  }
})

test_that("a compiled file saved with cmpfile and run by loadcmp matches the source", {
  out <- withr::local_tempfile(fileext = ".rds")
  res <- withVisible(cmpfile(roundtrip_file(), out))
  expect_false(res$visible)
  # Source references hold their file's environment, which a saved copy
  # cannot share, so compare the instruction words.
  expect_identical(lapply(readRDS(out), code_words), lapply(res$value, code_words))

  reference <- new.env()
  last <- withVisible(sys.source(roundtrip_file(), envir = reference))
  loaded <- new.env()
  value <- withVisible(loadcmp(out, envir = loaded))
  expect_false(value$visible)
  expect_identical(value$value, "a-second-c")
  expect_setequal(ls(loaded), ls(reference))
  for (v in c("total", "factor", "labels", "scaled", "i"))
    expect_identical(loaded[[v]], reference[[v]], info = v)
  expect_identical(loaded$scale(3), 30)
  # Functions defined by compiled code are compiled themselves.
  expect_identical(body_type(loaded$square), "bytecode")
})

test_that("expressions that may call the browser are kept as they are", {
  src <- withr::local_tempfile(fileext = ".R")
  writeLines(c("a <- 1", "if (a > 5) browser()", "a + 1"), src)
  compiled <- cmpfile(src)
  expect_identical(typeof(compiled[[1]]), "bytecode")
  expect_identical(compiled[[2]], quote(if (a > 5) browser()))
  expect_identical(typeof(compiled[[3]]), "bytecode")
  out <- withr::local_tempfile(fileext = ".rds")
  cmpfile(src, out)
  env <- new.env()
  expect_identical(loadcmp(out, env), 2)
})

test_that("an empty file compiles to an empty list", {
  src <- withr::local_tempfile(fileext = ".R")
  writeLines("# nothing but a comment", src)
  expect_identical(cmpfile(src), list())
})

test_that("file errors name the user's call and are found before compiling", {
  dir <- withr::local_tempdir()
  src <- file.path(dir, "a.R")
  writeLines("a <- 1", src)
  cases <- list(
    list(quote(cmpfile(dir)), "cannot read '.*': it is a directory"),
    list(quote(loadcmp(dir)), "cannot read '.*': it is a directory"),
    list(quote(cmpfile(src, dir)), "cannot write '.*': it is a directory"),
    list(quote(cmpfile(src, file.path(dir, "no", "x.rds"))),
         "cannot write '.*x.rds': directory '.*no' does not exist"),
    list(quote(cmpfile(src, "")), "'outfile' must be NULL or a single file name, not an empty string"),
    list(quote(loadcmp(src)), "cannot read '.*a.R': unknown input format"))
  expect_call_errors(cases, "regex")
  # A failing output check stops before compilation: a parse error in the
  # input is not reached.
  writeLines("f <- function( {", src)
  expect_error(cmpfile(src, dir), "it is a directory")
  err <- tryCatch(cmpfile(src), error = identity)
  expect_match(conditionMessage(err), "cannot parse '.*a.R': .*a.R:1:")
  expect_identical(conditionCall(err), quote(cmpfile(src)))
})

test_that("cmpfile reads the file in the given encoding, as source() does", {
  src <- withr::local_tempfile(fileext = ".R")
  writeBin(iconv("s <- \"caf\u00e9\"\nnchar(s)\n", "UTF-8", "latin1", toRaw = TRUE)[[1]],
           src)
  env <- new.env()
  compiled <- cmpfile(src, env = env, encoding = "latin1")
  for (code in compiled) value <- eval(code, env)
  expect_identical(value, 4L)
  expect_identical(enc2utf8(env$s), "caf\u00e9")
  expect_error(cmpfile(src, encoding = "UTF-8"), "cannot read .* as UTF-8")
})

test_that("an output that is the input, by any path, is refused before anything is written", {
  dir <- withr::local_tempdir()
  src <- file.path(dir, "self.R")
  writeLines("a <- 1", src)
  dir.create(file.path(dir, "sub"))
  file.symlink(src, file.path(dir, "link.R"))
  withr::local_dir(dir)
  for (out in list(src, "self.R", "./self.R", file.path(dir, "sub", "..", "self.R"),
                   file.path(dir, "link.R"))) {
    err <- tryCatch(cmpfile(src, out), error = identity)
    expect_match(conditionMessage(err),
                 sprintf("'outfile' ('%s') is the input file '%s'", out, src),
                 fixed = TRUE)
    expect_identical(readLines(src), "a <- 1", info = out)
  }
  expect_identical(Sys.readlink(file.path(dir, "link.R")), src)
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("link.R", "self.R", "sub"))
})

test_that("the output is written through a symbolic link, leaving no stray file", {
  dir <- withr::local_tempdir()
  src <- file.path(dir, "a.R")
  writeLines("a <- 41; a + 1", src)
  out <- file.path(dir, "out.rds")
  writeLines("old", out)
  # Written through a symbolic link to the file it names, the link kept.
  link <- file.path(dir, "link.rds")
  file.symlink(out, link)
  Sys.chmod(out, "600")
  cmpfile(src, link)
  expect_identical(Sys.readlink(link), out)
  expect_identical(format(file.info(out)$mode), "600")
  expect_identical(loadcmp(out, new.env()), 42)
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("a.R", "link.rds", "out.rds"))
})

test_that("one writer at a time: the output's directory is locked while it is written", {
  # callr draws random numbers: leave no .Random.seed behind, which would
  # make that name visible to the notes tests that follow. (A bare on.exit
  # here would drop these withr cleanups.)
  withr::local_preserve_seed()
  dir <- withr::local_tempdir()
  out <- file.path(dir, "out.rds")
  writeLines("old", out)
  holder <- callr::r_bg(function(dir) {
    lock <- tavik:::lock_directory(dir, 0, "busy")
    cat("locked\n")
    Sys.sleep(120)
  }, list(dir), libpath = c(dirname(find.package("tavik")), .libPaths()),
  stdout = "|")
  withr::defer(holder$kill())
  holder$poll_io(20000)
  expect_identical(holder$read_output_lines(), "locked")
  code <- list(compile(quote(1 + 1)))
  expect_error(tavik:::write_compiled(code, out, quote(cmpfile(src, out)), timeout = 0.5),
               sprintf("cannot write '%s': another process is writing in '%s'", out, dir),
               fixed = TRUE)
  expect_identical(readLines(out), "old")
  # Killed, the holder leaves no lock behind.
  holder$kill()
  tavik:::write_compiled(code, out, quote(cmpfile(src, out)), timeout = 10)
  expect_identical(loadcmp(out, new.env()), 2)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "out.rds")
})

test_that("loadcmp runs what cmpfile writes and refuses anything else before running any of it", {
  f <- withr::local_tempfile(fileext = ".rds")
  env <- new.env()
  # Code objects and kept calls, as cmpfile writes them; an empty list.
  saveRDS(list(compile(quote(x <- 2)), quote(y <- x + 1)), f)
  expect_identical(loadcmp(f, env), 3)
  saveRDS(list(), f)
  expect_null(loadcmp(f, env))
  cases <- list(
    list(1:3, "it holds an integer vector of length 3"),
    list(expression(z <- 1), "it holds an object of type 'expression'"),
    list(structure(list(), class = "foo"), "it holds a list of length 0"),
    list(list(quote(z <- 1), "z"), "element 2 is \"z\", neither compiled code nor a call"),
    list(list(compile(quote(z <- 1)), quote(z)), "element 2 is an object of type 'symbol'"))
  for (cs in cases) {
    saveRDS(cs[[1]], f)
    expect_error(loadcmp(f, env), cs[[2]], fixed = TRUE, info = cs[[2]])
    expect_false(exists("z", env, inherits = FALSE))
  }
})
