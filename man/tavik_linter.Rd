\name{tavik_linter}
\alias{tavik_linter}
\title{Compiler Notes as lintr Lints}
\description{
  A linter for \pkg{lintr} (version 3 or later) that reports each
  compiler note of a file (see \code{\link{cmpnotes}}) as a warning lint
  at its line and columns.
}
\usage{
tavik_linter(options = NULL, unused = "variables")
}
\arguments{
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL}, as for \code{\link{cmpnotes}}.}
  \item{unused}{which unused names to note, as for \code{\link{cmpnotes}}:
    \code{"variables"}, \code{"arguments"}, both or neither
    (\code{NULL}).}
}
\details{
  A file of a package's \file{R} directory gets its share of the notes
  of the whole package, \code{cmpnotes(dir)}: it sees the package's other
  files, its imports, Depends, native routines and declared globals. The
  package's notes are computed once for all its files and kept while the
  files are unchanged, so \code{lintr::lint_package()} costs about one
  \code{cmpnotes(dir)}. Any other file is checked as a script (see
  \code{\link{cmpnotes}}): what it attaches with \code{library()} is
  known after the call; a test file also sees the package under test,
  testthat and its helper files. In R Markdown and Quarto files, the code
  chunks are checked, at their places in the document. A file that does
  not parse gives no lints from this linter (lintr reports the parse
  error). The notes never depend on the session's global environment or
  search path.

  Messages are sentences, as lintr's own; each lint's range covers the
  token the note is about.
}
\section{Set-up}{
  A \file{.lintr} file at the top of a package makes
  \code{lintr::lint_package()}, \code{lintr::lint()} and editors use the
  linter. With lintr's defaults, less \code{object_usage_linter}, whose
  findings the notes cover:
  \preformatted{linters: linters_with_defaults(
    tavik::tavik_linter(),
    object_usage_linter = NULL
  )}
  The notes alone: \samp{linters: list(tavik::tavik_linter())}. lintr
  reads the file without attaching tavik, so write \code{tavik::}, and
  \code{linters} must be a list of linters: \samp{linters:
  tavik::tavik_linter()} is refused by lintr.
}
\value{
  A lintr linter, to give to \code{lintr::lint()} and its relatives in
  \code{linters}.
}
\examples{
if (requireNamespace("lintr", quietly = TRUE)) {
  # A script and a package, both shipped with tavik.
  print(lintr::lint(system.file("samples", "report.R", package = "tavik"),
                    linters = tavik_linter()))
  print(lintr::lint_package(system.file("samples", "shapes", package = "tavik"),
                            linters = tavik_linter(unused = c("variables", "arguments"))))
}
}
\keyword{programming}
