#!/bin/sh
# Makes an R package the tests use available, installed from CRAN sources
# with byte compilation off: every byte-code object the tests meet must
# come from tavik, and Debian's r-cran-* packages (in
# /usr/lib/R/site-library) are byte-compiled by R's own compiler. A copy
# found anywhere but in Debian's libraries (/usr/lib/R/site-library,
# /usr/lib/R/library) counts as installed from source and is used as it
# is, if it is recent enough. Otherwise the package (with what it needs)
# is installed into the first writable site library that is not Debian's
# (/usr/local/lib/R/site-library here), which comes before Debian's in
# .libPaths() and so shadows it.
#
#   sh tools/from_source.sh [--check] PKG [MIN_VERSION]
#
# Exit status 0 when such a copy is there (afterwards), 1 otherwise; with
# --check nothing is installed.
RSCRIPT=${RSCRIPT:-Rscript}
check_only=false
if [ "${1:-}" = "--check" ]; then
  check_only=true
  shift
fi
pkg=$1
min=${2:-0}

from_source_ok() {
  $RSCRIPT -e '
a <- commandArgs(TRUE)
debian <- c("/usr/lib/R/site-library", "/usr/lib/R/library")
ok <- requireNamespace(a[[1L]], quietly = TRUE) &&
  !dirname(find.package(a[[1L]])) %in% debian &&
  packageVersion(a[[1L]]) >= a[[2L]]
quit(status = !ok)' "$pkg" "$min" >/dev/null 2>&1
}

if from_source_ok; then
  exit 0
fi
if $check_only; then
  exit 1
fi

$RSCRIPT -e '
pkg <- commandArgs(TRUE)[[1L]]
debian <- c("/usr/lib/R/site-library", "/usr/lib/R/library")
libs <- setdiff(.Library.site, debian)
lib <- libs[file.access(libs, 2L) == 0L][1L]
if (is.na(lib))
  stop("no writable site library outside Debian'"'"'s for ", pkg)
utils::install.packages(pkg, lib = lib, type = "source",
                        INSTALL_opts = "--no-byte-compile", Ncpus = 2L,
                        repos = c(CRAN = "https://cloud.r-project.org"))
' "$pkg" || true

from_source_ok
