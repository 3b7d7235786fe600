#!/bin/sh
# A Debian root with another R, made from Debian's archive, for testing
# tavik on the Rs users run: trixie has R 4.5, sid the newest R.
#
#   tools/rroot.sh SUITE make      make the root once (about 15 minutes)
#   tools/rroot.sh SUITE test      make it if needed, then install this
#                                  checkout there and run the test suite
#   tools/rroot.sh SUITE check     ... and R CMD check --as-cran there
#   tools/rroot.sh SUITE run CMD   run CMD (a shell command) in the root,
#                                  in a copy of this checkout
#
# With TAVIK_ROOT_SHARE=DIR, DIR is seen in the root as /root/share, for
# files a command reads and writes.
#
# Roots live in $TAVIK_ROOTS (default /var/cache/tavik-roots), one per
# suite, and are reused once made: a root is complete only when its
# .tavik-ready file exists, so an interrupted build is started afresh.
# The test packages are installed there from CRAN sources with byte
# compilation off, so that every byte-code object the tests meet comes
# from tavik. Needs root (debootstrap, chroot); mounts are made in a mount
# namespace of their own, so none outlives the command.
set -eu

suite=${1:?usage: tools/rroot.sh SUITE make|test|check|run CMD}
action=${2:-test}
[ $# -ge 2 ] && shift 2 || shift $#

roots=${TAVIK_ROOTS:-/var/cache/tavik-roots}
root=$roots/$suite
mirror=${TAVIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cran=${TAVIK_CRAN:-https://cloud.r-project.org}
top=$(cd "$(dirname "$0")/.." && pwd)

# Debian's R with its headers and the recommended packages (the corpus the
# suite compiles), the tools to build packages from source, and the
# headers CRAN packages of the suite need (xml2 for lintr, fs for
# testthat).
debs="r-base-dev r-recommended make ca-certificates libxml2-dev libuv1-dev pkg-config"
# What the tests use, installed from CRAN sources.
rpkgs='c("testthat", "callr", "cli", "withr", "lintr", "R6", "S7")'

say() { echo "rroot($suite): $*"; }

# Runs a shell command in the root with /proc and /dev mounted, in a mount
# namespace that ends with the command.
in_root() {
  unshare --mount --propagation private sh -c '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    if [ -n "${TAVIK_ROOT_SHARE:-}" ]; then
      mkdir -p "$root/root/share"
      mount --bind "$TAVIK_ROOT_SHARE" "$root/root/share"
    fi
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    # The host'"'"'s own certificate authorities, for the HTTPS it reaches.
    if ls /usr/local/share/ca-certificates/*.crt >/dev/null 2>&1; then
      mkdir -p "$root/usr/local/share/ca-certificates"
      cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
    fi
    exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      R_ENABLE_JIT=0 TERM=dumb /bin/sh -c "$1"' sh "$1" "$2"
}

make_root() {
  [ -f "$root/.tavik-ready" ] && return 0
  command -v debootstrap >/dev/null 2>&1 || {
    say "installing debootstrap"
    apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null
  }
  mkdir -p "$roots"
  if [ ! -f "$root/.tavik-base" ]; then
    rm -rf "$root"
    say "debootstrap $suite from $mirror into $root"
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$roots/$suite.log" 2>&1 || {
      tail -n 20 "$roots/$suite.log"; say "debootstrap failed (log: $roots/$suite.log)"; exit 1; }
    # A mirror's Release file may be past its Valid-Until by this machine's
    # clock; its signature is still checked.
    echo 'Acquire::Check-Valid-Until "false";' > "$root/etc/apt/apt.conf.d/99tavik"
    touch "$root/.tavik-base"
  fi
  say "installing R from Debian ($debs)"
  in_root "$root" "export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends $debs &&
    update-ca-certificates >/dev/null" \
    >>"$roots/$suite.log" 2>&1 || {
    tail -n 20 "$roots/$suite.log"; say "apt-get failed (log: $roots/$suite.log)"; exit 1; }
  say "installing $rpkgs from CRAN sources without byte compilation"
  in_root "$root" "Rscript -e '
    options(repos = c(CRAN = \"$cran\"), Ncpus = 2L)
    lib <- \"/usr/local/lib/R/site-library\"
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    pkgs <- $rpkgs
    have <- function(p) vapply(p, requireNamespace, NA, lib.loc = lib, quietly = TRUE)
    if (!all(have(pkgs))) install.packages(pkgs[!have(pkgs)], lib = lib, type = \"source\",
                     INSTALL_opts = \"--no-byte-compile\", quiet = TRUE)
    missing <- pkgs[!have(pkgs)]
    if (length(missing)) stop(\"not installed: \", paste(missing, collapse = \", \"))'" \
    >>"$roots/$suite.log" 2>&1 || {
    tail -n 30 "$roots/$suite.log"; say "CRAN packages failed (log: $roots/$suite.log)"; exit 1; }
  in_root "$root" "R --version | head -n 1" > "$root/.tavik-ready"
  say "ready: $(cat "$root/.tavik-ready")"
}

# Copies this checkout (tracked and untracked files, not ignored ones)
# into a directory of this run's own in the root, then runs a command
# there with a library of its own first in R_LIBS (R CMD INSTALL without
# -l installs there), so that runs at the same time never meet.
run_in_copy() {
  run=run-$$
  trap 'rm -rf "$root/root/$run"' EXIT
  mkdir -p "$root/root/$run/tavik" "$root/root/$run/lib"
  (cd "$top" && git ls-files -co --exclude-standard -z | xargs -0 tar cf - 2>/dev/null) |
    tar xf - -C "$root/root/$run/tavik"
  in_root "$root" "export R_LIBS=/root/$run/lib; cd /root/$run/tavik && $1"
}

check_cmd='rm -rf tavik_*.tar.gz tavik.Rcheck && R CMD build . >/dev/null &&
  _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false
  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false
  export _R_CHECK_FORCE_SUGGESTS_ _R_CHECK_CRAN_INCOMING_ _R_CHECK_CRAN_INCOMING_REMOTE_ _R_CHECK_SYSTEM_CLOCK_
  R CMD check --as-cran --no-manual tavik_*.tar.gz >/dev/null 2>&1; cat tavik.Rcheck/00check.log;
  ! grep -E "\.\.\. (ERROR|WARNING)|^Status:.*(ERROR|WARNING)" tavik.Rcheck/00check.log &&
  ! grep -E -A3 "checking (compiled code|native routine)[^.]*\.\.\. NOTE" tavik.Rcheck/00check.log'

case $action in
  make) make_root ;;
  test) make_root; run_in_copy "make test" ;;
  check) make_root; run_in_copy "$check_cmd" ;;
  run) make_root; run_in_copy "$*" ;;
  *) echo "tools/rroot.sh: unknown action '$action'" >&2; exit 2 ;;
esac
