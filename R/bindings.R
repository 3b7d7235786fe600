# What tavik reads of an environment: the values of its bindings as the
# compiler reads them, never running code to read one. A value, a forced
# promise and a promise of R's lazy loading (which only fetches from a
# package's database) are read; a promise not forced yet and an active
# binding are not, and `unknown` stands for them.
readable_bindings <- function(env, names = ls(env, all.names = TRUE, sorted = FALSE),
                              unknown = NULL)
  .Call(C_readable_bindings, env, names, unknown)

# The readable values alone, by name.
readable_values <- function(env, names = ls(env, all.names = TRUE, sorted = TRUE)) {
  values <- readable_bindings(env, names, unreadable)
  values[!vapply(values, identical, NA, unreadable)]
}

# Stands for a binding that is not read, where NULL could be a value.
unreadable <- new.env(parent = emptyenv())

# The bindings of env as a lazy-load database keeps them, by name: a
# promise stays a promise, unforced, as R's own writer keeps it.
stored_bindings <- function(env) {
  names <- ls(env, all.names = TRUE, sorted = TRUE)
  stats::setNames(.Call(C_stored_bindings, env, names), names)
}
