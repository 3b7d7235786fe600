# Compiler notes as data: code is compiled with notes on and the library
# hands each note to a handler as a record (kind, message, the statement's
# source reference, the name and which of its uses the note is about)
# instead of printing it. Nothing compiled here is kept and no code of the
# checked sources is run.

# The kinds of notes, as the library names them, with the compile errors
# that cmpnotes() records as well.
note_kinds <- c("undefined_variable", "undefined_function", "bad_call",
                "dots_misuse", "wrong_arg_count", "break_outside_loop",
                "undefined_super_assign", "syntactic_local", "switch",
                "invalid_assign_function", "unused_variable",
                "unused_argument", "undefined_replacement",
                "unused_last_assignment", "used_before_assignment",
                "compile_error", "missing_package")

# The kinds the R functions add themselves: code that fails to compile, and
# a package attached that is not installed.
r_note_kinds <- c("compile_error", "missing_package")

# What `unused` may ask for, and the kind of note each gives.
unused_kinds <- list(variables = c("unused_variable", "unused_last_assignment"),
                     arguments = "unused_argument")

notes_input <- paste("a function, a namespace, or the name of a file, a package",
                     "source directory or a package")

cmpnotes <- function(x, options = NULL, unused = "variables") {
  call <- sys.call()
  if (missing(x))
    missing_arg(call, "x", notes_input)
  unused <- check_unused(unused, call)
  check_notes_options(options, call)
  if (!is.function(x) && !is.environment(x))
    check_string(x, "x", call, notes_input)
  name <- substitute(x)
  opts <- notes_options(options, call)
  if (is.function(x)) {
    f <- session_free(x)
    name <- if (is.name(name)) as.character(name) else NA_character_
    fresh_notes(opts, unused, function(opts, rec) notes_of_function(f, name, opts, rec))
  } else if (is.character(x) && dir.exists(x) &&
             (is_package_dir(x) || !nzchar(system.file(package = x)))) {
    package_dir_notes(x, opts, unused, call)
  } else if (is.character(x) && file.exists(x) && !dir.exists(x)) {
    file_notes(x, opts, unused, call)
  } else {
    namespace_notes(x, opts, unused, call)
  }
}

# The kinds of unused names asked for; NULL or character() for neither.
check_unused <- function(unused, call) {
  if (is.null(unused))
    return(character())
  if (!is.character(unused) || anyNA(unused) ||
      !all(unused %in% names(unused_kinds)))
    arg_error(call, "unused", paste("a character vector of \"variables\" and",
                                    "\"arguments\", or NULL for neither"), unused)
  unused
}

# The kinds of unused names given where the options go, as in
# cmpnotes(f, "arguments"), say how to ask for them; the options are
# checked as for every compiling function.
check_notes_options <- function(options, call) {
  if (is.character(options) && length(options) > 0L &&
      all(options %in% names(unused_kinds)))
    user_error(call, "'options' must be %s, not %s; to note unused %s write unused = %s",
               options_wanted, describe_arg(options),
               paste(options, collapse = " and "),
               paste(deparse(options), collapse = ""))
  check_options(options, call)
}

# The caller's options with notes on.
notes_options <- function(options, call) {
  opts <- resolve_options(options, call)
  if (is.null(opts))
    opts <- list()
  opts$suppressAll <- FALSE
  opts
}

# Notes made afresh: compute(opts, rec) compiles with the options given
# and the recorder's handler among them (the handler is internal to the
# library's interface, not a user option). What functions outside any
# namespace quote is read again for each check: a helper they pass
# arguments on to may have been redefined since the last.
fresh_notes <- function(opts, unused, compute) {
  .Call(C_begin_check)
  rec <- note_recorder(unused)
  opts$noteHandler <- rec$handler
  compute(opts, rec)
  rec$table()
}

# Notes kept for the session under `key` while `stamp` (the state of what
# they are made of) stays the same and they are asked for with the same
# options and unused kinds.
kept_notes <- function(key, stamp, opts, unused, compute) {
  kept <- context_cache[[key]]
  if (is.null(kept) || !identical(kept$stamp, stamp) ||
      !identical(kept$opts, opts) || !identical(kept$unused, unused)) {
    kept <- list(stamp = stamp, opts = opts, unused = unused,
                 notes = fresh_notes(opts, unused, compute))
    context_cache[[key]] <- kept
  }
  kept$notes
}

