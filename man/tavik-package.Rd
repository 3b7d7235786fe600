\name{tavik-package}
\alias{tavik-package}
\alias{tavik}
\docType{package}
\title{Byte-Code Compiler for R}
\description{
  \pkg{tavik} compiles R closures, expressions and source files into the
  byte code of R's own byte-code interpreter. Use \code{\link{cmpfun}} for
  functions, \code{\link{compile}} for single expressions and
  \code{\link{cmpfile}} with \code{\link{loadcmp}} for whole files;
  \code{\link{bclist}} lists and checks the code produced.

  Whole packages: \code{\link{cmpnamespace}} compiles a loaded namespace
  in place, \code{\link{cmppackage}} compiles an installed package on disk,
  \code{\link{cmpnotes}} returns the compiler's notes as a data frame and
  \code{\link{tavik_linter}} reports them as \pkg{lintr} lints.
}
\section{Options}{
  Every compiling function takes an \code{options} list (or \code{NULL};
  anything else is an error). Recognised elements are below. Other names
  are ignored, with a warning that suggests the closest recognised one
  (the names the package's own code gives the library, such as its note
  handler, are no user options and are reported the same way); a value that cannot be used is
  replaced, with a warning naming what is used instead, by the default (or
  by the session default when that one can be used). The R options
  \code{tavik.optimize}, \code{tavik.suppressAll},
  \code{tavik.suppressNoSuperAssignVar} and \code{tavik.suppressUndefined}
  set the session defaults of the keys the list does not give; they are
  checked the same way, and an R option \code{tavik.<name>} whose name is
  none of these (a misspelling) is reported with a warning that suggests
  the closest. A name given twice in the list is reported with a warning;
  the last one is used.
  \describe{
    \item{\code{optimize}}{optimisation level, a whole number from 0; any
      level above 3, however large (\code{Inf} too), acts as 3 and is taken
      silently;
      default 2. Higher levels inline more base
      functions without run-time guards.}
    \item{\code{suppressAll}}{logical; suppress every compiler note.
      Default \code{TRUE}.}
    \item{\code{suppressNoSuperAssignVar}}{logical; suppress the note on
      \code{<<-} to an undefined variable. Default \code{FALSE}.}
    \item{\code{suppressUndefined}}{\code{TRUE} to suppress every note on
      undefined variables and functions, \code{FALSE} to suppress none, or
      a character vector of names whose notes are suppressed. Default:
      \code{.Generic}, \code{.Method}, \code{.Random.seed}, \code{.self}.}
  }
}
\examples{
f <- cmpfun(function(x, n = 2) sum(x^n))
f(1:3)
bclist(f)
}
\keyword{package}
