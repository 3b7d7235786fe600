# Random programs, compiled at every level, behave as when interpreted.

source(system.file("scripts", "fuzzgen.R", package = "tavik"), local = TRUE)

test_that("random programs agree with the interpreter at every level", {
  failures <- fuzz_run(seed = 20240611L, count = 400L)
  report <- unlist(lapply(failures, function(f) c(fuzz_format(f$prog), f$diffs)))
  expect(length(failures) == 0L,
         paste(c(sprintf("%d failing programs", length(failures)),
                 head(report, 80L)), collapse = "\n"))
})

test_that("the generator covers the constructs it promises", {
  set.seed(1L)
  text <- unlist(lapply(1:60, function(i) deparse(fuzz_program()$fun)))
  for (construct in c("switch(", "= ,", "repeat", "while (", "for (",
                      "break", "next", "return(", "..1", "...",
                      "<<-", "[[", "$", "function(u"))
    expect_true(any(grepl(construct, text, fixed = TRUE)), label = construct)
})
