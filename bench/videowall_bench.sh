#!/usr/bin/env bash
# Video wall benchmark: tiles of the client against ffplay windows, on one RTSP server, in one run.
#
# usage: bench/videowall_bench.sh [build dir] [work dir] [seconds]
#
# 1. Synthetic source, 16/36/64 tiles of 640x360 frames and 16 tiles of 1920x1080 frames at 25 fps:
#    delivered vs presented frames per second and tile, GUI-thread CPU.
# 2. Time a frame spends in the frame buffer; paint cost of one frame into tiles of several sizes.
# 3. GStreamer's RTSP server serves a pre-encoded 640x360 25 fps H.264 clip (one shared pipeline).
#    16 tiles (own workers) alone; then, at the same time and for the same seconds: 16 tiles (own workers) in one client window and 16
#    ffplay windows of the same stream; CPU of the client process and of the 16 ffplay processes.
# 4. Four tiles of a 1920x1080 clip; the GUI thread is blocked for 5 s; peak resident memory while
#    the backlog drains.
# 5. The 8x8 wall: 64 tiles of a 1920x1080 25 fps H.264 clip (about 4 Mb/s, one server pipeline per
#    session) in one 1920x1080 window: frames decoded and presented per tile, GUI-thread and process
#    CPU, frames lost (dropped, replaced before a paint, repeated); then, at the same time, 16 such
#    tiles and 16 ffplay windows of the same stream. Tiles measure after a 15 s warm-up (CQ_WALL_WARMUP_S).
# Everything runs under one Xvfb display (CQ_XVFB_NUM picks its number, otherwise a free one).
# CQ_WALL_ONLY=1 runs step 5 alone. Needs ffmpeg (ffmpeg, ffplay), xvfb and the peer's modules.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
BUILD=${1:-$ROOT/build}
WORK=${2:-/tmp/videowall-bench}
SECS=${3:-20}
BENCH=$BUILD/bench/bench-videowall
mkdir -p "$WORK"
XVFB() { if [ -n "${CQ_XVFB_NUM:-}" ]; then xvfb-run -n "$CQ_XVFB_NUM" "$@"; else xvfb-run -a "$@"; fi; }

clip() { # name size seconds
    [ -f "$WORK/$1" ] || ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$2:rate=25" -t "$3" \
        -c:v libx264 -preset veryfast -g 50 -bf 0 -pix_fmt yuv420p "$WORK/$1"
}
clip clip360.mp4 640x360 $((SECS + 60))
clip clip1080.mp4 1920x1080 40
[ -f "$WORK/wall1080.mp4" ] || ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25,noise=alls=6:allf=t" \
    -t $((SECS + 60)) -c:v libx264 -preset veryfast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 -b:v 4M -maxrate 4.4M \
    -bufsize 4M -pix_fmt yuv420p "$WORK/wall1080.mp4"

PEERS=()
cleanup() { for p in "${PEERS[@]}"; do kill -9 "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
serve() { # clip [peer options]; sets URL (run in this shell, so that the server is stopped at the end)
    rm -f "$WORK/$1.peer" # no port of an earlier server may be read
    /usr/bin/python3 "$ROOT/tests/peers/rtsp_peer.py" --file "$WORK/$1" "${@:2}" >"$WORK/$1.peer" 2>&1 &
    PEERS+=($!)
    for _ in $(seq 100); do
        grep -q '^PORT ' "$WORK/$1.peer" 2>/dev/null && break
        sleep 0.1
    done
    URL="rtsp://127.0.0.1:$(awk '/^PORT /{print $2}' "$WORK/$1.peer")/test"
    export URL
    sleep 2 # sixteen sessions at once on a server that has just started may find no media
}

echo "# machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (shared with other builds)"
export BENCH SECS

# 16 tiles of the client and 16 ffplay windows of $URL at the same time, with CPU of both.
# beside_ffplay <tiles' mode name> <ffplay mode name> <seconds before the windows> <seconds from the windows to
# measuring> (the tiles measure from 15 s on, after the start-up backlog)
beside_ffplay() {
    XVFB -s "-screen 0 1920x1080x24" bash -c '
        ticks() { local t=0; for p in "$@"; do
            [ -r /proc/$p/stat ] && t=$((t + $(awk "{print \$14 + \$15}" /proc/$p/stat))); done; echo $t; }
        "$BENCH" rtsp 16 "$SECS" "$URL" 2>/dev/null | grep RESULT | sed "s/mode=rtsp/mode=$1/" &
        B=$!
        sleep "$3"
        F=()
        for i in $(seq 16); do
            ffplay -loglevel quiet -rtsp_transport tcp -an -x 480 -y 270 -window_title "ffplay $i" "$URL" &
            F+=($!)
        done
        sleep "$4"
        t0=$(ticks "${F[@]}")
        sleep "$SECS"
        t1=$(ticks "${F[@]}")
        hz=$(getconf CLK_TCK)
        echo "RESULT mode=$2 windows=16 total_cpu_pct=$(( (t1 - t0) * 100 / hz / SECS )) per_window_pct=$(( (t1 - t0) * 100 / hz / SECS / 16 ))"
        wait $B
        kill "${F[@]}" 2>/dev/null || true
    ' _ "$@" 2>/dev/null
}

wall() {
    serve wall1080.mp4 --no-share
    XVFB -s "-screen 0 1920x1080x24" bash -c '"$BENCH" rtsp 64 "$SECS" "$URL" 2>/dev/null | grep RESULT | sed "s/mode=rtsp/mode=wall_8x8_1080p/"'
    beside_ffplay wall_16_1080p_beside_ffplay ffplay_1080p 0 15
}
if [ -n "${CQ_WALL_ONLY:-}" ]; then
    wall
    exit 0
fi
XVFB -s "-screen 0 1920x1080x24" bash -c '
    for n in 16 36 64; do "$BENCH" synthetic $n 10 640 360 | grep RESULT; done
    "$BENCH" synthetic 16 10 1920 1080 | grep RESULT
' 2>/dev/null
QT_QPA_PLATFORM=offscreen "$BENCH" latency 10 2>/dev/null | grep RESULT
QT_QPA_PLATFORM=offscreen "$BENCH" paint 1920 1080 50 2>/dev/null | grep RESULT

serve clip360.mp4
XVFB -s "-screen 0 1920x1080x24" bash -c '"$BENCH" rtsp 16 "$SECS" "$URL" 2>/dev/null | grep RESULT | sed "s/mode=rtsp/mode=rtsp_alone/"'

serve clip360.mp4 # a fresh server: the shared pipeline of a clip ends with its last client
beside_ffplay rtsp ffplay 2 13 # the server's shared pipeline is set up for the first sessions first

serve clip1080.mp4
XVFB -s "-screen 0 1920x1080x24" bash -c '"$BENCH" stall 4 5 "$URL" 2>/dev/null | grep RESULT'

wall
