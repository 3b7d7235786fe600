# The lazy-load database of an installed package's R code, R/<pkg>.rdb
# (the values) and R/<pkg>.rdx (the index that library() reads first):
# read and checked, written with every write checked, verified, and
# swapped in by renaming.
#
# An entry is a value serialized, then compressed with zlib behind the
# 4-byte big-endian length of the serialized bytes; its key is its offset
# and length in the .rdb. The index (gzip-compressed, as R's installer
# writes it) lists the keys of the variables and of the environments, with
# `compressed = TRUE`. Environments other than namespaces, package
# environments and the global, base and empty ones are written once each,
# as an entry named "env::N" that holds their bindings, enclosure,
# attributes, S4 bit and lock; values refer to them by that name. A source
# file kept with the code (a package installed keeping its sources) is
# such an environment written in two parts, as R writes it: its lines and
# parse data in entries of their own, read only when asked for
# (`lazyKeys`), the rest beside (`eagerKey`).
#
# Generations: the entries the current index points to are the live
# generation, which a session that loaded the package before may still
# read (R reads a database by offset). A new database keeps them where they
# are, byte for byte; it drops every other entry, shares each new entry
# identical to a live one, and puts the rest in the room so freed or at
# the end. So it holds at most two generations, and compiling unchanged
# code again never grows it.

db_files <- function(base) {
  list(rdb = paste0(base, ".rdb"), rdx = paste0(base, ".rdx"))
}

damaged <- function(pkg, what) {
  stop(sprintf(paste("the lazy-load database of package '%s' is damaged: %s;",
                     "reinstall the package to repair it"), pkg, what),
       call. = FALSE)
}

unsupported <- function(pkg, what) {
  stop(sprintf("the lazy-load database of package '%s' %s: that is not supported yet",
               pkg, what), call. = FALSE)
}

# The variables whose entry holds a promise not forced yet (R's installer
# keeps a top-level delayedAssign of the package's code so): reading one
# would run that code, so it is compiled by nobody and its entry is written
# again byte for byte. One whose promise names environments of the
# database cannot be kept apart from them, and is read like any other.
pending_promises <- function(old) {
  vars <- names(old$index$variables)
  vars[vapply(old$contents[vars], function(bytes)
    isTRUE(tryCatch(.Call(C_scan_pending_promise, bytes), error = function(e) FALSE)), NA)]
}

# The index and the whole .rdb of the installed package, after checking
# that the index reads and that every entry lies within the file and
# decompresses to its stated length; and what each entry holds, by its
# name in index_keys().
read_database <- function(base, pkg) {
  f <- db_files(base)
  index <- tryCatch(readRDS(f$rdx), error = conditionMessage,
                    warning = conditionMessage)
  if (is.character(index))
    damaged(pkg, sprintf("its index '%s' cannot be read (%s)", f$rdx, index))
  if (!is_index(index))
    damaged(pkg, sprintf("its index '%s' is not a lazy-load index", f$rdx))
  if (!is_zlib(index))
    unsupported(pkg, sprintf("'%s' is compressed as %s, not with zlib", f$rdb,
                             format(index$compressed)))
  bytes <- read_whole(f$rdb)
  if (is.character(bytes))
    damaged(pkg, bytes)
  contents <- entry_contents(bytes, index, f$rdb)
  if (is.character(contents))
    damaged(pkg, contents)
  list(index = index, bytes = bytes, contents = contents)
}

is_zlib <- function(index) isTRUE(index$compressed) || identical(index$compressed, 1)

is_key <- function(k) is.numeric(k) && length(k) == 2L && !anyNA(k) && all(k >= 0)

# An environment's key: one entry, or the two parts of one written with
# some of its bindings apart.
is_env_key <- function(k) {
  is_key(k) || (is.list(k) && is_key(k$eagerKey) && is.list(k$lazyKeys) &&
                  all(vapply(k$lazyKeys, is_key, NA)))
}

is_index <- function(x) {
  is.list(x) && is.list(x$variables) && !is.null(names(x$variables)) &&
    all(vapply(x$variables, is_key, NA)) &&
    (is.null(x$references) || is.list(x$references)) &&
    all(vapply(x$references, is_env_key, NA))
}

