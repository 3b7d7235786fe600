# Compiler notes as data: code is compiled with notes on and the library
# hands each note to a handler as a record (kind, message, source
# reference) instead of printing it. Nothing compiled here is kept and no
# code of the checked sources is run.

# The kinds of notes, as the library names them, with the compile errors
# that cmpnotes() records as well.
note_kinds <- c("undefined_variable", "undefined_function", "bad_call",
                "dots_misuse", "wrong_arg_count", "break_outside_loop",
                "undefined_super_assign", "syntactic_local", "switch",
                "invalid_assign_function", "compile_error")

cmpnotes <- function(x, options = NULL) {
  name <- substitute(x)
  rec <- note_recorder()
  opts <- notes_options(options, rec)
  if (is.function(x)) {
    rec$at(if (is.name(name)) as.character(name) else NA_character_)
    compile_recorded(x, rec, function(f) .Call(C_cmpfun, f, opts))
  } else if (is.environment(x)) {
    notes_of_namespace(x, opts, rec)
  } else if (is.character(x) && length(x) == 1L && !is.na(x)) {
    if (dir.exists(x))
      notes_of_package_dir(x, opts, rec)
    else if (file.exists(x))
      notes_of_files(x, new.env(parent = globalenv()), opts, rec)
    else
      notes_of_namespace(x, opts, rec)
  } else {
    stop("'x' must be a function, a namespace, or the name of a file, a",
         " package source directory or a package", call. = FALSE)
  }
  rec$table()
}

# The caller's options with notes on, handed to the recorder. The handler
# is internal to the library's interface, not a user option.
notes_options <- function(options, rec) {
  opts <- resolve_options(options)
  opts$suppressAll <- FALSE
  opts$noteHandler <- rec$handler
  opts
}

# Collects the notes; at(fun, file, srcref) says where compilation is, for
# the notes that come without a source reference of their own.
# relative_to(dir) makes the file names of the notes relative to dir.
note_recorder <- function() {
  rows <- list()
  fun <- file <- NA_character_
  where <- NULL
  prefix <- NULL
  add <- function(kind, message, srcref) {
    loc <- note_location(srcref %||% where, kind, message)
    f <- if (is.na(loc$file)) file else loc$file
    if (!is.null(prefix) && isTRUE(startsWith(f, prefix)))
      f <- substring(f, nchar(prefix) + 1L)
    rows[[length(rows) + 1L]] <<- list(
      file = f, line = loc$line, column = loc$column, fun = fun,
      kind = kind, message = message)
  }
  list(
    handler = function(kind, message, srcref) add(kind, message, srcref),
    error = function(e) add("compile_error", conditionMessage(e), NULL),
    at = function(name, in_file = NA_character_, srcref = NULL) {
      fun <<- name
      file <<- in_file
      where <<- srcref
    },
    relative_to = function(dir) prefix <<- paste0(dir, "/"),
    table = function() notes_table(rows))
}

compile_recorded <- function(x, rec, compiler) {
  tryCatch(compiler(x), error = rec$error)
  invisible()
}

notes_table <- function(rows) {
  col <- function(name, type) vapply(rows, `[[`, type, name)
  out <- data.frame(file = col("file", ""), line = col("line", 0L),
                    column = col("column", 0L), fun = col("fun", ""),
                    kind = col("kind", ""), message = col("message", ""),
                    stringsAsFactors = FALSE)
  class(out) <- c("tavik_notes", "data.frame")
  out
}

# File, line and column of a note. The source reference is the one the
# compiler had: that of the statement, or of the whole function. Where
# the parse data of the source is kept, the note is placed more exactly, on
# the first token of the statement that it names.
note_location <- function(srcref, kind, message) {
  none <- list(file = NA_character_, line = NA_integer_, column = NA_integer_)
  if (!inherits(srcref, "srcref"))
    return(none)
  srcfile <- attr(srcref, "srcfile")
  file <- if (is.environment(srcfile)) srcfile$filename
  if (!is.character(file) || !length(file) || !nzchar(file[[1L]]))
    file <- NA_character_
  at <- note_token(srcfile, srcref, kind, message)
  if (is.null(at))
    at <- c(srcref[[1L]], srcref[[5L]])
  list(file = file[[1L]], line = as.integer(at[[1L]]),
       column = as.integer(at[[2L]]))
}

