#!/usr/bin/env bash
# The fuzz seeds written from tables: every test that calls writeFuzzSeed (run through CTest with
# CQ_FUZZ_SEEDS set, so in the tests' own time zone) and fuzz/make_tank_seeds.py (the device-library
# stand-in's replies). "check" writes them afresh into a temporary folder and fails when the
# committed ones differ (a row changed, added or removed without its seed); "write" replaces the
# committed ones with what the tables write now.
#   fuzz/table_seeds.sh check|write [BUILD]   (BUILD: the client's build folder, default $CQ_BUILD_DIR or build)
# Not compared: seeds recorded from live peers (fuzz/seeds, fuzz/seeds_reader, session_* in
# fuzz/seeds_sdp), hand-written ones (fuzz/seeds_wsd, fuzz/seeds_rowtexts), and inputs kept from
# fuzzing runs, whose names begin with "regress-". A master file's creation time (bytes 8 to 16:
# the moment the test wrote it) is not compared either.
set -euo pipefail
MODE=${1:-}
[ "$MODE" = check ] || [ "$MODE" = write ] || { echo "usage: $0 check|write [BUILD]" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${2:-${CQ_BUILD_DIR:-build}}
[ -d "$BUILD" ] || { echo "table seeds: no client build in $BUILD (scripts/build.sh makes one)" >&2; exit 1; }
BUILD=$(cd "$BUILD" && pwd)
JOBS=${CQ_JOBS:-3}
[ "$JOBS" -le 3 ] || JOBS=3

# Seed name prefix -> folder under fuzz/, longest prefixes first.
PREFIXES=(tank_http_:seeds_tank tank_sdk_:seeds_tank tank_:seeds_locate mzseries_:seeds_locate mdns_:seeds_mdns
          onsip_:seeds_onsip onvif_:seeds_onvif master_:seeds_master eric_:seeds_eric sdp_:seeds_sdp)
folder_of() {
    local p
    for p in "${PREFIXES[@]}"; do
        case "$1" in "${p%%:*}"*) echo "${p#*:}"; return ;; esac
    done
}
# The bytes compared: a master file without its creation time.
compared() {
    case "$(basename "$1")" in
    master_*) head -c 8 "$1"; tail -c +18 "$1" ;;
    *) cat "$1" ;;
    esac
}
same() { cmp -s <(compared "$1") <(compared "$2"); }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
GEN=$TMP/seeds
mkdir -p "$GEN"
mapfile -t TESTS < <(grep -l 'writeFuzzSeed' tests/*/tst_*.cpp | sed -E 's#^tests/([^/]+)/tst_(.*)\.cpp$#\1/\2#')
REGEX="^($(IFS='|'; echo "${TESTS[*]}"))\$"
if ! (cd "$BUILD" && CQ_FUZZ_SEEDS="$GEN" CQ_REQUIRE_PEERS=1 QT_QPA_PLATFORM=offscreen \
        ctest -R "$REGEX" -j"$JOBS" --output-on-failure >"$TMP/ctest.log" 2>&1); then
    tail -40 "$TMP/ctest.log"
    echo "table seeds: the tests that write them failed" >&2
    exit 1
fi
RAN=$(grep -cE '^ *[0-9]+/[0-9]+ Test' "$TMP/ctest.log" || true)
if [ "$RAN" -ne "${#TESTS[@]}" ]; then
    echo "table seeds: CTest ran $RAN of ${#TESTS[@]} tests (${TESTS[*]})" >&2
    exit 1
fi
python3 fuzz/make_tank_seeds.py "$GEN" "$BUILD" >/dev/null

differ=()
for f in "$GEN"/*; do
    name=$(basename "$f")
    dir=$(folder_of "$name")
    [ -n "$dir" ] || { echo "table seeds: no folder for $name" >&2; exit 1; }
    committed=fuzz/$dir/$name
    if [ ! -f "$committed" ]; then
        differ+=("$committed (new row)")
    elif ! same "$f" "$committed"; then
        differ+=("$committed")
    fi
    [ "$MODE" = write ] && { [ -f "$committed" ] && same "$f" "$committed" || cp "$f" "$committed"; }
done
for committed in fuzz/seeds_*/*; do
    name=$(basename "$committed")
    case "$name" in regress-*) continue ;; esac
    [ "$(folder_of "$name")" = "$(basename "$(dirname "$committed")")" ] || continue
    if [ ! -f "$GEN/$name" ]; then
        differ+=("$committed (no row writes it)")
        [ "$MODE" = write ] && rm -f "$committed"
    fi
done

if [ "$MODE" = write ]; then
    echo "table seeds: $(ls "$GEN" | wc -l) written, ${#differ[@]} changed"
    printf '  %s\n' "${differ[@]}"
    exit 0
fi
if [ "${#differ[@]}" -ne 0 ]; then
    echo "table seeds: ${#differ[@]} committed seeds differ from what their tables write:"
    printf '  %s\n' "${differ[@]}"
    echo "fuzz/table_seeds.sh write regenerates them (commit them with the table change)"
    exit 1
fi
echo "table seeds: $(ls "$GEN" | wc -l) equal to their tables"
