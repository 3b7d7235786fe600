#!/bin/sh
# Makes S7 available to the tests of S7 code (the fixture package taviks7
# imports it), installed from CRAN sources with byte compilation off
# (tools/from_source.sh says how and where). When S7 cannot be installed
# (no network), this script says so and succeeds: the tests of S7 code are
# then skipped.
RSCRIPT=${RSCRIPT:-Rscript}
export RSCRIPT
here=$(dirname "$0")

if sh "$here/from_source.sh" --check S7; then
  exit 0
fi
if sh "$here/from_source.sh" S7; then
  echo "tools/s7.sh: S7 installed from source"
else
  echo "tools/s7.sh: S7 could not be installed from source; the tests of S7 code will be skipped" >&2
fi
exit 0
