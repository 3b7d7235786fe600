# tavik's notes against codetools' checkUsage(), the checker behind
# R CMD check's "no visible binding" notes and lintr's object_usage_linter.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/notes_vs_codetools.R [--work=DIR]
#       [--packages=dplyr,survival,ggridges,DBI,fansi] [--apps=shiny]
#       [--namespaces=tools,utils,stats] [--sample=15] [--seed=1] [--no-lint]
#
# The packages cover tidyverse code (dplyr), a large base-R package with
# native routines (survival), a ggplot2 extension (ggridges), an S4-heavy
# package (DBI: classes, generics and methods) and a package of registered
# native routines used through .Call (fansi). --apps names packages whose
# example Shiny apps (inst/examples/*/app.R, ui.R, server.R) are checked
# as scripts: script-style code, with the package attached by library().
#
# The CRAN packages' sources are downloaded into DIR/src, and what they
# import is installed from CRAN sources with byte compilation off into
# DIR/lib (kept for the next run). The script then runs itself again in a
# child R that sees only R's own library, DIR/lib and the library tavik is
# installed in, so that every byte-code object met is tavik's.
#
# Both checkers see the same code in the same environments: the functions
# of a source directory as cmpnotes() defines them (its files, in front of
# the package's imports, Depends and R's default packages), and for a
# namespace the copies cmpnotes() checks. codetools checks each function
# as R CMD check does (skipWith = TRUE), with unused arguments too
# (suppressParamUnused = FALSE); tavik with unused = c("variables",
# "arguments").
#
# Findings are matched by file, line and name (for a namespace, which has
# no source references: by function and name), in four classes: undefined
# names, unused local variables, unused arguments and calls that cannot
# match; other findings of either are counted apart. Prints the table of
# findings both report, only tavik, only codetools, and the times; writes
# DIR/samples.md, a random sample of each side's own findings with the
# source line, for checking by hand. With lintr installed, also times
# lintr::lint_package() on each package with tavik_linter() and with
# object_usage_linter().

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(key, default = NULL) {
  hit <- grep(paste0("^--", key, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", key, "="), "", hit[[length(hit)]]) else default
}
split_arg <- function(key, default) strsplit(arg_value(key, default), ",")[[1L]]

work <- normalizePath(arg_value("work", file.path(tempdir(), "notes-vs-codetools")),
                      mustWork = FALSE)
packages <- split_arg("packages", "dplyr,survival,ggridges,DBI,fansi")
apps <- split_arg("apps", "shiny")
namespaces <- split_arg("namespaces", "tools,utils,stats")
sample_size <- as.integer(arg_value("sample", "15"))
seed <- as.integer(arg_value("seed", "1"))
repos <- c(CRAN = "https://cloud.r-project.org")
lib <- file.path(work, "lib")
srcdir <- file.path(work, "src")

# ---------------------------------------------------------------------------
# Setting up: sources and the packages they import, then a child R.

# shiny's fs builds against libuv's headers: as root on Debian they are
# installed when missing (libuv1-dev), as tools/lintr.sh does for libxml2.
system_headers <- function() {
  if (length(apps) && system("pkg-config --exists libuv", ignore.stderr = TRUE) != 0L &&
      identical(Sys.info()[["effective_user"]], "root") && nzchar(Sys.which("apt-get")))
    system("apt-get install -y libuv1-dev || (apt-get update && apt-get install -y libuv1-dev)")
}

setup <- function() {
  system_headers()
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  dir.create(srcdir, recursive = TRUE, showWarnings = FALSE)
  own <- c(rownames(installed.packages(lib.loc = .Library)), lib_packages())
  db <- available.packages(repos = repos)
  for (p in c(packages, apps))
    if (!dir.exists(file.path(srcdir, p))) {
      got <- download.packages(p, destdir = srcdir, repos = repos, type = "source")
      utils::untar(got[1L, 2L], exdir = srcdir)
    }
  deps <- tools::package_dependencies(packages, db = db, recursive = TRUE,
                                      which = c("Depends", "Imports", "LinkingTo"))
  app_deps <- tools::package_dependencies(apps, db = db, recursive = TRUE,
                                          which = c("Depends", "Imports", "LinkingTo"))
  needed <- setdiff(unique(c(unlist(deps), apps, unlist(app_deps))), c(own, "R"))
  needed <- intersect(needed, rownames(db))
  if (length(needed)) {
    cat("installing from source into", lib, ":", needed, "\n")
    install.packages(needed, lib = lib, repos = repos, type = "source",
                     INSTALL_opts = "--no-byte-compile",
                     Ncpus = max(2L, parallel::detectCores() %/% 2L),
                     dependencies = FALSE, quiet = TRUE)
  }
  if (!requireNamespace("lintr", lib.loc = lib, quietly = TRUE) &&
      !"--no-lint" %in% args)
    install.packages(setdiff(c("lintr", tools::package_dependencies(
      "lintr", db = db, recursive = TRUE)[[1L]]), c(own, lib_packages())),
      lib = lib, repos = repos, type = "source",
      INSTALL_opts = "--no-byte-compile", Ncpus = 2L, dependencies = FALSE,
      quiet = TRUE)
}

lib_packages <- function() rownames(installed.packages(lib.loc = lib))

run_child <- function() {
  tavik_lib <- dirname(find.package("tavik"))
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  env <- c(R_ENABLE_JIT = "0", R_LIBS = paste(lib, tavik_lib, sep = ":"),
           R_LIBS_SITE = lib, R_LIBS_USER = lib, NOTES_VS_CODETOOLS_CHILD = "1")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), shQuote(args)),
                    env = paste0(names(env), "=", env))
  quit(status = status, save = "no")
}

