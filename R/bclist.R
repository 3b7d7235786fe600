# Decoding and checking of byte-code objects.
#
# Positions: the engine's code vector starts with the byte-code version, so
# a position p (as written in label operands and in the listing) is element
# p of the vector counted from 0, that is R index p + 1. The first
# instruction is at position 1 and valid positions run from 1 to
# length(code) - 1.

bclist <- function(x) {
  listing_of(bytecode_of(x), where = "")
}

bytecode_of <- function(x) {
  code <- if (typeof(x) %in% c("closure", "bytecode")) open_code(x)
  if (is.null(code))
    stop("'x' must be a byte-code object or a closure whose body is one",
         call. = FALSE)
  code
}

# The code and pool of a code object, or of a closure's body, read back from
# the object's serialization as list(.Code, code vector, pool), pool code
# objects opened the same way. A closure's own environment is written as a
# mere name: its contents do not matter here.
open_code <- function(x) {
  hook <- NULL
  if (typeof(x) == "closure") {
    env <- environment(x)
    hook <- function(e) if (identical(e, env)) "closure environment"
  }
  read_code(serialize(x, NULL, xdr = TRUE, version = 2L, refhook = hook))
}

# Closure bodies inside MAKECLOSURE constants stay code objects; they are
# opened when listed.
listing_of <- function(bc, where) {
  parts <- if (is_disassembled(bc)) bc else open_code(bc)
  decode_code(parts[[2L]], parts[[3L]], where)
}

is_disassembled <- function(x) {
  is.list(x) && length(x) >= 3L && identical(x[[1L]], as.name(".Code"))
}

is_code <- function(x) typeof(x) == "bytecode" || is_disassembled(x)

# Decode a code vector (version word first) against its constant pool.
# Every structural fault is an error naming the position.
decode_code <- function(code, consts, where = "") {
  check_code_vector(code, consts, where)
  starts <- instruction_starts(code, where)
  ops <- code[starts + 1L]
  operands <- operand_table(code, starts, ops)
  check_instructions(code, starts, ops, operands, consts, where)
  closures <- code[starts[ops == opcode_number("MAKECLOSURE")] + 2L]
  structure(
    list(code = format_instructions(ops, operands), pos = starts,
         consts = consts, version = code[[1L]],
         nested = nested_listings(consts, closures, where)),
    class = "tavik_listing")
}

opcode_number <- function(name) {
  opcode_table$opcode[match(name, opcode_table$name)]
}

# Every operand word of the code: its instruction (index into starts), its
# place in the instruction, its value and its kind.
operand_table <- function(code, starts, ops) {
  argc <- lengths(opcode_operands)[ops + 1L]
  inst <- rep.int(seq_along(starts), argc)
  j <- sequence(argc)
  list(inst = inst, j = j, value = code[starts[inst] + 1L + j],
       kind = as.character(unlist(opcode_operands[ops + 1L])))
}

# Operand faults are found for all instructions at once; the instructions
# that have one, and those with tables of their own to check, are then
# checked one by one in order, so that the first fault is the one reported.
check_instructions <- function(code, starts, ops, operands, consts, where) {
  v <- operands$value
  kind <- operands$kind
  n <- length(code)
  bad <- is.na(v) |
    (kind == "k" & (v < 0L | v >= length(consts))) |
    (kind == "L" & (v < 1L | v > n - 1L | !(v %in% starts))) |
    (kind == "n" & v < 0L)
  suspect <- ops %in% opcode_number(c("SWITCH", "MAKECLOSURE"))
  suspect[operands$inst[bad]] <- TRUE
  for (i in which(suspect))
    check_operands(instruction_at(code, starts[[i]]), code, starts, consts,
                   where)
}

format_instructions <- function(ops, operands) {
  text <- opcode_table$name[ops + 1L]
  words <- as.character(operands$value)
  label <- operands$kind == "L"
  words[label] <- paste0("@", words[label])
  for (j in seq_len(max(operands$j, 0L))) {
    at <- operands$j == j
    text[operands$inst[at]] <- paste(text[operands$inst[at]], words[at])
  }
  text
}

bad_code <- function(where, pos, fmt, ...) {
  stop(sprintf("bad byte code%s at position %d: %s", where, pos,
               sprintf(fmt, ...)), call. = FALSE)
}

check_code_vector <- function(code, consts, where) {
  if (!is.integer(code) || length(code) < 1L || is.na(code[[1L]]))
    bad_code(where, 0L, "the code must be an integer vector led by the version")
  if (!is.list(consts))
    bad_code(where, 0L, "the constant pool is not a list")
}

# Walk the code once, checking opcodes and that operands fit, and return
# the position of every instruction.
instruction_starts <- function(code, where) {
  n <- length(code)
  argcs <- lengths(opcode_operands)
  starts <- integer(n)
  k <- 0L
  p <- 1L
  while (p < n) {
    op <- code[[p + 1L]]
    if (is.na(op) || op < 0L || op >= length(opcode_operands))
      bad_code(where, p, "opcode %s is not in 0..%d", op,
               length(opcode_operands) - 1L)
    argc <- argcs[[op + 1L]]
    if (p + argc > n - 1L)
      bad_code(where, p, "%s needs %d operand(s) but the code ends after %d",
               opcode_table$name[[op + 1L]], argc, n - 1L - p)
    k <- k + 1L
    starts[[k]] <- p
    p <- p + argc + 1L
  }
  starts[seq_len(k)]
}