# Every key of an index by name, the parts of environments written in two
# as "env::N$eagerKey" and "env::N$lazyKeys$name".
index_keys <- function(index) {
  keys <- index$variables
  for (name in names(index$references)) {
    k <- index$references[[name]]
    if (is.list(k)) {
      keys[[paste0(name, "$eagerKey")]] <- k$eagerKey
      for (lazy in names(k$lazyKeys))
        keys[[paste0(name, "$lazyKeys$", lazy)]] <- k$lazyKeys[[lazy]]
    } else {
      keys[[name]] <- k
    }
  }
  keys
}

read_whole <- function(file) {
  size <- file.size(file)
  if (is.na(size))
    return(sprintf("'%s' is missing", file))
  bytes <- tryCatch(readBin(file, raw(), size), error = conditionMessage)
  if (is.character(bytes))
    return(sprintf("'%s' cannot be read (%s)", file, bytes))
  if (length(bytes) != size)
    return(sprintf("'%s' cannot be read whole", file))
  bytes
}

# The serialized bytes of every entry of the index in `bytes` (the .rdb's
# contents), by name, when all are sound; else, as a string, what is wrong
# with the first one that is not.
entry_contents <- function(bytes, index, rdb) {
  keys <- index_keys(index)
  contents <- vector("list", length(keys))
  names(contents) <- names(keys)
  for (name in names(keys)) {
    from <- keys[[name]][[1L]]
    len <- keys[[name]][[2L]]
    if (from + len > length(bytes))
      return(sprintf("'%s' is cut short: entry '%s' ends at byte %.0f, the file has %.0f",
                     rdb, name, from + len, length(bytes)))
    content <- entry_content(bytes[from + seq_len(len)])
    if (is.null(content))
      return(sprintf("entry '%s' of '%s' does not decompress", name, rdb))
    contents[[name]] <- content
  }
  contents
}

# The serialized bytes an entry holds, or NULL when it does not decompress
# to its stated length.
entry_content <- function(entry) {
  if (length(entry) < 4L)
    return(NULL)
  size <- sum(as.numeric(entry[1:4]) * 256^(3:0))
  out <- tryCatch(memDecompress(entry[-(1:4)], "gzip"), error = function(e) NULL)
  if (!is.null(out) && length(out) == size) out
}

# The package's closures in the entries of its database and how many of
# them are byte code, read from the serialized bytes without building the
# values (so no namespace is loaded): list(closures, compiled, record),
# `record` what tavik noted in the index when it wrote it (NULL when it did
# not). Where tavik wrote the database, the entries are read until one
# holds byte code of the package, which confirms the record; otherwise all
# of them. NULL when the database cannot be read. A closure
# is the package's when its environment leads to the namespace: the
# database's environments are followed through the enclosures their
# entries name.
database_closures <- function(base, pkg) {
  f <- db_files(base)
  index <- tryCatch(readRDS(f$rdx), error = function(e) NULL,
                    warning = function(w) NULL)
  if (!is_index(index) || !is_zlib(index))
    return(NULL)
  bytes <- read_whole(f$rdb)
  if (is.character(bytes))
    return(NULL)
  content <- function(k) {
    out <- if (k[[1L]] + k[[2L]] <= length(bytes))
      entry_content(bytes[k[[1L]] + seq_len(k[[2L]])])
    if (is.null(out)) stop("an entry does not read")
    out
  }
  record <- index$tavik
  tryCatch({
    refs <- index$references
    id <- as.integer(sub("^env::", "", names(refs)))
    if (anyNA(id) || any(id < 1L))
      return(NULL)
    parent <- integer(max(c(id, 0L)))
    for (i in seq_along(refs)) {
      k <- if (is.list(refs[[i]])) refs[[i]]$eagerKey else refs[[i]]
      parent[[id[[i]]]] <- .Call(C_scan_enclosure, content(k), pkg)
    }
    own <- parent == -1L
    repeat {
      more <- !own & parent > 0L & own[pmax(parent, 1L)]
      if (!any(more)) break
      own <- own | more
    }
    total <- c(closures = 0L, compiled = 0L)
    for (k in index_keys(index)) {
      total <- total + .Call(C_scan_closures, content(k), pkg, own)
      if (!is.null(record) && total[[2L]] > 0L)
        break
    }
    list(closures = total[[1L]], compiled = total[[2L]], record = record)
  }, error = function(e) NULL)
}

