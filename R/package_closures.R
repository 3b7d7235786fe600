# A package's own closures, wherever its namespace keeps them: every
# closure reachable from its bindings, through lists, attributes (S4 slots
# among them), environments held as values and the environments that its
# closures enclose (private environments, the frames of closure
# factories), and its S3 registrations. Found first, then compiled, then
# put back by replacing bindings and attributes.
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

# How deep lists and attributes are followed inside one value (environments
# are followed without limit, each once).
max_depth <- 16L

# Where a closure's environment leads instead, for the reason it is not
# compiled: "namespace:base", "R_GlobalEnv", ...
env_home <- function(e) {
  e <- topenv(e)
  if (isNamespace(e)) paste0("namespace:", getNamespaceName(e))
  else environmentName(e)
}

# Values that may hold closures: followed by the walk, and the places that
# hold them rebuilt.
walked_types <- c("closure", "list", "environment", "S4")

walkable <- function(x) typeof(x) %in% walked_types

# The attributes of x that may hold closures (a closure's source reference
# holds none).
walked_attributes <- function(x) {
  a <- attributes(x)
  a[vapply(a, walkable, NA)]
}

# Every closure of the package reachable from `home`, once each (the same
# object found twice is one closure), with a label saying where it was
# found and its kind; and the places that hold them: bindings, and
# attributes of environments, whose value may hold a closure, in `home`
# and in the environments walked; the bindings of `home` named in `unread`
# are left alone. Closures that are not the package's own
# are kept only when bound in `home` itself (an alias of another package's
# function), to be reported; nothing inside them is followed.
find_closures <- function(home, ns, unread = character()) {
  seen_env <- utils::hashtab("address")
  seen_fun <- utils::hashtab("address")
  funs <- list()
  labels <- kinds <- character()
  places <- list()
  queue <- list()

  # TRUE for a closure of the package met for the first time.
  add_closure <- function(f, label, kind, top) {
    if (!is.null(utils::gethash(seen_fun, f)))
      return(FALSE)
    own <- is_own(f, ns)
    if (!(top || own))
      return(FALSE)
    utils::sethash(seen_fun, f, TRUE)
    funs[[length(funs) + 1L]] <<- f
    labels[[length(labels) + 1L]] <<- label
    kinds[[length(kinds) + 1L]] <<- kind
    own
  }
  enqueue <- function(env, label_of, kind) {
    if (!holds_values(env) || !is.null(utils::gethash(seen_env, env)))
      return()
    utils::sethash(seen_env, env, TRUE)
    queue[[length(queue) + 1L]] <<- list(env = env, label_of = label_of, kind = kind)
  }
  walk <- function(value, label, kind, depth, top = FALSE) {
    force(label)
    type <- typeof(value)
    if (type == "environment")
      return(enqueue(value, function(n) paste0(label, "$", n), kind))
    if (depth > max_depth)
      return()
    if (type == "closure") {
      kind <- closure_kind(value, kind)
      if (!add_closure(value, label, kind, top))
        return()
      enclosing(value, label)
    } else if (type == "list") {
      nm <- names(value)
      for (i in which(vapply(value, walkable, NA))) {
        sub <- if (is.null(nm) || !nzchar(nm[[i]])) sprintf("%s[[%d]]", label, i)
               else paste0(label, "$", nm[[i]])
        walk(value[[i]], sub, kind, depth + 1L)
      }
    } else if (type != "S4") {
      return()
    }
    attrs <- walked_attributes(value)
    for (a in names(attrs))
      walk(attrs[[a]], paste0(label, "@", a), attribute_kind(value, a, kind),
           depth + 1L)
  }
  # The environments a closure of the package encloses, up to the
  # namespace: a private environment, a closure factory's frame.
  enclosing <- function(f, label) {
    e <- environment(f)
    while (!identical(e, ns) && env_within(e, ns)) {
      enqueue(e, function(n) sprintf("environment(%s)$%s", label, n), "enclosed")
      e <- parent.env(e)
    }
  }
  add_place <- function(env, name, value) {
    if (walkable(value) && !is.environment(value))
      places[[length(places) + 1L]] <<- list(env = env, name = name)
  }
  visit_env <- function(q) {
    values <- readable_values(q$env)
    for (name in names(values)) {
      add_place(q$env, name, values[[name]])
      walk(values[[name]], q$label_of(name), q$kind, 0L)
    }
    attrs <- walked_attributes(q$env)
    for (a in names(attrs)) {
      if (!is.environment(attrs[[a]]))
        places[[length(places) + 1L]] <<- list(env = q$env, attr = a)
      walk(attrs[[a]], q$label_of(paste0("@", a)), attribute_kind(q$env, a, q$kind), 0L)
    }
  }

  utils::sethash(seen_env, home, TRUE)
  utils::sethash(seen_env, ns, TRUE)
  values <- readable_values(home, setdiff(ls(home, all.names = TRUE, sorted = TRUE), unread))
  for (name in setdiff(names(values), ".__NAMESPACE__.")) {
    value <- values[[name]]
    kind <- top_kind(name, value)
    add_place(home, name, value)
    if (is.environment(value))
      enqueue(value, env_label(name), kind)
    else
      walk(value, name, kind, 0L, top = !startsWith(name, ".__"))
  }
  s3 <- s3_place(home)
  if (!is.null(s3)) {
    places[[length(places) + 1L]] <- s3$place
    for (i in which(vapply(s3$methods, is.function, NA)))
      walk(s3$methods[[i]], s3$labels[[i]], "S3 method", 1L)
  }
  i <- 1L
  while (i <= length(queue)) {
    visit_env(queue[[i]])
    i <- i + 1L
  }
  list(funs = funs, labels = labels, kinds = kinds, places = places)
}

