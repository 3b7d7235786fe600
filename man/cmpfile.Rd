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
  \item{file}{a file written by \code{cmpfile}: an RDS file holding a
    list whose elements are code objects or calls (see Details).}
  \item{envir}{the environment to evaluate the expressions in.}
}
\details{
  The file is parsed with source references kept, so the compiled code
  knows where each expression came from. All expressions are compiled
  together: a variable assigned anywhere in the file is known while any
  expression is compiled. An expression that may call \code{browser} is
  kept as it is.

  Before compiling, \code{cmpfile} checks its arguments: that
  \code{infile} is a file (not a directory), that \code{outfile} can be
  written and is not \code{infile} itself (also when named through
  another path, a symbolic link or \code{..}), so that a wrong output
  path is reported at once and the source is never overwritten. The result
  is written to a new file beside \code{outfile}, read back, and only then
  put in its place: a failed write leaves an existing \code{outfile} as it
  was. Errors name the call of \code{cmpfile} or \code{loadcmp}.

  \code{loadcmp} runs what \code{cmpfile} writes and nothing else: an RDS
  file holding a plain list (no class) whose every element is a byte-code
  object or a call (a top-level expression kept uncompiled because it may
  call \code{browser}); an empty list is accepted. Any other content,
  such as a vector or a list holding a symbol or a string, is an error
  that names the file and what it holds, raised before any element is
  evaluated.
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
