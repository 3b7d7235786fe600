#!/bin/sh
# Makes lintr available to the linter tests: installed from CRAN sources with
# byte compilation off (Debian's r-cran-lintr is byte-compiled by another
# compiler, and every byte-code object the tests meet must come from tavik).
# Quick when lintr already loads. A failed install only warns: the linter
# tests then report themselves skipped.
RSCRIPT=${RSCRIPT:-Rscript}

if $RSCRIPT -e 'quit(status = !requireNamespace("lintr", quietly = TRUE))' >/dev/null 2>&1; then
  exit 0
fi

# xml2, a dependency of lintr, builds against libxml2's headers.
if ! pkg-config --exists libxml-2.0 2>/dev/null; then
  if command -v apt-get >/dev/null 2>&1; then
    apt-get update -qq && apt-get install -y -qq libxml2-dev pkg-config \
      || echo "warning: could not install libxml2-dev" >&2
  fi
fi

# Into the first writable site library, not into a private LIB that the
# tests put in front of it.
$RSCRIPT -e '
libs <- c(.Library.site, .libPaths())
lib <- libs[file.access(libs, 2L) == 0L][1L]
utils::install.packages("lintr", lib = lib, type = "source",
                        INSTALL_opts = "--no-byte-compile", Ncpus = 2L,
                        repos = c(CRAN = "https://cloud.r-project.org"))
if (!requireNamespace("lintr", quietly = TRUE))
  message("warning: lintr could not be installed; the linter tests will be skipped")
' || true
exit 0
