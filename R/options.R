# Compiler options as the R functions hand them to the library: the session
# defaults set with options(tavik.*) first, then the caller's own list,
# whose entries win key by key.

option_keys <- c("optimize", "suppressAll", "suppressNoSuperAssignVar",
                 "suppressUndefined")

# The session defaults: the R options tavik.<key> that are set.
session_options <- function() {
  vals <- lapply(paste0("tavik.", option_keys), getOption)
  names(vals) <- option_keys
  vals[!vapply(vals, is.null, NA)]
}

# The options list for the library: session defaults overridden by the
# given list (NULL or a named list).
resolve_options <- function(options) {
  opts <- session_options()
  if (is.list(options) && length(options)) {
    nms <- names(options)
    for (i in seq_along(options))
      if (!is.null(nms) && nzchar(nms[[i]]))
        opts[nms[[i]]] <- options[i]
  }
  if (length(opts)) opts else NULL
}
