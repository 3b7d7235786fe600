# Argument checks of the exported functions. Each stops with an error
# whose call is the user's call and whose message names the argument and
# says what it was given, before any work is done.

# An error condition for `call`, the user's call, with a formatted message.
user_error <- function(call, fmt, ...) {
  stop(simpleError(sprintf(fmt, ...), call))
}

# A short description of a value, for messages: the value itself when it
# is a short scalar, its type and length otherwise.
describe_arg <- function(x) {
  if (is.null(x))
    return("NULL")
  if (is.atomic(x) && length(x) == 1L && !is.object(x)) {
    if (is.na(x))
      return("NA")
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
    user_error(call, "'%s' must be TRUE or FALSE, not %s", arg, describe_arg(x))
  invisible(x)
}

check_string <- function(x, arg, call, what = "a single string") {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x))
    user_error(call, "'%s' must be %s, not %s", arg, what, describe_arg(x))
  invisible(x)
}

check_environment <- function(x, arg, call) {
  if (!is.environment(x))
    user_error(call, "'%s' must be an environment, not %s", arg,
               describe_arg(x))
  invisible(x)
}

# A positive number of seconds or a count; Inf allowed where inf_ok.
check_number <- function(x, arg, call, min = 0, inf_ok = FALSE,
                         whole = FALSE) {
  ok <- (is.double(x) || is.integer(x)) && !is.object(x) &&
    length(x) == 1L && !is.na(x) && x >= min &&
    (inf_ok || is.finite(x)) && (!whole || !is.finite(x) || x == trunc(x))
  if (!ok)
    user_error(call, "'%s' must be %s %s%s, not %s", arg,
               if (whole) "a whole number" else "a number",
               if (min == 0) "of 0 or more" else sprintf("of %s or more", min),
               if (inf_ok) " (or Inf)" else "", describe_arg(x))
  invisible(x)
}
