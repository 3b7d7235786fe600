\name{tavik_linter}
\alias{tavik_linter}
\title{Compiler Notes as lintr Lints}
\description{
  A linter for \pkg{lintr} (version 3 or later) that compiles the code of
  each file with notes on and reports each note as a warning lint at its
  line and column.
}
\usage{
tavik_linter(options = NULL)
}
\arguments{
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL}, as for \code{\link{cmpnotes}}.}
}
\details{
  The notes are those of \code{\link{cmpnotes}} for the file's code. In R
  Markdown and Quarto files, the code chunks are compiled, at their places
  in the document. A file that does not parse gives no lints from this
  linter (lintr reports the parse error).
}
\value{
  A lintr linter, to give to \code{lintr::lint()} and its relatives in
  \code{linters}.
}
\examples{
if (requireNamespace("lintr", quietly = TRUE)) {
  file <- tempfile(fileext = ".R")
  writeLines(c("f <- function(x) {", "  y <- x + offset",
               "  setdiff(x, y, 1, 2)", "}"), file)
  print(lintr::lint(file, linters = tavik_linter()))
}
}
\keyword{programming}
