# The compiler's notes as lints for lintr (3.0 or later): one file-level
# linter that reports each note of the file as a warning lint at the
# note's line and columns. A file of a package's R/ directory gets its
# share of the package's notes, computed once for all its files while they
# are unchanged; any other file is checked as a script.

tavik_linter <- function(options = NULL, unused = "variables") {
  call <- sys.call()
  unused <- check_unused(unused, call)
  check_notes_options(options, call)
  if (!requireNamespace("lintr", quietly = TRUE))
    user_error(call, "tavik_linter() needs the lintr package")
  resolve_options(options, call)
  lintr::Linter(function(source_expression) {
    if (!lintr::is_lint_level(source_expression, "file"))
      return(list())
    notes <- notes_for_lint(source_expression$filename,
                            unname(source_expression$file_lines), options,
                            unused, call)
    lapply(seq_len(nrow(notes)), function(i) note_lint(notes[i, ], source_expression))
  }, name = "tavik_linter")
}

# The notes of a file as lintr has read it (for R Markdown and Quarto
# files, the code lines only, the others blank). Code that does not parse
# gives no notes: lintr reports the parse error itself.
notes_for_lint <- function(filename, lines, options, unused, call) {
  file <- normalizePath(filename, mustWork = FALSE)
  dir <- if (file.exists(file)) package_root(dirname(file))
  if (!is.null(dir) && identical(dirname(file), file.path(dir, "R"))) {
    notes <- package_notes_for(dir, file, lines, options, unused, call)
    if (!is.null(notes))
      return(notes)
  }
  srcfile <- srcfilecopy(filename, lines)
  exprs <- tryCatch(parse(text = lines, srcfile = srcfile, keep.source = TRUE),
                    error = function(e) NULL)
  if (!length(exprs))
    return(no_notes)
  fresh_notes(notes_options(options, call), unused, function(opts, rec)
    notes_of_script(exprs, filename, script_context(file, dir, call), opts, rec))
}

# A package file's share of the package's notes; NULL when the file is
# not one of the package's code files.
package_notes_for <- function(dir, file, lines, options, unused, call) {
  pkg <- tryCatch(package_code(dir, call), error = function(e) NULL)
  i <- if (!is.null(pkg)) match(file, pkg$files)
  if (is.null(i) || is.na(i))
    return(NULL)
  if (!identical(srcfile_lines(attr(pkg$parsed[[i]], "srcfile")), lines))
    return(edited_file_notes(pkg, i, file, lines, options, unused, call))
  notes <- package_notes(pkg, notes_options(options, call), unused)
  notes[!is.na(notes$file) & notes$file == file, , drop = FALSE]
}

# A package file whose text differs from the file on disk (an editor's
# buffer): its own code, in front of the rest of the package.
edited_file_notes <- function(pkg, i, file, lines, options, unused, call) {
  srcfile <- srcfilecopy(file, lines)
  exprs <- tryCatch(parse(text = lines, srcfile = srcfile, keep.source = TRUE),
                    error = function(e) NULL)
  if (!length(exprs))
    return(no_notes)
  env <- new.env(parent = pkg$env)
  define_top_level(exprs, env)
  pkg$env <- env
  pkg$parsed[[i]] <- exprs
  pkg$generators[[i]] <- vapply(exprs, class_generator, "")
  fresh_notes(notes_options(options, call), unused, function(opts, rec)
    notes_of_code(pkg, opts, rec, i))
}

note_lint <- function(note, source_expression) {
  line <- if (is.na(note$line)) 1L else note$line
  first <- if (is.na(note$column)) 1L else note$column
  last <- if (is.na(note$end_column)) first else note$end_column
  lintr::Lint(filename = source_expression$filename, line_number = line,
              column_number = first, type = "warning",
              message = lint_message(note$kind, note$message),
              line = unname(source_expression$file_lines[[line]]),
              ranges = list(c(first, last)))
}

# A sentence, as lintr's own messages are; a message that starts with code
# (break, ..1) keeps its case.
lint_message <- function(kind, message) {
  if (!kind %in% c("dots_misuse", "break_outside_loop"))
    message <- paste0(toupper(substr(message, 1L, 1L)), substring(message, 2L))
  paste0(message, ".")
}
