#!/bin/sh
# Makes lintr available to the linter tests, installed from CRAN sources
# with byte compilation off: every byte-code object the tests meet must
# come from tavik, and Debian's r-cran-lintr (in /usr/lib/R/site-library)
# is byte-compiled by R's own compiler. A lintr found anywhere but in
# Debian's libraries (/usr/lib/R/site-library, /usr/lib/R/library) counts
# as installed from source and is used as it is, if it is recent enough.
# Otherwise lintr is installed into the first writable site library that is
# not Debian's (/usr/local/lib/R/site-library here), which comes before
# Debian's in .libPaths() and so shadows it. When that fails, this script
# fails, and with it make test and CI: the linter tests are not skipped.
RSCRIPT=${RSCRIPT:-Rscript}
MIN_VERSION=3.3.0

# Exit status 0 when the lintr that R loads is from source and recent.
lintr_ok() {
  $RSCRIPT -e '
debian <- c("/usr/lib/R/site-library", "/usr/lib/R/library")
ok <- requireNamespace("lintr", quietly = TRUE) &&
  !dirname(find.package("lintr")) %in% debian &&
  packageVersion("lintr") >= commandArgs(TRUE)[[1L]]
quit(status = !ok)' "$MIN_VERSION" >/dev/null 2>&1
}

if lintr_ok; then
  exit 0
fi

# xml2, a dependency of lintr, builds against libxml2's headers.
if ! pkg-config --exists libxml-2.0 2>/dev/null; then
  if command -v apt-get >/dev/null 2>&1; then
    apt-get update -qq && apt-get install -y -qq libxml2-dev pkg-config \
      || echo "tools/lintr.sh: could not install libxml2-dev" >&2
  fi
fi

$RSCRIPT -e '
debian <- c("/usr/lib/R/site-library", "/usr/lib/R/library")
libs <- setdiff(.Library.site, debian)
lib <- libs[file.access(libs, 2L) == 0L][1L]
if (is.na(lib))
  stop("no writable site library outside Debian'"'"'s for lintr")
utils::install.packages("lintr", lib = lib, type = "source",
                        INSTALL_opts = "--no-byte-compile", Ncpus = 2L,
                        repos = c(CRAN = "https://cloud.r-project.org"))
'

if ! lintr_ok; then
  echo "tools/lintr.sh: error: lintr (>= $MIN_VERSION) could not be installed from source; the linter tests need it" >&2
  exit 1
fi
echo "tools/lintr.sh: lintr installed from source"
