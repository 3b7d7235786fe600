# Compare the code that two builds of tavik make for R's own packages.
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/compare_builds.R [REF_A [REF_B]]
#       [--libs=LIB_A,LIB_B] [--levels=0,1,2,3] [--show=10] [--work=DIR]
#       [--keep]
#
# REF_A and REF_B are git refs of this repository (default perf-base and
# HEAD; HEAD is the last commit, not the working tree). Each is exported
# with git archive and installed into its own temporary library. With
# --libs the two builds are taken from libraries where tavik is already
# installed, and nothing is built.
#
# One fresh R process per build compiles every closure of the base and
# recommended packages' namespaces (plain copies: formals, environment and
# the body as R code) at each level with cmpfun(), and records the md5 of
# serialize(code, NULL, version = 2) of each compiled body, or
# "uncompiled" (the closure came back as it was), or the error message.
# Both processes run the same R with the same packages; the comparison
# refuses to go on when the two records cover different closures.
#
# Across Rs:
#
#   R_ENABLE_JIT=0 Rscript inst/scripts/compare_builds.R --rs=trixie,sid
#       [--libs=LIB] [--levels=0,1,2,3] [--show=10] [--work=DIR]
#
# compiles one corpus on this R and on the R of each Debian root named
# (made by tools/rroot.sh; run from the source tree, as root): the closures
# of this R's base and recommended namespaces, exported as R code, each
# compiled in its package's namespace there. This R uses the tavik of LIB
# (default: the one installed); each root installs the checkout as it is.
# Each root's record is compared with this R's.
#
# Prints the first --show differences (closure, level and the first line
# where the two listings part) and a last line
#   compare summary: N code objects, N identical, N different (A vs B)
# Exit status: 0 all identical, 1 some differ, 2 the runs failed or cover
# different closures. --work keeps the builds, records and logs in DIR
# (--keep keeps the temporary one).

script_file <- function() {
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  normalizePath(sub("^--file=", "", arg[[1L]]))
}

