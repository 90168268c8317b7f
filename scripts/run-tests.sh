#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# A short bounded fuzz run of the packet and reply readers (clang, ASan + UBSan).
sh fuzz/run_smoke.sh "${CQ_FUZZ_SECONDS:-15}"
cd "${CQ_BUILD_DIR:-build}"
# Every peer is installed above, so a test that finds one missing fails instead of skipping.
status=0
CQ_REQUIRE_PEERS=1 QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" || status=$?
# What still skips depends on privileges or hardware (network namespaces, a sound device, CUDA).
skips=$(grep -h '^SKIP ' Testing/Temporary/LastTest.log 2>/dev/null | sort -u || true)
if [ -n "$skips" ]; then
    echo "Skipped on this machine:"
    echo "$skips"
fi
exit "$status"
