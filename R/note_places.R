# Where in the source a note is: the library hands over the statement's
# source reference, the name and which of the name's uses in the statement
# the note is about, numbered in the order of a walk that takes a call's
# function before its arguments. The tokens of the parse data are put in
# that same order here, and the use becomes a token: its line, and its
# first and last column counted in characters as lintr counts them.

# Tokens that stand for a name of the code; an assignment operator (also
# `:=`) names the function it calls.
name_tokens <- c("SYMBOL", "SYMBOL_FUNCTION_CALL", "SYMBOL_PACKAGE", "SLOT",
                 "SPECIAL", "BREAK", "NEXT", "LEFT_ASSIGN", "EQ_ASSIGN",
                 "RIGHT_ASSIGN")
operator_tokens <- c("SPECIAL", "LEFT_ASSIGN", "EQ_ASSIGN")

# A place finder: it keeps the parse data of each source file it meets, the
# tokens of each statement it has put in order, and the uses already given
# to a note, so that the notes about one name in one statement go to its
# uses one by one.
note_places <- function() {
  statements <- new.env(hash = TRUE, parent = emptyenv())
  taken <- new.env(hash = TRUE, parent = emptyenv())

  # An installed package's code is one source, each function's file an
  # alias of part of it.
  source_of <- function(srcfile) {
    if (inherits(srcfile, "srcfilealias"))
      srcfile <- srcfile$original
    kept_source(srcfile)
  }

  statement_tokens <- function(src, range) {
    key <- paste(src$key, paste(range, collapse = " "))
    tokens <- statements[[key]]
    if (is.null(tokens)) {
      tokens <- ordered_name_tokens(src$pd, range)
      statements[[key]] <- tokens
    }
    tokens
  }

  # The token of the use: the first candidate not given yet, else the first.
  pick <- function(tokens, src, range, name, at) {
    rows <- tokens[src$pd$name[tokens] == name]
    at <- at[at >= 0L & at < length(rows)]
    if (!length(at))
      return(rows[1L])   # NA when the name has no token here
    key <- paste(src$key, paste(range, collapse = " "), name)
    used <- taken[[key]]
    free <- setdiff(at, used)
    choice <- if (length(free)) free[[1L]] else at[[1L]]
    taken[[key]] <- c(used, choice)
    rows[choice + 1L]
  }

  place <- function(srcref, kind, name, at) {
    none <- list(file = NA_character_, line = NA_integer_,
                 column = NA_integer_, end = NA_integer_)
    if (!inherits(srcref, "srcref"))
      return(none)
    srcfile <- attr(srcref, "srcfile")
    src <- source_of(srcfile)
    # lines as parsed (the parse data's), and the lines they are shown as
    range <- as.integer(srcref[if (length(srcref) >= 8L) c(7L, 5L, 8L, 6L)
                               else c(1L, 5L, 3L, 6L)])
    shift <- range[[1L]] - srcref[[1L]]
    row <- NA_integer_
    if (!is.null(src$pd) && !is.na(name)) {
      row <- if (kind == "unused_argument")
               formal_token(src$pd, range, at)
             else
               pick(statement_tokens(src, range), src, range, name, at)
    }
    if (is.na(row)) {
      line <- range[[1L]]
      first <- last <- char_column(src$lines, line, range[[2L]])
    } else {
      line <- src$pd$line1[[row]]
      text <- src$pd$text[[row]]
      first <- char_column(src$lines, line, src$pd$col1[[row]], text)
      last <- if (src$pd$line2[[row]] == line) first + nchar(text) - 1L
              else NA_integer_
    }
    list(file = source_file_name(srcfile), line = line - shift,
         column = first, end = last)
  }

  list(place = place)
}

# The sources read last, kept for the next run over the same code (a
# package's files, which cmpnotes() and the linter keep parsed): the most
# recent first.
sources_kept <- 64L

kept_source <- function(srcfile) {
  kept <- context_cache$sources
  for (i in seq_along(kept))
    if (identical(kept[[i]]$srcfile, srcfile)) {
      if (i > 1L)
        context_cache$sources <- c(kept[i], kept[-i])
      return(kept[[i]])
    }
  s <- read_source(srcfile)
  context_cache$sources <- c(list(s), kept)[seq_len(min(length(kept) + 1L, sources_kept))]
  s
}

# The file name, lines and parse data of a source file. Parse data that was
# not kept is made again from the lines, when the file keeps them.
source_file_name <- function(srcfile) {
  file <- if (is.environment(srcfile)) srcfile$filename
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    NA_character_
  else
    file
}