# Write the values of `vars` in `home` as a new database beside the old
# one, verify it, and swap it in; on any failure the package's files are
# left as they were and the temporary files are removed. FALSE when the
# database on disk holds these values already and nothing is written.
#
# The new .rdb keeps the live entries of the old one where they are.
# Renaming it over the old one first keeps the old .rdx valid; renaming
# the .rdx then switches to the new code. Should the second rename fail,
# the old .rdb is put back from a hard link made before the first.
#
# With `compact`, nothing of the old database is kept: the new one holds
# only the new generation, and a session that loaded the package before
# may no longer read the bindings it has not read yet.
#
# `fault` is for tests only: called as fault(stage, files) before each
# write ("write rdb", "write rdx"), once both are written ("written", to
# spoil them), and before each rename ("rename rdb", "rename rdx").
write_database <- function(home, vars, base, old, pkg, fault = NULL, compact = FALSE,
                           record = NULL, held = character()) {
  f <- db_files(base)
  tmp <- temporary_files(base)
  on.exit(unlink(unlist(tmp)))
  written <- tryCatch({
    live <- if (compact) cbind(from = numeric(), end = numeric())
            else live_ranges(old$index)
    new <- new_generation(home, vars, old, live, record, held)
    if (!compact && !length(new$entries) && identical(new$index, old$index) &&
        !any(as.logical(dead_bytes(old$bytes, live))))
      return(FALSE)
    mode <- file.info(f$rdb)$mode
    stage(fault, "write rdb", tmp)
    write_checked(tmp$rdb, list(new$bytes), mode)
    stage(fault, "write rdx", tmp)
    write_checked(tmp$rdx, list(gzip_bytes(serialize(new$index, NULL))), mode)
    stage(fault, "written", tmp)
    verify_database(tmp, new$index, old$bytes, live)
    swap_in(f, tmp, old$bytes, mode, fault)
    TRUE
  }, error = function(e)
    stop(sprintf("%s; package '%s' is left as it was", conditionMessage(e), pkg),
         call. = FALSE))
  .Call(C_dir_sync, dirname(base))
  written
}

# The byte ranges of the entries the index points to, as a matrix of
# (first byte, end) rows in order, overlapping ones merged.
live_ranges <- function(index) {
  keys <- index_keys(index)
  from <- vapply(keys, function(k) k[[1L]], 0)
  end <- from + vapply(keys, function(k) k[[2L]], 0)
  o <- order(from)
  from <- from[o]
  end <- end[o]
  keep <- rep(TRUE, length(from))
  reach <- -1
  last <- 0L
  for (i in seq_along(from)) {
    if (last && from[[i]] <= reach) {
      end[[last]] <- max(end[[last]], end[[i]])
      keep[[i]] <- FALSE
    } else {
      last <- i
    }
    reach <- end[[last]]
  }
  cbind(from = from[keep], end = end[keep])
}

# Positions (1-based) of the bytes in `ranges`.
range_positions <- function(ranges) {
  unlist(Map(function(a, b) if (b > a) seq.int(a + 1, b), ranges[, "from"],
             ranges[, "end"]), use.names = FALSE)
}

# The bytes of the old .rdb outside the live entries.
dead_bytes <- function(bytes, live) {
  pos <- range_positions(live)
  if (length(pos)) bytes[-pos] else bytes
}

# The free room of the old .rdb between its live entries, as (from, end)
# rows; what lies past the last live entry is free without end.
free_room <- function(live) {
  starts <- c(0, live[, "end"])
  ends <- c(live[, "from"], Inf)
  room <- cbind(from = starts, end = ends)
  room[room[, "end"] > room[, "from"], , drop = FALSE]
}