# Line and column of the token a note names, within the source reference.
note_token <- function(srcfile, srcref, kind, message) {
  tokens <- switch(kind,
    undefined_variable = , dots_misuse = , undefined_super_assign = "SYMBOL",
    undefined_function = , bad_call = , wrong_arg_count =
      "SYMBOL_FUNCTION_CALL",
    break_outside_loop = c("BREAK", "NEXT"),
    NULL)
  pd <- if (!is.null(tokens) && is.environment(srcfile))
          tryCatch(utils::getParseData(srcfile), error = function(e) NULL)
  if (is.null(pd))
    return(NULL)
  text <- gsub("`", "", pd$text, fixed = TRUE)
  start <- pd$line1 * 1e6 + pd$col1
  hit <- pd$token %in% tokens & text == noted_name(kind, message) &
    start >= srcref[[1L]] * 1e6 + srcref[[5L]] &
    pd$line2 * 1e6 + pd$col2 <= srcref[[3L]] * 1e6 + srcref[[6L]]
  if (!any(hit))
    return(NULL)
  first <- which(hit)[which.min(start[hit])]
  c(pd$line1[[first]], pd$col1[[first]])
}

# The name a note is about: the last quoted name of its message, or its
# first word ("..1 may be used ...", "break used ...").
noted_name <- function(kind, message) {
  if (kind %in% c("dots_misuse", "break_outside_loop"))
    return(sub(" .*", "", message))
  sub(".*'([^']*)'[^']*$", "\\1", message)
}

notes_of_namespace <- function(ns, opts, rec) {
  if (is.character(ns))
    ns <- tryCatch(asNamespace(ns), error = function(e)
      stop(sprintf("'%s' is not a file, a directory or a package", ns),
           call. = FALSE))
  if (!isNamespace(ns))
    stop("'x' must be a namespace environment", call. = FALSE)
  closures <- namespace_closures(ns)
  for (name in names(closures)) {
    rec$at(name)
    compile_recorded(closures[[name]], rec,
                     function(f) .Call(C_cmpfun, f, opts))
  }
}

# A package source directory: the files of R/ in collation order, defined
# in an environment whose parent holds the package's imports and reaches
# the base namespace, as the package's namespace would.
notes_of_package_dir <- function(dir, opts, rec) {
  dir <- normalizePath(dir)
  files <- package_code_files(dir)
  if (!length(files))
    stop(sprintf("'%s' is neither a file nor a package source directory",
                 dir), call. = FALSE)
  env <- new.env(parent = package_imports(dir))
  rec$relative_to(dir)
  notes_of_files(files, env, opts, rec)
}

package_code_files <- function(dir) {
  rdir <- file.path(dir, "R")
  if (!file.exists(file.path(dir, "DESCRIPTION")) || !dir.exists(rdir))
    return(character())
  desc <- read.dcf(file.path(dir, "DESCRIPTION"),
                   fields = c("Collate.unix", "Collate"))
  collate <- desc[1L, !is.na(desc[1L, ])]
  if (length(collate))
    return(file.path(rdir, scan(text = collate[[1L]], what = "",
                                quiet = TRUE)))
  tools::list_files_with_type(rdir, "code")
}

