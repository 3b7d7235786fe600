\name{cmpnotes}
\alias{cmpnotes}
\alias{print.tavik_notes}
\title{Compiler Notes as Data}
\description{
  Compiles code with notes on and returns the notes as a data frame, one
  row per note, instead of printing them.
}
\usage{
cmpnotes(x, options = NULL, unused = "variables")
}
\arguments{
  \item{x}{a function; a namespace; or the name of an R source file, of a
    package source directory (one with a \file{DESCRIPTION} file and an
    \file{R} directory) or of a package.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL}; the session defaults \code{options(tavik.<key> = )} apply
    to the keys it does not give. \code{suppressAll} is always false here;
    the other suppression options apply as when compiling.}
  \item{unused}{which unused names to note: a character vector of
    \code{"variables"} (local variables assigned and never read) and
    \code{"arguments"} (arguments a function never reads); \code{NULL} or
    \code{character()} for neither.}
}
\details{
  The notes are those the compiler prints when notes are on, with the
  same texts and suppression rules, handed over by the compiler as records.
  Nothing is printed while it runs, and nothing compiled is kept; code
  that may call the browser, which the compiler leaves uncompiled, is
  checked all the same. The records add to the printed notes: a call
  that cannot match says why (\samp{unused argument (meen = 0)}); names
  that the code defines where the compiler does not look (with
  \code{assign()} or \code{delayedAssign()}, inside the target of an
  assignment, by \code{load()}) and the package names of
  \code{library(pkg)} are not undefined; \code{..1} in a function with
  \code{...} and \code{m$...} are not misused dots.

  Each note is placed on the token of the use it is about: every use of
  an undefined name is its own row, at its line and its first and last
  column, counted in characters (a tab is one). Source files are parsed
  with their source references; their code is never run.

  What the code sees never depends on the session: neither the global
  environment nor the search path is looked at.
  \itemize{
    \item A package source directory (or a file of its \file{R}
    directory) is checked as the package sees itself: the files of
    \file{R}, in the order of its \samp{Collate} field, then the objects
    its \file{NAMESPACE} imports, \file{R/sysdata.rda}, the data sets of
    \file{data}, the native routines of \code{useDynLib} (with
    \code{.registration = TRUE}, the names given to \code{.Call()} and
    its relatives, with the prefix of \code{.fixes}), the names declared
    at top level with \code{globalVariables()} or
    \code{suppressForeignCheck()}, then the exports of its Depends and of
    R's default packages (\code{getOption("defaultPackages")}) and base.
    File names are given relative to the directory.
    \item Any other file is a script: it sees R's default packages and
    base, and the exports of the packages it attaches with
    \code{library()} or \code{require()} from the expression after the
    call on (function definitions see them all). A test file of a
    package's \file{tests/testthat} also sees the package's own code, its
    internal functions included, testthat, and the helper and setup files
    beside it. Where a package cannot be loaded or the code loads names
    from files, the notes on undefined names that follow are left out.
    \item A namespace is checked in a copy of itself and of its imports,
    in front of its Depends and the default packages; the names it
    declares as globals are defined. Where the package was installed
    keeping its sources, the notes are placed in its files.
  }

  Unused variables are assignments whose value nothing reads: the
  variable is not read anywhere in the function (nested functions, quoted
  code and the \code{{name}} of glue-like strings count as reads), the
  assignment is a statement of its own, and the function does not reach
  its frame by other means (\code{eval()}, \code{get()},
  \code{environment()} and the like). Loop variables and \code{<<-} are
  never noted. Unused arguments are arguments that the function never
  reads, under the same rules; S3 methods and callbacks often ignore
  arguments on purpose, so they are noted only when asked for.

  Code that cannot be compiled gives a row of kind \code{"compile_error"}
  with the error message.
}
\value{
  A data frame of class \code{"tavik_notes"} with the columns
  \describe{
    \item{\code{file}}{the source file, or \code{NA}.}
    \item{\code{line}, \code{column}, \code{end_column}}{the place in the
      file (the first and last column of the token), or \code{NA}.}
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
      \code{"unused_variable"}, \code{"unused_argument"},
      \code{"compile_error"}.}
    \item{\code{message}}{the text of the note, as printed without its
      location (with the reason for a call that cannot match).}
  }
  Its print method lists the notes grouped by file; a subset of its
  columns prints as a data frame.
}
\seealso{\code{\link{tavik_linter}} for the notes as lints.}
\examples{
f <- function(x, y) {
  if (x) break
  unused <- undefined_function(x, undefined_variable)
  rnorm(n = 1, meen = 0)
}
cmpnotes(f, unused = c("variables", "arguments"))

# A script and a package source directory, both shipped with tavik.
notes <- cmpnotes(system.file("samples", "report.R", package = "tavik"))
notes
notes[, c("line", "column", "kind")]
cmpnotes(system.file("samples", "shapes", package = "tavik"))
}
\keyword{programming}
