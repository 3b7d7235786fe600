# R-level entry points. The compiler itself lives in the package library;
# these wrappers check what the library cannot report well and gather the
# source references and fallbacks that the file compiler needs. Errors and
# option warnings name the user's call.

cmpfun <- function(f, options = NULL) {
  .Call(C_cmpfun, f, resolve_options(options))
}

compile <- function(e, env = globalenv(), options = NULL, srcref = NULL) {
  if (!is.environment(env))
    stop("'env' must be an environment")
  options <- resolve_options(options)
  if (is.expression(e))
    return(compile_exprs(e, env, options))
  .Call(C_compile, e, env, options, srcref)
}

# An expression vector compiles as a file does, with one set of local
# variables for all its elements, into an expression vector of code objects
# that keeps the input's attributes (its source references among them).
compile_exprs <- function(exprs, env, options) {
  out <- compile_list(exprs, env, options)
  out <- as.expression(out)
  attributes(out) <- attributes(exprs)
  out
}

# Elements that may call the browser are kept as they are.
compile_list <- function(exprs, env, options) {
  .Call(C_cmpfile, env, options, exprs, length(exprs), as.list(exprs),
        attr(exprs, "srcref"), NULL)
}

cmpfile <- function(infile, outfile = NULL, env = globalenv(),
                    options = NULL, encoding = getOption("encoding")) {
  call <- sys.call()
  check_input_file(infile, "infile", call)
  if (!is.null(outfile))
    check_output_file(outfile, call)
  if (!is.environment(env))
    stop("'env' must be an environment")
  options <- resolve_options(options)
  exprs <- parse_source_file(infile, encoding, call)
  compiled <- compile_list(exprs, env, options)
  if (is.null(outfile))
    return(compiled)
  tryCatch(saveRDS(compiled, outfile), error = function(e)
    user_error(call, "cannot write '%s': %s", outfile, conditionMessage(e)))
  invisible(compiled)
}

loadcmp <- function(file, envir = globalenv()) {
  call <- sys.call()
  check_input_file(file, "file", call)
  if (!is.environment(envir))
    stop("'envir' must be an environment")
  compiled <- tryCatch(readRDS(file), error = function(e)
    user_error(call, "cannot read '%s': %s", file, conditionMessage(e)))
  if (!is.list(compiled))
    user_error(call, "'%s' does not hold a list of compiled expressions",
               file)
  value <- NULL
  for (code in compiled)
    value <- eval(code, envir)
  invisible(value)
}

check_file_name <- function(name, what, call) {
  if (!is.character(name) || length(name) != 1L || is.na(name) ||
      !nzchar(name))
    user_error(call, "'%s' must be a single file name", what)
}

check_input_file <- function(name, what, call) {
  check_file_name(name, what, call)
  if (dir.exists(name))
    user_error(call, "cannot read '%s': it is a directory", name)
  if (!file.exists(name))
    user_error(call, "cannot open file '%s': no such file", name)
}

# Found out before compiling: a place the result cannot be written to.
# A probe file made and removed beside the output tells what the
# permission bits alone do not (a read-only file system, say).
check_output_file <- function(name, call) {
  check_file_name(name, "outfile", call)
  if (dir.exists(name))
    user_error(call, "cannot write '%s': it is a directory", name)
  dir <- dirname(name)
  if (!dir.exists(dir))
    user_error(call, "cannot write '%s': directory '%s' does not exist",
               name, dir)
  if (file.exists(name) && file.access(name, 2L) != 0L)
    user_error(call, "cannot write '%s': permission denied", name)
  probe <- tempfile(".tavik-probe", tmpdir = dir)
  made <- suppressWarnings(file.create(probe))
  unlink(probe)
  if (!made)
    user_error(call, "cannot write '%s': directory '%s' is not writable",
               name, dir)
}

# Read as source() does: the file's text in the given encoding, parsed
# keeping source references, which give compiled code its locations.
parse_source_file <- function(infile, encoding, call) {
  lines <- tryCatch({
    con <- file(infile, "r", encoding = encoding)
    on.exit(close(con))
    readLines(con, warn = FALSE)
  }, error = function(e)
    user_error(call, "cannot read '%s': %s", infile, conditionMessage(e)),
  warning = function(w)
    user_error(call, "cannot read '%s' as %s: %s", infile, encoding,
               conditionMessage(w)))
  srcfile <- srcfilecopy(infile, lines, file.mtime(infile), isFile = TRUE)
  tryCatch(
    parse(text = lines, srcfile = srcfile, keep.source = TRUE,
          encoding = parse_encoding(encoding)),
    error = function(e)
      user_error(call, "cannot parse '%s': %s", infile, conditionMessage(e)))
}

# Strings read through a re-encoding connection are in the session's
# encoding; mark them so, as source() does.
parse_encoding <- function(encoding) {
  if (encoding %in% c("native.enc", "unknown", ""))
    return("unknown")
  switch(utils::localeToCharset()[[1L]], `UTF-8` = "UTF-8",
         `ISO8859-1` = "latin1", "unknown")
}