instruction_at <- function(code, p) {
  op <- code[[p + 1L]]
  kinds <- opcode_operands[[op + 1L]]
  list(pos = p, op = op, name = opcode_table$name[[op + 1L]], kinds = kinds,
       args = code[p + 1L + seq_along(kinds)])
}

check_operands <- function(ins, code, starts, consts, where) {
  for (j in seq_along(ins$args)) {
    a <- ins$args[[j]]
    switch(ins$kinds[[j]],
      k = check_const_operand(a, j, ins, consts, where),
      L = check_label(a, ins$pos, starts, length(code), where,
                      sprintf("operand %d of %s", j, ins$name)),
      n = if (is.na(a) || a < 0L)
            bad_code(where, ins$pos, "operand %d of %s is %s, not a count",
                     j, ins$name, a))
  }
  if (ins$name == "SWITCH")
    check_switch(ins, code, starts, consts, where)
  if (ins$name == "MAKECLOSURE")
    check_closure_const(ins, consts, where)
}

check_const_operand <- function(a, j, ins, consts, where) {
  if (is.na(a) || a < 0L || a >= length(consts))
    bad_code(where, ins$pos,
             "operand %d of %s is constant %s, outside the pool of %d",
             j, ins$name, a, length(consts))
}

check_label <- function(a, p, starts, n, where, what) {
  if (is.na(a) || a < 1L || a > n - 1L)
    bad_code(where, p, "%s: label @%s is outside 1..%d", what, a, n - 1L)
  if (!(a %in% starts))
    bad_code(where, p, "%s: label @%d is not the start of an instruction",
             what, a)
}

# SWITCH operands: call, names (character or NULL), character-case label
# vector (or NULL), numeric-case label vector. The label vectors hold code
# positions; the character one has one entry per name.
check_switch <- function(ins, code, starts, consts, where) {
  pool <- function(j) consts[[ins$args[[j]] + 1L]]
  names <- pool(2L)
  if (!is.null(names) && !is.character(names))
    bad_code(where, ins$pos, "SWITCH names are not a character vector")
  char_labels <- pool(3L)
  if (is.null(names) != is.null(char_labels))
    bad_code(where, ins$pos,
             "SWITCH names and character labels must both be present or NULL")
  if (!is.null(char_labels)) {
    check_label_vector(char_labels, "character", ins$pos, code, starts, where)
    if (length(char_labels) != length(names))
      bad_code(where, ins$pos, "SWITCH has %d names but %d character labels",
               length(names), length(char_labels))
  }
  check_label_vector(pool(4L), "numeric", ins$pos, code, starts, where)
}

check_label_vector <- function(v, what, p, code, starts, where) {
  if (!is.integer(v) || length(v) < 1L)
    bad_code(where, p, "SWITCH %s labels are not a non-empty integer vector",
             what)
  for (a in v)
    check_label(a, p, starts, length(code), where,
                sprintf("SWITCH %s labels", what))
}

# The engine reads a MAKECLOSURE constant as list(formals, body, srcref).
check_closure_const <- function(ins, consts, where) {
  fb <- consts[[ins$args[[1L]] + 1L]]
  if (!is.list(fb) || length(fb) < 2L)
    bad_code(where, ins$pos,
             "MAKECLOSURE constant is not a list of formals and body")
}

# Listings of the code objects held in the pool: promise code directly,
# closure bodies inside MAKECLOSURE constants. Named by pool index.
nested_listings <- function(consts, closures, where) {
  out <- list()
  for (i in seq_along(consts)) {
    k <- i - 1L
    bc <- consts[[i]]
    if (k %in% closures)
      bc <- bc[[2L]]
    if (is_code(bc))
      out[[as.character(k)]] <-
        listing_of(bc, sprintf("%s in code at constant %d", where, k))
  }
  out
}

print.tavik_listing <- function(x, ...) {
  cat(sprintf("byte code version %d: %d instruction(s), %d constant(s)\n",
              x$version, length(x$code), length(x$consts)))
  writeLines(listing_lines(x, indent = ""))
  invisible(x)
}

listing_lines <- function(x, indent) {
  lines <- character(length(x$code))
  for (i in seq_along(x$code))
    lines[[i]] <- instruction_line(x$code[[i]], x$pos[[i]], x$consts, indent)
  for (k in names(x$nested)) {
    inner <- x$nested[[k]]
    lines <- c(lines, sprintf("%s  code at constant %s:", indent, k),
               listing_lines(inner, paste0(indent, "    ")))
  }
  lines
}

# One line: position, instruction, and a short view of its constants.
instruction_line <- function(text, pos, consts, indent) {
  words <- strsplit(text, " ", fixed = TRUE)[[1L]]
  op <- match(words[[1L]], opcode_table$name)
  kinds <- opcode_operands[[op]]
  ks <- as.integer(words[-1L][kinds == "k"])
  line <- sprintf("%s%5d  %s", indent, pos, text)
  if (length(ks) == 0L)
    return(line)
  shown <- vapply(ks, function(k) short_deparse(consts[[k + 1L]]), "")
  sprintf("%-40s ; %s", line, paste(shown, collapse = " | "))
}

# A one-line view of a value, at most width characters. Only the head of
# a long vector is deparsed; the empty symbol is shown as such.
short_text <- function(x, width = 40L) {
  if (identical(x, quote(expr = )))
    return("<missing argument>")
  if (is.atomic(x) && length(x) > width)
    x <- x[seq_len(width)]
  s <- paste(deparse(x, width.cutoff = 60L, nlines = 2L), collapse = " ")
  if (nchar(s) > width) paste0(substr(s, 1L, width - 3L), "...") else s
}
