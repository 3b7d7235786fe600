# Compiler options as the R functions hand them to the library: the session
# defaults set with options(tavik.*) first, then the caller's own list,
# whose entries win key by key.
#
# The library ignores unknown names and gives values it cannot take their
# default, silently. Here each user-level call warns once about an unknown
# name and about a value that is not usable, and hands the library a value
# that it takes as the warning says.

option_keys <- c("optimize", "suppressAll", "suppressNoSuperAssignVar",
                 "suppressUndefined")

# The R options that set session defaults, in the keys' order.
session_option_names <- paste0("tavik.", option_keys)

option_defaults <- list(
  optimize = 2L, suppressAll = TRUE, suppressNoSuperAssignVar = FALSE,
  suppressUndefined = c(".Generic", ".Method", ".Random.seed", ".self"))

# x, or y where x is NULL (base R has it only from 4.4).
`%||%` <- function(x, y) if (is.null(x)) y else x

is_flag <- function(v) is.logical(v) && length(v) == 1L && !is.na(v)

# What makes a value usable, and how the warning describes such a value.
option_rules <- list(
  optimize = list(
    ok = function(v) (is.double(v) || is.integer(v) && !is.factor(v)) &&
      length(v) == 1L && !is.na(v) && v >= 0 &&
      (is.infinite(v) || v == trunc(v)),
    wanted = "a level, a whole number from 0 (above 3, Inf included, acts as 3)"),
  suppressAll = list(ok = is_flag, wanted = "TRUE or FALSE"),
  suppressNoSuperAssignVar = list(ok = is_flag, wanted = "TRUE or FALSE"),
  suppressUndefined = list(
    ok = function(v) is_flag(v) || is.character(v) && !anyNA(v),
    wanted = "TRUE, FALSE or a character vector of names"))

# The session defaults: those of the R options tavik.<key> that are set,
# from vals, their values by key.
session_options <- function(vals) {
  vals[!vapply(vals, is.null, NA)]
}

# The options list for the library: session defaults overridden by the
# given list (NULL or a named list), every value usable. Warnings name
# `call`, the user's call. A list this function made comes back as it is,
# and so, from the library's memory, does the result for the last list
# resolved without a warning: a loop that compiles closure after closure
# with one list resolves it once, and the common cases cost one .Call.
resolve_options <- function(options, call = sys.call(-1L)) {
  known <- .Call(C_known_options, options)
  if (is.null(known)) resolve_remembering(options, call) else known[[1L]]
}

resolve_remembering <- function(options, call) {
  values <- do.call(base::options, as.list(session_option_names))
  names(values) <- option_keys
  session <- session_options(values)
  warned <- FALSE
  withCallingHandlers({
    check_session_names(call)
    opts <- resolve_anew(options, session, call)
  }, warning = function(w) warned <<- TRUE)
  # NULL stands for a session where no tavik.* option is set
  if (!warned)
    .Call(C_remember_options, options, if (length(session)) values, opts)
  opts
}

resolve_anew <- function(options, session, call) {
  given <- given_options(options, call)
  opts <- session
  for (key in names(given))
    opts[key] <- given[key]
  for (key in intersect(names(opts), option_keys)) {
    from_session <- !key %in% names(given)
    opts[key] <- list(usable_value(key, opts[[key]], session, from_session,
                                   call))
  }
  if (!length(opts))
    return(NULL)
  attr(opts, "tavik_resolved") <- TRUE
  opts
}

# R options tavik.<name> whose name is no key: misspellings, which would
# otherwise be ignored without a word.
check_session_names <- function(call) {
  set <- grep("^tavik\\.", names(options()), value = TRUE)
  for (name in setdiff(set, session_option_names))
    option_warning(call, paste("unknown option %s (set with options()) is ignored;",
                               "did you mean 'tavik.%s'?"),
                   name, closest_key(sub("^tavik\\.", "", name)))
}

# The caller's entries by name, the last of a repeated name winning as in
# the library; unnamed entries, repeated names and unknown names are
# reported, and only the keys are kept: a name the library reads for the
# package's own use (its note handler) is no user option either.
given_options <- function(options, call) {
  check_options(options, call)
  if (is.null(options))
    return(list())
  nms <- names(options) %||% character(length(options))
  unnamed <- is.na(nms) | !nzchar(nms)
  if (any(unnamed))
    option_warning(call, "options must be named: %d unnamed element(s) ignored",
                   sum(unnamed))
  repeated <- nms[!unnamed & duplicated(nms)]
  for (key in unique(repeated))
    option_warning(call, "option '%s' is given %d times; the last one is used",
                   key, sum(nms == key))
  out <- list()
  for (i in which(!unnamed))
    out[nms[[i]]] <- options[i]
  unknown <- setdiff(names(out), option_keys)
  for (key in unknown)
    option_warning(call, "unknown option '%s' is ignored; did you mean '%s'?",
                   key, closest_key(key))
  out[setdiff(names(out), unknown)]
}

closest_key <- function(key) {
  option_keys[[which.min(utils::adist(key, option_keys,
                                      ignore.case = TRUE))]]
}

# v itself when usable; otherwise, with a warning, the session default when
# that one is usable and v did not come from it, else the built-in default.
usable_value <- function(key, v, session, from_session, call) {
  rule <- option_rules[[key]]
  if (rule$ok(v))
    return(as_stored(key, v))
  fallback <- session[[key]]
  if (from_session || is.null(fallback) || !rule$ok(fallback))
    fallback <- option_defaults[[key]]
  where <- if (from_session) "option tavik.%s = %s (set with options())"
           else "option '%s' = %s"
  option_warning(call, paste(where, "is not usable (wanted: %s); using %s"),
                 key, short_text(v), rule$wanted,
                 describe_value(key, fallback))
  as_stored(key, fallback)
}

# A level above 3 as 3, which it acts as: no level (Inf neither) is beyond
# the integer range the library reads it in.
as_stored <- function(key, v) {
  if (key == "optimize") as.integer(min(v, 3)) else v
}

describe_value <- function(key, v) {
  if (key == "optimize")
    return(sprintf("level %d", as.integer(v)))
  if (identical(v, option_defaults[[key]]) && is.character(v))
    return(sprintf("the default names (%s)", paste(v, collapse = ", ")))
  short_text(v)
}

option_warning <- function(call, fmt, ...) {
  warning(simpleWarning(sprintf(fmt, ...), call))
}
