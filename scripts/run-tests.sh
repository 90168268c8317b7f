#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   run-tests.sh                       build/, the fuzz smoke run, every test (what CI runs)
#   run-tests.sh --sanitize address    build-asan/ (AddressSanitizer + UBSan), every test
#   run-tests.sh --sanitize thread     build-tsan/ (ThreadSanitizer), every test
# CQ_JOBS (default: nproc) caps the parallel jobs of the build, the fuzz targets' build, the seed
# check's tests (at most 3) and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SANITIZE=
usage() { echo "usage: $0 [--sanitize address|thread]" >&2; exit 2; }
case "$#:${1:-}" in
  0:) ;;
  2:--sanitize) SANITIZE=$2; case "$SANITIZE" in address|thread) ;; *) usage ;; esac ;;
  *) usage ;;
esac
JOBS=${CQ_JOBS:-$(nproc)}
bash scripts/install-deps.sh
case "$SANITIZE" in
  "")
    export CQ_BUILD_DIR=${CQ_BUILD_DIR:-build}
    CQ_JOBS=$JOBS bash scripts/build.sh
    # A short bounded fuzz run of the packet and reply readers (clang, ASan + UBSan), after the
    # check that the table seeds are what their tables write.
    CQ_JOBS=$JOBS sh fuzz/run_smoke.sh "${CQ_FUZZ_SECONDS:-10}"
    ;;
  address)
    export CQ_BUILD_DIR=${CQ_BUILD_DIR:-build-asan}
    CQ_JOBS=$JOBS bash scripts/build.sh -DCQ_SANITIZE=address
    export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    # The leak suppressions are what system libraries never free: Qt's offscreen platform, a line
    # edit's fade animation still running at exit, libx265's buffers (see the file).
    export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    ;;
  thread)
    export CQ_BUILD_DIR=${CQ_BUILD_DIR:-build-tsan}
    CQ_JOBS=$JOBS bash scripts/build.sh -DCQ_SANITIZE=thread
    # Qt and GLib are not instrumented; the one suppression is Qt's hand-over of a queued call's
    # arguments (see the file).
    export TSAN_OPTIONS="ignore_noninstrumented_modules=1:suppressions=$ROOT/tests/tsan-queued-arguments.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    ;;
esac
cd "$CQ_BUILD_DIR"
# Every peer is installed above, so a test that finds one missing fails instead of skipping.
status=0
CQ_REQUIRE_PEERS=1 QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" || status=$?
LOG=Testing/Temporary/LastTest.log
# What may still skip depends on privileges or hardware: network namespaces (no private LAN,
# avahi-daemon as non-root), a sound device, CUDA, an X display; and a function a test runs only
# as its own child. Any other skip (a peer tool checked without CQ_SKIP_PEER) fails the run.
allowed='no private LAN|run as root|no device on the private sound server|without CUDA decoders|needs an X display$|child of '
skips=$(grep -h '^SKIP ' "$LOG" 2>/dev/null | sort -u || true)
if [ -n "$skips" ]; then
    echo "Skipped on this machine:"
    echo "$skips"
    others=$(grep -vE "$allowed" <<<"$skips" || true)
    if [ -n "$others" ]; then
        echo "Skips that depend on neither privileges nor hardware (a missing peer skips only through CQ_SKIP_PEER):"
        echo "$others"
        status=1
    fi
fi
# A sanitizer report fails its program; one a test's child printed and the test passed over fails the run.
if [ -n "$SANITIZE" ]; then
    reports=$(grep -cE '^(==[0-9]+==)?(WARNING|ERROR): (ThreadSanitizer|AddressSanitizer|LeakSanitizer)|runtime error: ' "$LOG" || true)
    echo "Sanitizer reports in the tests' output: $reports"
    [ "$reports" -eq 0 ] || status=1
fi
exit "$status"
