# What checked code sees: the environments its notes are computed in. They
# are built from the sources and from installed packages, never from the
# user's global environment or search path, so that the notes are the same
# in any session:
#   a package's files   its code, in front of its imports (NAMESPACE,
#                       sysdata, data, native routines, declared globals),
#                       its Depends and R's default packages
#   a script            its code, in front of the packages it attaches
#                       (library(), require()) and R's default packages;
#                       a test file of a package also sees the package's
#                       code, testthat and the helper files beside it
#   a namespace         copies of the namespace and its imports, in front
#                       of its Depends and R's default packages

# Built once a session (the default packages, the exports of a package) or
# for as long as a package's files are unchanged.
context_cache <- new.env(parent = emptyenv())

# A function that stands for an object that is known by name only.
stand_in <- function(...) NULL

define_stand_ins <- function(names, env) {
  names <- unique(names[!is.na(names) & nzchar(names)])
  names <- names[!names %in% names(env)]
  if (length(names))
    list2env(structure(rep(list(stand_in), length(names)), names = names), envir = env)
  invisible()
}

# ---------------------------------------------------------------------------
# Installed packages

# The exports of R's default packages, as a new session has them attached,
# in front of base.
default_packages_env <- function() {
  pkgs <- getOption("defaultPackages", c("datasets", "utils", "grDevices",
                                         "graphics", "stats", "methods"))
  key <- paste(c("defaults", pkgs), collapse = " ")
  env <- context_cache[[key]]
  if (is.null(env)) {
    env <- new.env(parent = baseenv())
    for (p in rev(pkgs))
      copy_exports(p, env)
    context_cache[[key]] <- env
  }
  env
}

# A package's namespace, the names it exports and those of its lazy data,
# or NULL when the package cannot be loaded. Kept for the session, but for
# a package that is not installed, which may be installed later.
package_exports <- function(pkg) {
  key <- paste("exports", pkg)
  if (!exists(key, envir = context_cache, inherits = FALSE)) {
    value <- tryCatch({
      ns <- suppressPackageStartupMessages(asNamespace(pkg))
      lazy <- getNamespaceInfo(ns, "lazydata")
      list(ns = ns, names = getNamespaceExports(ns),
           data = if (is.environment(lazy)) ls(lazy, all.names = TRUE))
    }, error = function(e) NULL)
    if (is.null(value) && !nzchar(system.file(package = pkg)))
      return(NULL)
    assign(key, value, envir = context_cache)
  }
  context_cache[[key]]
}

# Binds names of a package's exports in env as the package binds them (a
# lazy-load promise stays unforced until the code uses the name); a name
# that cannot be read so is a stand-in.
bind_exports <- function(ex, names, env) {
  missed <- .Call(C_copy_bindings, ex$ns, as.character(names), env)
  define_stand_ins(missed, env)
}

# Copies pkg's exports into env; FALSE when pkg cannot be loaded.
copy_exports <- function(pkg, env) {
  ex <- package_exports(pkg)
  if (is.null(ex))
    return(FALSE)
  bind_exports(ex, ex$names, env)
  define_stand_ins(ex$data, env)
  TRUE
}

# The packages of a DESCRIPTION field, without versions and without R.
description_packages <- function(desc, field) {
  value <- if (field %in% colnames(desc)) desc[1L, field] else NA
  if (is.na(value))
    return(character())
  pkgs <- trimws(sub("\\(.*", "", strsplit(value, ",", fixed = TRUE)[[1L]]))
  setdiff(pkgs[nzchar(pkgs)], "R")
}

# The exports of pkgs in front of the default packages: what a package's
# Depends attach. complete is FALSE when one of them cannot be loaded.
attached_env <- function(pkgs) {
  env <- new.env(parent = default_packages_env())
  complete <- TRUE
  for (p in rev(pkgs))
    complete <- copy_exports(p, env) && complete
  list(env = env, complete = complete)
}

# ---------------------------------------------------------------------------
# Package source directories

