#!/bin/sh
# Build the package with AddressSanitizer and UndefinedBehaviorSanitizer
# (through a private R_MAKEVARS_USER file), then run the whole test suite
# with the sanitizer runtime preloaded, since R itself is not built with it.
# Leak checking is off: R keeps much memory until exit on purpose. The
# install skips its load test, which would run without the preloaded runtime.
#
#   sh inst/scripts/asan.sh
#
# Fails when a sanitizer reports anything. Logs are left in $WORK.
set -u
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=${WORK:-/tmp/tavik-asan}
export R_ENABLE_JIT=0

rm -rf "$WORK" && mkdir -p "$WORK/lib"
# Copy the source tree as it is (tar, not git archive: uncommitted changes
# count), without git data and build products.
mkdir -p "$WORK/pkg"
tar -C "$SRC" --exclude=.git --exclude='*.o' --exclude='*.so' \
  --exclude='*.Rcheck' --exclude='tavik_*.tar.gz' -cf - . | tar -C "$WORK/pkg" -xf -
cat > "$WORK/Makevars" <<'MK'
CXX17FLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=vptr
LDFLAGS = -fsanitize=address,undefined
MK
R_MAKEVARS_USER="$WORK/Makevars" R CMD INSTALL --preclean --no-test-load -l "$WORK/lib" "$WORK/pkg" \
  > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; exit 1; }

# The sanitizer runtimes come with gcc (Debian: libasan8, libubsan1).
LIBASAN=$(gcc -print-file-name=libasan.so)
LIBUBSAN=$(gcc -print-file-name=libubsan.so)
for lib in "$LIBASAN" "$LIBUBSAN"; do
  [ -f "$lib" ] || { echo "sanitizer runtime not found: $lib"; exit 1; }
done
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:log_path=$WORK/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$WORK/ubsan"
LD_PRELOAD="$LIBASAN $LIBUBSAN" R_LIBS="$WORK/lib" \
  Rscript "$WORK/pkg/tests/run-tests.R" > "$WORK/tests.log" 2>&1
status=$?
tail -n 1 "$WORK/tests.log"

reports=$(cat "$WORK"/asan.* "$WORK"/ubsan.* 2>/dev/null | grep -cE 'ERROR: AddressSanitizer|runtime error:')
echo "asan summary: test run exit status $status, $reports sanitizer reports (logs: $WORK)"
[ "$reports" -eq 0 ] && [ "$status" -eq 0 ]
