#!/usr/bin/env bash
# Installs what is missing (Debian 12).
#   install-deps.sh          everything: the build, the tests, their peers, fuzzing and benchmarks
#   install-deps.sh client   only what building and running the client and the player need
set -euo pipefail

# Compilers and build tools, Qt 5 (with its SVG image plug-in and the audio plug-ins), FFmpeg's
# libraries, libcrypto, QuaZip, and one font for a machine that has none.
CLIENT_PKGS=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qtmultimedia5-dev libqt5multimedia5-plugins
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev libavdevice-dev
  libssl-dev libquazip1-qt5-dev
  fonts-dejavu-core
)

# The tests and their peers: media tools, a virtual display with a window manager for operator
# runs, GStreamer's RTSP server, web servers,
# sound, the LAN responders (avahi-daemon, wsdd), clang for the fuzz targets, the Windows
# cross-compilers that build import-table fixtures, and the benchmarks' tools.
TEST_PKGS=(
  git clang lld libclang-rt-14-dev
  qttools5-dev-tools libqt5xml5 libqt5opengl5-dev
  ffmpeg openssl
  xvfb xauth openbox imagemagick poppler-utils xdotool
  python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  lighttpd lighttpd-mod-openssl apache2 apache2-utils python3-cryptography pulseaudio pulseaudio-utils sox
  libgoogle-perftools-dev libbenchmark-dev valgrind
  avahi-daemon
  wsdd
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
)

case "${1:-all}" in
  client) PKGS=("${CLIENT_PKGS[@]}") ;;
  all) PKGS=("${CLIENT_PKGS[@]}" "${TEST_PKGS[@]}") ;;
  *)
    echo "usage: $0 [client|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