# The objects the package's NAMESPACE imports, from the packages that are
# installed, and those of R/sysdata.rda.
package_imports <- function(dir) {
  env <- new.env(parent = .BaseNamespaceEnv)
  sysdata <- file.path(dir, "R", "sysdata.rda")
  if (file.exists(sysdata))
    load(sysdata, envir = env)
  if (!file.exists(file.path(dir, "NAMESPACE")))
    return(env)
  info <- parseNamespaceFile(basename(dir), dirname(dir))
  for (imp in info$imports) {
    pkg <- imp[[1L]]
    if (!requireNamespace(pkg, quietly = TRUE))
      next
    ns <- asNamespace(pkg)
    names <- if (length(imp) > 1L) imp[[2L]] else getNamespaceExports(ns)
    for (n in names) {
      v <- get0(n, envir = ns)
      if (!is.null(v))
        assign(n, v, envir = env)
    }
  }
  env
}

# Parse the files, define the names their top level assigns in env (the
# functions as closures, anything else as a stand-in, so that no code of
# theirs runs), then compile each top-level expression: a function
# definition as the closure it defines, anything else as it is.
notes_of_files <- function(files, env, opts, rec) {
  parsed <- lapply(files, parse_source_file)
  for (exprs in parsed)
    define_top_level(exprs, env)
  for (i in seq_along(parsed))
    notes_of_exprs(parsed[[i]], files[[i]], env, opts, rec)
}

notes_of_exprs <- function(exprs, file, env, opts, rec) {
  srcrefs <- attr(exprs, "srcref")
  for (j in seq_along(exprs)) {
    e <- exprs[[j]]
    sr <- srcrefs[[j]]
    def <- function_definition(e)
    rec$at(if (is.null(def)) NA_character_ else def$name, file, sr)
    if (is.null(def))
      compile_recorded(e, rec, function(e) .Call(C_compile, e, env, opts, sr))
    else
      compile_recorded(eval(def$value, env), rec,
                       function(f) .Call(C_cmpfun, f, opts))
  }
}

# For `name <- function(...) ...` (also with = or <<-, or a string as the
# name): the name and the function expression; NULL otherwise.
function_definition <- function(e) {
  if (!is.call(e) || length(e) != 3L ||
      !(as.character(e[[1L]])[[1L]] %in% c("<-", "=", "<<-")))
    return(NULL)
  target <- e[[2L]]
  if (!is.name(target) && !(is.character(target) && length(target) == 1L))
    return(NULL)
  value <- e[[3L]]
  if (!is.call(value) || !identical(value[[1L]], as.name("function")))
    return(NULL)
  list(name = as.character(target), value = value)
}

# Names assigned at top level by assignments and by calls that define a
# name given as a string.
definers <- c("assign", "delayedAssign", "makeActiveBinding", "setGeneric")

define_top_level <- function(exprs, env) {
  stand_in <- function(...) NULL
  for (e in exprs) {
    def <- function_definition(e)
    if (!is.null(def)) {
      assign(def$name, eval(def$value, env), envir = env)
      next
    }
    name <- assigned_name(e)
    if (!is.null(name) && !exists(name, envir = env, inherits = FALSE))
      assign(name, stand_in, envir = env)
  }
}

assigned_name <- function(e) {
  if (!is.call(e) || length(e) < 2L || !is.name(e[[1L]]))
    return(NULL)
  f <- as.character(e[[1L]])
  target <- e[[2L]]
  ok <- (f %in% c("<-", "=", "<<-") && (is.name(target) || is.character(target))) ||
    (f %in% definers && is.character(target))
  if (ok && length(target) == 1L) as.character(target)
}

print.tavik_notes <- function(x, ...) {
  if (!nrow(x)) {
    cat("no compiler notes\n")
    return(invisible(x))
  }
  cat(sprintf("%d compiler note(s)\n", nrow(x)))
  files <- ifelse(is.na(x$file), "(no file)", x$file)
  for (f in unique(files)) {
    rows <- x[files == f, , drop = FALSE]
    cat(f, "\n", sep = "")
    loc <- ifelse(is.na(rows$line), "", paste0(rows$line, ":", rows$column))
    fun <- ifelse(is.na(rows$fun), "", paste0(rows$fun, ": "))
    cat(sprintf("  %-8s %s%s [%s]\n", loc, fun, rows$message, rows$kind),
        sep = "")
  }
  invisible(x)
}
