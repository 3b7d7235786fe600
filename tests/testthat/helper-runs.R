# Outcomes of running code: warnings, errors of user calls, and the checks
# that compiled code gives the interpreted outcome.

# The messages of the warnings signalled while evaluating expr, each one
# muffled.
warnings_of <- function(expr) {
  msgs <- character()
  withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  msgs
}

# Each case is a call and the error it must give, with that call as the
# error's call: that message exactly, or a message containing it (match
# "fixed") or matching it as a regular expression (match "regex"). The
# calls are evaluated where expect_call_errors is called.
expect_call_errors <- function(cases, match = c("exact", "fixed", "regex")) {
  match <- match.arg(match)
  env <- parent.frame()
  for (case in cases) {
    what <- paste(deparse(case[[1L]]), collapse = " ")
    err <- tryCatch(eval(case[[1L]], env), error = identity)
    expect_s3_class(err, "error")
    if (match == "exact")
      expect_identical(conditionMessage(err), case[[2L]], info = what)
    else
      expect_match(conditionMessage(err), case[[2L]], fixed = match == "fixed",
                   info = what)
    expect_identical(conditionCall(err), case[[1L]], info = what)
  }
}

# Value and visibility, or the error's message and (unless calls is FALSE)
# its call, and the warnings of thunk().
outcome <- function(thunk, calls = TRUE) {
  warnings <- warnings_of(res <- tryCatch(
    withVisible(thunk()),
    error = function(e) c(list(error = conditionMessage(e)),
                          if (calls) list(call = conditionCall(e)))))
  list(res = res, warnings = warnings)
}

# The expression gives the same outcome compiled at each level as
# interpreted, each run in a fresh environment made by make_env().
# Both run through one call of eval(): an error that some Rs report
# against the calling frame's call then has the same call either way.
expect_same_eval <- function(e, make_env = core_env, levels = 0:3) {
  run <- function(code, env) eval(code, env)
  want <- outcome(function() run(e, make_env()))
  for (opt in levels) {
    env <- make_env()
    code <- compile(e, env, options = core_opts(opt))
    expect_identical(outcome(function() run(code, env)), want,
                     info = sprintf("%s at level %d",
                                    paste(deparse(e), collapse = " "), opt))
  }
}

# The closure (or the closure made from source text) compiles to byte code
# at each level and gives the same outcome as interpreted for each list of
# arguments. Visibility is compared at the levels in visible_at only (at
# level 1 a guarded base function is compiled outside tail position, so
# code that relies on its visibility may differ there). With homes, the
# closure is run in the environment each of them makes. With calls FALSE
# the calls of errors are not compared, for errors the engine itself
# reports against another call than the interpreter.
expect_same_call <- function(f, arg_lists = list(list()), levels = 0:3,
                             visible_at = levels, homes = list(NULL),
                             calls = TRUE) {
  label <- if (is.character(f)) f else paste(deparse(body(f)), collapse = " ")
  f <- as_fun(f)
  for (h in seq_along(homes)) {
    if (!is.null(homes[[h]]))
      environment(f) <- homes[[h]]()
    wants <- lapply(arg_lists, function(args)
      outcome(function() do.call(f, args), calls))
    for (opt in levels) {
      where <- sprintf("%s at level %d%s", label, opt,
                       if (is.null(names(homes))) "" else paste(" in", names(homes)[[h]]))
      g <- cmpfun(f, core_opts(opt))
      expect_identical(body_type(g), "bytecode", info = where)
      for (k in seq_along(arg_lists)) {
        got <- outcome(function() do.call(g, arg_lists[[k]]), calls)
        if (!(opt %in% visible_at))
          got$res$visible <- wants[[k]]$res$visible
        expect_identical(got, wants[[k]], info = paste(
          where, "with", paste(deparse(arg_lists[[k]]), collapse = "")))
      }
    }
  }
}
