\name{cmppackage}
\alias{cmppackage}
\alias{print.tavik_package_results}
\title{Compile Installed Packages on Disk}
\description{
  Compiles the closures of packages that were installed without byte
  compilation and writes them to their lazy-load databases, so that every
  later \code{library()} loads the compiled code. One package, several, or
  every package of a library not compiled yet.
}
\usage{
cmppackage(pkg, lib.loc = NULL, options = NULL, recompile = FALSE,
           workers = NULL, timeout = 60, quiet = !interactive(),
           compact = FALSE)
}
\arguments{
  \item{pkg}{the names of installed packages, or \code{NULL} for every
    package of the libraries \code{lib.loc} that has R code and is not
    byte-compiled yet (except R's own packages in \code{.Library}, and
    \pkg{tavik}).}
  \item{lib.loc}{the libraries to look for the packages in, as for
    \code{\link{find.package}}; \code{NULL} for \code{.libPaths()}. With
    \code{pkg = NULL}, \code{NULL} stands for the first library of
    \code{.libPaths()} that can be written to, R's own excepted.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL}; the session defaults \code{options(tavik.<key> = )} apply
    to the keys it does not give.}
  \item{recompile}{logical: compile a package whose closures are already
    byte code again, from their source expressions.}
  \item{workers}{the number of packages compiled at once, each in its own
    process; \code{NULL} for the number of cores.}
  \item{timeout}{seconds to wait for a package that another compilation
    holds (\code{Inf} to wait for ever).}
  \item{quiet}{logical: no progress bar. Otherwise a \pkg{cli} progress
    bar counts the packages done once the work lasts more than about a
    second.}
  \item{compact}{logical: write only the new code, dropping the code that
    a session which loaded the package before may still read (such a
    session may then fail to read the bindings it has not read yet, and
    must be restarted).}
}
\details{
  Each package is compiled in a separate R process (with \pkg{callr}),
  which holds an exclusive lock on the package's installed directory while
  it works: a second compilation of the same package waits up to
  \code{timeout} seconds, then fails with \dQuote{package 'x' is busy}. The
  lock is the operating system's and goes with the process, so a process
  that is killed leaves none behind.

  The process loads the package as \code{library()} does (its load hooks
  run), then reads the package's objects afresh from its lazy-load
  database and compiles every closure of the package reachable from them:
  through lists, attributes and S4 slots, environments held as values, the
  environments that the package's closures enclose (private environments
  made with \code{local()}, the frames of closure factories), and its S3
  registrations. That covers S4 methods, validity functions and
  \code{initialize} methods, reference class methods, the method lists of
  class generators in the style of \pkg{R6}, and S7 classes (constructor,
  validator, property getters, setters and validators), generics and
  methods, also S7 methods for S3 and S4 generics. A closure is the
  package's own when its environment is the namespace or an environment
  under it; nothing of another package is compiled, and a binding to
  another package's function (an alias such as \code{safe_match <- match})
  is reported as skipped, not the package's own. Source references are
  kept: a package installed keeping its sources (\code{--with-keep.source},
  or \code{KeepSource: true}) shows the same source and the same lines in
  tracebacks after it is compiled.

  The database is checked before anything is loaded: an index that does
  not read, an entry beyond the end of the file or one that does not
  decompress is reported as a damaged database, which reinstalling the
  package repairs; a form of database that tavik does not read is said to
  be not supported yet. The new database is written beside the old one,
  every write checked (a full disk is an error, never a short file), then
  read back and verified, and swapped in by renaming: the new \file{.rdb}
  file keeps the entries that the old index points to where they were, so
  that the package loads with either its old or its new code at every
  moment, and a session that loaded the package before keeps reading valid
  code. Every older entry is dropped, a new entry identical to a kept one
  is shared, and the others fill the room so freed: the database holds at
  most two generations, and compiling unchanged code again does not grow
  it. \code{compact = TRUE} keeps only the new one. On any failure the
  package's files are left as they were.

  Whatever ends the calling process (killed, its terminal lost, its job
  cancelled), the compiling processes stop before they change anything,
  leaving no temporary file; when a compiling process is killed, the
  caller puts right what it left and its error names the package.

  Whether a package is byte-compiled already is read from its database on
  disk, without a process or a namespace load.

  With one package named, its failure is an error. With several, or with
  \code{pkg = NULL}, a package that fails does not stop the others: its
  error is in its row, and a warning names the packages that failed. With
  \code{pkg = NULL} a package already byte-compiled is left alone, its
  closures counted as skipped.

  It refuses a package that is not installed, a library that is not
  writable, a named package whose closures are already byte code (unless
  \code{recompile} is true), the base package, and a package that the
  compiling process itself loads.

  Install packages for it with \command{R CMD INSTALL --no-byte-compile}
  or \code{install.packages(..., INSTALL_opts = "--no-byte-compile")}.
}
\value{
  A data frame of class \code{"tavik_package_results"} with a row per
  package: \code{package}, the numbers of closures \code{compiled},
  \code{skipped} and \code{failed}, \code{seconds} (the time of its
  process) and \code{error} (\code{NA} when it was compiled). Its attribute
  \code{"details"} is a list by package of the summaries described in
  \code{\link{cmpnamespace}} (which closures, of which kind, and why each
  was skipped or failed); \code{NULL} for a package that failed. The print
  method writes the counts by kind, the table and the errors.
}
\seealso{\code{\link{cmpnamespace}} to compile a loaded namespace in place.}
\examples{
# The small package shipped with tavik, installed from source without
# byte compilation into a temporary library, then compiled there (in a
# child R process: cmppackage needs callr).
lib <- tempfile("lib")
dir.create(lib)
install.packages(system.file("samples", "shapes", package = "tavik"),
                 lib = lib, repos = NULL, type = "source",
                 INSTALL_opts = "--no-byte-compile", quiet = TRUE)
if (requireNamespace("callr", quietly = TRUE)) {
  s <- cmppackage("shapes", lib.loc = lib, workers = 1)
  print(s)
  attr(s, "details")$shapes$compiled
}
unlink(lib, recursive = TRUE)
}
\keyword{programming}
