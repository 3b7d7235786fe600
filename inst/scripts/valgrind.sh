#!/bin/sh
# Run a subset of the tests under valgrind memcheck against a private
# install of this source tree, and fail on any memcheck error whose stack
# passes through the package's library.
#
#   sh inst/scripts/valgrind.sh [test-file ...]
#
# Default files: the wrapper, control, assignment, primitive and bad-input
# tests; a file may be named with its directory (tests/testthat/test-x.R).
# Fails on a failed test too. The full log is left in $WORK/valgrind.log.
set -u
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=${WORK:-/tmp/tavik-valgrind}
FILES=${*:-"test-wrappers.R test-control.R test-assign.R test-primitives.R test-badinput.R"}
export R_ENABLE_JIT=0

# valgrind is not on every machine: install it where we may (root with
# apt-get), else stop.
if ! command -v valgrind >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    (apt-get update && apt-get install -y valgrind) > /tmp/tavik-valgrind-apt.log 2>&1 \
      || { cat /tmp/tavik-valgrind-apt.log; exit 1; }
  else
    echo "valgrind is not installed (Debian: apt-get install valgrind)"; exit 1
  fi
fi

rm -rf "$WORK" && mkdir -p "$WORK/lib"
# Copy the source tree as it is (tar, not git archive: uncommitted changes
# count), without git data and build products.
mkdir -p "$WORK/pkg"
tar -C "$SRC" --exclude=.git --exclude='*.o' --exclude='*.so' \
  --exclude='*.Rcheck' --exclude='tavik_*.tar.gz' -cf - . | tar -C "$WORK/pkg" -xf -
# Debug info and no optimisation, so reports point at source lines.
printf 'CXX17FLAGS = -g -O0\n' > "$WORK/Makevars"
R_MAKEVARS_USER="$WORK/Makevars" R CMD INSTALL -l "$WORK/lib" "$WORK/pkg" \
  > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; exit 1; }

cat > "$WORK/run.R" <<RSCRIPT
.libPaths(c("$WORK/lib", .libPaths()))
library(testthat)
library(tavik)
bad <- 0
for (f in basename(strsplit("$FILES", " ")[[1]])) {
  r <- as.data.frame(test_file(file.path("$WORK/pkg/tests/testthat", f),
                               reporter = "silent", package = "tavik",
                               load_package = "installed"))
  cat(sprintf("%s: %d expectations, %d failed, %d errors\n", f, sum(r\$nb),
              sum(r\$failed), sum(r\$error)))
  bad <- bad + sum(r\$failed) + sum(r\$error)
}
if (bad > 0) {
  file.create("$WORK/tests-failed")
  quit(status = 1)
}
RSCRIPT

R -d "valgrind --tool=memcheck --error-exitcode=42 --track-origins=yes --log-file=$WORK/valgrind.log" \
  --vanilla --slave -f "$WORK/run.R"
status=$?

errors=$(grep -E '^==[0-9]+== ERROR SUMMARY' "$WORK/valgrind.log" | tail -n 1 | sed 's/.*ERROR SUMMARY: \([0-9]*\).*/\1/')
# Memcheck errors whose stack names the package's library.
ours=$(awk '/^==[0-9]+== [A-Z].*(Invalid|uninitialised|Uninitialised|Mismatched|overlap|free)/{e=1; hit=0; next}
            e && /tavik\.so/ {hit=1}
            e && /^==[0-9]+== *$/ {if (hit) n++; e=0}
            END {print n+0}' "$WORK/valgrind.log")
echo "valgrind summary: R exit status $status, $errors memcheck errors in total, $ours in tavik's code (log: $WORK/valgrind.log)"
# 42 is memcheck's own status (it hides R's): its errors count only where
# they touch ours, and failed tests leave a mark of their own.
[ ! -e "$WORK/tests-failed" ] || { echo "some tests failed"; exit 1; }
[ "$status" -eq 0 ] || [ "$status" -eq 42 ] || exit 1
[ "$ours" -eq 0 ]