# ---------------------------------------------------------------------------
# The findings of each checker, as a data frame with the columns
# where (file or function), line (NA in a namespace), class and name.

classes <- c("undefined", "unused_variable", "unused_argument", "bad_call")

tavik_class <- function(kind)
  ifelse(kind %in% c("undefined_variable", "undefined_function"), "undefined",
         ifelse(kind %in% classes, kind, "other"))

quoted_name <- function(message)
  sub("^[^'\u2018]*['\u2018]([^'\u2019]*)['\u2019].*$", "\\1", message)

tavik_findings <- function(notes, by_fun) {
  data.frame(where = if (by_fun) notes$fun else notes$file, line = notes$line,
             last = notes$line, class = tavik_class(notes$kind),
             name = quoted_name(notes$message), message = notes$message,
             fun = notes$fun, stringsAsFactors = FALSE)
}

# The messages of nested functions start with their names ("f : g: ...").
codetools_class <- function(message)
  ifelse(grepl("no visible (binding for global variable|global function definition)", message), "undefined",
  ifelse(grepl("local variable .* assigned but may not be used", message), "unused_variable",
  ifelse(grepl("parameter .* may not be used", message), "unused_argument",
  ifelse(grepl("possible error in", message), "bad_call", "other"))))

# checkUsage's report lines, "fun: message (file:line[-line])".
codetools_findings <- function(funs, files, by_fun) {
  out <- list()
  for (name in names(funs)) {
    lines <- character()
    codetools::checkUsage(funs[[name]], name = name, suppressParamUnused = FALSE,
                          skipWith = TRUE,
                          report = function(s) lines <<- c(lines, s))
    for (s in sub("\n$", "", lines)) {
      msg <- sub("^[^:]*: ", "", s)
      loc <- regmatches(msg, regexec(" \\(([^()]*):([0-9]+)(-([0-9]+))?\\)$", msg))[[1L]]
      msg <- sub(" \\([^()]*:[0-9]+(-[0-9]+)?\\)$", "", msg)
      line <- if (length(loc)) as.integer(loc[[3L]]) else NA_integer_
      last <- if (length(loc) && nzchar(loc[[5L]])) as.integer(loc[[5L]]) else line
      where <- if (by_fun) name else files[[name]]
      out[[length(out) + 1L]] <- data.frame(
        where = where, line = line, last = last, class = codetools_class(msg),
        name = quoted_name(msg), message = msg, fun = name,
        stringsAsFactors = FALSE)
    }
  }
  if (length(out)) do.call(rbind, out)
  else data.frame(where = character(), line = integer(), last = integer(),
                  class = character(), name = character(), message = character(),
                  fun = character(), stringsAsFactors = FALSE)
}

# Which findings of a match one of b: same file (or function), function,
# class and name, and for a use of a name (not an unused variable or
# argument, which codetools reports once for the function), where both
# give lines, a line of a within b's range.
matched <- function(a, b) {
  vapply(seq_len(nrow(a)), function(i) {
    hit <- b$where == a$where[[i]] & b$fun == a$fun[[i]] &
      b$class == a$class[[i]] & b$name == a$name[[i]]
    if (!is.na(a$line[[i]]) && !a$class[[i]] %in% c("unused_variable", "unused_argument"))
      hit <- hit & (is.na(b$line) | (b$line <= a$last[[i]] & b$last >= a$line[[i]]))
    any(hit)
  }, NA)
}