# The package source directory dir is in or below: the nearest one with a
# DESCRIPTION that has a Package field and an R directory; NULL if none.
package_root <- function(dir) {
  dir <- normalizePath(dir, mustWork = FALSE)
  repeat {
    desc <- file.path(dir, "DESCRIPTION")
    if (file.exists(desc) && dir.exists(file.path(dir, "R")) &&
        !is.na(tryCatch(read.dcf(desc, fields = "Package")[1L, 1L],
                        error = function(e) NA)))
      return(dir)
    up <- dirname(dir)
    if (identical(up, dir))
      return(NULL)
    dir <- up
  }
}

is_package_dir <- function(dir)
  identical(package_root(dir), normalizePath(dir, mustWork = FALSE))

package_code_files <- function(dir, desc) {
  rdir <- file.path(dir, "R")
  collate <- desc[1L, intersect(c("Collate.unix", "Collate"), colnames(desc))]
  collate <- collate[!is.na(collate)]
  files <- if (length(collate))
             file.path(rdir, scan(text = collate[[1L]], what = "", quiet = TRUE))
           else
             tools::list_files_with_type(rdir, "code", OS_subdirs = "unix")
  normalizePath(files, mustWork = FALSE)
}

# The state of the files a package's context is made of: besides its code,
# its internal data, its data sets and the native sources whose
# registrations it reads.
package_stamp <- function(dir, files) {
  paths <- c(file.path(dir, c("DESCRIPTION", "NAMESPACE", file.path("R", "sysdata.rda"))),
             files, list.files(file.path(dir, "data"), full.names = TRUE),
             native_sources(dir))
  info <- file.info(paths, extra_cols = FALSE)
  paste(c(paste(paths, info$size, as.numeric(info$mtime)), library_stamp()),
        collapse = "\n")
}

# The state of the libraries packages are loaded from: a package installed
# or removed changes its library's time.
library_stamp <- function() {
  libs <- .libPaths()
  paste(libs, as.numeric(file.info(libs, extra_cols = FALSE)$mtime), collapse = "\n")
}

# A package source directory read: its files, their parsed code, and the
# environment its namespace would be, with what it imports behind it.
# Kept while the files are unchanged.
package_code <- function(dir, call) {
  if (!is_package_dir(dir))
    user_error(call, "'%s' is neither a file nor a package source directory",
               dir)
  root <- normalizePath(dir)
  desc <- read.dcf(file.path(root, "DESCRIPTION"))
  files <- package_code_files(root, desc)
  stamp <- package_stamp(root, files)
  key <- paste("package", root)
  pkg <- context_cache[[key]]
  if (!is.null(pkg) && identical(pkg$stamp, stamp))
    return(pkg)
  encoding <- if ("Encoding" %in% colnames(desc)) desc[1L, "Encoding"] else getOption("encoding")
  parsed <- lapply(files, parse_source_file, encoding = encoding, call = call)
  imports <- package_imports(root, desc, parsed)
  env <- new.env(parent = imports$env)
  for (exprs in parsed)
    define_top_level(exprs, env)
  pkg <- list(dir = root, name = desc[1L, "Package"], files = files,
              parsed = parsed, env = env, complete = imports$complete,
              generators = lapply(parsed, function(exprs)
                vapply(exprs, function(e)
                  if (is.null(function_definition(e))) class_generator(e) else "", "")),
              stamp = stamp)
  context_cache[[key]] <- pkg
  pkg
}