# An environment that is a value, not a place code is looked up in (a
# namespace, an attached package, the global, base or empty environment).
# An R6 class generator is one, though its parents lead to R6, not to the
# package: the closures in it are the package's by their own environments.
holds_values <- function(e) {
  !isNamespace(e) && !identical(e, globalenv()) && !identical(e, baseenv()) &&
    !identical(e, emptyenv()) && !startsWith(environmentName(e), "package:")
}

# The kind of what a binding of the namespace holds, by its name and type.
top_kind <- function(name, value) {
  if (startsWith(name, ".__T__")) "S4 method"
  else if (startsWith(name, ".__C__")) "S4 class"
  else if (name == ".__S3MethodsTable__.") "S3 method"
  else switch(typeof(value), closure = "function", list = "list", "environment")
}

# Labels of the bindings of an environment bound in the namespace: S4
# method tables name their methods as "generic,signature-method".
env_label <- function(name) {
  if (startsWith(name, ".__T__")) s4_label(name)
  else function(n) paste0(name, "$", n)
}

# A closure's kind by its own class where it has one (S7's classes,
# generics and methods are closures), else by where it was found.
closure_kind <- function(f, kind) {
  if (inherits(f, "S7_method")) "S7 method"
  else if (inherits(f, "S7_class")) "S7 class"
  else if (inherits(f, "S7_generic")) "S7 generic"
  else kind
}

# The kind of what the attribute `a` of x holds: the parts of S7 classes
# and generics, the validity function and methods of S4 class
# definitions, S7 methods kept for generics of other packages.
attribute_kind <- function(x, a, kind) {
  if (inherits(x, "S7_class"))
    switch(a, constructor = "S7 class", validator = "S7 validator",
           properties = "S7 property", kind)
  else if (inherits(x, "S7_generic") && a == "methods") "S7 method"
  else if (isS4(x) && a == "validity") "S4 validity"
  else if (isS4(x) && a == "refMethods") "reference class method"
  else if (a == "S7methods") "S7 method"
  else kind
}

# The kinds of closures, as summaries count them: bound in the namespace,
# registered as S3 methods (function objects only), in S4 method tables,
# S4 class definitions (validity functions) and reference classes, the
# parts of S7 classes and generics, in lists and in environments bound in
# the namespace, and in environments its closures enclose.
closure_kinds <- c("function", "S3 method", "S4 method", "S4 validity",
                   "S4 class", "reference class method", "S7 class",
                   "S7 validator", "S7 property", "S7 generic", "S7 method",
                   "list", "environment", "enclosed")

# "area,circle-method" for the method of generic area for class circle,
# held in the table .__T__area:pkg under the key "circle".
s4_label <- function(table) {
  generic <- sub("^\\.__T__(.*):[^:]*$", "\\1", table)
  function(key) sprintf("%s,%s-method", generic, gsub("#", ",", key, fixed = TRUE))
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
# for replaced, inside lists and attributes too; NULL when nothing
# changes. A compiled closure has the attributes of its original, which
# are rebuilt the same way.
swap_value <- function(value, map, depth = 0L) {
  type <- typeof(value)
  if (!type %in% c("closure", "list", "S4") || depth > max_depth)
    return(NULL)
  new <- if (type == "closure") utils::gethash(map, value)
  changed <- !is.null(new)
  if (!changed)
    new <- value
  if (type == "list")
    for (i in which(vapply(value, walkable, NA))) {
      sub <- swap_value(value[[i]], map, depth + 1L)
      if (!is.null(sub)) {
        new[[i]] <- sub
        changed <- TRUE
      }
    }
  attrs <- walked_attributes(value)
  for (a in names(attrs)) {
    sub <- swap_value(attrs[[a]], map, depth + 1L)
    if (!is.null(sub)) {
      attr(new, a) <- sub
      changed <- TRUE
    }
  }
  if (changed) new
}

# A place: a binding (env, name) or an attribute of an environment (env,
# attr).
place_value <- function(p) {
  if (is.null(p$attr)) get(p$name, envir = p$env, inherits = FALSE)
  else attr(p$env, p$attr, exact = TRUE)
}

# The replacements, as places with their new values: the places found,
# then the places where the same objects are copied (`mirrors`); a mirror
# holding a value that a place had gets that place's new value.
plan_replacements <- function(places, map, mirrors = list()) {
  done <- utils::hashtab("address")
  ops <- list()
  for (p in places) {
    old <- place_value(p)
    new <- swap_value(old, map)
    if (!is.null(new)) {
      utils::sethash(done, old, new)
      p$value <- new
      ops[[length(ops) + 1L]] <- p
    }
  }
  for (p in mirrors) {
    old <- place_value(p)
    new <- utils::gethash(done, old)
    if (is.null(new))
      new <- swap_value(old, map)
    if (!is.null(new)) {
      p$value <- new
      ops[[length(ops) + 1L]] <- p
    }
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
      put_value(ops[[i]], old[[i]]))
  for (i in seq_along(ops)) {
    if (is.function(fault))
      fault(i, length(ops))
    old[i] <- list(place_value(ops[[i]]))
    put_value(ops[[i]], ops[[i]]$value)
    applied <- i
  }
  invisible()
}

put_value <- function(p, value) {
  if (is.null(p$attr))
    rebind(p$env, p$name, value)
  else
    attr(p$env, p$attr) <- value   # set on the environment itself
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
  values <- readable_values(ns)
  values[vapply(values, typeof, "") == "closure"]
}