# The new generation: the values of `vars` in env serialized, each entry
# identical to a live one (or to another new one) shared, the others
# placed in the room between the live entries, first fit, or at the end;
# the index of it all and the bytes of the new .rdb. The index holds
# `record` too, as its element "tavik" (which R's reader leaves alone).
# The variables `held` keep their old entries' bytes, unread.
new_generation <- function(home, vars, old, live, record = NULL, held = character()) {
  known <- utils::hashtab("identical")
  keys <- if (nrow(live)) index_keys(old$index)
  for (name in names(keys))
    if (is.null(utils::gethash(known, old$contents[[name]])))
      utils::sethash(known, old$contents[[name]], as.integer(keys[[name]]))
  room <- free_room(live)
  entries <- list()
  at <- numeric()
  put <- function(value) put_bytes(serialize(value, NULL, refhook = env_name))
  put_bytes <- function(bytes) {
    key <- utils::gethash(known, bytes)
    if (!is.null(key))
      return(key)
    entry <- c(writeBin(length(bytes), raw(), endian = "big"),
               memCompress(bytes, "gzip"))
    slot <- which(room[, "end"] - room[, "from"] >= length(entry))[[1L]]
    pos <- room[slot, "from"]
    room[slot, "from"] <<- pos + length(entry)
    if (pos + length(entry) > .Machine$integer.max)
      stop("the lazy-load database would exceed 2 GB", call. = FALSE)
    entries[[length(entries) + 1L]] <<- entry
    at[[length(at) + 1L]] <<- pos
    key <- as.integer(c(pos, length(entry)))
    utils::sethash(known, bytes, key)
    key
  }
  seen <- utils::hashtab()
  references <- list()
  env_name <- function(e) {
    if (!is.environment(e))
      return(NULL)
    name <- utils::gethash(seen, e)
    if (is.null(name)) {
      name <- paste0("env::", utils::numhash(seen) + 1L)
      utils::sethash(seen, e, name)
      references[[name]] <<- put_env(e, put)
    }
    name
  }
  variables <- lapply(vars, function(v)
    if (v %in% held) put_bytes(old$contents[[v]])
    else put(get(v, envir = home, inherits = FALSE)))
  names(variables) <- vars
  index <- list(variables = variables, references = references, compressed = TRUE,
                tavik = record)
  list(entries = entries, index = index,
       bytes = rdb_bytes(old$bytes, live, entries, at))
}

# An environment's entry, written as R writes it: a source file's lines
# and parse data apart, read only when asked for.
put_env <- function(e, put) {
  bindings <- stored_bindings(e)
  lazy <- if (inherits(e, "srcfile")) intersect(c("lines", "parseData"), names(bindings))
          else character()
  record <- list(bindings = bindings[setdiff(names(bindings), lazy)],
                 enclos = parent.env(e), attributes = attributes(e),
                 isS4 = isS4(e), locked = environmentIsLocked(e))
  if (!length(lazy))
    return(put(record))
  list(eagerKey = put(record), lazyKeys = lapply(bindings[lazy], put))
}

# The new .rdb: the live entries of the old one where they were, the new
# entries where they were placed, zeros in between.
rdb_bytes <- function(old, live, entries, at) {
  size <- max(c(live[, "end"], at + lengths(entries), 0))
  out <- raw(size)
  pos <- range_positions(live)
  out[pos] <- old[pos]
  for (i in seq_along(entries))
    out[at[[i]] + seq_along(entries[[i]])] <- entries[[i]]
  out
}

# A gzip file of `bytes` (what R's saveRDS writes): zlib's deflate stream
# behind gzip's header, the CRC-32 and the length behind it.
gzip_bytes <- function(bytes) {
  z <- memCompress(bytes, "gzip")
  le32 <- function(x) writeBin(as.integer(if (x >= 2^31) x - 2^32 else x), raw(),
                               size = 4L, endian = "little")
  c(as.raw(c(0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3)), z[3:(length(z) - 4L)],
    le32(.Call(C_file_crc32, bytes)), le32(length(bytes) %% 2^32))
}

# Before each step that changes the package's files.
stage <- function(fault, what, files) {
  check_caller()
  if (is.function(fault))
    fault(what, files)
}

# Names of this process's own: another writer never shares them, and
# those of a killed run are recognised by the next one.
temporary_files <- function(base) {
  tag <- sprintf("tavik-%d-%s", Sys.getpid(), basename(tempfile("")))
  list(rdb = sprintf("%s.rdb.%s", base, tag), rdx = sprintf("%s.rdx.%s", base, tag),
       backup = sprintf("%s.rdb.%s-old", base, tag))
}

# Left by runs that were killed: only the holder of the package's lock
# calls this, so no other run is using them.
remove_stale_files <- function(base) recover_files(base)