# What a package's code finds behind its own objects: what NAMESPACE
# imports, R/sysdata.rda, the data sets of data/, the native routines of
# useDynLib, the names declared with globalVariables() and
# suppressForeignCheck(); behind them its Depends and the default packages.
package_imports <- function(dir, desc, parsed) {
  depends <- attached_env(description_packages(desc, "Depends"))
  env <- new.env(parent = depends$env)
  complete <- depends$complete
  sysdata <- file.path(dir, "R", "sysdata.rda")
  if (file.exists(sysdata))
    complete <- isTRUE(tryCatch({
      load(sysdata, envir = env)
      TRUE
    }, error = function(e) FALSE)) && complete
  define_stand_ins(data_set_names(dir), env)
  if (file.exists(file.path(dir, "NAMESPACE"))) {
    info <- tryCatch(parseNamespaceFile(basename(dir), dirname(dir)),
                     error = function(e) NULL)
    if (is.null(info))
      complete <- FALSE
    else
      complete <- import_namespace(info, env) && complete
    define_stand_ins(native_names(info, parsed, dir), env)
  }
  define_stand_ins(declared_globals(parsed), env)
  define_stand_ins(bound_by_name(parsed), env)
  list(env = env, complete = complete)
}

# Copies the imports of a parsed NAMESPACE into env; FALSE when a whole
# package it imports cannot be loaded.
import_namespace <- function(info, env) {
  complete <- TRUE
  for (imp in info$imports) {
    pkg <- imp[[1L]]
    if (is.list(imp) && !is.null(imp$except)) {
      ex <- package_exports(pkg)
      if (is.null(ex))
        complete <- FALSE
      else
        bind_exports(ex, setdiff(ex$names, imp$except), env)
    } else if (length(imp) > 1L) {
      ex <- package_exports(pkg)
      names <- imp[[2L]]
      if (!is.null(ex))
        bind_exports(ex, intersect(names, ex$names), env)
      define_stand_ins(names, env)
    } else {
      complete <- copy_exports(pkg, env) && complete
    }
  }
  for (imp in c(info$importClasses, info$importMethods))
    if (length(imp) > 1L)
      define_stand_ins(imp[[2L]], env)
  complete
}

# Names of the data sets in data/ (of an .rda file, the names it holds).
data_set_names <- function(dir) {
  ddir <- file.path(dir, "data")
  if (!dir.exists(ddir))
    return(character())
  files <- list.files(ddir)
  rda <- grepl("\\.(rda|RData)$", files, ignore.case = TRUE)
  names <- sub("\\.[^.]*$", "", sub("\\.(gz|bz2|xz)$", "", files[!rda]))
  for (f in files[rda])
    names <- c(names, saved_names(file.path(ddir, f)))
  unique(names)
}

# The variables useDynLib() makes: the symbols it lists, and with
# .registration = TRUE, the routines the code names in .Call() and its
# relatives (those with the prefix .fixes gives).
native_call_names <- c(".Call", ".External", ".External2", ".C", ".Fortran",
                       ".Call.graphics", ".External.graphics")

native_names <- function(info, parsed, dir) {
  out <- character()
  for (lib in info$nativeRoutines) {
    prefix <- lib$registrationFixes[[1L]] %||% ""
    out <- c(out, names(lib$symbolNames), paste0(prefix, names(lib$symbolNames)))
    if (isTRUE(lib$useRegistration)) {
      used <- routine_arguments(parsed)
      out <- c(out, if (nzchar(prefix)) used[startsWith(used, prefix)] else used,
               paste0(prefix, registered_routines(dir)))
    }
  }
  unique(out)
}

# The routines the package's C and C++ sources register (the name strings
# of R_CallMethodDef and its kin, as init.c and RcppExports.cpp write
# them): with .registration = TRUE each becomes a variable of the
# namespace, which the code may use as a value.
registered_routines <- function(dir) {
  out <- character()
  for (f in native_sources(dir)) {
    text <- tryCatch(readLines(f, warn = FALSE), error = function(e) character())
    hits <- unlist(regmatches(text, gregexpr("\\{ *\"[A-Za-z._][A-Za-z0-9._]*\" *, *\\(DL_FUNC\\)", text)))
    out <- c(out, sub("^\\{ *\"([^\"]+)\".*", "\\1", hits))
    # CALLDEF(name, n) and the like: a macro that writes the entry
    hits <- unlist(regmatches(text, gregexpr("[A-Z_]*DEF\\( *[A-Za-z._][A-Za-z0-9._]* *, *[0-9]+ *\\)", text)))
    out <- c(out, sub("^[A-Z_]*DEF\\( *([^ ,]+).*", "\\1", hits))
  }
  unique(out)
}