# Collects the notes. at(fun, file, srcref, order) says where compilation
# is: the function's name, and for the notes that come without a source
# reference of their own, the file and the expression's; order sorts the
# notes of a file. While undefined(FALSE) is in force, notes on undefined
# names are dropped (code that attaches packages this cannot find).
note_recorder <- function(unused = "variables") {
  rows <- list()
  fun <- file <- NA_character_
  where <- NULL
  order <- 0
  shown_as <- character()
  keep_undefined <- TRUE
  dynamic <- character()
  dropped <- unlist(unused_kinds[!names(unused_kinds) %in% unused])
  places <- note_places()
  add <- function(kind, message, srcref, name = NA_character_, at = NULL,
                  detail = NULL) {
    if (kind %in% dropped ||
        (!keep_undefined && kind %in% c("undefined_variable", "undefined_function")) ||
        (kind %in% unused_kinds$variables && name %in% dynamic))
      return(invisible())
    if (kind == "bad_call")
      message <- bad_call_message(message, detail)
    loc <- places$place(srcref %||% where, kind, name, at)
    f <- if (is.na(loc$file)) file else loc$file
    if (!is.na(f) && f %in% names(shown_as))
      f <- shown_as[[f]]
    rows[[length(rows) + 1L]] <<- list(
      file = f, line = loc$line, column = loc$column, end = loc$end,
      fun = fun, kind = kind, message = message, order = order)
    invisible()
  }
  list(
    handler = function(kind, message, srcref, name = NA_character_,
                       at = NULL, detail = NULL)
      add(kind, message, srcref, name, at, detail),
    error = function(e) add("compile_error", conditionMessage(e), NULL),
    at = function(name, in_file = NA_character_, srcref = NULL, at_order = 0) {
      fun <<- name
      file <<- in_file
      where <<- srcref
      order <<- at_order
    },
    undefined = function(keep) keep_undefined <<- keep,
    dynamic = function(names) dynamic <<- names,
    show_as = function(path, name) shown_as[[path]] <<- name,
    table = function() notes_table(rows))
}

# A function's notes, recorded under its name.
notes_of_function <- function(f, name, opts, rec) {
  rec$at(name)
  compile_recorded(f, rec, function(f) .Call(C_cmpfun, f, opts))
}

compile_recorded <- function(x, rec, compiler) {
  tryCatch(compiler(x), error = rec$error)
  invisible()
}

# One row per note, the notes of a file in the order of its expressions,
# then of their places; a note met twice at one place (code compiled
# twice) is one row.
notes_table <- function(rows) {
  if (!length(rows))
    return(no_notes)
  col <- function(name, type) vapply(rows, `[[`, type, name)
  out <- data.frame(file = col("file", ""), line = col("line", 0L),
                    column = col("column", 0L), end_column = col("end", 0L),
                    fun = col("fun", ""), kind = col("kind", ""),
                    message = col("message", ""), stringsAsFactors = FALSE)
  files <- factor(out$file, levels = unique(out$file), exclude = NULL)
  out <- out[order(files, col("order", 0), out$line, out$column), , drop = FALSE]
  placed <- !is.na(out$line)
  twice <- placed & duplicated(out[c("file", "line", "column", "kind", "message")])
  out <- out[!twice, , drop = FALSE]
  rownames(out) <- NULL
  class(out) <- c("tavik_notes", "data.frame")
  out
}

no_notes <- structure(
  data.frame(file = character(), line = integer(), column = integer(),
             end_column = integer(), fun = character(), kind = character(),
             message = character(), stringsAsFactors = FALSE),
  class = c("tavik_notes", "data.frame"))

# "possible error in 'f': argument matching failed", with what matching
# says: the unused argument, the argument matched twice.
bad_call_message <- function(message, detail) {
  if (!is.list(detail) || length(detail) != 2L || !is.function(detail[[2L]]))
    return(message)
  why <- tryCatch({
    match.call(detail[[2L]], detail[[1L]])
    NULL
  }, error = function(e) conditionMessage(e))
  if (!is.character(why) || length(why) != 1L)
    return(message)
  sub("argument matching failed$", gsub("\n", " ", why, fixed = TRUE), message)
}

