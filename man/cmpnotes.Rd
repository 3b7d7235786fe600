\name{cmpnotes}
\alias{cmpnotes}
\alias{print.tavik_notes}
\title{Compiler Notes as Data}
\description{
  Compiles code with notes on and returns the notes as a data frame, one
  row per note, instead of printing them.
}
\usage{
cmpnotes(x, options = NULL)
}
\arguments{
  \item{x}{a function; a namespace; or the name of an R source file, of a
    package source directory (one with a \file{DESCRIPTION} file and an
    \file{R} directory) or of a package.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL}; the session defaults \code{options(tavik.<key> = )} apply
    to the keys it does not give. \code{suppressAll} is always false here;
    the other suppression options apply as when compiling.}
}
\details{
  The notes are those the compiler prints when notes are on, with the
  same texts and suppression rules, handed over by the compiler as records.
  Nothing is printed while it runs, and nothing compiled is kept.

  Source files are parsed with their source references, which give each
  note its file, line and column: the place of the name the note is about
  within the statement the compiler was compiling, or the start of that
  statement. The code of the files is never run. The names their top level
  assigns are defined first (the functions as the closures they define),
  then each top-level expression is compiled: a function definition as
  that function, any other expression as it is. The files of a package
  source directory are read in the order of its \samp{Collate} field, or in
  alphabetical order, and compiled in an environment holding the objects
  its \file{NAMESPACE} imports (from installed packages) whose parent is
  the base namespace; file names are given relative to the directory.
  A file on its own is compiled in an environment below the global one.

  A namespace's closures are compiled under their names; functions of
  installed packages usually have no source references, so their notes
  have no location.

  Code that cannot be compiled gives a row of kind \code{"compile_error"}
  with the error message.
}
\value{
  A data frame of class \code{"tavik_notes"} with the columns
  \describe{
    \item{\code{file}}{the source file, or \code{NA}.}
    \item{\code{line}, \code{column}}{the place in the file, or \code{NA}.}
    \item{\code{fun}}{the name the function is bound to; \code{NA} for
      code at top level that is not a function definition.}
    \item{\code{kind}}{one of \code{"undefined_variable"},
      \code{"undefined_function"}, \code{"bad_call"} (a call whose
      arguments cannot match), \code{"dots_misuse"} (\code{...} or
      \code{..N} where there is none), \code{"wrong_arg_count"},
      \code{"break_outside_loop"} (\code{break} or \code{next}),
      \code{"undefined_super_assign"} (\code{<<-} to an undefined variable),
      \code{"syntactic_local"} (local assignment to a syntactic function
      such as \code{if}), \code{"switch"}, \code{"invalid_assign_function"},
      \code{"compile_error"}.}
    \item{\code{message}}{the text of the note, as printed without its
      location.}
  }
  Its print method lists the notes grouped by file.
}
\seealso{\code{\link{tavik_linter}} for the notes as lints.}
\examples{
f <- function(x) {
  if (x) break
  undefined_function(x, undefined_variable)
}
cmpnotes(f)

file <- tempfile(fileext = ".R")
writeLines(c("g <- function(n) {", "  for (i in n) total <<- total + i",
             "}"), file)
notes <- cmpnotes(file)
notes
notes[, c("line", "column", "kind")]
}
\keyword{programming}
