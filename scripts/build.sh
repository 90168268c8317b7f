#!/usr/bin/env bash
# Configures and builds into build/ (or $CQ_BUILD_DIR); extra arguments go to cmake.
# CQ_TARGETS (names separated by blanks) builds only those targets and what they need; CQ_JOBS
# (default: nproc) caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${CQ_BUILD_DIR:-build}
GEN=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$BUILD_DIR/Makefile" ] && GEN=(-G Ninja)
cmake -S . -B "$BUILD_DIR" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
TARGETS=()
[ -n "${CQ_TARGETS:-}" ] && read -r -a TARGETS <<<"$CQ_TARGETS"
cmake --build "$BUILD_DIR" -j"${CQ_JOBS:-$(nproc)}" ${TARGETS[@]:+--target "${TARGETS[@]}"}
