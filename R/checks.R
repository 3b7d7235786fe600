# Argument checks of the exported functions. Each stops with an error
# whose call is the user's call and whose message names the argument and
# says what it was given (or that it was not given), before any work is
# done.

# An error condition for `call`, the user's call, with a formatted message.
user_error <- function(call, fmt, ...) {
  stop(simpleError(sprintf(fmt, ...), call))
}

# "'x' must be <what>, not <what it is>".
arg_error <- function(call, arg, what, x) {
  user_error(call, "'%s' must be %s, not %s", arg, what, describe_arg(x))
}

# A required argument the call does not give.
missing_arg <- function(call, arg, what) {
  user_error(call, "'%s' is missing: it must be %s", arg, what)
}

# A short description of a value, for messages: the value itself when it
# is a short scalar, its type and length otherwise, and for strings the
# first that is NA or empty.
describe_arg <- function(x) {
  if (is.null(x))
    return("NULL")
  if (typeof(x) == "bytecode")
    return("byte code")
  if (is.character(x) && length(x) > 1L && !is.object(x)) {
    bad <- which(is.na(x) | !nzchar(x))
    if (length(bad))
      return(sprintf("a character vector with %s at position %d",
                     if (is.na(x[[bad[[1L]]]])) "NA" else "an empty string",
                     bad[[1L]]))
  }
  if (is.atomic(x) && length(x) == 1L && !is.object(x)) {
    if (is.na(x))
      return("NA")
    if (identical(x, ""))
      return("an empty string")
    text <- deparse(x, width.cutoff = 60L, nlines = 1L)
    return(if (nchar(text) > 40L) paste0(substr(text, 1L, 37L), "...") else text)
  }
  if (is.function(x))
    return("a function")
  if (is.environment(x))
    return("an environment")
  if (is.list(x))
    return(sprintf("a list of length %d", length(x)))
  if (is.atomic(x))
    return(sprintf("%s %s vector of length %d",
                   if (typeof(x) == "integer") "an" else "a",
                   typeof(x), length(x)))
  sprintf("an object of type '%s'", typeof(x))
}

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    arg_error(call, arg, "TRUE or FALSE", x)
  invisible(x)
}

check_string <- function(x, arg, call, what = "a single string") {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x))
    arg_error(call, arg, what, x)
  invisible(x)
}

check_environment <- function(x, arg, call) {
  if (!is.environment(x))
    arg_error(call, arg, "an environment", x)
  invisible(x)
}

# A positive number of seconds or a count; Inf allowed where inf_ok.
check_number <- function(x, arg, call, min = 0, inf_ok = FALSE,
                         whole = FALSE) {
  ok <- (is.double(x) || is.integer(x)) && !is.object(x) &&
    length(x) == 1L && !is.na(x) && x >= min &&
    (inf_ok || is.finite(x)) && (!whole || !is.finite(x) || x == trunc(x))
  if (!ok)
    arg_error(call, arg, sprintf("%s of %s or more%s",
                                 if (whole) "a whole number" else "a number",
                                 min, if (inf_ok) " (or Inf)" else ""), x)
  invisible(x)
}

# The options list of every compiling function. The values in it are
# checked when they are resolved, with warnings; the argument itself must
# be a list.
check_options <- function(x, call) {
  if (!is.null(x) && !is.list(x))
    arg_error(call, "options", options_wanted, x)
  invisible(x)
}

options_wanted <- "a named list of compiler options or NULL"