native_sources <- function(dir) {
  list.files(file.path(dir, "src"), pattern = "\\.(c|cc|cpp|h)$", full.names = TRUE)
}

# The names given as the routine of native calls anywhere in the code.
routine_arguments <- function(parsed) {
  out <- character()
  for (exprs in parsed) {
    if (!any(native_call_names %in% all.names(exprs)))
      next   # the parse data is dear: read only where a call is
    pd <- utils::getParseData(exprs)
    if (is.null(pd))
      next
    fn <- pd$parent[pd$token == "SYMBOL_FUNCTION_CALL" & pd$text %in% native_call_names]
    calls <- pd$parent[pd$id %in% fn]
    args <- pd[pd$parent %in% calls & pd$token == "expr" & !pd$id %in% fn, ]
    args <- args[order(args$parent, args$line1, args$col1), ]
    first <- args$id[!duplicated(args$parent)]
    out <- c(out, gsub("^`|`$", "", pd$text[pd$parent %in% first & pd$token == "SYMBOL"]))
  }
  unique(out)
}

# Names the code binds at run time by giving them as strings or argument
# names, anywhere (.onLoad often does): assign("f", ...), env_bind(ns, f =
# ...). They may live in the namespace.
string_binders <- c("assign", "delayedAssign", "makeActiveBinding")
argument_binders <- c("env_bind", "env_bind_lazy", "env_bind_active",
                      "local_bindings", "list2env")

bound_by_name <- function(parsed) {
  out <- character()
  for (exprs in parsed) {
    if (!any(c(string_binders, argument_binders) %in% all.names(exprs)))
      next
    pd <- utils::getParseData(exprs)
    if (is.null(pd))
      next
    fun <- pd$token == "SYMBOL_FUNCTION_CALL"
    strings <- pd$parent[fun & pd$text %in% string_binders]
    calls <- pd$parent[pd$id %in% strings]
    args <- pd[pd$parent %in% calls & pd$token == "expr" & !pd$id %in% strings, ]
    args <- args[order(args$parent, args$line1, args$col1), ]
    first <- args$id[!duplicated(args$parent)]
    named <- pd$text[pd$parent %in% first & pd$token == "STR_CONST"]
    out <- c(out, gsub("^[\"']|[\"']$", "", named))
    binders <- pd$parent[pd$id %in% pd$parent[fun & pd$text %in% argument_binders]]
    out <- c(out, gsub("^`|`$", "", pd$text[pd$parent %in% binders & pd$token == "SYMBOL_SUB"]))
  }
  setdiff(unique(out), c(".env", "envir", "env", ".frame"))
}

# The names the top-level code declares with globalVariables() or
# suppressForeignCheck(), where they are given as strings.
declared_globals <- function(parsed) {
  out <- character()
  for (exprs in parsed)
    for (e in exprs)
      for (call in top_level_calls(e, c("globalVariables", "suppressForeignCheck")))
        if (length(call) >= 2L)
          out <- c(out, string_constant(call[[2L]]))
  unique(out)
}

# A character vector written as strings and c(): its value; else nothing.
string_constant <- function(e) {
  value <- tryCatch(eval(e, list(c = base::c), emptyenv()),
                    error = function(err) NULL)
  if (is.character(value)) value[!is.na(value)] else character()
}

# The calls of the named functions (also as pkg::f or x$f) in top-level
# code, outside function definitions.
top_level_calls <- function(e, funs) {
  if (!is.call(e))
    return(list())
  head <- e[[1L]]
  # pkg::f, and obj$f (Class$methods(...))
  if (is.call(head) && length(head) == 3L &&
      (identical(head[[1L]], as.name("::")) || identical(head[[1L]], as.name(":::")) ||
       identical(head[[1L]], as.name("$"))))
    head <- head[[3L]]
  if (identical(head, as.name("function")))
    return(list())
  found <- if (is.name(head) && as.character(head) %in% funs) list(e)
  args <- as.list(e)
  for (i in seq_along(args)[-1L])
    if (is.call(args[[i]]))
      found <- c(found, top_level_calls(args[[i]], funs))
  found
}

