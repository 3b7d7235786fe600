# lintr's own test cases for object_usage_linter(), run with tavik_linter()
# in its place.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/lintr_cases.R [--work=DIR] [--verbose]
#
# Downloads lintr's source package from CRAN into DIR (kept for the next
# run) and installs dplyr into DIR/lib, then reads its tests/testthat/test-object_usage_linter.R and evaluates
# it with testthat's and lintr's expectation functions replaced by
# recorders: every expect_lint(), expect_no_lint() and expect_length() of
# a lint() becomes a case. Each case is then linted with tavik_linter() and
# scored as lintr's expect_lint() does, by place and name rather than
# wording: as many lints as expected; each expected line and column as
# given; and each expected message by what it is about, the name it quotes
# and the kind of finding it names (an undefined function, an undefined
# variable, an unused local, `...` misused, a package that cannot be
# found). Cases given other settings than the defaults, or that depend on
# the session rather than on the file (a globalVariables() made by the
# test), are counted apart. Prints one line per case and the summary
# "lintr cases: N of M right".

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(key, default = NULL) {
  hit <- grep(paste0("^--", key, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", key, "="), "", hit[[length(hit)]]) else default
}
work <- normalizePath(arg_value("work", file.path(tempdir(), "lintr-cases")),
                      mustWork = FALSE)
verbose <- "--verbose" %in% args
dir.create(work, recursive = TRUE, showWarnings = FALSE)

suppressPackageStartupMessages({
  library(tavik)
  library(lintr)
})

src <- file.path(work, "lintr")
if (!dir.exists(src)) {
  got <- download.packages("lintr", destdir = work, type = "source",
                           repos = c(CRAN = "https://cloud.r-project.org"))
  utils::untar(got[1L, 2L], exdir = work)
}
# Two cases lint code that attaches dplyr: it is installed from CRAN
# sources, without byte compilation, into DIR/lib.
lib <- file.path(work, "lib")
dir.create(lib, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
if (!requireNamespace("dplyr", lib.loc = lib, quietly = TRUE))
  install.packages("dplyr", lib = lib, repos = c(CRAN = "https://cloud.r-project.org"),
                   type = "source", INSTALL_opts = "--no-byte-compile")
test_dir <- file.path(src, "tests", "testthat")
test_file <- file.path(test_dir, "test-object_usage_linter.R")

# ---------------------------------------------------------------------------
# Recording the cases

cases <- list()
current_test <- NA_character_

linter_marker <- function(...) structure(list(args = list(...)), class = "usage_marker")
is_default <- function(linter) inherits(linter, "usage_marker") && !length(linter$args)

record <- function(content, checks, linter, kind) {
  cases[[length(cases) + 1L]] <<- list(test = current_test, content = content,
                                       checks = checks, kind = kind,
                                       default = is_default(linter))
  invisible(NULL)
}

# lintr's internal trim_some(): the common indentation off, the first and
# last (blank) lines dropped.
trim_some <- function(x, num = NULL) {
  lines <- strsplit(x, "\n", fixed = TRUE)[[1L]]
  if (length(lines) && !nzchar(trimws(lines[[1L]]))) lines <- lines[-1L]
  if (length(lines) && !nzchar(trimws(lines[[length(lines)]])))
    lines <- lines[-length(lines)]
  ind <- if (is.null(num)) {
    l <- lines[nzchar(trimws(lines))]
    min(nchar(l) - nchar(sub("^ +", "", l)))
  } else num
  paste(substring(lines, ind + 1L), collapse = "\n")
}

recorders <- list(
  test_that = function(desc, code) {
    current_test <<- desc
    eval(substitute(code), new.env(parent = case_env))
    invisible(NULL)
  },
  expect_lint = function(content, checks, linters, ...) record(content, checks, linters, "lint"),
  expect_no_lint = function(content, linters, ...) record(content, NULL, linters, "none"),
  expect_length = function(object, n) {
    if (is.list(object) && !is.null(object$usage_case))
      record(object$usage_case, as.integer(n), object$linter, "count")
    invisible(NULL)
  },
  lint = function(filename, linters, ...) {
    list(usage_case = paste(readLines(filename), collapse = "\n"), linter = linters)
  },
  lint_package = function(path, linters, ...) {
    list(usage_case = structure(path, class = "package_path"), linter = linters)
  },
  expect_warning = function(object, ...) invisible(object),
  expect_silent = function(object, ...) invisible(object),
  expect_error = function(object, ...) invisible(NULL),
  skip_if = function(...) invisible(NULL),
  skip_if_not_installed = function(...) invisible(NULL),
  test_path = function(...) file.path(test_dir, ...),
  object_usage_linter = linter_marker,
  trim_some = trim_some)
case_env <- list2env(recorders, parent = globalenv())
case_env$rex <- NULL

exprs <- parse(test_file, keep.source = FALSE)
for (e in exprs)
  tryCatch(eval(e, case_env), error = function(err)
    message("could not read a block: ", conditionMessage(err)))

# ---------------------------------------------------------------------------
# Scoring

# The kinds of finding, by the words that name each in lintr's expected
# messages and in tavik's lints.
finding_kinds <- data.frame(
  kind = c("unused", "function", "variable", "dots", "package"),
  expected = c("local variable", "global function definition",
               "binding for global variable", "incorrect context",
               "Could not find exported symbols"),
  lint = c("^Local variable", "global function definition",
           "binding for global variable", "incorrect context", "is not installed"),
  stringsAsFactors = FALSE)

# What a message is about, by the patterns of one column of finding_kinds.
kind_of <- function(text, column) {
  hit <- which(vapply(finding_kinds[[column]], grepl, NA, x = text))
  if (length(hit)) finding_kinds$kind[[hit[[1L]]]] else NA_character_
}
message_kind <- function(text) kind_of(text, "expected")
lint_kind <- function(lint) kind_of(lint$message, "lint")
quoted_name <- function(text) {
  hit <- regmatches(text, regexpr("'[^']+'", text))
  if (length(hit)) substring(hit, 2L, nchar(hit) - 1L) else NA_character_
}

# One expected lint: a message (string or rex) or a list of fields.
check_matches <- function(check, lint) {
  if (!is.list(check)) check <- list(message = check)
  if (is.null(names(check))) names(check) <- "message"
  names(check)[!nzchar(names(check))] <- "message"
  for (field in names(check)) {
    want <- check[[field]]
    ok <- switch(field,
      line_number = identical(as.integer(lint$line_number), as.integer(want)),
      column_number = identical(as.integer(lint$column_number), as.integer(want)),
      message = {
        text <- as.character(want)
        kind <- message_kind(text)
        name <- quoted_name(text)
        bare <- if (is.na(kind) && is.na(name)) text
        (is.na(kind) || identical(kind, lint_kind(lint))) &&
          (is.na(name) || grepl(name, lint$message, fixed = TRUE)) &&
          (is.null(bare) || grepl(tolower(bare), tolower(lint$message), fixed = TRUE))
      },
      TRUE)
    if (!isTRUE(ok)) return(FALSE)
  }
  TRUE
}

lints_of <- function(case) {
  if (inherits(case$content, "package_path"))
    return(lintr::lint_package(unclass(case$content), linters = tavik_linter(),
                               parse_settings = FALSE, cache = FALSE))
  file <- tempfile(fileext = ".R")
  writeLines(case$content, file)
  on.exit(unlink(file))
  lintr::lint(file, linters = tavik_linter(), parse_settings = FALSE, cache = FALSE)
}

score <- function(case) {
  lints <- tryCatch(lints_of(case), error = function(e) e)
  if (inherits(lints, "error"))
    return(list(ok = FALSE, got = paste("error:", conditionMessage(lints))))
  got <- paste(vapply(lints, function(l) sprintf("%d:%d %s", l$line_number,
                                                 l$column_number, l$message), ""),
               collapse = " | ")
  ok <- switch(case$kind,
    none = length(lints) == 0L,
    count = length(lints) == case$checks,
    lint = {
      checks <- case$checks
      if (!is.list(checks) || !is.null(names(checks)) &&
          any(names(checks) %in% c("message", "line_number", "column_number")))
        checks <- list(checks)
      length(lints) == length(checks) &&
        all(mapply(check_matches, checks, lints))
    })
  list(ok = ok, got = got)
}

results <- lapply(cases, score)
ok <- vapply(results, `[[`, NA, "ok")
default <- vapply(cases, `[[`, NA, "default")
for (i in seq_along(cases)) {
  if (verbose || !ok[[i]])
    cat(sprintf("%2d %-5s %s%s: %s\n", i, if (ok[[i]]) "right" else "wrong",
                if (default[[i]]) "" else "[settings] ", cases[[i]]$test,
                results[[i]]$got))
}
cat(sprintf("lintr cases: %d of %d right (at default settings: %d of %d)\n",
            sum(ok), length(ok), sum(ok & default), sum(default)))
