# The compiler's notes as printed on the console.

# Every line printed while evaluating expr (its value is not printed): the
# notes, and anything else that should not be there.
core_notes <- function(expr) capture.output(invisible(expr))

# The notes of compiling an expression, or a closure, with notes on.
expr_notes <- function(e, env = core_env(), opt = 2L, ...)
  core_notes(compile(e, env, core_opts(opt, quiet = FALSE, ...)))
fun_notes <- function(f, opt = 2L, ...)
  core_notes(cmpfun(as_fun(f), core_opts(opt, quiet = FALSE, ...)))

# "no visible binding" notes for the names given.
undef <- function(...) sprintf("Note: no visible binding for global variable '%s'", c(...))

# No .Random.seed in the global environment until the calling test ends (it
# comes back as it was): the notes about that name depend on it.
local_no_seed <- function(env = parent.frame()) {
  withr::local_preserve_seed(.local_envir = env)
  if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    rm(".Random.seed", envir = globalenv())
}