# ---------------------------------------------------------------------------
# Scripts and test files

# Where a script's code starts its search: the default packages; for a
# file of a package's tests/testthat, the helper and setup files beside
# it, testthat's exports and the package's own code. The package of the
# directory is the one library() of its name attaches.
script_context <- function(file, pkg_dir, call) {
  # the package's code is read only when the script needs it: a test file,
  # or a script that attaches the package by name
  pkg_name <- if (!is.null(pkg_dir))
                tryCatch(read.dcf(file.path(pkg_dir, "DESCRIPTION"), fields = "Package")[1L, 1L],
                         error = function(e) NA_character_)
  pkg <- NULL
  package <- function() {
    if (is.null(pkg) && !is.null(pkg_dir))
      pkg <<- tryCatch(package_code(pkg_dir, call), error = function(e) NULL)
    pkg
  }
  parent <- default_packages_env()
  complete <- TRUE
  dir <- dirname(normalizePath(file))
  if (!is.null(pkg_dir) && basename(dir) == "testthat" &&
      identical(dirname(dirname(dir)), normalizePath(pkg_dir)) && !is.null(package())) {
    tt <- new.env(parent = pkg$env)
    complete <- copy_exports("testthat", tt) && pkg$complete
    parent <- new.env(parent = tt)
    helpers <- list.files(dir, pattern = "^(helper|setup).*\\.[Rr]$", full.names = TRUE)
    for (h in setdiff(normalizePath(helpers), normalizePath(file))) {
      exprs <- tryCatch(parse_source_file(h, getOption("encoding"), call),
                        error = function(e) NULL)
      if (is.null(exprs))
        complete <- FALSE
      else
        define_top_level(exprs, parent, dir)
    }
  }
  list(parent = parent, complete = complete, package = package,
       package_name = pkg_name, dir = dir)
}

# The packages an expression attaches: library(x), require(x), also as
# strings; NA for one named otherwise (character.only with a variable).
library_calls <- c("library", "require")

attached_packages <- function(e) {
  out <- character()
  for (call in top_level_calls(e, library_calls)) {
    m <- tryCatch(match.call(base::library, call), error = function(err) NULL)
    pkg <- if (!is.null(m)) m$package
    only <- if (!is.null(m)) isTRUE(m$character.only)
    out <- c(out, if (is.character(pkg) && length(pkg) == 1L) pkg
                  else if (is.name(pkg) && !only) as.character(pkg)
                  else if (!is.null(pkg)) NA_character_)
  }
  out
}

# The load("file.rda") calls of an expression whose file is there, given
# by a string (relative to the working directory, else to the script's):
# the names it defines are read from the file, so the names after it are
# still checked.
loaded_files <- function(e, dir) {
  out <- list()
  for (call in top_level_calls(e, "load"))
    if (!is.null(load_names(call, dir)))
      out[[length(out) + 1L]] <- call
  out
}

load_names <- function(call, dir) {
  m <- tryCatch(match.call(base::load, call), error = function(e) NULL)
  file <- if (!is.null(m)) m$file
  if (!is.character(file) || length(file) != 1L || !is.null(m$envir))
    return(NULL)
  path <- if (file.exists(file)) file else file.path(dir, file)
  if (!file.exists(path))
    return(NULL)
  saved_names(path)
}

# The names a file that save() wrote holds, NULL when it does not read.
# load() reads all of the data to tell them, so they are read once a
# session while the file is unchanged.
saved_names <- function(path) {
  info <- file.info(path, extra_cols = FALSE)
  key <- paste("saved", normalizePath(path), info$size, as.numeric(info$mtime))
  if (!exists(key, envir = context_cache, inherits = FALSE))
    assign(key, tryCatch(load(path, envir = new.env(parent = emptyenv())),
                         error = function(e) NULL), envir = context_cache)
  context_cache[[key]]
}