read_source <- function(srcfile) {
  file <- source_file_name(srcfile)
  lines <- srcfile_lines(srcfile)
  pd <- if (is.environment(srcfile))
          tryCatch(utils::getParseData(srcfile), error = function(e) NULL)
  if (is.null(pd) && length(lines))
    pd <- tryCatch({
      exprs <- parse(text = lines, keep.source = TRUE,
                     srcfile = srcfilecopy("<again>", lines))
      utils::getParseData(exprs)
    }, error = function(e) NULL)
  if (!is.null(pd)) {
    pd <- pd[order(pd$line1, pd$col1, -pd$line2, -pd$col2), ]
    pd$name <- ifelse(pd$token %in% name_tokens,
                      gsub("^`|`$", "", pd$text), NA_character_)
  }
  list(srcfile = srcfile, file = file, lines = lines, pd = pd,
       key = sprintf("%s#%d", file, length(lines)))
}

srcfile_lines <- function(srcfile) {
  if (!is.environment(srcfile))
    return(character())
  if (is.character(srcfile$lines))
    return(unlist(strsplit(paste0(srcfile$lines, "\n"), "\n", fixed = TRUE)))
  character()
}

# The rows of the name tokens within a statement, in the order of a walk
# that takes a call's function before its arguments: source order but for
# `a -> b` (the target first), `%op%`, `a <- b` and `a := b` (the operator
# first) and `x |> f(y)` (f, then x, then y).
ordered_name_tokens <- function(pd, range) {
  start <- pd$line1 * 1e6 + pd$col1
  inside <- which(start >= range[[1L]] * 1e6 + range[[2L]] &
                  pd$line2 * 1e6 + pd$col2 <= range[[3L]] * 1e6 + range[[4L]])
  if (!length(inside))
    return(integer())
  ids <- pd$id[inside]
  roots <- inside[!pd$parent[inside] %in% ids]
  kids <- split(inside, factor(pd$parent[inside], levels = unique(pd$parent[inside])))
  out <- integer()
  visit <- function(row) {
    ch <- kids[[as.character(pd$id[[row]])]]
    if (is.null(ch)) {
      if (!is.na(pd$name[[row]]))
        out[[length(out) + 1L]] <<- row
      return()
    }
    tok <- pd$token[ch]
    if (length(ch) == 3L && tok[[2L]] == "RIGHT_ASSIGN") {
      ch <- ch[c(2L, 3L, 1L)]
    } else if (length(ch) == 3L && tok[[2L]] %in% operator_tokens) {
      ch <- ch[c(2L, 1L, 3L)]
    } else if (length(ch) == 3L && tok[[2L]] == "PIPE") {
      rhs <- kids[[as.character(pd$id[[ch[[3L]]]])]]
      if (length(rhs)) {
        visit(rhs[[1L]])
        visit(ch[[1L]])
        for (k in rhs[-1L]) visit(k)
        return()
      }
    }
    for (k in ch) visit(k)
  }
  for (r in roots) visit(r)
  out
}

# The token of a function's formal argument number at (from 0): the
# function is the expression the source reference covers.
formal_token <- function(pd, range, at) {
  fun <- which(pd$line1 == range[[1L]] & pd$col1 == range[[2L]] &
               pd$line2 == range[[3L]] & pd$col2 == range[[4L]] &
               pd$token == "expr")
  formals <- which(pd$parent %in% pd$id[fun] & pd$token == "SYMBOL_FORMALS")
  if (length(at) == 1L && at >= 0L && at < length(formals))
    formals[[at + 1L]]
  else
    NA_integer_
}

# The parse data counts a tab up to the next multiple of 8, and counts
# either characters or bytes (code parsed from a file with a declared
# encoding); lintr counts characters. The token's text settles which.
char_column <- function(lines, line, col, text = NULL) {
  if (is.na(col) || line > length(lines))
    return(as.integer(col))
  s <- lines[[line]]
  if (!grepl("\t", s, fixed = TRUE) && nchar(s, "bytes") == nchar(s, "chars"))
    return(as.integer(col))
  chars <- strsplit(s, "", fixed = TRUE)[[1L]]
  bytes <- nchar(chars, "bytes")
  by_char <- by_byte <- integer(length(chars))
  at_char <- at_byte <- 1L
  for (i in seq_along(chars)) {
    by_char[[i]] <- at_char
    by_byte[[i]] <- at_byte
    if (chars[[i]] == "\t") {
      at_char <- (at_char - 1L) %/% 8L * 8L + 9L
      at_byte <- (at_byte - 1L) %/% 8L * 8L + 9L
    } else {
      at_char <- at_char + 1L
      at_byte <- at_byte + bytes[[i]]
    }
  }
  found <- unique(c(which(by_char == col), which(by_byte == col)))
  if (length(found) > 1L && !is.null(text)) {
    same <- found[substring(s, found, found + nchar(text) - 1L) == text]
    if (length(same))
      found <- same
  }
  if (length(found)) found[[1L]] else as.integer(col)
}
