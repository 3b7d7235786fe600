# The lazy-load database of an installed package's R code, R/<pkg>.rdb
# (the values) and R/<pkg>.rdx (the index that library() reads first):
# read and checked, written with every write checked, verified, and
# swapped in by renaming.
#
# An entry is a value serialized, then compressed with zlib behind the
# 4-byte big-endian length of the serialized bytes; its key is its offset
# and length in the .rdb. The index lists the keys of the variables and of
# the environments, with `compressed = TRUE`. Environments other than
# namespaces, package environments and the global, base and empty ones are
# written once each, as an entry named "env::N" that holds their bindings,
# enclosure, attributes, S4 bit and lock; values refer to them by that
# name.

db_files <- function(base) {
  list(rdb = paste0(base, ".rdb"), rdx = paste0(base, ".rdx"))
}

damaged <- function(pkg, what) {
  stop(sprintf(paste("the lazy-load database of package '%s' is damaged: %s;",
                     "reinstall the package to repair it"), pkg, what),
       call. = FALSE)
}

# The index and the whole .rdb of the installed package, after checking
# that the index reads and that every entry lies within the file and
# decompresses to its stated length.
read_database <- function(base, pkg) {
  f <- db_files(base)
  index <- tryCatch(readRDS(f$rdx), error = conditionMessage,
                    warning = conditionMessage)
  if (is.character(index))
    damaged(pkg, sprintf("its index '%s' cannot be read (%s)", f$rdx, index))
  if (!is_index(index))
    damaged(pkg, sprintf("its index '%s' is not a lazy-load index", f$rdx))
  bytes <- read_whole(f$rdb)
  if (is.character(bytes))
    damaged(pkg, bytes)
  problem <- entry_problem(bytes, index, f$rdb)
  if (!is.null(problem))
    damaged(pkg, problem)
  list(index = index, bytes = bytes)
}

