# The speed of cmpnotes() against codetools' checkUsage(), in CPU time.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/notes_bench.R --work=DIR
#       [--packages=dplyr,survival,ggridges,DBI,fansi] [--apps=shiny]
#       [--namespaces=tools,utils,stats] [--passes=3]
#
# DIR is the work directory of notes_vs_codetools.R, which downloads the
# sources and installs what they need (run it first). Each code is timed
# in a fresh R process of its own that sees only R's library, DIR/lib and
# tavik's:
#   first     cmpnotes() of the package as the first call of the session
#             (reading its files, loading what it imports, every function
#             it calls read for what it quotes)
#   again     cmpnotes() of the unchanged package right after
#   per fun   cmpnotes(f) on each function that codetools checks, one call
#             each, against checkUsage(f) on the same functions in the same
#             environments (what checkUsage on the package amounts to; its
#             environments are given to it ready-made)
#   codetools fresh
#             what checkUsage costs as a new session's first check, in a
#             process of its own: the packages the code needs attached with
#             library(), the package's files sourced (sys.source) or the
#             namespace as it is, then checkUsageEnv() on the result
# Per function, tavik and codetools alternate for --passes passes and the
# quickest pass of each counts. Ratios are codetools' time over tavik's.

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(key, default = NULL) {
  hit <- grep(paste0("^--", key, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", key, "="), "", hit[[length(hit)]]) else default
}
split_arg <- function(key, default) {
  v <- arg_value(key, default)
  if (nzchar(v)) strsplit(v, ",")[[1L]] else character()
}
work <- normalizePath(arg_value("work", file.path(tempdir(), "notes-vs-codetools")),
                      mustWork = FALSE)
packages <- split_arg("packages", "dplyr,survival,ggridges,DBI,fansi")
apps <- split_arg("apps", "shiny")
namespaces <- split_arg("namespaces", "tools,utils,stats")
passes <- as.integer(arg_value("passes", "3"))
lib <- file.path(work, "lib")
srcdir <- file.path(work, "src")

cpu <- function(expr) {
  t0 <- proc.time()
  force(expr)
  t <- proc.time() - t0
  t[["user.self"]] + t[["sys.self"]]
}

# ---------------------------------------------------------------------------
# In the child: one code, timed.

functions_of <- function(kind, what) {
  funs <- list()
  if (kind == "package") {
    code <- tavik:::package_code(what, NULL)
    for (exprs in code$parsed)
      for (e in exprs) {
        def <- tavik:::function_definition(e)
        if (!is.null(def) && is.function(code$env[[def$name]]))
          funs[[def$name]] <- get(def$name, envir = code$env)
      }
  } else if (kind == "namespace") {
    ns <- asNamespace(what)
    copies <- if (!isBaseNamespace(ns)) tavik:::namespace_copies(ns)
    funs <- tavik:::namespace_closures(ns)
    for (n in names(funs))
      if (!is.null(copies))
        environment(funs[[n]]) <- copies$of(environment(funs[[n]]))
  } else {
    for (f in what) {
      exprs <- parse(f, keep.source = TRUE)
      env <- new.env(parent = tavik:::attached_env(basename(dirname(dirname(dirname(dirname(f))))))$env)
      tavik:::define_top_level(exprs, env)
      for (e in exprs) {
        def <- tavik:::function_definition(e)
        if (!is.null(def))
          funs[[paste(f, def$name)]] <- get(def$name, envir = env)
      }
    }
  }
  funs
}

time_child <- function(kind, what, passes) {
  suppressPackageStartupMessages(library(tavik))
  unused <- c("variables", "arguments")
  check <- switch(kind,
    package = function() tavik::cmpnotes(what, unused = unused),
    namespace = function() tavik::cmpnotes(what, unused = unused),
    apps = function() for (f in what) tavik::cmpnotes(f, unused = unused))
  first <- cpu(check())
  again <- cpu(check())
  funs <- functions_of(kind, what)
  ct_one <- function(f) codetools::checkUsage(f, suppressParamUnused = FALSE,
                                              skipWith = TRUE, report = function(s) NULL)
  tavik_pass <- codetools_pass <- numeric()
  for (p in seq_len(passes)) {
    codetools_pass[[p]] <- cpu(for (f in funs) ct_one(f))
    tavik_pass[[p]] <- cpu(for (f in funs) tavik::cmpnotes(f, unused = unused))
  }
  data.frame(first = first, again = again, functions = length(funs),
             per_fun_tavik = min(tavik_pass), per_fun_codetools = min(codetools_pass))
}

# codetools as a new session would run it.
codetools_child <- function(kind, what) {
  check <- function(env) codetools::checkUsageEnv(env, suppressParamUnused = FALSE,
                                                  skipWith = TRUE, report = function(s) NULL)
  attach_all <- function(pkgs)
    for (p in pkgs)
      tryCatch(suppressPackageStartupMessages(library(p, character.only = TRUE)),
               error = function(e) NULL)
  source_all <- function(files, env)
    for (f in files)
      tryCatch(sys.source(f, envir = env, keep.source = FALSE), error = function(e) NULL)
  cpu(switch(kind,
    package = {
      desc <- read.dcf(file.path(what, "DESCRIPTION"))
      attach_all(unlist(lapply(c("Depends", "Imports"), function(field)
        tavik:::description_packages(desc, field))))
      env <- new.env()
      source_all(tavik:::package_code_files(what, desc), env)
      check(env)
    },
    namespace = check(asNamespace(what)),
    apps = {
      for (f in what) {
        attach_all(basename(dirname(dirname(dirname(dirname(f))))))
        env <- new.env()
        source_all(f, env)
        check(env)
      }
    }))
}

# ---------------------------------------------------------------------------
# The parent: one fresh R process per code.

run_one <- function(kind, what, label) {
  row <- run_child(sprintf("time_child(%s, %s, %d)", deparse(kind),
                           paste(deparse(what), collapse = ""), passes))
  fresh <- run_child(sprintf("codetools_child(%s, %s)", deparse(kind),
                             paste(deparse(what), collapse = "")))
  if (is.null(row))
    row <- data.frame(first = NA, again = NA, functions = NA, per_fun_tavik = NA,
                      per_fun_codetools = NA)
  cbind(code = label, row, codetools_fresh = if (is.null(fresh)) NA else fresh)
}

run_child <- function(what) {
  out <- tempfile(fileext = ".rds")
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  tavik_lib <- dirname(find.package("tavik"))
  code <- sprintf("source(%s, local = TRUE); saveRDS(%s, %s)",
                  deparse(script), what, deparse(out))
  env <- c(R_ENABLE_JIT = "0", R_LIBS = paste(lib, tavik_lib, sep = ":"),
           R_LIBS_SITE = lib, R_LIBS_USER = lib, NOTES_BENCH_CHILD = "1")
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                    env = paste0(names(env), "=", env))
  if (status != 0L || !file.exists(out))
    return(NULL)
  readRDS(out)
}

main <- function() {
  rows <- list()
  for (p in packages)
    rows[[length(rows) + 1L]] <- run_one("package", normalizePath(file.path(srcdir, p)), p)
  for (a in apps) {
    files <- list.files(file.path(srcdir, a, "inst", "examples"),
                        pattern = "^(app|ui|server)\\.R$", recursive = TRUE,
                        full.names = TRUE)
    rows[[length(rows) + 1L]] <- run_one("apps", normalizePath(files), paste(a, "apps"))
  }
  for (n in namespaces)
    rows[[length(rows) + 1L]] <- run_one("namespace", n, paste0("namespace:", n))
  t <- do.call(rbind, rows)
  t$first_vs_codetools <- round(t$per_fun_codetools / t$first, 1)
  t$first_vs_fresh <- round(t$codetools_fresh / t$first, 1)
  t$per_fun_ratio <- round(t$per_fun_codetools / t$per_fun_tavik, 1)
  t$again_vs_first <- round(t$first / t$again, 1)
  t$again_vs_codetools <- round(t$per_fun_codetools / t$again, 1)
  num <- c("first", "again", "per_fun_tavik", "per_fun_codetools", "codetools_fresh")
  t[num] <- lapply(t[num], round, 3)
  cat("CPU seconds; ratios are codetools' time over tavik's (again_vs_first: first over again)\n")
  print(t, row.names = FALSE)
  goals <- with(t, c(fresh = all(first_vs_fresh >= 1), ready = all(first_vs_codetools >= 1),
                     per_function = all(per_fun_ratio >= 10), again = all(again_vs_first >= 10)))
  cat(sprintf(paste("notes bench: first check >= codetools' first check %s (>= codetools given",
                    "its context ready %s); per function >= 10x %s; re-check >= 10x the first %s\n"),
              goals[["fresh"]], goals[["ready"]], goals[["per_function"]], goals[["again"]]))
}

if (!nzchar(Sys.getenv("NOTES_BENCH_CHILD")))
  main()
