#!/bin/sh
# Makes lintr available to the linter tests, installed from CRAN sources
# with byte compilation off (tools/from_source.sh says how and where).
# When that fails, this script fails, and with it make test and CI: the
# linter tests are not skipped.
RSCRIPT=${RSCRIPT:-Rscript}
export RSCRIPT
MIN_VERSION=3.3.0
here=$(dirname "$0")

if sh "$here/from_source.sh" --check lintr "$MIN_VERSION"; then
  exit 0
fi

# xml2, a dependency of lintr, builds against libxml2's headers.
if ! pkg-config --exists libxml-2.0 2>/dev/null; then
  if command -v apt-get >/dev/null 2>&1; then
    apt-get update -qq && apt-get install -y -qq libxml2-dev pkg-config \
      || echo "tools/lintr.sh: could not install libxml2-dev" >&2
  fi
fi

if ! sh "$here/from_source.sh" lintr "$MIN_VERSION"; then
  echo "tools/lintr.sh: error: lintr (>= $MIN_VERSION) could not be installed from source; the linter tests need it" >&2
  exit 1
fi
echo "tools/lintr.sh: lintr installed from source"
