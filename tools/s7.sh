#!/bin/sh
# Makes S7 available to the tests of S7 code (the fixture package taviks7
# imports it), installed from CRAN sources with byte compilation off, as
# tools/lintr.sh installs lintr: every byte-code object the tests meet
# must come from tavik. An S7 found outside Debian's libraries is used as
# it is. When S7 cannot be installed (no network), this script says so and
# succeeds: the tests of S7 code are then skipped.
RSCRIPT=${RSCRIPT:-Rscript}

s7_ok() {
  $RSCRIPT -e '
debian <- c("/usr/lib/R/site-library", "/usr/lib/R/library")
ok <- requireNamespace("S7", quietly = TRUE) &&
  !dirname(find.package("S7")) %in% debian
quit(status = !ok)' >/dev/null 2>&1
}

if s7_ok; then
  exit 0
fi

$RSCRIPT -e '
debian <- c("/usr/lib/R/site-library", "/usr/lib/R/library")
libs <- setdiff(.Library.site, debian)
lib <- libs[file.access(libs, 2L) == 0L][1L]
if (is.na(lib))
  stop("no writable site library outside Debian'"'"'s for S7")
utils::install.packages("S7", lib = lib, type = "source", quiet = TRUE,
                        INSTALL_opts = "--no-byte-compile",
                        repos = c(CRAN = "https://cloud.r-project.org"))
' || true

if s7_ok; then
  echo "tools/s7.sh: S7 installed from source"
else
  echo "tools/s7.sh: S7 could not be installed from source; the tests of S7 code will be skipped" >&2
fi
exit 0