# One finding per place, function, class and name.
distinct <- function(f)
  f[!duplicated(f[c("where", "fun", "line", "class", "name")]), , drop = FALSE]

# ---------------------------------------------------------------------------
# The checks

# cmpnotes() is timed twice: first as a new session would run it, reading
# the package and loading what it imports, then again with that context
# kept, the same work as codetools does on the context made for it.
check_source <- function(pkg) {
  dir <- normalizePath(file.path(srcdir, pkg))
  run <- function() tavik::cmpnotes(dir, unused = c("variables", "arguments"))
  cold_time <- system.time(notes <- run())[["elapsed"]]
  tavik_time <- system.time(notes <- run())[["elapsed"]]
  code <- tavik:::package_code(dir, NULL)
  funs <- list()
  files <- character()
  for (i in seq_along(code$files))
    for (e in code$parsed[[i]]) {
      def <- tavik:::function_definition(e)
      if (!is.null(def) && is.function(code$env[[def$name]])) {
        funs[[def$name]] <- get(def$name, envir = code$env)
        files[[def$name]] <- sub(paste0(dir, "/"), "", code$files[[i]], fixed = TRUE)
      }
    }
  ct_time <- system.time(ct <- codetools_findings(funs, files, FALSE))[["elapsed"]]
  list(name = pkg, tavik = distinct(tavik_findings(notes, FALSE)),
       codetools = distinct(ct), cold_time = cold_time, tavik_time = tavik_time,
       same_time = same_functions_time(funs), codetools_time = ct_time, dir = dir)
}

check_namespace <- function(ns_name) {
  run <- function() tavik::cmpnotes(asNamespace(ns_name),
                                    unused = c("variables", "arguments"))
  cold_time <- system.time(notes <- run())[["elapsed"]]
  tavik_time <- system.time(notes <- run())[["elapsed"]]
  ns <- asNamespace(ns_name)
  copies <- tavik:::namespace_copies(ns)
  funs <- tavik:::namespace_closures(ns)
  for (n in names(funs))
    environment(funs[[n]]) <- copies$of(environment(funs[[n]]))
  ct_time <- system.time(ct <- codetools_findings(funs, NULL, TRUE))[["elapsed"]]
  list(name = paste0("namespace:", ns_name),
       tavik = distinct(tavik_findings(notes, TRUE)), codetools = distinct(ct),
       cold_time = cold_time, tavik_time = tavik_time,
       same_time = NA_real_, codetools_time = ct_time, dir = NULL)
}

# cmpnotes() on exactly the functions codetools checks, one call each
# (a source directory's top-level code, such as the methods of objects
# made at top level, is checked by cmpnotes(dir) only; in a namespace,
# cmpnotes() checks the same closures as codetools).
same_functions_time <- function(funs)
  system.time(for (f in funs) tavik::cmpnotes(f, unused = c("variables", "arguments")))[["elapsed"]]

# The example apps of a package, each file a script: cmpnotes() checks it
# as it is (it attaches the package itself); codetools checks the
# functions it defines at top level, in front of the package's exports and
# the default packages, as the script sees them.
app_files <- function(pkg) {
  dir <- file.path(srcdir, pkg, "inst", "examples")
  files <- list.files(dir, pattern = "^(app|ui|server)\\.R$", recursive = TRUE,
                      full.names = TRUE)
  normalizePath(files)
}

check_apps <- function(pkg) {
  files <- app_files(pkg)
  base <- normalizePath(file.path(srcdir, pkg, "inst", "examples"))
  run <- function() do.call(rbind, lapply(files, function(f) {
    n <- as.data.frame(unclass(tavik::cmpnotes(f, unused = c("variables", "arguments"))),
                       stringsAsFactors = FALSE)
    n$file <- rep(sub(paste0(base, "/"), "", f, fixed = TRUE), nrow(n))
    n
  }))
  cold_time <- system.time(notes <- run())[["elapsed"]]
  tavik_time <- system.time(notes <- run())[["elapsed"]]
  attached <- tavik:::attached_env(pkg)$env
  funs <- list()
  where <- character()
  for (f in files) {
    exprs <- parse(f, keep.source = TRUE)
    env <- new.env(parent = attached)
    tavik:::define_top_level(exprs, env)
    for (e in exprs) {
      def <- tavik:::function_definition(e)
      if (!is.null(def)) {
        key <- paste(f, def$name)
        funs[[key]] <- get(def$name, envir = env)
        where[[key]] <- sub(paste0(base, "/"), "", f, fixed = TRUE)
      }
    }
  }
  ct_time <- system.time(ct <- codetools_findings(funs, where, FALSE))[["elapsed"]]
  ct$fun <- sub("^.* ", "", ct$fun)
  list(name = paste0(pkg, " apps"), tavik = distinct(tavik_findings(notes, FALSE)),
       codetools = distinct(ct), cold_time = cold_time, tavik_time = tavik_time,
       same_time = same_functions_time(funs), codetools_time = ct_time, dir = base)
}