# The temporary files of a run that did not finish (of process `pid`, or
# of any), put right: a run stopped between its two renames (the new .rdb
# in place, the new .rdx not) gets the old .rdb back, then every file of
# it is removed.
recover_files <- function(base, pid = "[0-9]+") {
  pattern <- sprintf("^%s\\.rd[bx]\\.(tavik-%s-[0-9a-f]+)(-old)?$",
                     gsub(".", "\\.", basename(base), fixed = TRUE), pid)
  files <- list.files(dirname(base), pattern, full.names = TRUE, all.files = TRUE)
  runs <- split(files, sub(pattern, "\\1", basename(files)))
  for (run in runs) {
    backup <- run[endsWith(run, "-old")]
    renamed <- !any(grepl("\\.rdb\\.tavik-[0-9]+-[0-9a-f]+$", run))
    pending <- any(grepl("\\.rdx\\.tavik-", run))
    if (length(backup) && renamed && pending)
      .Call(C_file_rename, backup[[1L]], db_files(base)$rdb)
    unlink(run)
  }
}

# A new file holding `chunks`, every write checked and the data on the
# device before it is closed; given the mode of the file it replaces.
write_checked <- function(path, chunks, mode) {
  handle <- .Call(C_file_create, path)
  on.exit(.Call(C_file_close, handle, NA))
  for (chunk in chunks)
    .Call(C_file_write, handle, chunk)
  .Call(C_file_close, handle, TRUE)
  if (!is.na(mode) && !Sys.chmod(path, mode, use_umask = FALSE))
    stop(sprintf("cannot set the mode of '%s'", path), call. = FALSE)
}

# The new files read back: the index as it was meant, the live entries of
# the old .rdb where they were, byte for byte, and every entry of the new
# index within the file, decompressing and unserializing, its
# environments all in the index.
verify_database <- function(tmp, index, old_bytes, live) {
  bad <- function(what)
    stop(sprintf("the new database did not read back: %s", what), call. = FALSE)
  got <- tryCatch(readRDS(tmp$rdx), error = conditionMessage,
                  warning = conditionMessage)
  if (!identical(got, index))
    bad(sprintf("'%s' does not hold the index written", tmp$rdx))
  bytes <- read_whole(tmp$rdb)
  if (is.character(bytes))
    bad(bytes)
  pos <- range_positions(live)
  if (length(bytes) < max(c(live[, "end"], 0)) || !identical(bytes[pos], old_bytes[pos]))
    bad(sprintf("'%s' does not keep the entries of the old database", tmp$rdb))
  contents <- entry_contents(bytes, index, tmp$rdb)
  if (is.character(contents))
    bad(contents)
  refs <- names(index$references)
  unknown <- character()
  hook <- function(name) {
    if (!name %in% refs)
      unknown <<- c(unknown, name)
    new.env(parent = emptyenv())
  }
  # A promise kept unforced is not fetched (that would force it): it is
  # read through without being built, and may name no environment.
  keys <- index_keys(index)
  for (name in names(keys)) {
    value <- tryCatch({
      pending <- .Call(C_scan_pending_promise, contents[[name]])
      if (is.na(pending)) lazyLoadDBfetch(keys[[name]], tmp$rdb, TRUE, hook)
      else if (!pending) stop("a promise kept unforced names an environment")
    }, error = function(e) e)
    if (inherits(value, "error"))
      bad(sprintf("an entry of '%s' does not unserialize (%s)", tmp$rdb,
                  conditionMessage(value)))
  }
  if (length(unknown))
    bad(sprintf("'%s' refers to environments it does not hold", tmp$rdb))
}

# The two renames; if the second fails (or is interrupted), the old .rdb
# goes back in place from its hard link (or a copy where the file system
# has none).
swap_in <- function(f, tmp, old_bytes, mode, fault) {
  if (!.Call(C_file_link, f$rdb, tmp$backup))
    write_checked(tmp$backup, list(old_bytes), mode)
  stage(fault, "rename rdb", tmp)
  .Call(C_file_rename, tmp$rdb, f$rdb)
  done <- FALSE
  on.exit(if (!done) restore_rdb(tmp$backup, f$rdb))
  stage(fault, "rename rdx", tmp)
  .Call(C_file_rename, tmp$rdx, f$rdx)
  done <- TRUE
}

restore_rdb <- function(backup, rdb) {
  tryCatch(.Call(C_file_rename, backup, rdb), error = function(e)
    warning(sprintf(paste("could not put the old '%s' back (%s); the package",
                          "still loads its old code"), rdb, conditionMessage(e)),
            call. = FALSE))
}
