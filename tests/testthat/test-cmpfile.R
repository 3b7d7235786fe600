roundtrip_file <- function() test_path("fixtures", "roundtrip.R")

# The pool of a code object, as the engine's disassembler gives it.
code_pool <- function(code) .Internal(disassemble(code))[[3]]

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
  words <- function(codes) lapply(codes, function(k) .Internal(disassemble(k))[[2]])
  expect_identical(words(readRDS(out)), words(res$value))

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
  expect_identical(typeof(.Internal(bodyCode(loaded$square))), "bytecode")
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
