# Every closure of R's own packages (base and recommended) compiles at
# optimisation levels 0 to 3 into code that passes the listing helper's
# structural checks. The code is opened with the engine's disassembler
# here, which is quicker than bclist()'s own reader over ~33,000 objects;
# the checks are the same decoder's. The compiler package is left out: it
# is never loaded.

opened_listing <- function(g) {
  tavik:::listing_of(disassembled(g), where = "")
}

corpus_problem <- function(f, level) {
  g <- tryCatch(cmpfun(f, options = list(optimize = level)),
                error = function(e) e)
  if (inherits(g, "error"))
    return(paste("error:", conditionMessage(g)))
  if (identical(g, f))
    return(NULL)   # left uncompiled: the body may call the browser
  if (!identical(formals(g), formals(f)) ||
      !identical(environment(g), environment(f)))
    return("formals or environment changed")
  tryCatch({ opened_listing(g); NULL }, error = conditionMessage)
}

test_that("every closure of base and recommended packages compiles at levels 0 to 3", {
  pkgs <- rownames(installed.packages(priority = c("base", "recommended")))
  problems <- character()
  compiled <- 0L
  for (pkg in setdiff(pkgs, c("tavik", "compiler"))) {
    ns <- tryCatch(suppressWarnings(suppressMessages(asNamespace(pkg))),
                   error = function(e) NULL)
    if (is.null(ns)) next
    for (name in ls(ns, all.names = TRUE)) {
      f <- get0(name, envir = ns, inherits = FALSE)
      if (typeof(f) != "closure") next
      for (level in 0:3) {
        compiled <- compiled + 1L
        p <- corpus_problem(f, level)
        if (!is.null(p))
          problems <- c(problems, sprintf("%s::%s (level %d): %s", pkg,
                                          name, level, p))
      }
    }
  }
  expect_gt(compiled, 4L * 5000L)
  expect(length(problems) == 0L, paste(head(problems, 20L), collapse = "\n"))
})