# The value of --key=value among args, or default.
arg_value <- function(args, key, default = NULL) {
  hit <- grep(paste0("^--", key, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", key, "="), "", hit[[length(hit)]])
  else default
}

parse_levels <- function(args) {
  as.integer(strsplit(arg_value(args, "levels", "0,1,2,3"), ",")[[1L]])
}

fail <- function(...) {
  cat(..., "\n", sep = "")
  quit(status = 2L, save = "no")
}

# ------------------------------------------------------------------
# Child process: compile the corpus with the tavik of one library.

load_build <- function(lib) {
  lib <- normalizePath(lib)
  .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(tavik, lib.loc = lib))
  if (!identical(normalizePath(dirname(find.package("tavik"))), lib))
    stop("tavik was not loaded from ", lib)
  source(file.path(dirname(script_file()), "corpus.R"))
}

# The corpus as R code, for another R: "pkg::name" = list(formals, body).
export_corpus <- function(args) {
  load_build(arg_value(args, "lib"))
  fs <- plain_closures(core_packages())
  saveRDS(lapply(fs, function(f) list(formals = formals(f), body = body(f))),
          arg_value(args, "export"), version = 2L)
}

# The exported closures, each with its package's namespace on this R as
# its environment (the global environment where this R lacks it).
corpus_closures <- function(file) {
  code <- readRDS(file)
  envs <- list()
  fs <- lapply(names(code), function(name) {
    pkg <- sub("::.*", "", name)
    if (is.null(envs[[pkg]]))
      envs[[pkg]] <<- tryCatch(suppressWarnings(suppressMessages(asNamespace(pkg))),
                               error = function(e) globalenv())
    f <- function() NULL
    formals(f) <- code[[name]]$formals
    body(f) <- code[[name]]$body
    environment(f) <- envs[[pkg]]
    f
  })
  names(fs) <- names(code)
  fs
}

# md5 of each serialized object, through files (base R hashes files
# only), less the stream's header: it names the R that wrote it.
md5_of <- function(blobs, dir) {
  files <- file.path(dir, seq_along(blobs))
  header <- seq_len(14L)   # format, version 2, writer's and reader's R
  for (i in seq_along(blobs))
    writeBin(blobs[[i]][-header], files[[i]])
  on.exit(unlink(files))
  unname(tools::md5sum(files))
}

# What one compilation left: "md5:<digest>" after the blob is hashed,
# "uncompiled" or "error: <message>".
compile_record <- function(f, level) {
  g <- tryCatch(cmpfun(f, options = list(optimize = level)),
                error = function(e) e)
  if (inherits(g, "error"))
    return(list(what = paste("error:", conditionMessage(g))))
  code <- .Internal(bodyCode(g))
  if (typeof(code) != "bytecode")
    return(list(what = "uncompiled"))
  list(what = "code", blob = serialize(code, NULL, version = 2L))
}

record_build <- function(args) {
  lib <- arg_value(args, "record")
  levels <- parse_levels(args)
  load_build(lib)
  pkgs <- core_packages()
  corpus <- arg_value(args, "corpus")
  fs <- if (is.null(corpus)) plain_closures(pkgs) else corpus_closures(corpus)
  fun <- rep(names(fs), each = length(levels))
  digest <- character(length(fun))
  size <- integer(length(fun))
  hashdir <- tempfile("blobs")
  dir.create(hashdir)
  t0 <- proc.time()[["elapsed"]]
  k <- 0L
  for (batch in split(seq_along(fs), ceiling(seq_along(fs) / 500L))) {
    blobs <- list()
    at <- integer()
    for (i in batch) {
      for (level in levels) {
        k <- k + 1L
        r <- compile_record(fs[[i]], level)
        if (r$what == "code") {
          blobs[[length(blobs) + 1L]] <- r$blob
          at <- c(at, k)
          size[[k]] <- length(r$blob)
        } else {
          digest[[k]] <- r$what
        }
      }
    }
    digest[at] <- paste0("md5:", md5_of(blobs, hashdir))
  }
  secs <- proc.time()[["elapsed"]] - t0
  saveRDS(list(fun = fun, level = rep(levels, length(fs)), digest = digest,
               size = size,
               r = R.version.string,
               packages = vapply(pkgs, function(p)
                 as.character(packageVersion(p)), ""),
               tavik = as.character(packageVersion("tavik")),
               lib = lib, secs = secs),
          arg_value(args, "out"))
}

# Child process: the listings of a few closures at given levels, for the
# report of differences.
explain_build <- function(args) {
  load_build(arg_value(args, "explain"))
  want <- readRDS(arg_value(args, "in"))
  corpus <- arg_value(args, "corpus")
  fs <- if (!is.null(corpus)) corpus_closures(corpus)
  out <- lapply(seq_len(nrow(want)), function(i) {
    name <- want$fun[[i]]
    pkg <- sub("::.*", "", name)
    f <- if (!is.null(fs)) fs[[name]] else
      get(substring(name, nchar(pkg) + 3L), envir = asNamespace(pkg),
          inherits = FALSE)
    body(f) <- body(f)
    r <- compile_record(f, want$level[[i]])
    if (r$what != "code")
      return(list(what = r$what))
    l <- bclist(unserialize(r$blob))
    list(what = "code", listing = capture.output(print(l)),
         consts = vapply(l$consts, function(x)
           paste(deparse(x, nlines = 5L), collapse = " "), ""))
  })
  saveRDS(out, arg_value(args, "out"))
}

# ------------------------------------------------------------------
# Driver.

run_logged <- function(command, log) {
  status <- system(paste(command, ">", shQuote(log), "2>&1"))
  if (status != 0L) {
    cat(readLines(log), sep = "\n")
    fail("failed (status ", status, "): ", command)
  }
}

# Export ref with git archive and install it into work/lib-<tag>.
install_ref <- function(root, ref, work, tag) {
  src <- file.path(work, paste0("src-", tag))
  lib <- file.path(work, paste0("lib-", tag))
  dir.create(src, recursive = TRUE)
  dir.create(lib)
  run_logged(sprintf("git -C %s archive --format=tar %s | tar -x -C %s",
                     shQuote(root), shQuote(ref), shQuote(src)),
             file.path(work, paste0("archive-", tag, ".log")))
  run_logged(sprintf("%s CMD INSTALL --no-byte-compile -l %s %s",
                     shQuote(file.path(R.home("bin"), "R")), shQuote(lib),
                     shQuote(src)),
             file.path(work, paste0("install-", tag, ".log")))
  lib
}

# Run this script in a fresh R process with the given arguments.
run_child <- function(args, log) {
  run_logged(paste(shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla",
                   shQuote(script_file()), paste(shQuote(args),
                                                 collapse = " ")),
             log)
}

resolve_ref <- function(root, ref) {
  out <- suppressWarnings(system2("git", c("-C", shQuote(root), "rev-parse",
                                           "--short", shQuote(ref)),
                                  stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(out, "status")))
    fail("unknown git ref: ", ref)
  out[[1L]]
}

# Where two listings (or, when they agree, two constant pools) part first,
# or NULL when they don't.
first_parting <- function(a, b, what) {
  n <- min(length(a), length(b))
  i <- which(a[seq_len(n)] != b[seq_len(n)])
  i <- if (length(i)) i[[1L]] else n + 1L
  if (i > max(length(a), length(b)))
    return(NULL)
  fmt <- function(x) if (i <= length(x)) strtrim(trimws(x[[i]]), 120L)
    else "(end)"
  sprintf("%s %d of %d/%d: %s | %s", what, i, length(a), length(b), fmt(a),
          fmt(b))
}

describe_difference <- function(a, b, labels) {
  if (a$what != "code" || b$what != "code")
    return(sprintf("%s: %s | %s: %s", labels[[1L]], a$what, labels[[2L]],
                   b$what))
  # The first listing line is the header (counts of instructions and
  # constants); the instructions follow.
  d <- c(if (a$listing[[1L]] != b$listing[[1L]])
           sprintf("%s | %s", a$listing[[1L]], b$listing[[1L]]),
         first_parting(a$listing[-1L], b$listing[-1L], "instruction line"))
  if (is.null(d))
    d <- first_parting(a$consts, b$consts, "constant")
  if (is.null(d))
    d <- "same listing and constants (the serialized objects differ)"
  paste(d, collapse = "\n      ")
}

# Runs this script with args where build j lives: a child R process here,
# or one in a Debian root for a build made there.
run_build_child <- function(builds, j, args, log) {
  b <- builds[[j]]
  if (is.null(b$root))
    return(run_child(c(paste0(b$flag, b$lib), args), log))
  share <- "/root/share"
  inside <- function(x) sub(b$work, share, x, fixed = TRUE)
  cmd <- paste(c("R_ENABLE_JIT=0 Rscript inst/scripts/compare_builds.R",
                 shQuote(paste0(b$flag, inside(b$lib))),
                 shQuote(inside(args))), collapse = " ")
  run_in_root(b, cmd, log)
}

run_in_root <- function(b, cmd, log) {
  status <- system2(file.path(b$top, "tools", "rroot.sh"),
                    c(b$root, "run", shQuote(cmd)),
                    stdout = log, stderr = log,
                    env = paste0("TAVIK_ROOT_SHARE=", shQuote(b$work)))
  if (status != 0L) {
    cat(readLines(log), sep = "\n")
    fail("failed in the ", b$root, " root (status ", status, "): ", cmd)
  }
}

explain <- function(rows, builds, labels, work, extra = character()) {
  want <- file.path(work, "explain-in.rds")
  saveRDS(rows, want)
  got <- lapply(seq_along(builds), function(j) {
    out <- file.path(work, sprintf("explain-%d.rds", j))
    b <- builds[[j]]
    b$flag <- "--explain="
    builds[[j]] <- b
    run_build_child(builds, j, c(paste0("--in=", want), paste0("--out=", out),
                                 extra),
                    file.path(work, sprintf("explain-%d.log", j)))
    readRDS(out)
  })
  for (i in seq_len(nrow(rows))) {
    what <- describe_difference(got[[1L]][[i]], got[[2L]][[i]], labels)
    cat(sprintf("  %s (level %d): %s\n", rows$fun[[i]], rows$level[[i]],
                what))
  }
}

compare_records <- function(ra, rb, labels, same_r = TRUE) {
  if (same_r && (!identical(ra$r, rb$r) || !identical(ra$packages, rb$packages)))
    fail("the two runs used a different R or different packages")
  if (!identical(ra$fun, rb$fun) || !identical(ra$level, rb$level))
    fail(sprintf("the two runs compiled different closures (%d against %d)",
                 length(ra$fun), length(rb$fun)))
  differ <- which(ra$digest != rb$digest)
  cat(sprintf("%s: %.1f s; %s: %.1f s; both: %d uncompiled, %d errors\n",
              labels[[1L]], ra$secs, labels[[2L]], rb$secs,
              sum(ra$digest == "uncompiled" & rb$digest == "uncompiled"),
              sum(startsWith(ra$digest, "error") & ra$digest == rb$digest)))
  differ
}

main <- function(args = commandArgs(trailingOnly = TRUE)) {
  if (!identical(Sys.getenv("R_ENABLE_JIT"), "0"))
    fail("run this script with R_ENABLE_JIT=0")
  if (!is.null(arg_value(args, "record")))
    return(record_build(args))
  if (!is.null(arg_value(args, "explain")))
    return(explain_build(args))
  if (!is.null(arg_value(args, "export")))
    return(export_corpus(args))

  levels <- parse_levels(args)
  show <- as.integer(arg_value(args, "show", "10"))
  work <- arg_value(args, "work")
  if (is.null(work)) {
    work <- tempfile("tavik-compare-")
    if (!"--keep" %in% args) on.exit(unlink(work, recursive = TRUE))
  }
  dir.create(work, recursive = TRUE, showWarnings = FALSE)
  work <- normalizePath(work)

  rs <- arg_value(args, "rs")
  if (!is.null(rs))
    return(compare_rs(strsplit(rs, ",")[[1L]], args, levels, show, work))

  libs <- arg_value(args, "libs")
  if (!is.null(libs)) {
    libs <- normalizePath(strsplit(libs, ",")[[1L]], mustWork = TRUE)
    labels <- libs
  } else {
    refs <- args[!startsWith(args, "--")]
    if (length(refs) < 2L)
      refs <- c(refs, c("perf-base", "HEAD")[(length(refs) + 1L):2])
    root <- suppressWarnings(system2(
      "git", c("-C", shQuote(dirname(script_file())), "rev-parse",
               "--show-toplevel"), stdout = TRUE, stderr = FALSE))
    if (!is.null(attr(root, "status")))
      fail("not run from a git checkout: give two libraries with --libs")
    labels <- sprintf("%s (%s)", refs, vapply(refs, resolve_ref, "",
                                              root = root))
    cat("building", labels[[1L]], "and", labels[[2L]], "in", work, "\n")
    libs <- c(install_ref(root, refs[[1L]], work, "a"),
              install_ref(root, refs[[2L]], work, "b"))
  }

  records <- lapply(seq_along(libs), function(j) {
    out <- file.path(work, sprintf("record-%d.rds", j))
    cat("compiling the corpus with", labels[[j]], "\n")
    run_child(c(paste0("--record=", libs[[j]]), paste0("--out=", out),
                paste0("--levels=", paste(levels, collapse = ","))),
              file.path(work, sprintf("record-%d.log", j)))
    readRDS(out)
  })
  differ <- compare_records(records[[1L]], records[[2L]], labels)
  n <- length(records[[1L]]$fun)
  if (length(differ)) {
    cat(sprintf("first %d of %d differences (closure, level):\n",
                min(show, length(differ)), length(differ)))
    first <- head(differ, show)
    explain(data.frame(fun = records[[1L]]$fun[first],
                       level = records[[1L]]$level[first]),
            lapply(libs, function(l) list(lib = l)), labels, work)
  }
  cat(sprintf("compare summary: %d code objects, %d identical, %d different (%s vs %s)\n",
              n, n - length(differ), length(differ), labels[[1L]],
              labels[[2L]]))
  if (length(differ)) 1L else 0L
}

# This R's corpus compiled here and in each root, each root's record
# compared with this R's.
compare_rs <- function(roots, args, levels, show, work) {
  top <- suppressWarnings(system2(
    "git", c("-C", shQuote(dirname(script_file())), "rev-parse", "--show-toplevel"),
    stdout = TRUE, stderr = FALSE))
  if (!is.null(attr(top, "status")))
    fail("--rs runs from the source tree, where tools/rroot.sh is")
  lib <- arg_value(args, "libs", dirname(find.package("tavik")))
  corpus <- file.path(work, "corpus.rds")
  run_child(c(paste0("--export=", corpus), paste0("--lib=", lib)),
            file.path(work, "export.log"))
  lv <- paste0("--levels=", paste(levels, collapse = ","))
  here <- list(lib = normalizePath(lib), flag = "--record=")
  record <- function(b, tag) {
    out <- file.path(work, sprintf("record-%s.rds", tag))
    cat("compiling the corpus on", tag, "\n")
    run_build_child(list(b), 1L, c(paste0("--corpus=", corpus),
                                   paste0("--out=", out), lv),
                    file.path(work, sprintf("record-%s.log", tag)))
    readRDS(out)
  }
  mine <- record(here, "here")
  status <- 0L
  for (root in roots) {
    b <- list(root = root, top = top, work = work, flag = "--record=",
              lib = file.path(work, paste0("lib-", root)))
    dir.create(b$lib, showWarnings = FALSE)
    run_in_root(b, sprintf("R CMD INSTALL --no-byte-compile -l %s .",
                           shQuote(sub(work, "/root/share", b$lib, fixed = TRUE))),
                file.path(work, sprintf("install-%s.log", root)))
    theirs <- record(b, root)
    labels <- c(mine$r, theirs$r)
    differ <- compare_records(mine, theirs, labels, same_r = FALSE)
    n <- length(mine$fun)
    if (length(differ)) {
      cat(sprintf("first %d of %d differences (closure, level):\n",
                  min(show, length(differ)), length(differ)))
      first <- head(differ, show)
      explain(data.frame(fun = mine$fun[first], level = mine$level[first]),
              list(here, b), labels, work, paste0("--corpus=", corpus))
      status <- 1L
    }
    cat(sprintf("compare summary: %d code objects, %d identical, %d different (%s vs %s)\n",
                n, n - length(differ), length(differ), labels[[1L]], labels[[2L]]))
  }
  status
}

if (sys.nframe() == 0L) {
  status <- main()
  quit(status = if (is.numeric(status)) status else 0L, save = "no")
}
