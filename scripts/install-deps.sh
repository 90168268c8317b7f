#!/usr/bin/env bash
# Installs everything the build, the tests and their peers need (Debian 12).
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build pkg-config git clang lld libclang-rt-14-dev
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev qtmultimedia5-dev
  libqt5multimedia5-plugins libqt5xml5 libqt5opengl5-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev libavdevice-dev ffmpeg
  libssl-dev openssl libquazip1-qt5-dev
  xvfb xauth imagemagick poppler-utils xdotool openbox
  python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  lighttpd lighttpd-mod-openssl apache2 apache2-utils python3-cryptography pulseaudio pulseaudio-utils sox
  libgoogle-perftools-dev libbenchmark-dev valgrind
  avahi-daemon
  wsdd
  fonts-dejavu-core
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
)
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
