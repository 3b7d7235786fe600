# Compiling installed packages on disk: each package's lazy-load database
# (the R/<pkg>.rdb and R/<pkg>.rdx files that library() reads the
# package's objects from) is rewritten with its closures compiled.
#
# Each package is compiled in a separate R process: a session that has the
# package loaded may hold promises into the old database, and the
# compiling process loads the package afresh. That process holds the
# package's lock while it works.

cmppackage <- function(pkg, lib.loc = NULL, options = NULL, recompile = FALSE,
                       workers = NULL, timeout = 60, quiet = !interactive(),
                       compact = FALSE) {
  call <- sys.call()
  if (missing(pkg))
    missing_arg(call, "pkg", paste(packages_wanted,
                                   "(NULL: every package of a library not compiled yet)"))
  check_package_names(pkg, call)
  check_libraries(lib.loc, call)
  check_flag(recompile, "recompile", call)
  check_flag(compact, "compact", call)
  if (!is.null(workers))
    check_number(workers, "workers", call, min = 1, whole = TRUE)
  check_number(timeout, "timeout", call, inf_ok = TRUE)
  check_flag(quiet, "quiet", call)
  opts <- resolve_options(options, call)
  if (!requireNamespace("callr", quietly = TRUE))
    user_error(call, "cmppackage() needs the callr package")
  targets <- if (is.null(pkg)) library_packages(lib.loc, call)
             else installed_packages(pkg, lib.loc, call)
  results <- compile_packages(targets, opts, recompile, strict = !is.null(pkg),
                              workers = if (is.null(workers)) cores() else workers,
                              timeout = timeout, quiet = quiet, compact = compact)
  report_failures(results, call)
  results
}

packages_wanted <- "names of packages or NULL"

check_package_names <- function(pkg, call) {
  if (!is.null(pkg) && !is_names(pkg))
    arg_error(call, "pkg", packages_wanted, pkg)
}

# Each library is a directory that exists: a path that names none is
# reported as such, not as a package missing from it.
check_libraries <- function(lib.loc, call) {
  if (is.null(lib.loc))
    return()
  if (!is_names(lib.loc))
    arg_error(call, "lib.loc", "library directories or NULL", lib.loc)
  for (lib in lib.loc)
    if (!dir.exists(lib))
      user_error(call, "'lib.loc': library '%s' does not exist", lib)
}

# A character vector of one or more names, none NA or empty.
is_names <- function(x) {
  is.character(x) && length(x) > 0L && !anyNA(x) && all(nzchar(x))
}

cores <- function() {
  n <- parallel::detectCores()
  if (is.na(n)) 1L else n
}

# The named packages and their libraries, after the checks that refuse
# early.
installed_packages <- function(pkg, lib.loc, call) {
  pkg <- unique(pkg)
  lib <- vapply(pkg, installed_package, "", lib.loc = lib.loc, call = call)
  data.frame(package = pkg, lib = lib, stringsAsFactors = FALSE)
}

installed_package <- function(pkg, lib.loc, call) {
  if (pkg == "base")
    user_error(call, "the base package cannot be compiled on disk")
  path <- find.package(pkg, lib.loc, quiet = TRUE)
  if (!length(path))
    user_error(call, "package '%s' is not installed%s", pkg,
               if (is.null(lib.loc)) ""
               else paste0(" in ", paste(lib.loc, collapse = ", ")))
  path <- path[[1L]]
  if (!file.exists(file.path(path, "R", paste0(pkg, ".rdx"))))
    user_error(call, "package '%s' has no lazy-load database of R code", pkg)
  if (file.access(file.path(path, "R"), 2L) != 0L)
    user_error(call, "the library of package '%s' is not writable: %s", pkg,
               dirname(path))
  dirname(normalizePath(path))
}

# Every package of the libraries that has R code, except R's own (in
# .Library) and tavik; a package installed in two of them is taken from
# the first. The default library is the first one of .libPaths() that can
# be written to, R's own excepted.
library_packages <- function(lib.loc, call) {
  system <- normalizePath(.Library)
  if (is.null(lib.loc)) {
    libs <- .libPaths()
    libs <- libs[normalizePath(libs) != system & file.access(libs, 2L) == 0L]
    if (!length(libs))
      user_error(call, "no library in .libPaths() can be written to; give 'lib.loc'")
    lib.loc <- libs[[1L]]
  }
  rows <- list()
  for (lib in lib.loc) {
    if (normalizePath(lib) == system)
      next
    if (file.access(lib, 2L) != 0L)
      user_error(call, "library '%s' is not writable", lib)
    pkgs <- list.dirs(lib, full.names = FALSE, recursive = FALSE)
    pkgs <- pkgs[file.exists(file.path(lib, pkgs, "R", paste0(pkgs, ".rdx")))]
    rows[[length(rows) + 1L]] <- data.frame(
      package = pkgs, lib = rep(normalizePath(lib), length(pkgs)),
      stringsAsFactors = FALSE)
  }
  targets <- do.call(rbind, c(rows, list(data.frame(package = character(),
                                                    lib = character()))))
  targets[!duplicated(targets$package) & targets$package != "tavik", ,
          drop = FALSE]
}

# One package named: its failure is the call's error. Several: each
# failure is in its row, and a warning says which failed.
report_failures <- function(results, call) {
  bad <- !is.na(results$error)
  if (nrow(results) == 1L && bad)
    user_error(call, "%s", results$error)
  if (any(bad))
    warning(simpleWarning(
      sprintf("%d of %d packages could not be compiled: %s", sum(bad),
              nrow(results), paste(results$package[bad], collapse = ", ")),
      call))
}

