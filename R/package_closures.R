# A package's own closures, wherever its namespace keeps them: bound in it,
# in its S4 method tables and reference classes, in lists and in
# environments bound in it (class generators in the style of R6 keep their
# methods in lists in an environment), and registered as S3 methods. Found
# first, then compiled, then put back by replacing bindings.
#
# `home` is the environment whose bindings are the package's objects: the
# namespace itself, or a copy of its values read from the lazy-load
# database. `ns` is the namespace that the closures' environments lead to.

# Byte code or not, from the body as stored.
is_compiled <- function(f) .Call(C_is_bytecode, f)

# An environment of the package: the namespace or one whose parents lead
# to it before any other namespace, the global environment or the end.
env_within <- function(e, ns) {
  while (is.environment(e)) {
    if (identical(e, ns))
      return(TRUE)
    if (identical(e, globalenv()) || identical(e, emptyenv()) || isNamespace(e))
      return(FALSE)
    e <- parent.env(e)
  }
  FALSE
}

is_own <- function(f, ns) env_within(environment(f), ns)

# How deep lists and environments are followed from a binding of `home`.
max_depth <- 4L

# Where a closure's environment leads instead, for the reason it is not
# compiled: "namespace:base", "R_GlobalEnv", ...
env_home <- function(e) {
  e <- topenv(e)
  if (isNamespace(e)) paste0("namespace:", getNamespaceName(e))
  else environmentName(e)
}

# The values bound in env, by name, without reading active bindings (that
# runs code). A binding whose promise fails is left out.
binding_values <- function(env, names = ls(env, all.names = TRUE, sorted = TRUE)) {
  names <- names[!vapply(names, bindingIsActive, NA, env = env)]
  tryCatch(mget(names, envir = env, inherits = FALSE), error = function(e) {
    values <- lapply(names, function(n)
      tryCatch(get(n, envir = env, inherits = FALSE), error = function(e) NULL))
    stats::setNames(values, names)[!vapply(values, is.null, NA)]
  })
}

# Every closure of the package reachable from `home`, once each (the same
# object found twice is one closure), with a label saying where it was
# found and its kind; and the places that hold them: bindings whose value
# is a closure or a list, in `home` and in the environments walked.
# Closures that are not the package's own are kept only when bound in
# `home` itself (an alias of another package's function), to be reported.
find_closures <- function(home, ns) {
  seen_env <- utils::hashtab("address")
  seen_fun <- utils::hashtab("address")
  funs <- list()
  labels <- kinds <- character()
  places <- list()

  add_closure <- function(f, label, kind, top) {
    if (!is.null(utils::gethash(seen_fun, f)) || !(top || is_own(f, ns)))
      return()
    utils::sethash(seen_fun, f, TRUE)
    funs[[length(funs) + 1L]] <<- f
    labels[[length(labels) + 1L]] <<- label
    kinds[[length(kinds) + 1L]] <<- kind
  }
  scan_value <- function(value, label, kind, depth, top = FALSE) {
    switch(typeof(value),
      closure = add_closure(value, label, kind, top),
      environment = if (depth < max_depth && holds_values(value))
        add_env(value, function(n) paste0(label, "$", n), kind, depth + 1L),
      list = if (depth < max_depth) {
        nm <- names(value)
        for (i in which(vapply(value, typeof, "") %in% walked_types)) {
          sub <- if (is.null(nm) || !nzchar(nm[[i]])) sprintf("%s[[%d]]", label, i)
                 else paste0(label, "$", nm[[i]])
          scan_value(value[[i]], sub, kind, depth + 1L)
        }
      })
  }
  add_place <- function(env, name, value, label, kind, depth, top = FALSE) {
    if (typeof(value) %in% c("closure", "list"))
      places[[length(places) + 1L]] <<- list(env = env, name = name)
    scan_value(value, label, kind, depth, top)
  }
  add_env <- function(env, label_of, kind, depth) {
    if (!is.null(utils::gethash(seen_env, env)))
      return()
    utils::sethash(seen_env, env, TRUE)
    values <- binding_values(env)
    for (name in names(values))
      add_place(env, name, values[[name]], label_of(name), kind, depth)
  }

  values <- binding_values(home)
  top <- names(values)[!startsWith(names(values), ".__")]
  for (name in top) {
    value <- values[[name]]
    kind <- switch(typeof(value), closure = "function", list = "list",
                   "environment")
    add_place(home, name, value, name, kind, 0L, top = TRUE)
  }
  for (name in grep("^\\.__T__", names(values), value = TRUE))
    if (is.environment(values[[name]]))
      add_env(values[[name]], s4_label(name), "S4 method", 1L)
  for (name in grep("^\\.__C__", names(values), value = TRUE)) {
    methods <- ref_methods(values[[name]])
    if (!is.null(methods))
      add_env(methods, function(n) paste0(substring(name, 7L), "$", n),
              "reference class method", 1L)
  }
  s3 <- s3_place(home)
  if (!is.null(s3)) {
    places[[length(places) + 1L]] <- s3$place
    for (i in which(vapply(s3$methods, is.function, NA)))
      scan_value(s3$methods[[i]], s3$labels[[i]], "S3 method", 1L)
  }
  list(funs = funs, labels = labels, kinds = kinds, places = places)
}

