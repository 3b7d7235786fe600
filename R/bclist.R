# Decoding and checking of byte-code objects.
#
# Positions: the engine's code vector starts with the byte-code version, so
# a position p (as written in label operands and in the listing) is element
# p of the vector counted from 0, that is R index p + 1. The first
# instruction is at position 1 and valid positions run from 1 to
# length(code) - 1.

bclist <- function(x, width = 40L) {
  call <- sys.call()
  if (missing(x))
    missing_arg(call, "x", listable)
  check_width(width, call)
  l <- listing_of(bytecode_of(x, call), where = "")
  attr(l, "width") <- as.integer(width)
  l
}

listable <- "a byte-code object or a closure whose body is one"

check_width <- function(width, call) {
  check_number(width, "width", call, min = 10, whole = TRUE)
}

# Builtins and specials are the engine's own C code: there is no byte code
# to list, which the message says rather than calling them closures.
bytecode_of <- function(x, call) {
  code <- if (typeof(x) %in% c("closure", "bytecode")) open_code(x)
  if (!is.null(code))
    return(code)
  if (is.primitive(x))
    user_error(call, "'x' must be %s, not the %s function %s: %ss are the engine's own code and have no byte code",
               listable, typeof(x), primitive_name(x), typeof(x))
  if (is.function(x))
    user_error(call, "'x' must be %s, not a closure of uncompiled code: compile it first with cmpfun() (which leaves code that may call browser() uncompiled)",
               listable)
  arg_error(call, "x", listable, x)
}

primitive_name <- function(f) {
  sub("^\\.Primitive\\(\"(.*)\"\\)$", "\\1", deparse(f)[[1L]])
}

# The code and pool of a code object, or of a closure's body, as
# list(.Code, code vector, pool); NULL for anything else. The code vector
# is read back from the serialization of a shell that holds the code and
# an empty pool (the binary form, in this machine's byte order, is the
# quickest to write and to read); the pool is the object's own. Code
# objects in the pool stay code objects; they are opened when listed, each
# once, so that listing takes time linear in the code.
open_code <- function(x) {
  parts <- .Call(C_code_parts, x)
  if (is.null(parts))
    return(NULL)
  opened <- read_code(serialize(parts[[1L]], NULL, xdr = FALSE, version = 2L))
  opened[3L] <- list(parts[[2L]])
  opened
}

# The listing of a code object and, in $nested, of the code objects held in
# its pool, each checked. Code nests as deep as the code it was compiled
# from, so the tree is walked with a stack, depth first in pool order (the
# first fault found is reported), and then put together from the leaves.
# Closure bodies inside MAKECLOSURE constants stay code objects; they are
# opened when listed. A nested listing's place is named in its errors,
# worked out only when one is raised.
#
# Listings go into lists as x[i] <- list(value): x[[i]] <- value with a
# value held elsewhere makes R search the value for x, through every
# constant, which for deep code costs as much as the code at each step.
listing_of <- function(bc, where) {
  nodes <- list()
  parent <- integer()
  key <- character()
  # The stack of code still to list: parallel vectors and a top index, so
  # that a push or a pop never copies the stack.
  todo <- list(bc)
  todo_parent <- 0L
  todo_key <- ""
  top <- 1L
  where_of <- function(j) {
    path <- character()
    while (j > 1L) {
      path <- c(sprintf(" in code at constant %s", key[[j]]), path)
      j <- parent[[j]]
    }
    paste0(where, paste(path, collapse = ""))
  }
  while (top > 0L) {
    code <- todo[[top]]
    j <- length(nodes) + 1L
    parent[[j]] <- todo_parent[[top]]
    key[[j]] <- todo_key[[top]]
    todo[top] <- list(NULL)
    top <- top - 1L
    parts <- if (is_disassembled(code)) code else open_code(code)
    nodes[j] <- list(decode_code(parts[[2L]], parts[[3L]], where_of(j)))
    inner <- nodes[[j]]$nested
    if (length(inner)) {
      at <- top + rev(seq_along(inner))
      todo[at] <- inner
      todo_parent[at] <- j
      todo_key[at] <- names(inner)
      top <- top + length(inner)
    }
  }
  # Nodes are numbered in the order listed, each child after its parent
  # and children in pool order: put the tree together from the end.
  kids <- split(seq_along(parent)[-1L], factor(parent[-1L], seq_along(nodes)))
  for (j in rev(seq_along(nodes))) {
    ks <- kids[[j]]
    nested <- nodes[ks]
    if (length(ks)) names(nested) <- key[ks]
    nodes[ks] <- list(NULL)
    nodes[j] <- list(with_nested(nodes[[j]], nested))
  }
  nodes[[1L]]
}