summary_rows <- function(r) {
  r$tavik$both <- matched(r$tavik, r$codetools)
  r$codetools$both <- matched(r$codetools, r$tavik)
  rows <- lapply(c(classes, "other"), function(k) {
    t <- r$tavik[r$tavik$class == k, ]
    c <- r$codetools[r$codetools$class == k, ]
    data.frame(code = r$name, class = k, both = sum(t$both),
               only_tavik = sum(!t$both), only_codetools = sum(!c$both))
  })
  list(table = do.call(rbind, rows), result = r)
}

source_line <- function(r, f) {
  if (is.null(r$dir) || is.na(f$line))
    return("")
  path <- file.path(r$dir, f$where)
  if (!file.exists(path))
    return("")
  trimws(readLines(path, warn = FALSE)[f$line])
}

write_samples <- function(results, file) {
  set.seed(seed)
  out <- c("# Samples of each checker's own findings", "")
  for (r in results) {
    for (side in c("tavik", "codetools")) {
      own <- r[[side]][!r[[side]]$both & r[[side]]$class != "other", ]
      if (!nrow(own))
        next
      pick <- own[sort(sample(nrow(own), min(sample_size, nrow(own)))), ]
      out <- c(out, sprintf("## %s: only %s (%d of %d)", r$name, side,
                            nrow(pick), nrow(own)), "")
      for (i in seq_len(nrow(pick))) {
        f <- pick[i, ]
        out <- c(out, sprintf("- %s:%s %s: %s", f$where, f$line, f$fun, f$message),
                 sprintf("      %s", source_line(r, f)))
      }
      out <- c(out, "")
    }
  }
  writeLines(out, file)
}

lint_times <- function(pkg) {
  dir <- file.path(srcdir, pkg)
  time <- function(linter) system.time(
    lintr::lint_package(dir, linters = linter, cache = FALSE,
                        parse_settings = FALSE))[["elapsed"]]
  data.frame(package = pkg, tavik_linter = time(tavik::tavik_linter()),
             object_usage_linter = time(lintr::object_usage_linter()))
}

main <- function() {
  results <- c(lapply(packages, check_source), lapply(apps, check_apps),
               lapply(namespaces, check_namespace))
  summed <- lapply(results, summary_rows)
  table <- do.call(rbind, lapply(summed, `[[`, "table"))
  table <- table[table$both + table$only_tavik + table$only_codetools > 0, ]
  rownames(table) <- NULL
  cat("\nFindings (distinct place, function, class and name)\n")
  print(table)
  times <- data.frame(
    code = vapply(results, `[[`, "", "name"),
    cmpnotes_first_s = vapply(results, `[[`, 0, "cold_time"),
    cmpnotes_s = vapply(results, `[[`, 0, "tavik_time"),
    same_functions_s = vapply(results, `[[`, 0, "same_time"),
    codetools_s = vapply(results, `[[`, 0, "codetools_time"))
  times$ratio <- round(times$codetools_s / times$cmpnotes_s, 1)
  times$ratio_same <- round(times$codetools_s / times$same_functions_s, 1)
  cat("\nTimes (seconds, elapsed): cmpnotes first with a new context, then with",
      "it kept; cmpnotes on each function codetools checks; codetools\n")
  print(times)
  samples <- file.path(work, "samples.md")
  write_samples(lapply(summed, `[[`, "result"), samples)
  saveRDS(list(table = table, times = times,
               results = lapply(summed, `[[`, "result")),
          file.path(work, "results.rds"))
  cat("\nsamples for checking by hand:", samples, "\n")
  if (!"--no-lint" %in% args && requireNamespace("lintr", quietly = TRUE)) {
    cat("\nlint_package() (seconds, elapsed)\n")
    print(do.call(rbind, lapply(packages, lint_times)))
  }
}

if (nzchar(Sys.getenv("NOTES_VS_CODETOOLS_CHILD"))) {
  main()
} else {
  setup()
  run_child()
}
