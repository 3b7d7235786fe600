# Compiling an installed package on disk: its lazy-load database (the
# R/<pkg>.rdb and R/<pkg>.rdx files that library() reads the package's
# objects from) is rewritten with the closures compiled.
#
# The work is done in a separate R process: a session that has the package
# loaded may hold promises into the old database, and the compiling
# process must load the package's code without its load hooks.

cmppackage <- function(pkg, lib.loc = NULL, options = NULL, recompile = FALSE) {
  started <- proc.time()[["elapsed"]]
  path <- installed_package(pkg, lib.loc)
  opts <- resolve_options(options)
  if (!requireNamespace("callr", quietly = TRUE))
    stop("cmppackage() needs the callr package", call. = FALSE)
  result <- in_child(child_compile, list(pkg, dirname(path), opts, recompile))
  if (is.character(result))
    stop(result, call. = FALSE)
  compile_summary(sprintf("package %s in %s", pkg, dirname(path)), result,
                  started)
}

# The installed package's directory, after the checks that refuse early.
installed_package <- function(pkg, lib.loc) {
  if (!is.character(pkg) || length(pkg) != 1L || is.na(pkg))
    stop("'pkg' must be the name of a package", call. = FALSE)
  if (pkg == "base")
    stop("the base package cannot be compiled on disk", call. = FALSE)
  path <- find.package(pkg, lib.loc, quiet = TRUE)
  if (!length(path))
    stop(sprintf("package '%s' is not installed%s", pkg,
                 if (is.null(lib.loc)) ""
                 else paste0(" in ", paste(lib.loc, collapse = ", "))),
         call. = FALSE)
  path <- path[[1L]]
  if (!file.exists(file.path(path, "R", paste0(pkg, ".rdx"))))
    stop(sprintf("package '%s' has no lazy-load database of R code", pkg),
         call. = FALSE)
  if (file.access(file.path(path, "R"), 2L) != 0L)
    stop(sprintf("the library of package '%s' is not writable: %s", pkg,
                 dirname(path)), call. = FALSE)
  normalizePath(path)
}

# Run f(args) in a fresh R process that sees this tavik and the package's
# library, without the JIT (only tavik makes byte code here).
in_child <- function(f, args, lib = args[[2L]]) {
  libs <- unique(c(dirname(getNamespaceInfo("tavik", "path")), lib,
                   .libPaths()))
  callr::r(f, args, libpath = libs, show = FALSE, package = TRUE,
           env = c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0"))
}

# The child's work, with its error message as the value on failure (the
# caller stops with it, without the wrapping of the process runner).
child_compile <- function(pkg, lib, opts, recompile, fault = NULL) {
  tryCatch(compile_installed(pkg, lib, opts, recompile, fault),
           error = conditionMessage)
}

# In the child process: load the package's code as installation does
# (partially: no load hooks, no S3 registration, nothing sealed), compile
# its closures and write the database again. `fault` is for tests only: it
# is called at each stage of the swap, to stop the process there.
compile_installed <- function(pkg, lib, opts, recompile, fault = NULL) {
  if (isNamespaceLoaded(pkg))
    stop(sprintf("package '%s' is used by the compiling process itself", pkg),
         call. = FALSE)
  base <- file.path(lib, pkg, "R", pkg)
  index <- readRDS(paste0(base, ".rdx"))
  ns <- loadNamespace(pkg, lib.loc = lib, partial = TRUE)
  vars <- names(index$variables)
  values <- mget(vars, envir = ns, inherits = FALSE)
  closures <- values[vapply(values, typeof, "") == "closure"]
  done <- Filter(is_compiled, closures)
  if (!recompile && length(done))
    stop(sprintf(paste("package '%s' is already byte-compiled (%d of %d",
                       "closures); use recompile = TRUE to compile it again",
                       "from the source expressions"),
                 pkg, length(done), length(closures)), call. = FALSE)
  result <- compile_closures(closures, opts, recompile, quiet = TRUE)
  for (name in names(result$compiled))
    assign(name, result$compiled[[name]], envir = ns)
  write_database(ns, vars, base, fault)
  result$compiled <- names(result$compiled)
  result
}

# Write the new database and swap it in by renaming, so that the package is
# loadable with either its old or its new code at every moment.
#
# The new .rdb is the old one with the new entries appended, and the new
# .rdx points into the appended part. Renaming the new .rdb over the old
# one first keeps the old .rdx valid (its entries are still where they
# were); renaming the .rdx then switches to the new code. A process still
# holding promises into the old database keeps reading valid data too.
write_database <- function(ns, vars, base, fault = NULL) {
  rdb <- paste0(base, ".rdb")
  new_rdb <- paste0(base, ".rdb-new")
  new_rdx <- paste0(base, ".rdx-new")
  on.exit(unlink(c(new_rdb, new_rdx)))
  if (!file.copy(rdb, new_rdb, overwrite = TRUE))
    stop(sprintf("cannot write '%s'", new_rdb), call. = FALSE)
  saveRDS(append_values(ns, vars, new_rdb), new_rdx)
  stage(fault, "written")
  rename(new_rdb, rdb)
  stage(fault, "renamed rdb")
  rename(new_rdx, paste0(base, ".rdx"))
  invisible()
}

stage <- function(fault, what) {
  if (is.function(fault))
    fault(what)
}

rename <- function(from, to) {
  if (!file.rename(from, to))
    stop(sprintf("cannot rename '%s' to '%s'", from, to), call. = FALSE)
}

# Append the values of `vars` in env to the file `rdb` in the lazy-load
# format that lazyLoad() reads, and return the index of the new entries.
#
# Each entry is a value serialized, then compressed with zlib behind the
# 4-byte big-endian length of the serialized bytes; its key is its offset
# and length in the file. The index lists the keys of the variables and of
# the environments, with `compressed = TRUE`. Environments other than
# namespaces, package environments and the global, base and empty ones are
# written once each, as an entry named "env::N" that holds their bindings,
# enclosure, attributes, S4 bit and lock; values refer to them by that
# name. (Promises bound in such environments are forced on the way.)
append_values <- function(env, vars, rdb) {
  con <- file(rdb, "ab")
  on.exit(close(con))
  pos <- file.size(rdb)
  seen <- utils::hashtab()
  references <- list()
  put <- function(value) {
    bytes <- serialize(value, NULL, refhook = env_name)
    entry <- c(writeBin(length(bytes), raw(), endian = "big"),
               memCompress(bytes, "gzip"))
    if (pos + length(entry) > .Machine$integer.max)
      stop("the lazy-load database would exceed 2 GB", call. = FALSE)
    writeBin(entry, con)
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
        bindings = as.list(e, all.names = TRUE), enclos = parent.env(e),
        attributes = attributes(e), isS4 = isS4(e),
        locked = environmentIsLocked(e)))
    }
    name
  }
  variables <- lapply(vars, function(v) put(get(v, envir = env, inherits = FALSE)))
  names(variables) <- vars
  list(variables = variables, references = references, compressed = TRUE)
}
