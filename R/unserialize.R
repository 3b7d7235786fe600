# A reader, in R, of R's serialization format (version 2, XDR or the
# machine's own binary form).
#
# The engine writes a byte-code object out in full: its code vector, decoded
# to opcode numbers, and its constant pool. Reading that stream back is the
# one way to reach the code and the pool from R without the engine's own
# accessors. read_code() gives them as list(.Code, code, pool), where pool
# code objects are opened the same way; read_serialized() rebuilds any object.

# Item types: the SEXP types, then the pseudo-types of the stream.
sx <- c(NIL = 0L, SYM = 1L, LIST = 2L, CLO = 3L, ENV = 4L, PROM = 5L,
        LANG = 6L, SPECIAL = 7L, BUILTIN = 8L, CHAR = 9L, LGL = 10L,
        INT = 13L, REAL = 14L, CPLX = 15L, STR = 16L, DOT = 17L, VEC = 19L,
        EXPR = 20L, BCODE = 21L, EXTPTR = 22L, WEAKREF = 23L, RAW = 24L,
        S4 = 25L,
        ATTRLIST = 239L, ATTRLANG = 240L, BASEENV = 241L, EMPTYENV = 242L,
        BCREPREF = 243L, BCREPDEF = 244L, PERSIST = 247L, PACKAGE = 248L,
        NAMESPACE = 249L, BASENAMESPACE = 250L, MISSINGARG = 251L,
        UNBOUNDVALUE = 252L, GLOBALENV = 253L, NILVALUE = 254L, REF = 255L)

# The types met most, as plain values for the inner loops.
nilvalue_sxp <- sx[["NILVALUE"]]
ref_sxp <- sx[["REF"]]
list_sxp <- sx[["LIST"]]
lang_sxp <- sx[["LANG"]]
bcode_sxp <- sx[["BCODE"]]
bcrepref_sxp <- sx[["BCREPREF"]]
bcrepdef_sxp <- sx[["BCREPDEF"]]
attrlang_sxp <- sx[["ATTRLANG"]]
attrlist_sxp <- sx[["ATTRLIST"]]

# A flags word: type in the low byte, then the object, attribute and tag
# bits, then the object's levels (general-purpose bits) from bit 12.
attr_bit <- 512L
tag_bit <- 1024L
levels_of <- function(flags) flags %/% 4096L
has_bit <- function(x, bit) x %/% bit %% 2L == 1L

# Levels that the reader uses.
level_bits <- c(bytes = 2L, latin1 = 4L, utf8 = 8L, s4 = 16L,
                locked = 16384L, active = 32768L)

# Words that start a language cell in the pool encoding of byte code,
# indexed by word + 1.
lang_start <- local({
  x <- logical(256L)
  x[sx[c("LANG", "LIST", "ATTRLANG", "ATTRLIST", "BCREPDEF")] + 1L] <- TRUE
  x
})

read_code <- function(bytes) run_reader(bytes, "code")

read_serialized <- function(bytes) run_reader(bytes, "object")

# Faults the stream shows come out as one kind of error.
run_reader <- function(bytes, what) {
  rd <- serial_reader(bytes)
  on.exit(rd$close_stream())
  tryCatch(rd[[what]](), error = function(e) {
    if (inherits(e, "tavik_read_error")) stop(e)
    rd$fault(e)
  })
}

# Objects the stream can name but R code cannot hold or build.
unreadable <- function(kind, ...) {
  structure(list(...), kind = kind, class = "tavik_unreadable")
}

unbound_marker <- unreadable("unbound value")