is_disassembled <- function(x) {
  is.list(x) && length(x) >= 3L && identical(x[[1L]], as.name(".Code"))
}

is_code <- function(x) typeof(x) == "bytecode" || is_disassembled(x)

# Decode a code vector (version word first) against its constant pool.
# Every structural fault is an error naming the position. $nested holds the
# code objects of the pool, which listing_of() replaces by their listings.
decode_code <- function(code, consts, where = "") {
  check_code_vector(code, consts, where)
  starts <- instruction_starts(code, where)
  ops <- code[starts + 1L]
  operands <- operand_table(code, starts, ops)
  check_instructions(code, starts, ops, operands, consts, where)
  closures <- code[starts[ops == opcode_number("MAKECLOSURE")] + 2L]
  new_listing(format_instructions(ops, operands), starts, consts, code[[1L]],
              nested_code(consts, closures))
}

# class<- rather than structure(), whose own work shows when code nests
# thousands of objects.
new_listing <- function(code, pos, consts, version, nested) {
  l <- list(code = code, pos = pos, consts = consts, version = version,
            nested = nested)
  class(l) <- "tavik_listing"
  l
}

# A listing made anew with the given nested listings.
with_nested <- function(l, nested) {
  new_listing(l$code, l$pos, l$consts, l$version, nested)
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

# The position of every instruction, checking opcodes and that operands
# fit. Each position names the next one; the chain from position 1 is
# followed by doubling, vectorised (the positions reached in 2m steps are
# those in m steps and where m more steps take them), and then checked in
# order, so that the first fault is the one reported.
instruction_starts <- function(code, where) {
  n <- length(code)
  if (n < 2L) return(integer())
  argcs <- lengths(opcode_operands, use.names = FALSE)
  words <- code[-1L]
  ok <- !is.na(words) & words >= 0L & words < length(argcs)
  argc <- integer(n - 1L)
  argc[ok] <- argcs[words[ok] + 1L]
  # After a bad opcode or a truncated instruction, the chain ends (n).
  nxt <- seq_len(n - 1L) + argc + 1L
  nxt[!ok | nxt > n] <- n
  jump <- c(nxt, n)
  starts <- 1L
  repeat {
    starts <- c(starts, jump[starts])
    if (starts[[length(starts)]] >= n) break
    jump <- jump[jump]
  }
  starts <- starts[starts < n]
  bad_op <- !ok[starts]
  bad <- which(bad_op | starts + argc[starts] > n - 1L)
  if (length(bad)) {
    p <- starts[[bad[[1L]]]]
    op <- code[[p + 1L]]
    if (bad_op[[bad[[1L]]]])
      bad_code(where, p, "opcode %s is not in 0..%d", op, length(argcs) - 1L)
    bad_code(where, p, "%s needs %d operand(s) but the code ends after %d",
             opcode_table$name[[op + 1L]], argcs[[op + 1L]], n - 1L - p)
  }
  starts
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

# The code objects held in the pool: promise code directly, closure bodies
# inside MAKECLOSURE constants. Named by pool index. Constants are passed
# on, never bound: one may be the empty symbol.
nested_code <- function(consts, closures) {
  closures <- unique(closures)
  closures <- closures[vapply(closures, function(k) is_code(consts[[k + 1L]][[2L]]),
                              NA)]
  types <- vapply(consts, typeof, "")
  pooled <- which(types == "bytecode" | types == "list")
  pooled <- pooled[vapply(consts[pooled], is_code, NA)]
  keys <- c(closures, pooled - 1L)
  if (!length(keys))
    return(list())
  code <- c(lapply(consts[closures + 1L], `[[`, 2L), consts[pooled])
  # Code held in the pool itself wins over a closure body of the same key.
  keep <- !duplicated(keys, fromLast = TRUE)
  keys <- keys[keep]
  code <- code[keep]
  o <- order(keys)
  code <- code[o]
  names(code) <- as.character(keys[o])
  code
}

# Each instruction on a line: position, source line (when the code carries
# source references), instruction, and a short view of its constants. The
# code a MAKEPROM or MAKECLOSURE makes is shown by its source expression
# and listed right below it, indented; code the instructions do not name is
# listed at the end. The walk keeps a stack of the listings it is inside.
print.tavik_listing <- function(x, width = attr(x, "width"), ...) {
  # Written with one call: a text connection (capture.output) takes much
  # longer over many calls.
  writeLines(listing_lines(x, width, method_call(sys.call(), "print")))
  invisible(x)
}

format.tavik_listing <- function(x, width = attr(x, "width"), ...) {
  listing_lines(x, width, method_call(sys.call(), "format"))
}

# The call of a method as the user wrote it: print(l, width = 3), not
# print.tavik_listing(l, width = 3).
method_call <- function(call, generic) {
  call[[1L]] <- as.name(generic)
  call
}

# The lines of a printed listing. A nested listing carries no width of its
# own and is shown 40 characters wide. Pieces and stack frames are kept in
# lists that grow in place, never copied whole, so that this takes time
# linear in the lines.
listing_lines <- function(x, width, call) {
  if (is.null(width))
    width <- 40L
  check_width(width, call)
  out <- list(sprintf("byte code version %d: %d instruction(s), %d constant(s)%s",
                      x$version, length(x$code), length(x$consts),
                      source_note(x)))
  stack <- list(print_frame(x, "", width))
  top <- 1L
  while (top > 0L) {
    f <- stack[[top]]
    k <- NULL
    if (f$at < length(f$lines)) {
      # Up to the next instruction that makes nested code, or the end.
      i <- f$at + 1L
      j <- if (f$next_made <= length(f$made_at)) f$made_at[[f$next_made]]
           else length(f$lines)
      out[[length(out) + 1L]] <- f$lines[i:j]
      f$at <- j
      if (f$next_made <= length(f$made_at) && f$made_at[[f$next_made]] == j) {
        k <- f$makes[[j]]
        f$next_made <- f$next_made + 1L
      }
    } else if (f$next_rest <= length(f$rest)) {
      k <- f$rest[[f$next_rest]]
      f$next_rest <- f$next_rest + 1L
    } else {
      stack[top] <- list(NULL)
      top <- top - 1L
    }
    if (!is.null(k)) {
      # Indentation stops growing at a depth of 16, where the header tells
      # the depth.
      deep <- if (top >= 16L) sprintf(" (depth %d)", top) else ""
      out[[length(out) + 1L]] <- paste0(f$indent, "  code at constant ", k,
                                        deep, ":")
      top <- top + 1L
      stack[[top]] <- print_frame(
        f$l$nested[[k]], if (top > 16L) f$indent else paste0(f$indent, "    "),
        width)
    }
  }
  unlist(out)
}

# One listing being printed: its lines, the key of the code each
# instruction makes (NA for none) and where those instructions are, the
# nested keys left for the end, how far it is printed, and its indent. An
# environment, changed in place.
print_frame <- function(l, indent, width) {
  f <- new.env(parent = emptyenv())
  f$l <- l
  f$lines <- listing_text(l, indent, width)
  f$makes <- made_code(l)
  f$made_at <- which(!is.na(f$makes))
  f$next_made <- 1L
  f$rest <- setdiff(names(l$nested), f$makes)
  f$next_rest <- 1L
  f$at <- 0L
  f$indent <- indent
  f
}

# For each instruction, the pool key of the nested code it makes, NA for
# none (or for code an earlier instruction made).
made_code <- function(l) {
  words <- strsplit(l$code, " ", fixed = TRUE)
  key <- vapply(words, function(w)
    if (w[[1L]] %in% c("MAKEPROM", "MAKECLOSURE")) w[[2L]] else NA_character_,
    "")
  key[!key %in% names(l$nested) | duplicated(key)] <- NA_character_
  key
}

source_note <- function(x) {
  file <- tryCatch(utils::getSrcFilename(first_srcref(x)),
                   error = function(e) character())
  if (length(file) == 1L && nzchar(file)) sprintf(", from %s", file) else ""
}

first_srcref <- function(l) {
  refs <- Filter(function(k) inherits(k, "srcref"), l$consts)
  if (length(refs)) refs[[1L]]
}

# Source line of each instruction ("" for none), from the pool's
# srcrefsIndex table.
source_lines <- function(l) {
  is_index <- vapply(l$consts, inherits, NA, what = "srcrefsIndex")
  if (!any(is_index)) return(character(length(l$code)))
  index <- l$consts[[which(is_index)[[1L]]]]
  vapply(index[l$pos + 1L], function(j) {
    ref <- if (!is.na(j) && j >= 0L && j < length(l$consts)) l$consts[[j + 1L]]
    if (inherits(ref, "srcref")) paste0("L", ref[[1L]]) else "-"
  }, "")
}

# The lines of one listing: position, source line, instruction, and a view
# of its constants, each constant deparsed once.
listing_text <- function(l, indent, width) {
  words <- strsplit(l$code, " ", fixed = TRUE)
  kinds <- opcode_operands[match(vapply(words, `[[`, "", 1L),
                                 opcode_table$name)]
  ks <- Map(function(w, k) as.integer(w[-1L][k == "k"]), words, kinds)
  uniq <- unique(unlist(ks))
  # The nested code of each constant, found with one match of names.
  inner <- l$nested[match(as.character(uniq), names(l$nested))]
  shown <- vapply(seq_along(uniq), function(i)
    const_text(l$consts[[uniq[[i]] + 1L]], inner[[i]], width), "")
  src <- source_lines(l)
  head <- ifelse(nzchar(src),
                 sprintf("%s%5d %5s  %s", indent, l$pos, src, l$code),
                 sprintf("%s%5d  %s", indent, l$pos, l$code))
  # Matched once for all the operands: a match per instruction would build
  # a table of every constant for each.
  n <- lengths(ks)
  flat <- unlist(ks)
  texts <- shown[match(flat, uniq)]
  # A SWITCH's jump tables (its third and fourth constants) hold labels.
  ends <- cumsum(n)[vapply(words, `[[`, "", 1L) == "SWITCH"]
  tables <- c(rbind(ends - 1L, ends))
  texts[tables] <- vapply(l$consts[flat[tables] + 1L], label_text, "", width)
  views <- vapply(split(texts, rep.int(seq_along(ks), n)),
                  paste, "", collapse = " | ")
  head[n > 0L] <- sprintf("%-40s ; %s", head[n > 0L], views)
  head
}

# A jump table as labels, "@18 @21", at most width characters.
label_text <- function(v, width) {
  if (!is.integer(v))
    return(short_text(v, width))
  s <- paste0("@", v[seq_len(min(length(v), width))], collapse = " ")
  if (nchar(s) > width) paste0(substr(s, 1L, width - 3L), "...") else s
}

# A constant as the listing shows it: code by the source expression it was
# compiled from.
const_text <- function(const, inner, width) {
  if (is.null(inner))
    return(short_text(const, width))
  expr <- inner$consts[[1L]]
  if (is_code(const))
    return(paste("promise:", short_text(expr, width)))
  short_text(call("function", const[[1L]], expr), width)
}

# A one-line view of a value, at most width characters. Only the head of
# a long vector, and the first levels of a call, are deparsed; the empty
# symbol is shown as such.
short_text <- function(x, width = 40L) {
  if (identical(x, quote(expr = )))
    return("<missing argument>")
  if ((is.atomic(x) || is.list(x)) && length(x) > width)
    x <- x[seq_len(width)]
  if (is.call(x))
    x <- prune_call(x, width)
  s <- paste(deparse(x, width.cutoff = 60L, nlines = 2L), collapse = " ")
  if (nchar(s) > width) paste0(substr(s, 1L, width - 3L), "...") else s
}

# A call cut short: a width of characters shows at most that many calls
# in all, so the depth of the walk stays below the width; the rest is
# shown as `...`.
prune_call <- function(e, width) {
  budget <- width %/% 4L
  keep <- function() {
    budget <<- budget - 1L
    budget >= 0L
  }
  prune_args(e, keep)
}

prune_args <- function(e, keep) {
  args <- as.list(e)
  for (i in seq_along(args)) {
    a <- args[i]
    if (is.call(a[[1L]]))
      args[i] <- list(if (keep()) prune_args(a[[1L]], keep) else quote(...))
  }
  as.call(args)
}
