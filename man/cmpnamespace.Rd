\name{cmpnamespace}
\alias{cmpnamespace}
\alias{print.tavik_compile_summary}
\title{Compile a Loaded Namespace in Place}
\description{
  Compiles every closure bound in a loaded namespace and puts the compiled
  closures in place of the originals: in the namespace (locked bindings are
  unlocked and locked again), in the S3 methods tables where the namespace
  registered them, and in the attached \code{package:} environment.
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
  Closures whose body is already byte code are skipped unless
  \code{recompile} is true; closures that may call \code{browser} are left
  as they are. A closure that fails to compile stays as it was and is
  listed with its error; no closure is replaced before all are compiled.
  Active bindings are not read.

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
  \code{what}, \code{compiled} (the names of the closures compiled),
  \code{skipped} (a data frame of \code{name} and \code{reason}),
  \code{failed} (a data frame of \code{name} and \code{error}) and
  \code{seconds}. Its print method writes the counts and the failures.
}
\seealso{\code{\link{cmppackage}} to compile an installed package on disk.}
\examples{
# splines was byte-compiled when R was built: compile its closures again
# from their source expressions, for this session only.
s <- cmpnamespace("splines", recompile = TRUE)
s
}
\keyword{programming}
