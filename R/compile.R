# R-level entry points. The compiler itself lives in the package library;
# these wrappers check what the library cannot report well and gather the
# source references and fallbacks that the file compiler needs.

cmpfun <- function(f, options = NULL) {
  .Call(C_cmpfun, f, resolve_options(options))
}

compile <- function(e, env = globalenv(), options = NULL, srcref = NULL) {
  if (!is.environment(env))
    stop("'env' must be an environment")
  .Call(C_compile, e, env, resolve_options(options), srcref)
}

cmpfile <- function(infile, outfile = NULL, env = globalenv(),
                    options = NULL) {
  check_file_name(infile, "infile")
  if (!is.null(outfile))
    check_file_name(outfile, "outfile", must_exist = FALSE)
  if (!is.environment(env))
    stop("'env' must be an environment")
  exprs <- parse_source_file(infile)
  srcrefs <- attr(exprs, "srcref")
  # Expressions the library leaves uncompiled (they may call the browser)
  # are stored as they are, so loading them still evaluates them.
  fallbacks <- as.list(exprs)
  compiled <- .Call(C_cmpfile, env, resolve_options(options), exprs, length(exprs),
                    fallbacks, srcrefs, NULL)
  if (is.null(outfile))
    return(compiled)
  saveRDS(compiled, outfile)
  invisible(compiled)
}

loadcmp <- function(file, envir = globalenv()) {
  check_file_name(file, "file")
  if (!is.environment(envir))
    stop("'envir' must be an environment")
  compiled <- readRDS(file)
  if (!is.list(compiled))
    stop(sprintf("'%s' does not hold a list of compiled expressions", file))
  value <- NULL
  for (code in compiled)
    value <- eval(code, envir)
  invisible(value)
}

check_file_name <- function(name, what, must_exist = TRUE) {
  if (!is.character(name) || length(name) != 1L || is.na(name))
    stop(sprintf("'%s' must be a single file name", what))
  if (must_exist && !file.exists(name))
    stop(sprintf("cannot open file '%s': no such file", name))
  invisible(name)
}

# Parse keeping source references: they give compiled code its locations.
parse_source_file <- function(infile) {
  tryCatch(
    parse(infile, keep.source = TRUE),
    error = function(e)
      stop(sprintf("cannot parse '%s': %s", infile, conditionMessage(e)),
           call. = FALSE)
  )
}
