# Compiling a loaded namespace in place: every closure bound in it is
# replaced by its compiled version wherever the package's code is reached
# from (the namespace, the S3 methods tables, the attached package).

cmpnamespace <- function(ns, options = NULL, recompile = FALSE,
                         quiet = !interactive()) {
  started <- proc.time()[["elapsed"]]
  ns <- namespace_of(ns)
  name <- getNamespaceName(ns)
  opts <- resolve_options(options)
  closures <- namespace_closures(ns)
  result <- compile_closures(closures, opts, recompile, quiet)
  replace_closures(ns, closures, result$compiled)
  result$compiled <- names(result$compiled)
  compile_summary(paste0("namespace:", name), result, started)
}

namespace_of <- function(ns) {
  if (is.character(ns) && length(ns) == 1L && !is.na(ns))
    ns <- tryCatch(asNamespace(ns), error = function(e)
      stop(sprintf("there is no package called '%s'", ns), call. = FALSE))
  if (!isNamespace(ns))
    stop("'ns' must be a namespace or the name of a package", call. = FALSE)
  # base's bindings are the interpreter's own; replacing them under the
  # running session is not something to do in place.
  if (isBaseNamespace(ns))
    stop("the base namespace cannot be compiled in place", call. = FALSE)
  ns
}

# The closures bound in a namespace, by name. Active bindings are left
# alone: reading one runs code.
namespace_closures <- function(ns) {
  names <- ls(ns, all.names = TRUE, sorted = TRUE)
  active <- vapply(names, bindingIsActive, NA, env = ns)
  values <- mget(names[!active], envir = ns, inherits = FALSE)
  values[vapply(values, typeof, "") == "closure"]
}

# A closure's body is byte code: the closure differs from a copy of it
# whose body is the source expression only when byte code is compared. This
# looks at the type of the body and nothing else.
is_compiled <- function(f) {
  plain <- f
  body(plain) <- body(f)
  attributes(plain) <- attributes(f)
  !identical(f, plain, ignore.bytecode = FALSE, ignore.environment = FALSE,
             ignore.srcref = FALSE)
}

# Compile a named list of closures. Returns the compiled ones by name, the
# skipped ones with their reason and the failed ones with their error.
# Nothing is replaced here, so an interrupt leaves everything as it was.
compile_closures <- function(closures, opts, recompile, quiet) {
  n <- length(closures)
  compiled <- vector("list", n)
  reason <- rep(NA_character_, n)
  show <- show_progress(n, quiet)
  for (i in seq_len(n)) {
    if (show)
      cli::cli_progress_update(set = i - 1L)
    f <- closures[[i]]
    if (!recompile && is_compiled(f)) {
      reason[[i]] <- "already byte code"
      next
    }
    g <- tryCatch(.Call(C_cmpfun, f, opts), error = identity)
    if (inherits(g, "error"))
      reason[[i]] <- paste("error:", conditionMessage(g))
    else if (!is_compiled(g))
      reason[[i]] <- "may call browser()"
    else
      compiled[[i]] <- g
  }
  nm <- names(closures)
  ok <- is.na(reason)
  failed <- !ok & startsWith(reason, "error: ")
  skipped <- !ok & !failed
  list(compiled = stats::setNames(compiled[ok], nm[ok]),
       skipped = data.frame(name = nm[skipped], reason = reason[skipped],
                            stringsAsFactors = FALSE),
       failed = data.frame(name = nm[failed],
                           error = substring(reason[failed], 8L),
                           stringsAsFactors = FALSE))
}

# Starts a cli progress bar in the caller's frame (it closes when that frame
# ends) when cli is there and output is wanted; cli shows it only once the
# work has lasted a second.
show_progress <- function(total, quiet, envir = parent.frame()) {
  if (quiet || total == 0L || !requireNamespace("cli", quietly = TRUE))
    return(FALSE)
  old <- options(cli.progress_show_after = 1)
  on.exit(options(old))
  cli::cli_progress_bar("Compiling", total = total, clear = TRUE,
                        .envir = envir)
  TRUE
}

# Put the compiled closures in place of the originals: in the namespace,
# in the S3 methods tables the namespace registered them in, and in the
# attached package environment. Each place takes the new closure only where
# it still holds the original one.
replace_closures <- function(ns, originals, compiled) {
  if (!length(compiled))
    return(invisible())
  keep_originals(ns, originals[names(compiled)])
  for (name in names(compiled))
    rebind(ns, name, compiled[[name]])
  for (entry in s3_entries(ns)) {
    f <- compiled[[entry$method]]
    if (!is.null(f) && identical(entry$table[[entry$key]], originals[[entry$method]]))
      assign(entry$key, f, envir = entry$table)
  }
  pkg <- paste0("package:", getNamespaceName(ns))
  if (pkg %in% search()) {
    env <- as.environment(pkg)
    for (name in intersect(names(compiled), ls(env, all.names = TRUE)))
      if (identical(get(name, envir = env), originals[[name]]))
        rebind(env, name, compiled[[name]])
  }
  invisible()
}

# Assign to a binding that may be locked, leaving it as locked as it was.
rebind <- function(env, name, value) {
  locked <- bindingIsLocked(name, env)
  if (locked) {
    unlockBinding(name, env)
    on.exit(lockBinding(name, env))
  }
  assign(name, value, envir = env)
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

# The S3 methods the namespace registered, each with the table it sits in
# (that of the namespace defining the generic, base's for internal
# generics), its key there and the name of the method in the namespace.
s3_entries <- function(ns) {
  methods <- getNamespaceInfo(ns, "S3methods")
  entries <- list()
  for (i in seq_len(nrow(methods))) {
    table <- s3_table(methods[i, 1L], ns)
    key <- paste(methods[i, 1L], methods[i, 2L], sep = ".")
    if (!is.null(table) && exists(key, envir = table, inherits = FALSE))
      entries[[length(entries) + 1L]] <-
        list(table = table, key = key, method = methods[i, 3L])
  }
  entries
}

s3_table <- function(generic, ns) {
  f <- get0(generic, envir = ns, mode = "function")
  home <- if (is.null(f) || is.primitive(f)) .BaseNamespaceEnv
          else topenv(environment(f))
  get0(".__S3MethodsTable__.", envir = home, inherits = FALSE)
}

# The result of compiling a namespace or a package: names of the closures
# compiled,
# skipped with reasons, failed with errors, and the time taken.
compile_summary <- function(what, result, started) {
  structure(list(what = what, compiled = result$compiled,
                 skipped = result$skipped, failed = result$failed,
                 seconds = proc.time()[["elapsed"]] - started),
            class = "tavik_compile_summary")
}

print.tavik_compile_summary <- function(x, ...) {
  cat(sprintf("%s: %d closure(s) compiled in %.2f s\n", x$what,
              length(x$compiled), x$seconds))
  if (nrow(x$skipped)) {
    counts <- table(x$skipped$reason)
    cat(sprintf("skipped %d: %s\n", nrow(x$skipped),
                paste(sprintf("%d %s", counts, names(counts)), collapse = ", ")))
  }
  if (nrow(x$failed)) {
    cat(sprintf("failed %d:\n", nrow(x$failed)))
    cat(sprintf("  %s: %s\n", x$failed$name, x$failed$error), sep = "")
  }
  invisible(x)
}
