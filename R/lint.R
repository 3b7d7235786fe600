# The compiler's notes as lints for lintr (3.0 or later): one file-level
# linter that compiles the file's code with notes on and turns each note
# into a warning lint at the note's line and column.

tavik_linter <- function(options = NULL) {
  if (!requireNamespace("lintr", quietly = TRUE))
    stop("tavik_linter() needs the lintr package", call. = FALSE)
  lintr::Linter(function(source_expression) {
    if (!lintr::is_lint_level(source_expression, "file"))
      return(list())
    notes <- notes_of_source(source_expression$filename,
                             source_expression$file_lines, options)
    lapply(seq_len(nrow(notes)), function(i) note_lint(notes[i, ], source_expression))
  }, name = "tavik_linter")
}

# The notes of a file's code as lintr has read it (for R Markdown and
# Quarto files, the code lines only; the others blank). Code that does not
# parse gives no notes: lintr reports the parse error itself.
notes_of_source <- function(filename, lines, options) {
  srcfile <- srcfilecopy(filename, lines)
  exprs <- tryCatch(parse(text = lines, srcfile = srcfile, keep.source = TRUE),
                    error = function(e) NULL)
  rec <- note_recorder()
  opts <- notes_options(options, rec)
  if (length(exprs)) {
    env <- new.env(parent = globalenv())
    define_top_level(exprs, env)
    notes_of_exprs(exprs, filename, env, opts, rec)
  }
  rec$table()
}

note_lint <- function(note, source_expression) {
  line <- if (is.na(note$line)) 1L else note$line
  lintr::Lint(filename = source_expression$filename, line_number = line,
              column_number = if (is.na(note$column)) 1L else note$column,
              type = "warning", message = note$message,
              line = unname(source_expression$file_lines[[line]]))
}