# Top-level calls that fill the global environment with names no reading
# of the code can know.
filler_calls <- c("load", "attach", "sys.source", "source", "data")

# The code of a script: its top-level names defined, then each expression
# compiled in order, the packages attached by the expressions before it
# known; function definitions are compiled last, with every package the
# script attaches known (they run when called). Where an attached package
# cannot be loaded or the code loads names from files, the notes on
# undefined names after it are left out.
notes_of_script <- function(exprs, file, ctx, opts, rec) {
  load_qualified(list(exprs))
  rec$dynamic(dynamic_names(exprs))
  attached <- new.env(parent = ctx$parent)
  env <- new.env(parent = attached)
  define_top_level(exprs, env, ctx$dir)
  complete <- ctx$complete
  srcrefs <- attr(exprs, "srcref")
  defs <- integer()
  for (j in seq_along(exprs)) {
    e <- exprs[[j]]
    def <- function_definition(e)
    if (!is.null(def)) {
      defs <- c(defs, j)
      next
    }
    rec$undefined(complete)
    rec$at(NA_character_, file, srcrefs[[j]], j)
    compile_recorded(e, rec, function(e)
      .Call(C_compile, e, env, expression_options(opts, class_generator(e)),
            srcrefs[[j]]))
    for (p in attached_packages(e)) {
      attached_ok <- attach_package(p, attached, ctx)
      if (!attached_ok && !is.na(p) && !nzchar(system.file(package = p)))
        rec$handler("missing_package", sprintf(paste(
          "package '%s' is not installed: the names it exports are not known,",
          "so notes on undefined names after this are left out"), p),
          srcrefs[[j]], p)
      complete <- attached_ok && complete
    }
    if (length(setdiff(top_level_calls(e, filler_calls), loaded_files(e, ctx$dir))))
      complete <- FALSE
  }
  rec$undefined(complete)
  for (j in defs) {
    def <- function_definition(exprs[[j]])
    rec$at(def$name, file, srcrefs[[j]], j)
    compile_recorded(eval(def$value, env), rec,
                     function(f) .Call(C_cmpfun, f, opts))
  }
  rec$undefined(TRUE)
}

attach_package <- function(pkg, env, ctx) {
  if (is.na(pkg))
    return(FALSE)
  if (identical(pkg, ctx$package_name) && !is.null(own <- ctx$package())) {
    list2env(as.list(own$env, all.names = TRUE), envir = env)
    return(own$complete)
  }
  copy_exports(pkg, env)
}

# The packages the code names in pkg::f, loaded (as the imports and the
# packages a script attaches are) so that what their functions do with
# their arguments can be read.
load_qualified <- function(parsed) {
  for (exprs in parsed) {
    pd <- utils::getParseData(exprs)
    if (is.null(pd))
      next
    for (p in unique(pd$text[pd$token == "SYMBOL_PACKAGE"]))
      if (!isNamespaceLoaded(p) && nzchar(system.file(package = p)))
        tryCatch(suppressPackageStartupMessages(loadNamespace(p)),
                 error = function(e) NULL)
  }
}

# Class generators whose methods find names the code does not define:
# R6's self, private and super; a reference class's fields and methods,
# which its methods also set with <<-.
class_generator <- function(e) {
  if (!is.call(e))
    return("")
  if (length(top_level_calls(e, c("setRefClass", "methods"))))
    return("reference")
  if (length(top_level_calls(e, "R6Class")))
    return("R6")
  ""
}

expression_options <- function(opts, generator) {
  switch(generator,
    reference = {
      opts$suppressNoSuperAssignVar <- TRUE
      with_names_defined(opts, TRUE)
    },
    R6 = with_names_defined(opts, c("self", "private", "super")),
    opts)
}

