#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
# A short bounded fuzz run of the packet and reply readers (clang, ASan + UBSan).
sh fuzz/run_smoke.sh "${CQ_FUZZ_SECONDS:-15}"
cd "${CQ_BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
