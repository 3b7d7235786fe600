# Locks for the files users depend on: an exclusive lock on a directory,
# held by the operating system for this process, so that a killed process
# never leaves it behind and no lock file is left. One writer at a time.

# The lock's handle (release it with release_lock()); waits up to `timeout`
# seconds for another holder, then stops with `busy`.
lock_directory <- function(dir, timeout, busy) {
  lock <- .Call(C_file_lock_open, dir)
  taken <- FALSE
  on.exit(if (!taken) release_lock(lock))
  deadline <- proc.time()[["elapsed"]] + timeout
  while (!.Call(C_file_lock_try, lock)) {
    left <- deadline - proc.time()[["elapsed"]]
    if (left <= 0)
      stop(busy, call. = FALSE)
    Sys.sleep(min(0.1, left))
  }
  taken <- TRUE
  lock
}

release_lock <- function(lock) {
  .Call(C_file_close, lock, NA)
}