with_names_defined <- function(opts, names) {
  current <- opts$suppressUndefined %||% option_defaults$suppressUndefined
  if (isTRUE(current))
    return(opts)
  opts$suppressUndefined <- if (isTRUE(names)) TRUE
                            else union(if (is.character(current)) current, names)
  opts
}

# ---------------------------------------------------------------------------
# Code of a package, file by file

# The notes of a package's files (those numbered which): each top-level
# expression compiled, a function definition as the closure it defines.
notes_of_code <- function(pkg, opts, rec, which = seq_along(pkg$files)) {
  load_qualified(pkg$parsed[which])
  rec$dynamic(dynamic_names(unlist(lapply(pkg$parsed, as.list), recursive = FALSE)))
  rec$undefined(pkg$complete)
  for (i in which) {
    exprs <- pkg$parsed[[i]]
    srcrefs <- attr(exprs, "srcref")
    for (j in seq_along(exprs)) {
      e <- exprs[[j]]
      def <- function_definition(e)
      rec$at(if (is.null(def)) NA_character_ else def$name, pkg$files[[i]],
             srcrefs[[j]], j)
      if (is.null(def))
        compile_recorded(e, rec, function(e)
          .Call(C_compile, e, pkg$env,
                expression_options(opts, pkg$generators[[i]][[j]]), srcrefs[[j]]))
      else
        compile_recorded(eval(def$value, pkg$env), rec,
                         function(f) .Call(C_cmpfun, f, opts))
    }
  }
  rec$undefined(TRUE)
}

# For `name <- function(...) ...` (also with = or <<-, or a string as the
# name): the name and the function expression; NULL otherwise.
function_definition <- function(e) {
  if (!is.call(e) || length(e) != 3L ||
      !(as.character(e[[1L]])[[1L]] %in% c("<-", "=", "<<-")))
    return(NULL)
  target <- e[[2L]]
  if (!is.name(target) && !(is.character(target) && length(target) == 1L))
    return(NULL)
  value <- e[[3L]]
  if (!is.call(value) || !identical(value[[1L]], as.name("function")))
    return(NULL)
  list(name = as.character(target), value = value)
}

# Names assigned at top level, also inside top-level control flow and
# calls (not inside function definitions), and by calls that define a name
# given as a string. Functions are defined as the closures they are, any
# other name as a stand-in, so that no code of theirs runs.
definers <- c("assign", "delayedAssign", "makeActiveBinding", "setGeneric")

define_top_level <- function(exprs, env, dir = ".") {
  for (e in exprs) {
    def <- function_definition(e)
    if (!is.null(def)) {
      assign(def$name, eval(def$value, env), envir = env)
      next
    }
    define_stand_ins(assigned_names(e, dir), env)
  }
}

assigned_names <- function(e, dir = ".") {
  if (!is.call(e) || !is.name(e[[1L]]))
    return(character())
  f <- as.character(e[[1L]])
  if (f %in% c("function", "quote", "bquote", "expression", "~"))
    return(character())
  out <- character()
  if (length(e) >= 2L) {
    target <- e[[2L]]
    if (f %in% c("<-", "=", "<<-", "for") && (is.name(target) || is.character(target)) ||
        f %in% definers && is.character(target))
      out <- as.character(target)[1L]
    if (f == "list2env" && is.call(target) && identical(target[[1L]], as.name("list")))
      out <- names(as.list(target))[-1L]
    if (f == "eval" && is.call(target) && identical(target[[1L]], as.name("parse")))
      out <- parsed_text_names(target)
    if (f == "load")
      out <- load_names(e, dir)
  }
  args <- as.list(e)
  for (i in seq_along(args)[-1L])
    if (is.call(args[[i]]))
      out <- c(out, assigned_names(args[[i]], dir))
  out
}

# The names that the code of parse(text = "...") assigns, for a text given
# as a string.
parsed_text_names <- function(call) {
  m <- tryCatch(match.call(base::parse, call), error = function(e) NULL)
  text <- if (!is.null(m)) m$text
  if (!is.character(text))
    return(character())
  exprs <- tryCatch(parse(text = text, keep.source = FALSE), error = function(e) NULL)
  unlist(lapply(exprs, assigned_names))
}

