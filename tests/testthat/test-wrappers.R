test_that("files that cannot be read are errors naming the user's call", {
  missing_file <- file.path(tempdir(), "no-such-file.R")
  bad_syntax <- withr::local_tempfile(fileext = ".R")
  writeLines("f <- function( {", bad_syntax)
  not_a_list <- withr::local_tempfile(fileext = ".rds")
  saveRDS(42, not_a_list)
  cases <- list(
    list(quote(cmpfile(missing_file)), "cannot open file"),
    list(quote(cmpfile(bad_syntax)), "cannot parse"),
    list(quote(loadcmp(missing_file)), "cannot open file"),
    list(quote(loadcmp(not_a_list)), "does not hold compiled code (a list as cmpfile() writes): it holds 42"))
  expect_call_errors(cases, "fixed")
})

test_that("builtins and specials come back unchanged", {
  expect_identical(cmpfun(sum), sum)
  expect_identical(cmpfun(quote), quote)
})

test_that("cmpfun and compile produce byte code that runs", {
  f <- function(x, y = 2) x^y + 1
  g <- cmpfun(f)
  expect_identical(body_type(g), "bytecode")
  expect_identical(formals(g), formals(f))
  expect_identical(environment(g), environment(f))
  expect_identical(g(3), f(3))

  env <- new.env()
  env$x <- 5
  code <- compile(quote(x * 2 + 1), env = env)
  expect_identical(typeof(code), "bytecode")
  expect_identical(eval(code, env), 11)
  # The options list is handed to the library as it is.
  expect_identical(eval(compile(quote(1:3), options = list(optimize = 0))), 1:3)
})

test_that("an expression vector compiles element by element and evaluates like its source", {
  src <- parse(text = "y <- 10\nf <- function() y\ny * 2\nif (y > 50) browser()\ny + f()",
               keep.source = TRUE)
  code <- compile(src, env = core_env())
  expect_true(is.expression(code))
  expect_identical(vapply(code, typeof, ""),
                   c(rep("bytecode", 3), "language", "bytecode"))
  expect_identical(code[[4]], src[[4]])
  # The source references of the input are kept.
  expect_identical(attributes(code), attributes(src))
  e1 <- core_env()
  e2 <- core_env()
  expect_identical(withVisible(eval(code, e1)), withVisible(eval(src, e2)))
  expect_identical(e1$y, 10)
  # y is assigned by one element, so it is local in the others: the
  # compiled y * 2 reads the variable, not a global.
  expect_identical(ops_of(code[[3]])[[1]], "GETVAR")
  # Source locations reach the code.
  expect_true(!is.null(loc_table(code[[3]], "srcrefsIndex")))
  expect_identical(compile(expression()), expression())
  expect_identical(eval(compile(parse(text = "1; 2 + 1", keep.source = FALSE))), 3)
})
