\name{compile}
\alias{compile}
\title{Compile an Expression}
\description{
  Compiles one R expression into a byte-code object.
}
\usage{
compile(e, env = globalenv(), options = NULL, srcref = NULL)
}
\arguments{
  \item{e}{an R expression: a call, a symbol or a constant.}
  \item{env}{the environment the compiled code will be evaluated in; it
    decides which functions are known to be base functions.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL} for the defaults.}
  \item{srcref}{the source reference of \code{e}, or \code{NULL}.}
}
\value{
  A byte-code object, to be run with \code{\link{eval}}; \code{e} itself
  when it may call \code{browser}.
}
\examples{
code <- compile(quote(sum(1:10) * 2))
eval(code)
bclist(code)
}
\keyword{programming}