# ---------------------------------------------------------------------------
# Namespaces

# Copies of a namespace and of its imports, in front of its Depends and the
# default packages; the names it declares as globals are defined too.
# of(env) gives the copy of a closure's environment: of the namespace, or
# of an environment between it and the namespace (local()), made once.
# Kept for the session, per namespace, while it is the same environment;
# given `state` (namespace_state()), also while its bindings are the same.
# Reading the state costs about as much as checking a small function, so a
# function's notes take the copies as they are.
namespace_copies <- function(ns, state = NULL) {
  key <- paste("copies", getNamespaceName(ns))
  kept <- context_cache[[key]]
  if (is.null(kept) || !identical(kept$ns, ns) ||
      !is.null(state) && !identical(kept$state, state)) {
    kept <- list(ns = ns, state = state,
                 copies = copies_below(ns, namespace_context(ns)))
    context_cache[[key]] <- kept
  }
  kept$copies
}

# A namespace's bindings as the compiler reads them. identical() compares
# the objects that did not change by address, at little cost, and tells a
# function changed in place (assignInNamespace(), trace(), a development
# load into the same namespace) or a namespace loaded again.
namespace_state <- function(ns) readable_bindings(ns, unknown = unreadable)

# The same for the global environment: its objects, in front of the
# default packages instead of the search path.
global_copies <- function()
  copies_below(globalenv(), list2env(namespace_objects(globalenv()),
                                     parent = default_packages_env()))

copies_below <- function(top, top_copy) {
  made <- list()
  of <- function(env) {
    if (identical(env, top))
      return(top_copy)
    if (!is.environment(env) || isNamespace(env) || identical(env, globalenv()) ||
        identical(env, baseenv()) || identical(env, emptyenv()))
      return(env)
    for (m in made)
      if (identical(m$env, env))
        return(m$copy)
    copy <- list2env(namespace_objects(env), parent = of(parent.env(env)))
    made[[length(made) + 1L]] <<- list(env = env, copy = copy)
    copy
  }
  list(of = of)
}

# A closure whose environment is, or is below, a namespace or the global
# environment, moved to copies of them that end in the default packages
# instead of the session's search path.
session_free <- function(f) {
  env <- environment(f)
  top <- env
  while (is.environment(top) && !isNamespace(top) && !identical(top, globalenv()) &&
         !identical(top, emptyenv()))
    top <- parent.env(top)
  if (!is.environment(top) || identical(top, emptyenv()) || isBaseNamespace(top))
    return(f)
  copies <- if (isNamespace(top)) namespace_copies(top) else global_copies()
  environment(f) <- copies$of(env)
  f
}

namespace_context <- function(ns) {
  if (isBaseNamespace(ns))
    return(list2env(namespace_objects(ns), parent = baseenv()))
  name <- getNamespaceName(ns)
  desc <- tryCatch(utils::packageDescription(name, fields = "Depends"),
                   error = function(e) NA)
  depends <- if (is.character(desc) && !is.na(desc))
               description_packages(matrix(desc, dimnames = list(NULL, "Depends")), "Depends")
  imports <- list2env(namespace_objects(parent.env(ns)),
                      parent = attached_env(depends)$env)
  declared <- unlist(mget(c(".__global__", ".__suppressForeign__"), envir = ns,
                          ifnotfound = list(NULL, NULL)))
  define_stand_ins(as.character(declared), imports)
  lazy <- getNamespaceInfo(ns, "lazydata")
  if (is.environment(lazy))
    define_stand_ins(ls(lazy, all.names = TRUE), imports)
  list2env(namespace_objects(ns), parent = imports)
}

# The objects of env as the compiler reads them: a binding whose reading
# could run the user's code (a promise, an active binding) is known by
# name only.
namespace_objects <- function(env)
  as.list(readable_bindings(env, unknown = stand_in))