# The reader is an environment of functions sharing the stream and its
# position. Its frame is hashed and sits right under the namespace, so that
# the inner loops find their functions and state quickly.
serial_reader <- function(bytes) {
  if (!is.raw(bytes)) stop("serialized data must be a raw vector")
  rd <- new.env(parent = environment(serial_reader))
  rd$bytes <- bytes
  local(envir = rd, {
  nbytes <- length(bytes)
  pos <- 0L
  # XDR streams are big-endian; binary ones in the writer's byte order,
  # which is this machine's (they are read where they were made).
  binary <- nbytes >= 2L && identical(bytes[1:2], as.raw(c(0x42, 0x0a)))
  endian <- if (binary) .Platform$endian else "big"
  # Words are read from blocks of the stream decoded on first use: each
  # block holds the integers starting at each of the four byte
  # offsets of its words, one column each, so that the word at any position
  # is one subscript away (NA past the end). Long vectors are read straight
  # from the bytes, so their blocks are never decoded.
  # A stream of up to 4 MB is one block.
  block_words <- if (nbytes <= 4194304) max(nbytes %/% 4L + 1L, 1L) else 4096L
  blocks <- list()
  cur <- NULL
  cur_lo <- 1L
  cur_hi <- 0L
  refs <- vector("list", 64L)
  nrefs <- 0L
  reps <- list()

  fail <- function(fmt, ...) {
    msg <- sprintf("cannot read serialized data at byte %d: %s", pos,
                   sprintf(fmt, ...))
    stop(structure(class = c("tavik_read_error", "error", "condition"),
                   list(message = msg, call = NULL)))
  }

  # -- primitive reads --------------------------------------------------

  load_block <- function(b) {
    if (b + 1L > length(blocks) || is.null(blocks[[b + 1L]])) {
      start <- b * block_words * 4L
      chunk <- bytes[start + seq_len(max(min(block_words * 4L + 3L,
                                               nbytes - start), 0L))]
      m <- vapply(0:3, function(k) {
        w <- readBin(chunk[seq_len(max(length(chunk) - k, 0L)) + k],
                     "integer", block_words, 4L, endian = endian)
        c(w, rep(NA_integer_, block_words - length(w)))
      }, integer(block_words))
      dim(m) <- c(block_words, 4L)
      blocks[b + 1L] <<- list(m)
    }
    cur <<- blocks[[b + 1L]]
    cur_lo <<- b * block_words + 1L
    cur_hi <<- cur_lo + block_words - 1L
  }

  # The word at byte p.
  word_at <- function(p) {
    r <- p %/% 4L + 1L
    if (r < cur_lo || r > cur_hi) {
      if (p < 0L || p >= nbytes) return(NA_integer_)
      load_block((r - 1L) %/% block_words)
    }
    cur[r - cur_lo + 1L, p %% 4L + 1L]
  }

  # Four words from byte p, for the commonest language cell.
  words4 <- function(p) {
    r <- p %/% 4L + 1L
    if (r >= cur_lo && r + 3L <= cur_hi)
      cur[r - cur_lo + 1:4, p %% 4L + 1L]
    else
      c(word_at(p), word_at(p + 4L), word_at(p + 8L), word_at(p + 12L))
  }

  # A structural word. Past the end it is NA, which no test of a word
  # accepts; run_reader reports that as the end of the data.
  word <- function() {
    p <- pos
    pos <<- p + 4L
    r <- p %/% 4L + 1L
    if (r <= cur_hi && r >= cur_lo) cur[r - cur_lo + 1L, p %% 4L + 1L]
    else word_at(p)
  }
  need <- function(k) if (pos + k > nbytes) fail("the data end too early")
  # n values of size bytes each, straight from the bytes; a long run
  # through a connection on them, which copies nothing per value.
  con <- NULL
  numbers <- function(what, n, size) {
    need(size * n)
    v <- if (size * n <= 65536) {
      readBin(bytes[pos + seq_len(size * n)], what, n, size, endian = endian)
    } else {
      if (is.null(con)) con <<- rawConnection(bytes, "rb")
      seek(con, pos)
      readBin(con, what, n, size, endian = endian)
    }
    pos <<- pos + size * n
    v
  }
  close_stream <- function() if (!is.null(con)) close(con)
  ints <- function(n) numbers("integer", n, 4L)
  reals <- function(n) numbers("double", n, 8L)
  raw_bytes <- function(n) {
    if (n > 65536) return(numbers("raw", n, 1L))
    need(n)
    v <- bytes[pos + seq_len(n)]
    pos <<- pos + n
    v
  }
  vec_length <- function() {
    n <- word()
    if (n >= 0L) return(n)
    if (n != -1L) fail("bad vector length %d", n)
    hi <- word()
    lo <- word()
    hi * 4294967296 + (if (lo < 0L) lo + 4294967296 else lo)
  }

  add_ref <- function(x) {
    nrefs <<- nrefs + 1L
    if (nrefs > length(refs)) length(refs) <<- 2L * length(refs)
    refs[nrefs] <<- list(x)
    invisible(x)
  }
  get_ref <- function(flags) {
    i <- flags %/% 256L
    if (i == 0L) i <- word()
    if (is.na(i) || i < 1L || i > nrefs) fail("reference %s is unknown", i)
    refs[[i]]
  }

  # -- items --------------------------------------------------------------

  item <- function() dispatch(word())

  # References and NULL, the commonest items, are read here directly.
  dispatch <- function(flags) {
    type <- flags %% 256L
    if (type == ref_sxp) {
      i <- flags %/% 256L
      if (i > 0L && i <= nrefs) return(refs[[i]])
      return(get_ref(flags))
    }
    if (type == nilvalue_sxp) return(NULL)
    h <- handlers[[type + 1L]]
    if (is.null(h)) fail("item type %d is not supported", type)
    h(flags)
  }

  # x is read before the attributes that follow it.
  with_attributes <- function(x, flags) {
    force(x)
    if (has_bit(flags, attr_bit))
      x <- set_attributes(x, attribute_list())
    if (has_bit(levels_of(flags), level_bits[["s4"]]))
      x <- asS4(x)
    x
  }

  # Attributes are a tagged pairlist item.
  attribute_list <- function() {
    flags <- word()
    type <- flags %% 256L
    if (type == nilvalue_sxp) return(NULL)
    if (type != list_sxp) fail("attributes are not a pairlist")
    cells <- read_cells(flags)
    x <- cells$cars
    names(x) <- cells$tags
    x
  }

  char_item <- function() {
    flags <- word()
    if (flags %% 256L != sx[["CHAR"]]) fail("expected a string")
    read_char(flags)
  }

  read_char <- function(flags) {
    n <- word()
    if (n == -1L) return(NA_character_)
    s <- rawToChar(raw_bytes(n))
    enc <- levels_of(flags) %% 16L
    if (enc >= 2L) {
      Encoding(s) <- if (has_bit(enc, level_bits[["utf8"]])) "UTF-8"
                     else if (has_bit(enc, level_bits[["latin1"]])) "latin1"
                     else "bytes"
    }
    s
  }

  read_symbol <- function(flags) add_ref(as.name(char_item()))

  read_logical <- function(flags) {
    with_attributes(as.logical(ints(vec_length())), flags)
  }
  read_integer <- function(flags) with_attributes(ints(vec_length()), flags)
  read_double <- function(flags) with_attributes(reals(vec_length()), flags)
  read_complex <- function(flags) {
    d <- reals(2 * vec_length())
    with_attributes(complex(real = d[c(TRUE, FALSE)],
                            imaginary = d[c(FALSE, TRUE)]), flags)
  }
  read_raw <- function(flags) with_attributes(raw_bytes(vec_length()), flags)
  read_strings <- function(flags) {
    n <- vec_length()
    x <- character(n)
    for (i in seq_len(n)) x[[i]] <- char_item()
    with_attributes(x, flags)
  }
  read_list <- function(flags) {
    n <- vec_length()
    x <- vector("list", n)
    for (i in seq_len(n)) x[i] <- list(item())
    if (flags %% 256L == sx[["EXPR"]]) x <- as.expression(x)
    with_attributes(x, flags)
  }

  # The cells of a pairlist whose first flags word has been read: cars, tags
  # and levels, iterating along the cdr. The attributes of the first cell
  # are kept; R code cannot put attributes on inner cells.
  read_cells <- function(flags) {
    cars <- vector("list", 4L)
    tags <- character(4L)
    levs <- integer(4L)
    attrs <- NULL
    k <- 0L
    repeat {
      k <- k + 1L
      if (k > length(cars)) {
        length(cars) <- length(levs) <- 2L * length(cars)
        tags <- c(tags, character(length(tags)))
      }
      if (has_bit(flags, attr_bit)) {
        a <- attribute_list()
        if (k == 1L) attrs <- a
      }
      if (has_bit(flags, tag_bit)) tags[[k]] <- tag_name(item())
      levs[[k]] <- levels_of(flags)
      cars[k] <- list(item())
      flags <- word()
      if (flags %% 256L != list_sxp) break
    }
    if (flags %% 256L != nilvalue_sxp)
      fail("a pairlist does not end in NULL")
    length(cars) <- length(tags) <- length(levs) <- k
    list(cars = cars, tags = tags, levels = levs, attrs = attrs)
  }

  tag_name <- function(tag) if (is.null(tag)) "" else as.character(tag)

  read_pairlist <- function(flags) {
    cells <- read_cells(flags)
    x <- cells_object(flags %% 256L == lang_sxp, cells$cars, cells$tags)
    set_attributes(x, cells$attrs)
  }

  read_closure <- function(flags) {
    attrs <- if (has_bit(flags, attr_bit)) attribute_list()
    env <- if (has_bit(flags, tag_bit)) item()
    formals <- item()
    body <- list(item())
    if (!is.environment(env)) env <- emptyenv()
    f <- as.function(c(as.list(formals), body), envir = env)
    set_attributes(f, attrs)
  }

  # A promise cannot be held as a value; it comes back as a record, which
  # an environment being rebuilt turns into a binding again.
  read_promise <- function(flags) {
    if (has_bit(flags, attr_bit)) attribute_list()
    env <- if (has_bit(flags, tag_bit)) item()
    value <- list(item())
    code <- list(item())
    unreadable("promise", value = value[[1L]], code = code[[1L]], env = env)
  }

  read_dots <- function(flags) {
    unreadable("...", values = read_cells(flags)$cars)
  }

  read_builtin <- function(flags) {
    name <- rawToChar(raw_bytes(word()))
    f <- get0(name, envir = baseenv(), mode = "function", inherits = FALSE)
    if (is.primitive(f)) f else unreadable("primitive", name = name)
  }

  read_extptr <- function(flags) {
    x <- add_ref(unreadable("external pointer"))
    item()  # protected value
    item()  # tag
    with_attributes(x, flags)
  }

  read_weakref <- function(flags) {
    with_attributes(add_ref(unreadable("weak reference")), flags)
  }

  read_s4 <- function(flags) with_attributes(blank_s4(), flags)

  persistent_names <- function() {
    if (word() != 0L) fail("named persistent strings are not supported")
    n <- word()
    x <- character(n)
    for (i in seq_len(n)) x[[i]] <- char_item()
    x
  }

  read_persistent <- function(flags) {
    add_ref(unreadable("persistent", names = persistent_names()))
  }

  read_namespace <- function(flags) {
    info <- persistent_names()
    add_ref(if (isNamespaceLoaded(info[[1L]])) asNamespace(info[[1L]])
            else unreadable("namespace", info = info))
  }

  read_package_env <- function(flags) {
    name <- persistent_names()[[1L]]
    add_ref(if (name %in% search()) as.environment(name) else globalenv())
  }

  # An environment is registered before its contents are read, since they
  # may refer back to it.
  read_env <- function(flags) {
    locked <- word()
    e <- add_ref(new.env(parent = emptyenv()))
    enclos <- item()
    parent.env(e) <- if (is.environment(enclos)) enclos else baseenv()
    read_frame(e)
    table <- word()
    if (table %% 256L == sx[["VEC"]]) {
      for (i in seq_len(vec_length())) read_frame(e)
      if (has_bit(table, attr_bit)) attribute_list()
    } else if (table %% 256L != nilvalue_sxp) {
      fail("bad environment hash table")
    }
    attrs <- attribute_list()
    for (nm in names(attrs)) attr(e, nm) <- attrs[[nm]]
    if (locked != 0L) lockEnvironment(e)
    e
  }

  # A chain of bindings: NULL or a pairlist whose cell levels mark active
  # and locked bindings.
  read_frame <- function(e) {
    flags <- word()
    if (flags %% 256L == nilvalue_sxp) return()
    if (flags %% 256L != list_sxp) fail("bad environment frame")
    cells <- read_cells(flags)
    for (i in seq_along(cells$cars))
      bind(e, cells$tags[[i]], cells$cars[i], cells$levels[[i]])
  }

  # -- byte code ------------------------------------------------------------

  # Code written as an ordinary item: after its flags, the number of shared
  # language cells, then the code itself.
  open_bytecode <- function(flags) {
    saved <- reps
    reps <<- vector("list", word())
    x <- read_bc1()
    reps <<- saved
    if (has_bit(flags, attr_bit)) attribute_list()
    x
  }

  # Byte code met as a value (a closure body inside a pool constant, say)
  # stays a real code object: the engine's reader builds it from its own
  # bytes, read after the whole stream so that references resolve. Objects
  # written as persistent names come back as the empty environment, as they
  # may sit where the engine expects one.
  read_bytecode <- function(flags) {
    start <- pos - 4L
    open_bytecode(flags)
    rebuild(start, pos)
  }

  rebuild <- function(start, end) {
    pair <- c(bytes[1:14], writeBin(c(sx[["VEC"]], 2L), raw(), endian = endian),
              bytes[15:nbytes], bytes[(start + 1L):end])
    unserialize(pair, refhook = function(names) emptyenv())[[2L]]
  }

  # Code objects nested in the pool (promise code) are read with a stack of
  # the suspended outer ones, not by recursion: code can nest deeper than
  # R's evaluation depth.
  read_bc1 <- function() {
    stack <- list()
    depth <- 0L
    code <- item()
    n <- word()
    pool <- vector("list", n)
    i <- 0L
    repeat {
      if (i < n) {
        i <- i + 1L
        type <- word()
        if (type == bcode_sxp) {
          depth <- depth + 1L
          stack[[depth]] <- list(code, pool, n, i)
          code <- item()
          n <- word()
          pool <- vector("list", n)
          i <- 0L
        } else {
          pool[i] <- list(bc_lang(type))
        }
        next
      }
      value <- list(as.name(".Code"), code, pool)
      if (depth == 0L) return(value)
      outer <- stack[[depth]]
      stack[depth] <- list(NULL)
      depth <- depth - 1L
      code <- outer[[1L]]
      pool <- outer[[2L]]
      n <- outer[[3L]]
      i <- outer[[4L]]
      pool[i] <- list(value)
    }
  }

  # A language object in the pool encoding, whose type word has been read.
  # Cells reached more than once in the whole code object are defined once
  # (BCREPDEF, with an index) and referred to after (BCREPREF). Each cell
  # gives its tag as an item, then its car and cdr in this encoding; any
  # other object is a pad word and an item. The cells along a cdr are read
  # in a loop; a car that is itself a language object suspends the list
  # being read on a stack, so that deep code needs no deep recursion.
  bc_lang <- function(type) {
    if (type == bcrepref_sxp) return(get_rep(word()))
    if (!lang_start[type + 1L]) return(item())
    stack <- list()
    depth <- 0L
    cars <- list()
    tags <- attrs <- NULL
    shared <- defs <- kinds <- integer()
    k <- 0L
    kind <- type
    repeat {
      k <- k + 1L
      if (type == bcrepdef_sxp) {
        shared <- c(shared, k)
        defs <- c(defs, word())
        type <- word()
        kinds <- c(kinds, type)
      }
      if (k == 1L) kind <- type
      if (type == attrlang_sxp || type == attrlist_sxp)
        attrs[k] <- list(attribute_list())
      # Most cells have no tag and a symbol met before as car: their tag,
      # pad, reference and the next type word are read as one block.
      w <- words4(pos)
      r <- w[[3L]] %/% 256L
      if (w[[1L]] == nilvalue_sxp && w[[2L]] == 0L &&
          w[[3L]] %% 256L == ref_sxp && r > 0L && r <= nrefs) {
        cars[k] <- list(refs[[r]])
        pos <<- pos + 16L
        type <- w[[4L]]
      } else {
        t <- word()
        if (t != nilvalue_sxp) tags[k] <- tag_name(dispatch(t))
        t <- word()
        if (lang_start[t + 1L]) {
          depth <- depth + 1L
          stack[[depth]] <- list(cars, tags, attrs, shared, defs, kinds, k,
                                 kind)
          cars <- list()
          tags <- attrs <- NULL
          shared <- defs <- kinds <- integer()
          k <- 0L
          type <- kind <- t
          next
        }
        cars[k] <- list(if (t == bcrepref_sxp) get_rep(word()) else item())
        type <- word()
      }
      # Close every list that ends here, handing each to the cell of the
      # list it is the car of.
      while (!lang_start[type + 1L]) {
        value <- lang_list(cars, tags, attrs, shared, defs, kinds, k, kind,
                           type)
        if (depth == 0L) return(value)
        outer <- stack[[depth]]
        stack[depth] <- list(NULL)
        depth <- depth - 1L
        cars <- outer[[1L]]
        tags <- outer[[2L]]
        attrs <- outer[[3L]]
        shared <- outer[[4L]]
        defs <- outer[[5L]]
        kinds <- outer[[6L]]
        k <- outer[[7L]]
        kind <- outer[[8L]]
        cars[k] <- list(value)
        type <- word()
      }
    }
  }

  # The object of a list of k cells read by bc_lang, whose cdr starts with
  # the type word given.
  lang_list <- function(cars, tags, attrs, shared, defs, kinds, k, kind,
                        type) {
    tags <- full_tags(tags, k)
    # The usual end: a pad word and NULL.
    tail <- if (type == 0L && peek() == nilvalue_sxp) skip_null()
            else bc_lang(type)
    if (!length(shared) && is.null(attrs) && is.null(tail))
      return(cells_object(is_lang_kind(kind), cars, tags))
    if (!is.null(tail)) {
      if (!is.pairlist(tail) && !is.call(tail))
        fail("a language object does not end in NULL")
      cars <- c(cars, as.list(tail))
      tags <- c(full_tags(tags, k) %||% character(k),
                names(tail) %||% character(length(tail)))
    }
    # Build the cells that start a shared suffix too, last first.
    firsts <- if (length(shared) && shared[[1L]] == 1L) shared
              else c(1L, shared)
    for (i in firsts[length(firsts):1L]) {
      j <- match(i, shared)
      obj <- lang_cells(i, if (is.na(j)) kind else kinds[[j]], cars, tags,
                        if (i <= length(attrs)) attrs[[i]])
      if (!is.na(j)) set_rep(defs[[j]], obj)
    }
    obj
  }

  peek <- function() word_at(pos)
  skip_null <- function() {
    pos <<- pos + 4L
    NULL
  }

  lang_cells <- function(i, kind, cars, tags, attrs) {
    if (i > 1L) {
      keep <- i:length(cars)
      cars <- cars[keep]
      if (!is.null(tags)) tags <- tags[keep]
    }
    set_attributes(cells_object(is_lang_kind(kind), cars, tags), attrs)
  }

  get_rep <- function(i) {
    if (i < 0L || i >= length(reps) || is.null(reps[[i + 1L]]))
      fail("shared language cell %d is not defined", i)
    reps[[i + 1L]]
  }
  # Stored as x[i] <- list(value): x[[i]] <- value would have R search
  # the value, which may be deep code, for x first.
  set_rep <- function(i, x) {
    if (i < 0L || i >= length(reps))
      fail("shared language cell %d is out of range", i)
    reps[i + 1L] <<- list(x)
  }

  # -- dispatch and entry points ----------------------------------------------

  handlers <- vector("list", 256L)
  put <- function(types, h) {
    for (t in types) handlers[[t + 1L]] <<- h
  }
  put(sx[["EMPTYENV"]], function(flags) emptyenv())
  put(sx[["BASEENV"]], function(flags) baseenv())
  put(sx[["GLOBALENV"]], function(flags) globalenv())
  put(sx[["BASENAMESPACE"]], function(flags) .BaseNamespaceEnv)
  put(sx[["MISSINGARG"]], function(flags) quote(expr = ))
  put(sx[["UNBOUNDVALUE"]], function(flags) unbound_marker)
  put(sx[["PERSIST"]], read_persistent)
  put(sx[["NAMESPACE"]], read_namespace)
  put(sx[["PACKAGE"]], read_package_env)
  put(sx[["SYM"]], read_symbol)
  put(sx[["ENV"]], read_env)
  put(sx[c("LIST", "LANG")], read_pairlist)
  put(sx[["CLO"]], read_closure)
  put(sx[["PROM"]], read_promise)
  put(sx[["DOT"]], read_dots)
  put(sx[c("SPECIAL", "BUILTIN")], read_builtin)
  put(sx[["CHAR"]], read_char)
  put(sx[["LGL"]], read_logical)
  put(sx[["INT"]], read_integer)
  put(sx[["REAL"]], read_double)
  put(sx[["CPLX"]], read_complex)
  put(sx[["STR"]], read_strings)
  put(sx[c("VEC", "EXPR")], read_list)
  put(sx[["RAW"]], read_raw)
  put(sx[["EXTPTR"]], read_extptr)
  put(sx[["WEAKREF"]], read_weakref)
  put(sx[["S4"]], read_s4)
  put(sx[["BCODE"]], read_bytecode)

  header <- function() {
    if (nbytes < 14L || !binary && !identical(bytes[1:2], as.raw(c(0x58, 0x0a))))
      fail("not R's XDR or binary serialization format")
    pos <<- 2L
    version <- word()
    if (version != 2L)
      fail("format version %d; only version 2 is read", version)
    ints(2L)  # writer's and minimal reader's R versions
  }

  # An R error met while reading: the stream ran out or is corrupt.
  fault <- function(e) {
    if (pos > nbytes) fail("the data end too early")
    fail("%s", conditionMessage(e))
  }

  object <- function() {
    header()
    item()
  }

  # The code object itself, or the body of a closure, opened; NULL for
  # anything else.
  code <- function() {
    header()
    flags <- word()
    if (flags %% 256L == sx[["CLO"]]) {
      if (has_bit(flags, attr_bit)) attribute_list()
      if (has_bit(flags, tag_bit)) item()
      item()
      flags <- word()
    }
    if (flags %% 256L == sx[["BCODE"]]) open_bytecode(flags)
  }
  })
  rd
}