walked_types <- c("closure", "list", "environment")

# An environment that is a value, not a place code is looked up in (a
# namespace, an attached package, the global, base or empty environment).
# An R6 class generator is one, though its parents lead to R6, not to the
# package: the closures in it are the package's by their own environments.
holds_values <- function(e) {
  !isNamespace(e) && !identical(e, globalenv()) && !identical(e, baseenv()) &&
    !identical(e, emptyenv()) && !startsWith(environmentName(e), "package:")
}

# The kinds of closures, as summaries count them: bound in the namespace,
# registered as S3 methods (function objects only), in S4 method tables,
# in reference classes, in lists and in environments bound in it.
closure_kinds <- c("function", "S3 method", "S4 method",
                   "reference class method", "list", "environment")

# "area,circle-method" for the method of generic area for class circle,
# held in the table .__T__area:pkg under the key "circle".
s4_label <- function(table) {
  generic <- sub("^\\.__T__(.*):[^:]*$", "\\1", table)
  function(key) sprintf("%s,%s-method", generic, gsub("#", ",", key, fixed = TRUE))
}

# The methods environment of a reference class definition, or NULL.
ref_methods <- function(def) {
  if (!isS4(def) || !methods::.hasSlot(def, "refMethods"))
    return(NULL)
  env <- methods::slot(def, "refMethods")
  if (is.environment(env)) env
}

# The namespace's S3 registrations (generic, class, method, delayed), a
# character matrix, or a list matrix once a method was registered as a
# function object; held in its information environment.
s3_place <- function(home) {
  info <- get0(".__NAMESPACE__.", envir = home, inherits = FALSE)
  regs <- if (is.environment(info)) get0("S3methods", envir = info, inherits = FALSE)
  if (!is.matrix(regs) || ncol(regs) < 3L || !nrow(regs))
    return(NULL)
  list(place = list(env = info, name = "S3methods"),
       methods = lapply(seq_len(nrow(regs)), function(i) regs[[i, 3L]]),
       labels = paste(vapply(seq_len(nrow(regs)), function(i) as.character(regs[[i, 1L]]), ""),
                      vapply(seq_len(nrow(regs)), function(i) as.character(regs[[i, 2L]]), ""),
                      sep = "."))
}

# The value with every closure that `map` (by address) has a replacement
# for replaced, inside lists too; NULL when nothing changes.
swap_value <- function(value, map, depth = 0L) {
  if (typeof(value) == "closure")
    return(utils::gethash(map, value))
  if (typeof(value) != "list" || depth >= max_depth)
    return(NULL)
  changed <- FALSE
  for (i in which(vapply(value, typeof, "") %in% c("closure", "list"))) {
    new <- swap_value(value[[i]], map, depth + 1L)
    if (!is.null(new)) {
      value[[i]] <- new
      changed <- TRUE
    }
  }
  if (changed) value
}

# The replacements, as (env, name, value) records: the places found, then
# the places where the same objects are copied (`mirrors`); a mirror
# holding a value that a place had gets that place's new value.
plan_replacements <- function(places, map, mirrors = list()) {
  done <- utils::hashtab("address")
  ops <- list()
  for (p in places) {
    old <- get(p$name, envir = p$env, inherits = FALSE)
    new <- swap_value(old, map)
    if (!is.null(new)) {
      utils::sethash(done, old, new)
      ops[[length(ops) + 1L]] <- list(env = p$env, name = p$name, value = new)
    }
  }
  for (p in mirrors) {
    old <- get(p$name, envir = p$env, inherits = FALSE)
    new <- utils::gethash(done, old)
    if (is.null(new))
      new <- swap_value(old, map)
    if (!is.null(new))
      ops[[length(ops) + 1L]] <- list(env = p$env, name = p$name, value = new)
  }
  ops
}

# Apply the replacements; on an error or an interrupt, every binding
# already replaced gets its old value back. `fault` is for tests: called
# as fault(i, n) before the i-th of n replacements.
apply_replacements <- function(ops, fault = NULL) {
  old <- vector("list", length(ops))
  applied <- 0L
  on.exit(if (applied < length(ops))
    for (i in rev(seq_len(applied)))
      rebind(ops[[i]]$env, ops[[i]]$name, old[[i]]))
  for (i in seq_along(ops)) {
    if (is.function(fault))
      fault(i, length(ops))
    old[i] <- list(get(ops[[i]]$name, envir = ops[[i]]$env, inherits = FALSE))
    rebind(ops[[i]]$env, ops[[i]]$name, ops[[i]]$value)
    applied <- i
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

# The closures bound in a namespace, by name (the notes of a namespace are
# those of these).
namespace_closures <- function(ns) {
  values <- binding_values(ns)
  values[vapply(values, typeof, "") == "closure"]
}
