\name{compile}
\alias{compile}
\title{Compile an Expression}
\description{
  Compiles one R expression into a byte-code object, or an expression
  vector into an expression vector of byte-code objects.
}
\usage{
compile(e, env = globalenv(), options = NULL, srcref = NULL)
}
\arguments{
  \item{e}{an R expression: a call, a symbol or a constant; or an
    expression vector, as \code{\link{parse}} gives. Byte code (the result
    of \code{compile}) is an error that says it is compiled already.}
  \item{env}{the environment the compiled code will be evaluated in; it
    decides which functions are known to be base functions.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL} for the defaults.}
  \item{srcref}{the source reference of \code{e} (an object of class
    \code{"srcref"}), or \code{NULL}; not used for an expression vector,
    whose own source references are used.}
}
\details{
  The elements of an expression vector are compiled together, as
  \code{\link{cmpfile}} compiles a file: a variable assigned by any element
  is a local variable in all of them. The result is an expression vector
  of the same length with the attributes of \code{e} (its source
  references among them), so that \code{eval} of it runs the compiled
  elements in order and returns the value of the last, as \code{eval} of
  \code{e} does. An element that may call \code{browser} is kept as it is.

  Unknown option names and option values that cannot be used are reported
  with a warning (see \link{tavik-package}). Arguments are checked first:
  an \code{env} that is not an environment or a \code{srcref} that is not
  a source reference is an error naming the argument and the call.
}
\value{
  A byte-code object, to be run with \code{\link{eval}}; \code{e} itself
  when it may call \code{browser}. For an expression vector, an expression
  vector as described above.
}
\examples{
code <- compile(quote(sum(1:10) * 2))
eval(code)
bclist(code)

exprs <- compile(parse(text = "y <- 10; y * 2"))
eval(exprs)
}
\keyword{programming}
