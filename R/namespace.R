# Compiling a loaded namespace in place: every closure of the package is
# replaced by its compiled version wherever the package's code is reached
# from (the namespace and what it holds, the S3 methods tables, the S4
# dispatch tables, the attached package). All of it or none of it.

cmpnamespace <- function(ns, options = NULL, recompile = FALSE,
                         quiet = !interactive()) {
  call <- sys.call()
  if (missing(ns))
    missing_arg(call, "ns", "a namespace or the name of a package")
  ns <- namespace_of(ns, call)
  check_flag(recompile, "recompile", call)
  check_flag(quiet, "quiet", call)
  opts <- resolve_options(options, call)
  compile_namespace(ns, opts, recompile, quiet)
}

namespace_of <- function(ns, call) {
  if (is.character(ns) && length(ns) == 1L && !is.na(ns) && nzchar(ns))
    ns <- tryCatch(asNamespace(ns), error = function(e)
      user_error(call, "there is no package called '%s'", ns))
  if (!isNamespace(ns))
    arg_error(call, "ns", "a namespace or the name of a package", ns)
  # base's bindings are the interpreter's own; replacing them under the
  # running session is not something to do in place.
  if (isBaseNamespace(ns))
    user_error(call, "the base namespace cannot be compiled in place")
  ns
}

# Every replacement is prepared before the first is made; an error or an
# interrupt while they are made puts the old values back. `fault` is for
# tests (see apply_replacements).
compile_namespace <- function(ns, opts, recompile, quiet, fault = NULL) {
  started <- proc.time()[["elapsed"]]
  unread <- namespace_pending(ns)
  found <- find_closures(ns, ns, unread)
  result <- compile_found(found, ns, opts, recompile, quiet)
  if (length(result$originals)) {
    ops <- plan_replacements(found$places, result$map, namespace_mirrors(ns, unread))
    keep_originals(ns, result$originals)
    apply_replacements(ops, fault)
  }
  compile_summary(paste0("namespace:", getNamespaceName(ns)), result,
                  proc.time()[["elapsed"]] - started)
}

# Compile the closures found. Returns the map from each original to its
# compiled version (by address), the originals compiled by label, and data
# frames of the compiled, skipped (with reasons) and failed (with errors)
# ones. Nothing is replaced here, so an interrupt leaves everything as it
# was.
compile_found <- function(found, ns, opts, recompile, quiet) {
  n <- length(found$funs)
  compiled <- vector("list", n)
  reason <- rep(NA_character_, n)
  show <- show_progress(n, quiet)
  for (i in seq_len(n)) {
    if (show)
      cli::cli_progress_update(set = i - 1L)
    reason[[i]] <- compile_one(found$funs[[i]], ns, opts, recompile,
                               function(g) compiled[[i]] <<- g)
  }
  ok <- is.na(reason)
  failed <- !ok & startsWith(reason, "error: ")
  skipped <- !ok & !failed
  map <- utils::hashtab("address")
  for (i in which(ok))
    utils::sethash(map, found$funs[[i]], compiled[[i]])
  list(map = map,
       originals = stats::setNames(found$funs[ok], found$labels[ok]),
       compiled = closure_rows(found, ok),
       skipped = closure_rows(found, skipped, reason = reason[skipped]),
       failed = closure_rows(found, failed, error = substring(reason[failed], 8L)))
}

# The closures found that `keep` selects, by label and kind, with the
# columns given.
closure_rows <- function(found, keep, ...) {
  data.frame(name = found$labels[keep], kind = found$kinds[keep], ...,
             stringsAsFactors = FALSE)
}

# NA when f compiled (and `keep` took the result), the reason otherwise.
compile_one <- function(f, ns, opts, recompile, keep) {
  if (!is_own(f, ns))
    return(sprintf("not the package's own (from %s)", env_home(environment(f))))
  if (!recompile && is_compiled(f))
    return("already byte code")
  g <- tryCatch(.Call(C_cmpfun, f, opts), error = identity)
  if (inherits(g, "error"))
    return(paste("error:", conditionMessage(g)))
  if (!is_compiled(g))
    return("may call browser()")
  keep(g)
  NA_character_
}

# Starts a cli progress bar in the caller's frame (it closes when that frame
# ends) when cli is there and output is wanted; cli shows it only once the
# work has lasted a second.
show_progress <- function(total, quiet, envir = parent.frame(),
                          what = "Compiling") {
  if (quiet || total == 0L || !requireNamespace("cli", quietly = TRUE))
    return(FALSE)
  old <- options(cli.progress_show_after = 1)
  on.exit(options(old))
  cli::cli_progress_bar(what, total = total, clear = TRUE, .envir = envir)
  TRUE
}

# The bindings of a loaded namespace that its database holds as promises
# of the package's code (see pending_promises()): forcing R's lazy loading
# of one forces the promise, so they are not read, whether forced since or
# not. None when the database does not read.
namespace_pending <- function(ns) {
  pkg <- getNamespaceName(ns)
  base <- file.path(getNamespaceInfo(ns, "path"), "R", pkg)
  if (!all(file.exists(unlist(db_files(base)))))
    return(character())
  tryCatch(pending_promises(read_database(base, pkg)), error = function(e) character())
}

