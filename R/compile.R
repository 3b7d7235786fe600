# R-level entry points. The compiler itself lives in the package library;
# these wrappers check what the library cannot report well and gather the
# source references and fallbacks that the file compiler needs. Errors and
# option warnings name the user's call.

cmpfun <- function(f, options = NULL) {
  what <- "a closure, builtin, or special function"
  if (missing(f))
    missing_arg(sys.call(), "f", what)
  if (!is.function(f))
    arg_error(sys.call(), "f", what, f)
  .Call(C_cmpfun, f, resolve_options(options))
}

compile <- function(e, env = globalenv(), options = NULL, srcref = NULL) {
  call <- sys.call()
  if (missing(e))
    missing_arg(call, "e", expression_wanted)
  check_not_compiled(e, call)
  check_environment(env, "env", call)
  if (!is.null(srcref) && !inherits(srcref, "srcref"))
    arg_error(call, "srcref", "NULL or a source reference (class \"srcref\")",
              srcref)
  options <- resolve_options(options)
  if (is.expression(e))
    return(compile_exprs(e, env, options))
  .Call(C_compile, e, env, options, srcref)
}

expression_wanted <-
  "an R expression (a call, a symbol or a constant) or an expression vector"

# What compile() takes is code, not code compiled already (which the
# library would refuse as a literal, without the user's call).
check_not_compiled <- function(e, call) {
  if (typeof(e) == "bytecode")
    user_error(call, "'e' must be %s, not byte code: it is compiled already",
               expression_wanted)
  done <- if (is.expression(e)) which(vapply(e, typeof, "") == "bytecode")
  if (length(done))
    user_error(call, "'e' must be %s, not byte code: its element %d is compiled already",
               expression_wanted, done[[1L]])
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
        attr(exprs, "srcref"))
}

cmpfile <- function(infile, outfile = NULL, env = globalenv(),
                    options = NULL, encoding = getOption("encoding")) {
  call <- sys.call()
  if (missing(infile))
    missing_arg(call, "infile", "the name of an R source file")
  check_input_file(infile, "infile", call)
  if (!is.null(outfile)) {
    check_output_file(outfile, call)
    check_distinct_files(infile, outfile, call)
  }
  check_environment(env, "env", call)
  check_string(encoding, "encoding", call, "the name of an encoding")
  options <- resolve_options(options)
  exprs <- parse_source_file(infile, encoding, call)
  compiled <- compile_list(exprs, env, options)
  if (is.null(outfile))
    return(compiled)
  write_compiled(compiled, outfile, call)
  invisible(compiled)
}

loadcmp <- function(file, envir = globalenv()) {
  call <- sys.call()
  if (missing(file))
    missing_arg(call, "file", "the name of a file cmpfile() wrote")
  check_input_file(file, "file", call)
  check_environment(envir, "envir", call)
  compiled <- read_compiled(file, call)
  value <- NULL
  for (code in compiled)
    value <- eval(code, envir)
  invisible(value)
}

# What cmpfile() writes and loadcmp() runs: a plain list whose elements
# are code objects or the calls kept uncompiled (those that may call the
# browser). Anything else is refused before any of it runs.
read_compiled <- function(file, call) {
  compiled <- tryCatch(readRDS(file), error = function(e)
    user_error(call, "cannot read '%s': %s", file, conditionMessage(e)))
  if (!identical(typeof(compiled), "list") || is.object(compiled))
    user_error(call, "'%s' does not hold compiled code (a list as cmpfile() writes): it holds %s",
               file, describe_arg(compiled))
  ok <- vapply(compiled, function(k) typeof(k) %in% c("bytecode", "language"),
               NA)
  if (!all(ok)) {
    i <- which(!ok)[[1L]]
    user_error(call, "'%s' does not hold compiled code: element %d is %s, neither compiled code nor a call",
               file, i, describe_arg(compiled[[i]]))
  }
  compiled
}

# The result goes to a new file beside outfile (beside the file it links
# to, for a symbolic link), is read back and compared, and only then
# replaces it: a failed write or a full disk leaves the old file as it
# was. One writer at a time: the directory is locked while it is written.
write_compiled <- function(compiled, outfile, call, timeout = 60) {
  target <- real_path(outfile)
  fail <- function(e)
    user_error(call, "cannot write '%s': %s", outfile, conditionMessage(e))
  lock <- tryCatch(lock_directory(dirname(target), timeout, sprintf(
    "another process is writing in '%s'", dirname(target))), error = fail)
  on.exit(release_lock(lock))
  tmp <- tempfile(".tavik-", tmpdir = dirname(target), fileext = ".rds")
  on.exit(unlink(tmp), add = TRUE)
  tryCatch({
    saveRDS(compiled, tmp)
    if (!identical(serialize(readRDS(tmp), NULL), serialize(compiled, NULL)))
      stop("the file written does not read back as written")
    # A file replaced keeps its permissions.
    if (file.exists(target))
      Sys.chmod(tmp, file.info(target)$mode, use_umask = FALSE)
    .Call(C_file_rename, tmp, target)
  }, error = fail, warning = fail)
}

# Refused before anything is written: an output that is the input itself,
# named through another path, a symbolic link or "..".
check_distinct_files <- function(infile, outfile, call) {
  same <- identical(real_path(infile), real_path(outfile))
  if (same)
    user_error(call, "'outfile' ('%s') is the input file '%s'; it would be overwritten",
               outfile, infile)
}

# A file's path with links and "." / ".." resolved; for a file that does not
# exist yet, its directory's resolved path and its own name.
real_path <- function(name) {
  if (file.exists(name))
    return(normalizePath(name, mustWork = TRUE))
  file.path(normalizePath(dirname(name), mustWork = TRUE), basename(name))
}

check_input_file <- function(name, what, call) {
  check_string(name, what, call, "a single file name")
  if (dir.exists(name))
    user_error(call, "cannot read '%s': it is a directory", name)
  if (!file.exists(name))
    user_error(call, "cannot open file '%s': no such file", name)
}

# Found out before compiling: a place the result cannot be written to.
# A probe file made and removed beside the output tells what the
# permission bits alone do not (a read-only file system, say).
check_output_file <- function(name, call) {
  check_string(name, "outfile", call, "NULL or a single file name")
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