is_lang_kind <- function(kind) {
  kind == lang_sxp || kind == attrlang_sxp
}

# Tags read sparsely (NA or missing where a cell has none) made whole; NULL
# when no cell has one.
full_tags <- function(tags, n) {
  if (is.null(tags)) return(NULL)
  length(tags) <- n
  tags[is.na(tags)] <- ""
  tags
}

# Build a call or pairlist from its cars and tags (NULL for none).
cells_object <- function(is_call, cars, tags) {
  if (!is.null(tags) && any(nzchar(tags))) names(cars) <- tags
  if (is_call) as.call(cars) else as.pairlist(cars)
}

# Set attributes one by one for pairlists, whose tags `attributes<-`
# would drop, and all at once otherwise, so that dim comes before dimnames.
set_attributes <- function(x, attrs) {
  if (is.null(attrs)) return(x)
  if (is.pairlist(x) || is.environment(x)) {
    for (nm in names(attrs)) attr(x, nm) <- attrs[[nm]]
  } else {
    attributes(x) <- attrs
  }
  x
}

# Bind a value read from a frame (wrapped in a list, as it may be the empty
# symbol). Unforced promises become promises again.
bind <- function(e, name, value, levels) {
  if (is_promise_record(value[[1L]])) {
    p <- value[[1L]]
    if (identical(p$value, unbound_marker)) {
      env <- if (is.environment(p$env)) p$env else e
      eval(call("delayedAssign", name, p$code, env, e))
      return(invisible())
    }
    value <- p["value"]
  }
  if (has_bit(levels, level_bits[["active"]]))
    makeActiveBinding(name, value[[1L]], e)
  else
    assign(name, value[[1L]], envir = e)
  if (has_bit(levels, level_bits[["locked"]])) lockBinding(name, e)
}

is_promise_record <- function(x) {
  !identical(x, quote(expr = )) && inherits(x, "tavik_unreadable") &&
    identical(attr(x, "kind"), "promise")
}

blank_s4 <- function() {
  unserialize(as.raw(c(0x58, 0x0a, 0, 0, 0, 2, 0, 4, 2, 2, 0, 2, 3, 0,
                       0, 0, 0, sx[["S4"]])))
}