# Run f(args) in a fresh R process that sees this tavik and the package's
# library, without the JIT (only tavik makes byte code here).
child_libpaths <- function(lib) {
  unique(c(dirname(getNamespaceInfo("tavik", "path")), lib, .libPaths()))
}

child_env <- function() c(callr::rcmd_safe_env(), R_ENABLE_JIT = "0")

in_child <- function(f, args, lib = args[[2L]]) {
  callr::r(f, args, libpath = child_libpaths(lib), show = FALSE,
           package = TRUE, env = child_env())
}

# The child's work, with its error message as the value on failure (the
# caller reports it, without the wrapping of the process runner). `caller`
# is the process id of the caller: the child stops when it is gone.
child_compile <- function(pkg, lib, opts, recompile = FALSE, strict = TRUE,
                          timeout = 60, fault = NULL, caller = NULL, compact = FALSE) {
  tryCatch({
    bind_to_caller(caller)
    compile_installed(pkg, lib, opts, recompile, strict, timeout, fault, compact)
  }, error = conditionMessage)
}

# The compiling process's caller, once bound to it.
worker <- new.env(parent = emptyenv())

# From now on the end of the caller interrupts this process (as do a
# hang-up and a termination request), and check_caller() asks whether
# the caller is still there.
bind_to_caller <- function(caller) {
  if (is.null(caller))
    return(invisible())
  worker$caller <- as.integer(caller)
  if (!.Call(C_file_bind_to_parent, worker$caller))
    stop("the process that called cmppackage() is gone", call. = FALSE)
  invisible()
}

# Before each step that changes the package's files: stop when the caller
# is gone.
check_caller <- function() {
  if (!is.null(worker$caller) && !.Call(C_file_parent_alive, worker$caller))
    stop("the process that called cmppackage() is gone", call. = FALSE)
}

# In the child process, holding the package's lock: check the database,
# load the package, read its values from the database afresh (the loaded
# namespace may have been changed by its load hooks; the values on disk
# have not), compile its closures in them, and write the database again.
# With `strict`, a package already byte-compiled is an error; otherwise
# it is left alone, each closure reported as skipped.
compile_installed <- function(pkg, lib, opts, recompile, strict = TRUE,
                              timeout = 60, fault = NULL, compact = FALSE) {
  if (isNamespaceLoaded(pkg))
    stop(sprintf("package '%s' is used by the compiling process itself", pkg),
         call. = FALSE)
  dir <- file.path(lib, pkg)
  lock <- lock_package(dir, pkg, timeout)
  on.exit(release_lock(lock))
  base <- file.path(dir, "R", pkg)
  remove_stale_files(base)
  old <- read_database(base, pkg)
  ns <- loadNamespace(pkg, lib.loc = lib)
  home <- new.env(parent = emptyenv())
  lazyLoad(base, envir = home)
  held <- pending_promises(old)
  found <- find_closures(home, ns, held)
  own <- vapply(found$funs, is_own, NA, ns = ns)
  done <- own & vapply(found$funs, is_compiled, NA)
  if (!recompile && any(done)) {
    if (strict)
      already_compiled(pkg, sum(done), sum(own))
    return(left_alone(found$labels[own], found$kinds[own]))
  }
  result <- compile_found(found, ns, opts, recompile, quiet = TRUE)
  if (length(result$originals)) {
    apply_replacements(plan_replacements(found$places, result$map))
    write_database(home, names(old$index$variables), base, old, pkg, fault, compact,
                   record = list(compiled = nrow(result$compiled), closures = sum(own)),
                   held = held)
  }
  result[c("compiled", "skipped", "failed")]
}

# The package's lock: an exclusive lock on its installed directory.
lock_package <- function(dir, pkg, timeout) {
  lock_directory(dir, timeout, sprintf(
    "package '%s' is busy: another compilation holds its lock", pkg))
}

already_compiled <- function(pkg, compiled, closures) {
  stop(sprintf(paste("package '%s' is already byte-compiled (%d of %d",
                     "closures); use recompile = TRUE to compile it again",
                     "from the source expressions"),
               pkg, compiled, closures), call. = FALSE)
}

# A package already byte-compiled, left alone: its own closures skipped.
left_alone <- function(names, kinds) {
  none <- data.frame(name = character(), kind = character(), stringsAsFactors = FALSE)
  list(compiled = none,
       skipped = data.frame(name = names, kind = kinds,
                            reason = rep("package already byte-compiled", length(names)),
                            stringsAsFactors = FALSE),
       failed = cbind(none, error = character()))
}

# Whether the package is byte-compiled already, told from the entries of
# its database on disk (no process started, no namespace loaded): NULL when
# it is not, or when the database does not tell (the child then decides);
# else its result as a child gives it, its own closures skipped (or, with
# `strict`, the error). The counts are those tavik noted when it wrote the
# database, else those read from it.
compiled_on_disk <- function(pkg, lib, strict) {
  found <- database_closures(file.path(lib, pkg, "R", pkg), pkg)
  if (is.null(found) || !found$compiled)
    return(NULL)
  n <- if (is.null(found$record)) found[c("compiled", "closures")]
       else found$record[c("compiled", "closures")]
  if (strict)
    return(tryCatch(already_compiled(pkg, n$compiled, n$closures),
                    error = conditionMessage))
  left_alone(rep(NA_character_, n$closures), rep(NA_character_, n$closures))
}
