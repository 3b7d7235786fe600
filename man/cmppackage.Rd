\name{cmppackage}
\alias{cmppackage}
\title{Compile an Installed Package on Disk}
\description{
  Compiles the closures of a package that was installed without byte
  compilation and writes them to its lazy-load database, so that every
  later \code{library()} loads the compiled code.
}
\usage{
cmppackage(pkg, lib.loc = NULL, options = NULL, recompile = FALSE)
}
\arguments{
  \item{pkg}{the name of an installed package.}
  \item{lib.loc}{the libraries to look for it in, as for
    \code{\link{find.package}}; \code{NULL} for \code{.libPaths()}.}
  \item{options}{a list of compiler options (see \link{tavik-package}), or
    \code{NULL}; the session defaults \code{options(tavik.<key> = )} apply
    to the keys it does not give.}
  \item{recompile}{logical: compile a package whose closures are already
    byte code again, from their source expressions.}
}
\details{
  The work is done in a separate R process (with \pkg{callr}), which loads
  the package's code as \command{R CMD INSTALL} does, without running its
  load hooks. The new lazy-load database is written beside the old one and
  swapped in by renaming: the new \file{.rdb} file holds the old one whole
  with the new entries after it, so that the package loads with either its
  old or its new code at every moment, and an error or an interruption
  leaves it loadable. Each compilation thus adds to the size of the
  \file{.rdb} file. A session that has the package loaded keeps its old
  code.

  It refuses a package that is not installed, a library that is not
  writable, a package whose closures are already byte code (unless
  \code{recompile} is true), the base package, and a package that the
  compiling process itself loads.

  Install packages for it with \command{R CMD INSTALL --no-byte-compile}
  or \code{install.packages(..., INSTALL_opts = "--no-byte-compile")}.
}
\value{
  An object of class \code{"tavik_compile_summary"} (see
  \code{\link{cmpnamespace}}).
}
\examples{
\donttest{
# A small package, installed without byte compilation into a temporary
# library, then compiled there.
src <- file.path(tempfile(), "tinypkg")
dir.create(file.path(src, "R"), recursive = TRUE)
writeLines(c("Package: tinypkg", "Version: 1.0", "Title: Tiny",
             "Description: Tiny.", "License: GPL-2",
             "Author: A", "Maintainer: A <a@example.com>"),
           file.path(src, "DESCRIPTION"))
writeLines("export(twice)", file.path(src, "NAMESPACE"))
writeLines("twice <- function(x) 2 * x", file.path(src, "R", "twice.R"))
lib <- tempfile()
dir.create(lib)
system2(file.path(R.home("bin"), "R"),
        c("CMD", "INSTALL", "--no-byte-compile", "-l", shQuote(lib),
          shQuote(src)), stdout = FALSE, stderr = FALSE)
if (requireNamespace("callr", quietly = TRUE))
  cmppackage("tinypkg", lib.loc = lib)
}
}
\keyword{programming}