# The places outside the namespace that hold its closures: the S3 methods
# tables its registrations went to (that of the namespace defining the
# generic, base's for internal generics), the attached package
# environment, the dispatch tables of the generics it has S4 methods for,
# and the methods package's cache of the S4 classes it defines (where
# validObject() finds their validity functions).
namespace_mirrors <- function(ns, unread = character()) {
  places <- list()
  # Only bindings that read without running code: a promise not forced yet
  # (a delayed binding exported to the package environment) finds the
  # compiled closure when it is forced.
  readable <- function(env, names) {
    values <- readable_bindings(env, names, unreadable)
    !vapply(values, identical, NA, unreadable)
  }
  bindings <- function(env, names = setdiff(ls(env, all.names = TRUE), unread))
    lapply(names[readable(env, names)], function(n) list(env = env, name = n))
  # An S3 method registered by name is R's promise to get() that name from
  # the namespace: read even where this R cannot tell whether it is forced
  # (forced, it holds the original), since forcing it runs no code when
  # the namespace's binding reads without running any.
  regs <- getNamespaceInfo(ns, "S3methods")
  for (i in seq_len(nrow(regs))) {
    generic <- as.character(regs[[i, 1L]])
    key <- paste(generic, as.character(regs[[i, 2L]]), sep = ".")
    method <- regs[[i, 3L]]
    table <- s3_table(generic, ns)
    if (is.null(table) || !exists(key, envir = table, inherits = FALSE))
      next
    by_name <- is.character(method) && !method %in% unread &&
      exists(method, envir = ns, inherits = FALSE) && readable(ns, method)
    places <- c(places, if (by_name) list(list(env = table, name = key))
                        else bindings(table, key))
  }
  pkg <- paste0("package:", getNamespaceName(ns))
  if (pkg %in% search())
    places <- c(places, bindings(as.environment(pkg)))
  classes <- s4_class_cache()
  for (name in sub("^\\.__C__", "", grep("^\\.__C__", ls(ns, all.names = TRUE),
                                         value = TRUE)))
    if (!is.null(classes) && exists(name, envir = classes, inherits = FALSE))
      places <- c(places, bindings(classes, name))
  for (table in grep("^\\.__T__", ls(ns, all.names = TRUE), value = TRUE)) {
    generic <- s4_generic(table)
    for (name in c(".MTable", ".AllMTable")) {
      env <- if (!is.null(generic)) get0(name, envir = environment(generic),
                                         inherits = FALSE)
      if (is.environment(env))
        places <- c(places, bindings(env))
    }
  }
  places
}

s4_class_cache <- function() {
  if (isNamespaceLoaded("methods"))
    get0(".classTable", envir = asNamespace("methods"), inherits = FALSE)
}

s3_table <- function(generic, ns) {
  f <- get0(generic, envir = ns, mode = "function")
  home <- if (is.null(f) || is.primitive(f)) .BaseNamespaceEnv
          else topenv(environment(f))
  get0(".__S3MethodsTable__.", envir = home, inherits = FALSE)
}

# The generic of a table ".__T__<generic>:<package>", or NULL.
s4_generic <- function(table) {
  parts <- regmatches(table, regexec("^\\.__T__(.*):([^:]*)$", table))[[1L]]
  if (length(parts) != 3L || !isNamespaceLoaded("methods"))
    return(NULL)
  tryCatch(methods::getGeneric(parts[[2L]], mustFind = FALSE,
                               package = parts[[3L]]),
           error = function(e) NULL)
}

# The C code of some packages keeps pointers to closures of its own
# namespace without protecting them from the garbage collector (rlang does,
# for its quosure evaluation); a replaced original freed by the collector
# then corrupts that package. So the originals stay reachable for the rest
# of the session, from the namespace itself: its information environment
# (.__NAMESPACE__.) stays writable after the namespace is sealed and lives
# as long as the namespace does.
keep_originals <- function(ns, originals) {
  info <- ns[[".__NAMESPACE__."]]
  held <- get0("tavik.originals", envir = info, inherits = FALSE)
  assign("tavik.originals", c(held, list(originals)), envir = info)
}

# The result of compiling a namespace or a package: data frames of the
# closures compiled (name, kind), skipped (with reasons) and failed (with
# errors), and the time taken.
compile_summary <- function(what, result, seconds) {
  structure(list(what = what, compiled = result$compiled,
                 skipped = result$skipped, failed = result$failed,
                 seconds = seconds),
            class = "tavik_compile_summary")
}

print.tavik_compile_summary <- function(x, ...) {
  cat(sprintf("%s: %d closure(s) compiled in %.2f s\n", x$what,
              nrow(x$compiled), x$seconds))
  if (nrow(x$compiled))
    cat(sprintf("by kind: %s\n", kind_text(x$compiled$kind)))
  if (nrow(x$skipped)) {
    counts <- table(factor(x$skipped$reason, unique(x$skipped$reason)))
    cat(sprintf("skipped %d: %s\n", nrow(x$skipped),
                paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
  }
  if (nrow(x$failed)) {
    cat(sprintf("failed %d:\n", nrow(x$failed)))
    cat(sprintf("  %s: %s\n", x$failed$name, x$failed$error), sep = "")
  }
  invisible(x)
}

# "function 13, S4 method 2": the kinds of closures found, in the order of
# closure_kinds.
kind_text <- function(kinds) {
  counts <- table(factor(kinds, closure_kinds))
  counts <- counts[counts > 0L]
  paste(sprintf("%s %d", names(counts), counts), collapse = ", ")
}
