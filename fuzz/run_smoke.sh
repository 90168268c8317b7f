#!/bin/sh
# Bounded fuzz smoke run for CI: checks that the committed table seeds are what their tables write
# now (fuzz/table_seeds.sh, with the client's build in $CQ_BUILD_DIR, default build), builds the
# libFuzzer targets with clang (ASan + UBSan) and runs each for SECONDS (default 10) from the stored
# seeds. Exit status is non-zero on a seed that differs from its table, a build failure or any
# crash, sanitizer report or hang (the crashing input is left in BUILD). CQ_JOBS (default: nproc)
# caps the build's parallel jobs and the seed check's tests (at most 3).
#   fuzz/run_smoke.sh [SECONDS] [BUILD]     (BUILD default: build-fuzz under the source root)
set -eu
SECONDS_EACH=${1:-10}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$ROOT/build-fuzz}
SEEDS=$ROOT/fuzz
bash "$ROOT/fuzz/table_seeds.sh" check
# quiet LOG COMMAND...: runs the build step with its output in LOG; on a failure shows it (from ninja's
# first "FAILED:", else the end) and stops.
quiet() {
    log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        if grep -q '^FAILED: ' "$log"; then sed -n '/^FAILED: /,$p' "$log" | head -150; else tail -60 "$log"; fi
        echo "fuzz build: FAILED (all its output in $log)"
        exit 1
    fi
}
mkdir -p "$BUILD"
quiet "$BUILD/configure.log" env CC=clang CXX=clang++ cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet "$BUILD/build.log" cmake --build "$BUILD" -j"${CQ_JOBS:-$(nproc)}"
cd "$BUILD"
# An undefined-behaviour report stops the run like a crash.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
# run NAME SEEDS [libFuzzer options...]: fuzz_NAME on its corpus (kept in BUILD) and SEEDS.
run() {
    target=$1
    name=fuzz_$1
    seeds=$2
    shift 2
    mkdir -p "corpus_$target"
    echo "$name: $SECONDS_EACH s"
    if ! "./$name" -max_total_time="$SECONDS_EACH" -timeout=10 -print_final_stats=1 "$@" "corpus_$target" "$seeds" \
        >"$name.log" 2>&1; then
        grep -v -E '^#[0-9]+' "$name.log" | tail -40
        echo "$name: FAILED (log and crashing input in $BUILD)"
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$name.log"
}
# RTP/RTCP, the reply reader, the AAC depacketiser and the playback clock.
run media "$SEEDS/seeds"
# A whole session's receive side over loopback.
run rtsp_reader "$SEEDS/seeds_reader" -detect_leaks=0 -max_len=65536 -dict="$SEEDS/rtsp.dict"
# The clip player's file reader, from small clips of every codec and container it reads.
[ -d seeds_clip ] || sh "$ROOT/fuzz/make_clip_seeds.sh" seeds_clip
run clip_reader seeds_clip -rss_limit_mb=4096 -max_len=262144
# The locators' answers.
run onsip_packet "$SEEDS/seeds_onsip" -max_len=65536
run mdns_answer "$SEEDS/seeds_mdns" -max_len=9000
run locate_answers "$SEEDS/seeds_locate" -max_len=2048
run wsd_probematches "$SEEDS/seeds_wsd" -max_len=65535 -dict="$SEEDS/wsd.dict"
# The session description reader and the eric command records' replies.
run sdp_reader "$SEEDS/seeds_sdp" -max_len=65536 -dict="$SEEDS/sdp.dict"
run eric_records "$SEEDS/seeds_eric" -max_len=4096
# ONVIF SOAP replies and durations.
run onvif_reply "$SEEDS/seeds_onvif" -max_len=65536 -dict="$SEEDS/onvif.dict"
# Tank HTTP replies and the device library's replies.
run tank_replies "$SEEDS/seeds_tank" -max_len=65536 -dict="$SEEDS/tank.dict"
# The export master file.
run master_file "$SEEDS/seeds_master" -max_len=65536
# The settings file's row text splitter (Qt's JSON reader, which it is checked against, leaks
# a few bytes on some malformed texts: leaks are not counted).
ASAN_OPTIONS=detect_leaks=0 run rowtextsplitter "$SEEDS/seeds_rowtexts" -max_len=65536 -detect_leaks=0
echo "fuzz smoke: no crash"