# A namespace's notes, kept while its bindings are the same ones (the
# same objects), asked for with the same options.
namespace_notes <- function(ns, opts, unused, call) {
  if (is.character(ns))
    ns <- tryCatch(asNamespace(ns), error = function(e)
      user_error(call, "'%s' is not a file, a directory or a package", ns))
  if (!isNamespace(ns))
    arg_error(call, "x", notes_input, ns)
  state <- namespace_state(ns)
  kept_notes(paste("namespace notes", getNamespaceName(ns)), state,
             opts, unused, function(opts, rec) notes_of_namespace(ns, opts, rec, state))
}

notes_of_namespace <- function(ns, opts, rec, state) {
  closures <- namespace_closures(ns)
  rec$dynamic(dynamic_names(lapply(closures, body)))
  # base sees nothing but itself: its own closures are checked where they
  # are (copies of its primitives would not be the base functions)
  copies <- if (!isBaseNamespace(ns)) namespace_copies(ns, state)
  for (name in names(closures)) {
    f <- closures[[name]]
    if (!is.null(copies))
      environment(f) <- copies$of(environment(f))
    notes_of_function(f, name, opts, rec)
  }
}

# Names that functions read from the frames of their callers with
# dynGet("name"): a local of that name is there for the functions called.
dynamic_names <- function(code) {
  out <- character()
  for (e in code)
    if ("dynGet" %in% all.names(e))
      out <- c(out, dynget_names(e))
  unique(out)
}

dynget_names <- function(e) {
  if (!is.call(e))
    return(character())
  out <- if (identical(e[[1L]], as.name("dynGet")) && length(e) >= 2L &&
             is.character(e[[2L]])) e[[2L]]
  c(out, unlist(lapply(as.list(e)[-1L], dynget_names)))
}

# A package source directory: the files of R/ in collation order, defined
# as the package's namespace would hold them, in front of what it imports;
# the files named relative to the directory.
package_dir_notes <- function(dir, opts, unused, call) {
  pkg <- package_code(dir, call)
  notes <- package_notes(pkg, opts, unused)
  prefix <- paste0(pkg$dir, "/")
  inside <- !is.na(notes$file) & startsWith(notes$file, prefix)
  notes$file[inside] <- substring(notes$file[inside], nchar(prefix) + 1L)
  notes
}

# The notes of all of a package's code, its files named by their full
# paths; kept while the package's files are unchanged (for cmpnotes() and
# for the linter alike).
package_notes <- function(pkg, opts, unused) {
  kept_notes(paste("package notes", pkg$dir), pkg$stamp, opts, unused,
             function(opts, rec) notes_of_code(pkg, opts, rec))
}

# A file: within a package source directory, its share of the package's
# notes; otherwise on its own.
notes_of_file <- function(file, opts, rec, call) {
  path <- normalizePath(file)
  dir <- package_root(dirname(path))
  if (!is.null(dir) && identical(dirname(path), file.path(dir, "R"))) {
    pkg <- package_code(dir, call)
    keep <- which(pkg$files == path)
    if (length(keep)) {
      rec$show_as(path, file)
      notes_of_code(pkg, opts, rec, keep)
      return(invisible())
    }
  }
  exprs <- parse_source_file(file, getOption("encoding"), call)
  notes_of_script(exprs, file, script_context(path, dir, call), opts, rec)
}

# A file's notes, kept while the file, the files beside it (a test's
# helpers) and its package's files are unchanged, asked for with the same
# options.
file_notes <- function(file, opts, unused, call) {
  path <- normalizePath(file)
  dir <- package_root(dirname(path))
  beside <- list.files(dirname(path), pattern = "\\.[RrSsq]$|\\.[Rr]md$", full.names = TRUE)
  info <- file.info(c(path, beside), extra_cols = FALSE)
  stamp <- paste(c(path, beside), info$size, as.numeric(info$mtime), collapse = "\n")
  # what the file sees: its package, or the packages installed
  seen <- if (!is.null(dir)) tryCatch({
    desc <- read.dcf(file.path(dir, "DESCRIPTION"))
    package_stamp(dir, package_code_files(dir, desc))
  }, error = function(e) NULL)
  kept_notes(paste("file notes", path, file),
             list(stamp, seen %||% library_stamp(), getOption("encoding")),
             opts, unused, function(opts, rec) notes_of_file(file, opts, rec, call))
}

print.tavik_notes <- function(x, ...) {
  if (!all(c("file", "line", "column", "fun", "kind", "message") %in% names(x)))
    return(print(as.data.frame(unclass(x), stringsAsFactors = FALSE), ...))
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
