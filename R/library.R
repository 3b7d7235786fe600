# Several packages at once: one child process per package, at most
# `workers` at a time; a package that fails leaves the others alone. The
# result is a data frame with a row per package.

compile_packages <- function(targets, opts, recompile, strict, workers,
                             timeout, quiet, fault = NULL, compact = FALSE) {
  started <- proc.time()[["elapsed"]]
  n <- nrow(targets)
  results <- vector("list", n)
  seconds <- numeric(n)
  running <- list()
  on.exit(stop_children(running))
  show <- show_progress(n, quiet, what = "Compiling packages")
  # A package compiled already is told from its database, with no child.
  if (!recompile)
    for (i in seq_len(n)) {
      t <- proc.time()[["elapsed"]]
      results[i] <- list(compiled_on_disk(targets$package[[i]], targets$lib[[i]], strict))
      seconds[[i]] <- proc.time()[["elapsed"]] - t
    }
  pending <- which(vapply(results, is.null, NA))
  following <- 1L
  finished <- n - length(pending)
  while (finished < n) {
    while (length(running) < workers && following <= length(pending)) {
      running[[length(running) + 1L]] <-
        start_child(pending[[following]], targets, opts, recompile, strict, timeout,
                    fault, compact)
      following <- following + 1L
    }
    alive <- vapply(running, function(job) job$process$is_alive(), NA)
    if (all(alive)) {
      Sys.sleep(0.05)
      next
    }
    for (job in running[!alive]) {
      results[job$i] <- list(child_result(job, timeout))
      seconds[[job$i]] <- proc.time()[["elapsed"]] - job$started
    }
    running <- running[alive]
    finished <- finished + sum(!alive)
    if (show)
      cli::cli_progress_update(set = finished)
  }
  package_results(targets, results, seconds, proc.time()[["elapsed"]] - started)
}

# `fault` is for tests (see write_database).
start_child <- function(i, targets, opts, recompile, strict, timeout, fault = NULL,
                        compact = FALSE) {
  lib <- targets$lib[[i]]
  pkg <- targets$package[[i]]
  process <- callr::r_bg(child_compile,
                         list(pkg, lib, opts, recompile, strict, timeout, fault,
                              Sys.getpid(), compact),
                         libpath = child_libpaths(lib), package = TRUE,
                         env = child_env(), stdout = NULL, stderr = NULL)
  list(i = i, pkg = pkg, lib = lib, process = process,
       started = proc.time()[["elapsed"]])
}

# The child's result: a list, or its error message. A child that ended
# without one (killed) may have left its temporary files, or the old .rdb
# aside: they are put right, holding the package's lock.
child_result <- function(job, timeout) {
  process <- job$process
  result <- tryCatch(process$get_result(), error = function(e) NULL)
  if (!is.null(result))
    return(result)
  status <- process$get_exit_status()
  what <- if (!is.null(status) && !is.na(status) && status < 0)
    sprintf("was killed (signal %d)", -status)
  else sprintf("ended without a result (exit status %s)", format(status))
  left <- recover_child(job, timeout)
  sprintf("the process compiling package '%s' %s before it finished; %s", job$pkg,
          what, left)
}

# After a child that did not finish: what it left put right.
recover_child <- function(job, timeout) {
  done <- tryCatch({
    lock <- lock_package(file.path(job$lib, job$pkg), job$pkg, timeout)
    on.exit(release_lock(lock))
    recover_files(file.path(job$lib, job$pkg, "R", job$pkg), job$process$get_pid())
    TRUE
  }, error = function(e) FALSE)
  if (done) sprintf("package '%s' is left as it was", job$pkg)
  else sprintf("package '%s' still loads its old code; its next compilation clears up", job$pkg)
}

# The caller interrupted: each running child is interrupted (it cleans up
# after itself), killed if it has not ended within a few seconds, and what
# it left is put right.
stop_children <- function(jobs) {
  for (job in jobs)
    job$process$interrupt()
  deadline <- proc.time()[["elapsed"]] + 5
  for (job in jobs) {
    job$process$wait(max(0, deadline - proc.time()[["elapsed"]]) * 1000)
    if (job$process$is_alive())
      job$process$kill()
    recover_child(job, 5)
  }
}

# Counts of each package's closures compiled, skipped and failed, its
# seconds and its error; the details (which closures, why) of each in the
# attribute "details", a list by package of compile summaries (NULL for a
# package that failed).
package_results <- function(targets, results, seconds, total) {
  ok <- vapply(results, is.list, NA)
  count <- function(part)
    vapply(results, function(r) if (is.list(r)) nrow(r[[part]]) else 0L, 0L)
  details <- lapply(seq_along(results), function(i)
    if (ok[[i]]) compile_summary(sprintf("package %s in %s", targets$package[[i]],
                                         targets$lib[[i]]),
                                 results[[i]], seconds[[i]]))
  names(details) <- targets$package
  error <- rep(NA_character_, length(results))
  error[!ok] <- unlist(results[!ok])
  structure(data.frame(package = targets$package, compiled = count("compiled"),
                       skipped = count("skipped"), failed = count("failed"),
                       seconds = seconds, error = error,
                       stringsAsFactors = FALSE),
            class = c("tavik_package_results", "data.frame"),
            details = details, seconds = total)
}

print.tavik_package_results <- function(x, ...) {
  bad <- !is.na(x$error)
  cat(sprintf("%d package(s) in %.2f s: %d closure(s) compiled%s\n", nrow(x),
              attr(x, "seconds"), sum(x$compiled),
              if (any(bad)) sprintf(", %d package(s) failed", sum(bad)) else ""))
  kinds <- unlist(lapply(attr(x, "details"), function(d) d$compiled$kind))
  if (length(kinds))
    cat(sprintf("by kind: %s\n", kind_text(kinds)))
  if (nrow(x)) {
    table <- data.frame(package = x$package, compiled = x$compiled,
                        skipped = x$skipped, failed = x$failed,
                        seconds = sprintf("%.2f", x$seconds),
                        error = ifelse(bad, "yes", ""))
    print(table, row.names = FALSE, right = FALSE)
  }
  if (any(bad))
    cat(sprintf("%s: %s\n", x$package[bad], x$error[bad]), sep = "")
  invisible(x)
}