is_index <- function(x) {
  is.list(x) && is.list(x$variables) && !is.null(names(x$variables)) &&
    (is.null(x$references) || is.list(x$references)) &&
    all(vapply(c(x$variables, x$references), function(k)
      is.numeric(k) && length(k) == 2L && !anyNA(k) && all(k >= 0), NA))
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

# NULL when every entry of the index is sound in `bytes` (the .rdb's
# contents), else what is wrong with the first one that is not.
entry_problem <- function(bytes, index, rdb) {
  keys <- c(index$variables, index$references)
  zlib <- isTRUE(index$compressed) || identical(index$compressed, 1)
  for (name in names(keys)) {
    from <- keys[[name]][[1L]]
    len <- keys[[name]][[2L]]
    if (from + len > length(bytes))
      return(sprintf("'%s' is cut short: entry '%s' ends at byte %.0f, the file has %.0f",
                     rdb, name, from + len, length(bytes)))
    if (zlib && !entry_decompresses(bytes[from + seq_len(len)]))
      return(sprintf("entry '%s' of '%s' does not decompress", name, rdb))
  }
  NULL
}

entry_decompresses <- function(entry) {
  if (length(entry) < 4L)
    return(FALSE)
  size <- sum(as.numeric(entry[1:4]) * 256^(3:0))
  out <- tryCatch(memDecompress(entry[-(1:4)], "gzip"), error = function(e) NULL)
  !is.null(out) && length(out) == size
}

# Write the values of `vars` in `home` as a new database beside the old
# one, verify it, and swap it in; on any failure the package's files are
# left as they were and the temporary files are removed.
#
# The new .rdb is the old one with the new entries appended, and the new
# .rdx points into the appended part. Renaming the new .rdb over the old
# one first keeps the old .rdx valid (its entries are still where they
# were); renaming the .rdx then switches to the new code. A process still
# holding promises into the old database keeps reading valid data too.
# Should the second rename fail, the old .rdb is put back from a hard link
# made before the first.
#
# `fault` is for tests only: called as fault(stage, files) before each
# write ("write rdb", "write rdx"), once both are written ("written", to
# spoil them), and before each rename ("rename rdb", "rename rdx").
write_database <- function(home, vars, base, old, pkg, fault = NULL) {
  f <- db_files(base)
  tmp <- temporary_files(base)
  on.exit(unlink(unlist(tmp)))
  tryCatch({
    mode <- file.info(f$rdb)$mode
    new <- append_values(home, vars, length(old$bytes))
    stage(fault, "write rdb", tmp)
    write_checked(tmp$rdb, c(list(old$bytes), new$entries), mode)
    stage(fault, "write rdx", tmp)
    write_checked(tmp$rdx, list(serialize(new$index, NULL)), mode)
    stage(fault, "written", tmp)
    verify_database(tmp, new$index, old$bytes)
    swap_in(f, tmp, old$bytes, mode, fault)
  }, error = function(e)
    stop(sprintf("%s; package '%s' is left as it was", conditionMessage(e), pkg),
         call. = FALSE))
  .Call(C_dir_sync, dirname(base))
  invisible()
}

stage <- function(fault, what, files) {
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

# Left by a run that was killed: only the holder of the package's lock
# calls this, so no other run is using them.
remove_stale_files <- function(base) {
  pattern <- sprintf("^%s\\.rd[bx]\\.tavik-[0-9]+-[0-9a-f]+(-old)?$",
                     gsub(".", "\\.", basename(base), fixed = TRUE))
  unlink(list.files(dirname(base), pattern, full.names = TRUE, all.files = TRUE))
}

# The entries of the values of `vars` in env, as they will sit in the .rdb
# from byte `start` on, and the index of them.
append_values <- function(env, vars, start) {
  pos <- start
  seen <- utils::hashtab()
  entries <- list()
  references <- list()
  put <- function(value) {
    bytes <- serialize(value, NULL, refhook = env_name)
    entry <- c(writeBin(length(bytes), raw(), endian = "big"),
               memCompress(bytes, "gzip"))
    if (pos + length(entry) > .Machine$integer.max)
      stop("the lazy-load database would exceed 2 GB", call. = FALSE)
    entries[[length(entries) + 1L]] <<- entry
    key <- as.integer(c(pos, length(entry)))
    pos <<- pos + length(entry)
    key
  }
  env_name <- function(e) {
    if (!is.environment(e))
      return(NULL)
    name <- utils::gethash(seen, e)
    if (is.null(name)) {
      name <- paste0("env::", utils::numhash(seen) + 1L)
      utils::sethash(seen, e, name)
      references[[name]] <<- put(list(
        bindings = as.list.environment(e, all.names = TRUE), enclos = parent.env(e),
        attributes = attributes(e), isS4 = isS4(e),
        locked = environmentIsLocked(e)))
    }
    name
  }
  variables <- lapply(vars, function(v) put(get(v, envir = env, inherits = FALSE)))
  names(variables) <- vars
  list(entries = entries,
       index = list(variables = variables, references = references,
                    compressed = TRUE))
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

# The new files read back: the index as it was meant, the old .rdb whole at
# the head of the new one, and every new entry within the file,
# decompressing and unserializing, its environments all in the index.
verify_database <- function(tmp, index, old_bytes) {
  bad <- function(what)
    stop(sprintf("the new database did not read back: %s", what), call. = FALSE)
  got <- tryCatch(readRDS(tmp$rdx), error = conditionMessage,
                  warning = conditionMessage)
  if (!identical(got, index))
    bad(sprintf("'%s' does not hold the index written", tmp$rdx))
  bytes <- read_whole(tmp$rdb)
  if (is.character(bytes))
    bad(bytes)
  head <- seq_along(old_bytes)
  if (length(bytes) < length(old_bytes) || !identical(bytes[head], old_bytes))
    bad(sprintf("'%s' does not begin with the old database", tmp$rdb))
  problem <- entry_problem(bytes, index, tmp$rdb)
  if (!is.null(problem))
    bad(problem)
  refs <- names(index$references)
  unknown <- character()
  hook <- function(name) {
    if (!name %in% refs)
      unknown <<- c(unknown, name)
    new.env(parent = emptyenv())
  }
  for (key in c(index$variables, index$references)) {
    value <- tryCatch(lazyLoadDBfetch(key, tmp$rdb, TRUE, hook),
                      error = function(e) e)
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
