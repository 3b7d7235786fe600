\name{cmpfile}
\alias{cmpfile}
\alias{loadcmp}
\title{Compile a Source File and Load Compiled Files}
\description{
  \code{cmpfile} compiles every top-level expression of an R source file;
  \code{loadcmp} evaluates a saved result in order.
}
\usage{
cmpfile(infile, outfile = NULL, env = globalenv(), options = NULL,
        encoding = getOption("encoding"))
loadcmp(file, envir = globalenv())
}
\arguments{
  \item{infile}{name of the R source file to compile.}
  \item{outfile}{\code{NULL}, or the name of a file to save the compiled
    expressions to (with \code{\link{saveRDS}}).}
  \item{env}{the environment the file's expressions will be evaluated in.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL} for the defaults.}
  \item{encoding}{the encoding \code{infile} is written in, as for
    \code{\link{source}}: its text is read through a connection in that
    encoding, so strings reach the code in the session's encoding. The
    default reads the file as it is.}
  \item{file}{a file written by \code{cmpfile}.}
  \item{envir}{the environment to evaluate the expressions in.}
}
\details{
  The file is parsed with source references kept, so the compiled code
  knows where each expression came from. All expressions are compiled
  together: a variable assigned anywhere in the file is known while any
  expression is compiled. An expression that may call \code{browser} is
  kept as it is.

  Before compiling, \code{cmpfile} checks that \code{infile} is a file (not
  a directory) and that \code{outfile} can be written, so that a wrong
  output path is reported at once; errors name the call of
  \code{cmpfile} or \code{loadcmp}.
}
\value{
  \code{cmpfile}: the list of compiled expressions, one element per
  top-level expression; invisibly when \code{outfile} is given.
  \code{loadcmp}: the value of the last expression, invisibly.
}
\examples{
src <- tempfile(fileext = ".R")
out <- tempfile(fileext = ".rds")
writeLines(c("sq <- function(x) x * x", "total <- sq(3) + sq(4)"), src)
cmpfile(src, out)
e <- new.env()
loadcmp(out, envir = e)
e$total
unlink(c(src, out))
}
\keyword{programming}
