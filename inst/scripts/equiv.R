# Run-equivalence helpers shared by the corpus, fuzz and example scripts
# and tests: run a piece of code, record everything an observer could see
# (value, visibility, error message, warnings, printed output), and compare
# two such records.

# Evaluate thunk() and return what it did. Warnings are recorded and
# muffled; an error ends the run and keeps only its message.
observe_run <- function(thunk) {
  warns <- character()
  res <- NULL
  out <- utils::capture.output(
    res <- withCallingHandlers(
      tryCatch({
        v <- withVisible(thunk())
        list(value = v$value, visible = v$visible, error = NULL)
      }, error = function(e)
        list(value = NULL, visible = NA, error = conditionMessage(e))),
      warning = function(w) {
        warns <<- c(warns, conditionMessage(w))
        invokeRestart("muffleWarning")
      }))
  res$warnings <- warns
  res$output <- strip_addresses(out)
  res
}

# Printed text differs between runs only in addresses and in the line that
# marks a compiled closure.
strip_addresses <- function(lines) {
  lines <- lines[!grepl("^<bytecode: [^>]*>$", lines)]
  gsub("0x[0-9a-fA-F]+", "0xADDR", lines)
}

# Values compare as identical, except that closures and environments made
# during the run cannot be: closures compare by formals and body,
# environments only by kind.
same_value <- function(a, b) {
  if (identical(a, b, ignore.bytecode = TRUE, ignore.environment = TRUE,
                ignore.srcref = TRUE))
    return(TRUE)
  if (is.environment(a) && is.environment(b))
    return(TRUE)
  if (typeof(a) != typeof(b) || length(a) != length(b))
    return(FALSE)
  if (is.list(a) || is.pairlist(a)) {
    if (!identical(names(a), names(b)))
      return(FALSE)
    return(all(mapply(same_value, as.list(a), as.list(b))))
  }
  FALSE
}

# NULL when the two records agree, else a short text saying how they differ.
# visibility: "strict"; "lax" accepts a visible result where the reference
# was invisible; "ignore" accepts any visibility.
compare_runs <- function(ref, got, visibility = "strict") {
  if (!identical(ref$error, got$error))
    return(sprintf("error: %s vs %s", format_msg(ref$error),
                   format_msg(got$error)))
  if (!identical(ref$warnings, got$warnings))
    return(sprintf("warnings: %s vs %s", format_msg(ref$warnings),
                   format_msg(got$warnings)))
  lax <- visibility == "ignore" ||
    (visibility == "lax" && identical(ref$visible, FALSE))
  if (!identical(ref$visible, got$visible) && !lax)
    return(sprintf("visibility: %s vs %s", ref$visible, got$visible))
  if (!same_value(ref$value, got$value))
    return("value differs")
  if (!identical(ref$output, got$output))
    return("printed output differs")
  NULL
}

format_msg <- function(x) {
  if (is.null(x) || length(x) == 0L) return("<none>")
  paste0("'", paste(x, collapse = "' '"), "'")
}

# An uncompiled copy of a closure, for use as the interpreted reference:
# the engine's own byte code (if any) is dropped, the body expression kept.
interpreted <- function(f) {
  if (typeof(f) != "closure") return(f)
  g <- f
  body(g) <- body(f)
  attributes(g) <- attributes(f)
  g
}
