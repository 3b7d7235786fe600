\name{cmpnamespace}
\alias{cmpnamespace}
\alias{print.tavik_compile_summary}
\title{Compile a Loaded Namespace in Place}
\description{
  Compiles every closure of a loaded package and puts the compiled
  closures in place of the originals wherever the package's code is
  reached from: the namespace (locked bindings are unlocked and locked
  again), the lists and environments bound in it, its S4 method tables and
  the dispatch tables of those generics, its reference classes, the S3
  methods tables where it registered methods, and the attached
  \code{package:} environment.
}
\usage{
cmpnamespace(ns, options = NULL, recompile = FALSE, quiet = !interactive())
}
\arguments{
  \item{ns}{a namespace, or the name of a package (its namespace is loaded
    if it is not).}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL}; the session defaults \code{options(tavik.<key> = )} apply
    to the keys it does not give.}
  \item{recompile}{logical: compile closures whose body is already byte
    code again, from their source expressions.}
  \item{quiet}{logical: no progress bar. Otherwise a \pkg{cli} progress
    bar is shown when the work lasts more than about a second.}
}
\details{
  The closures compiled are the package's own, wherever the namespace
  keeps them: bound in it (kind \code{"function"}), registered as S3
  methods by function object, as \code{registerS3method} does
  (\code{"S3 method"}), in its S4 method tables (\code{"S4 method"}), in
  the methods of its reference classes (\code{"reference class method"}),
  and in lists (\code{"list"}) and environments (\code{"environment"})
  bound in it, such as the method lists of class generators in the style
  of \pkg{R6}. A closure is the package's own when its environment is the
  namespace or an environment under it; a binding to another package's
  function is skipped as not the package's own. Objects made before the
  call keep the methods they were given.

  Closures whose body is already byte code are skipped unless
  \code{recompile} is true; closures that may call \code{browser} are left
  as they are. A closure that fails to compile stays as it was and is
  listed with its error. Active bindings are not read.

  All or nothing: every closure is compiled and every replacement prepared
  before the first is made; an error or an interrupt while they are made
  puts back every value already replaced.

  The replaced originals stay reachable for the rest of the session, held
  from the namespace's information environment: the C code of some
  packages keeps unprotected pointers to closures of its own namespace.

  It can be called from a package's \code{.onLoad} hook, as
  \code{tavik::cmpnamespace(pkgname)}: bindings that are not locked yet
  stay unlocked, and the exports are copied to the attached environment
  after the hook.

  The base namespace cannot be compiled in place.
}
\value{
  An object of class \code{"tavik_compile_summary"}, a list with
  \code{what}, \code{compiled} (a data frame of \code{name} and
  \code{kind} of the closures compiled; a name says where the closure was
  found, as \code{Gen$public_methods$add} or \code{area,circle-method}),
  \code{skipped} (\code{name}, \code{kind} and \code{reason}),
  \code{failed} (\code{name}, \code{kind} and \code{error}) and
  \code{seconds}. Its print method writes the counts by kind, the reasons
  for skipping and the failures.
}
\seealso{\code{\link{cmppackage}} to compile installed packages on disk.}
\examples{
# The small package shipped with tavik, installed from source without
# byte compilation into a temporary library, loaded, and compiled in
# place for this session.
src <- system.file("samples", "shapes", package = "tavik")
lib <- tempfile("lib")
dir.create(lib)
install.packages(src, lib = lib, repos = NULL, type = "source",
                 INSTALL_opts = "--no-byte-compile", quiet = TRUE)
ns <- loadNamespace(basename(src), lib.loc = lib)
s <- cmpnamespace(ns)
s
s$compiled
ns$total_area(list(ns$circle(1), ns$rect(2, 3)))
unloadNamespace(ns)
unlink(lib, recursive = TRUE)
}
\keyword{programming}
