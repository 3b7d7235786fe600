\name{cmpfun}
\alias{cmpfun}
\title{Compile a Function}
\description{
  Compiles the body of a closure into byte code.
}
\usage{
cmpfun(f, options = NULL)
}
\arguments{
  \item{f}{a function: a closure, a builtin or a special. Anything else
    is an error that names \code{f} and the call.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL} for the defaults.}
}
\value{
  A new closure with the formals, environment and attributes of \code{f}
  whose body is a byte-code object. Builtins and specials are returned
  unchanged, and so is a closure whose body may call \code{browser}.
  Anything that is not a function is an error.
}
\seealso{\code{\link{bclist}} to list the code.}
\examples{
f <- function(x, y) if (x > y) x - y else y - x
g <- cmpfun(f)
g(3, 5)
identical(cmpfun(sum), sum)
bclist(g)
}
\keyword{programming}
