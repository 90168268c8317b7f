#!/bin/sh
# Bounded fuzz smoke run for CI: builds the libFuzzer targets with clang (ASan + UBSan) and runs
# each for SECONDS (default 15) from the stored seeds. Exit status is non-zero on
# a build failure or on any crash, sanitizer report or hang (the crashing input is left in BUILD).
#   fuzz/run_smoke.sh [SECONDS] [BUILD]     (BUILD default: build-fuzz under the source root)
set -eu
SECONDS_EACH=${1:-15}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${2:-$ROOT/build-fuzz}
CC=clang CXX=clang++ cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" >/dev/null
mkdir -p "$BUILD/corpus_media" "$BUILD/corpus_reader"
cd "$BUILD"
run() {
    name=$1
    shift
    echo "$name: $SECONDS_EACH s"
    if ! "$@" >"$name.log" 2>&1; then
        grep -v -E '^#[0-9]+' "$name.log" | tail -40
        echo "$name: FAILED (log and crashing input in $BUILD)"
        exit 1
    fi
    grep -E '^stat::number_of_executed_units' "$name.log"
}
run fuzz_media ./fuzz_media -max_total_time="$SECONDS_EACH" -timeout=10 -print_final_stats=1 \
    corpus_media "$ROOT/fuzz/seeds"
run fuzz_rtsp_reader env QT_QPA_PLATFORM=offscreen ./fuzz_rtsp_reader -max_total_time="$SECONDS_EACH" \
    -timeout=10 -detect_leaks=0 -max_len=65536 -dict="$ROOT/fuzz/rtsp.dict" -print_final_stats=1 \
    corpus_reader "$ROOT/fuzz/seeds_reader"
echo "fuzz smoke: no crash"
# The clip player's file reader, from small clips of every codec and container it reads.
mkdir -p corpus_clip
[ -d seeds_clip ] || sh "$ROOT/fuzz/make_clip_seeds.sh" seeds_clip
run fuzz_clip_reader ./fuzz_clip_reader -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 \
    -max_len=262144 -print_final_stats=1 corpus_clip seeds_clip
echo "fuzz smoke (clip reader): no crash"
# The locators' datagram readers, from the discovery test tables.
mkdir -p corpus_onsip corpus_mdns
run fuzz_onsip_packet ./fuzz_onsip_packet -max_total_time="$SECONDS_EACH" -timeout=10 -max_len=65536 \
    -print_final_stats=1 corpus_onsip "$ROOT/fuzz/seeds_onsip"
run fuzz_mdns_answer ./fuzz_mdns_answer -max_total_time="$SECONDS_EACH" -timeout=10 -max_len=9000 \
    -print_final_stats=1 corpus_mdns "$ROOT/fuzz/seeds_mdns"
echo "fuzz smoke (locators): no crash"
# The ONVIF locator's ProbeMatches reader.
mkdir -p corpus_wsd
run fuzz_wsd_probematches ./fuzz_wsd_probematches -max_total_time="$SECONDS_EACH" -timeout=10 -max_len=65535 \
    -dict="$ROOT/fuzz/wsd.dict" -print_final_stats=1 corpus_wsd "$ROOT/fuzz/seeds_wsd"
echo "fuzz smoke (ProbeMatches): no crash"
# The session description reader.
mkdir -p corpus_sdp
run fuzz_sdp_reader ./fuzz_sdp_reader -max_total_time="$SECONDS_EACH" -timeout=10 -max_len=65536 \
    -dict="$ROOT/fuzz/sdp.dict" -print_final_stats=1 corpus_sdp "$ROOT/fuzz/seeds_sdp"
echo "fuzz smoke (session description): no crash"
# The settings file's row text splitter (Qt's JSON reader, which it is checked against, leaks
# a few bytes on some malformed texts: leaks are not counted).
mkdir -p corpus_rowtexts
run fuzz_rowtextsplitter env ASAN_OPTIONS=detect_leaks=0 ./fuzz_rowtextsplitter -max_total_time="$SECONDS_EACH" \
    -timeout=10 -max_len=65536 -detect_leaks=0 \
    -print_final_stats=1 corpus_rowtexts "$ROOT/fuzz/seeds_rowtexts"
echo "fuzz smoke (row text splitter): no crash"
