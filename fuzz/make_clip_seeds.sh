#!/bin/sh
# Writes small clips (every video codec and container the player reads) as seeds of fuzz_clip_reader.
#   fuzz/make_clip_seeds.sh OUTDIR
set -eu
OUT=$1
mkdir -p "$OUT"
command -v ffmpeg >/dev/null 2>&1 || exit 0
SRC="-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.6 -f lavfi -i sine=frequency=1000:sample_rate=8000:duration=0.6"
ff() { ffmpeg -nostdin -v error -y $SRC "$@"; }
ff -c:v libx264 -g 5 -c:a pcm_mulaw "$OUT/h264_ulaw.mkv"
ff -c:v libx265 -x265-params keyint=5:log-level=error -c:a aac "$OUT/hevc_aac.mkv"
ff -c:v libx265 -x265-params keyint=5:log-level=error -an -bsf:v hevc_mp4toannexb -f mpegts "$OUT/hevc.ts"
ff -c:v mjpeg -c:a pcm_alaw "$OUT/mjpeg_alaw.avi"
ff -c:v mpeg4 -g 5 -c:a pcm_mulaw "$OUT/mpeg4_ulaw.mov"
ff -c:v libx264 -g 5 -an -f nut "$OUT/h264.nut"
