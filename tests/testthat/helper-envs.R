# The environments tests compile and run code in, and closures made from
# source text.

# Code typed at the console: an environment below the global one holding
# the given bindings, from which base functions are reached through the
# base environment.
core_env <- function(..., parent = globalenv())
  list2env(list(...), envir = new.env(parent = parent))

# Package code: the chain reaches base through the base namespace.
pkg_env <- function(...) core_env(..., parent = .BaseNamespaceEnv)

# A console-like environment with each of the names bound to 1, so that
# code reading them compiles without notes about them.
vars_env <- function(names) {
  e <- core_env()
  for (n in names) assign(n, 1, envir = e)
  e
}

# A closure made from source text, without source references.
mkfun <- function(s, env = core_env()) eval(str2lang(s), env)

# Source text stands for the closure it makes.
as_fun <- function(f) if (is.character(f)) mkfun(f) else f
