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
# runs, GStreamer's RTSP server, a FUSE file system without locks (fusepy), web servers, sound,
# the private test LAN (iproute2) and its responders (avahi-daemon, wsdd), clang for the fuzz
# targets, the Windows cross-compilers that build import-table fixtures, the benchmarks' tools
# (curl, time), and the zone files whose rules the recorders' time-zone texts are checked
# against (tzdata).
TEST_PKGS=(
  git clang lld libclang-rt-14-dev iproute2 curl time tzdata
  qttools5-dev-tools libqt5xml5 libqt5opengl5-dev
  ffmpeg openssl
  xvfb xauth openbox imagemagick poppler-utils xdotool
  python3-gi python3-fusepy gir1.2-gst-rtsp-server-1.0 gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  lighttpd lighttpd-mod-openssl apache2 apache2-utils python3-cryptography pulseaudio pulseaudio-utils sox
  libgoogle-perftools-dev libbenchmark-dev valgrind
  avahi-daemon
  wsdd
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
)

# Daemons the tests only run as instances of their own: installed here, never started, and not
# enabled at boot (a web server on port 80, LAN announcements). One the machine already had is
# left as it was.
DAEMON_PKGS=(apache2 lighttpd avahi-daemon wsdd)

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

new_daemons=()
for p in "${missing[@]}"; do
  for d in "${DAEMON_PKGS[@]}"; do
    [ "$p" = "$d" ] && new_daemons+=("$p")
  done
done
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ${#new_daemons[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  # Refuses the packages' start of these daemons (and only of them) while they are installed.
  own_policy=1
  names=$(IFS='|'; echo "${new_daemons[*]}")
  trap '$SUDO rm -f "$policy"' EXIT
  $SUDO tee "$policy" >/dev/null <<POLICY
#!/bin/sh
for a in "\$@"; do
  case "\${a%.*}" in
    $names) exit 101 ;;
  esac
done
exit 0
POLICY
  $SUDO chmod 755 "$policy"
fi

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

if [ -n "$own_policy" ]; then
  $SUDO rm -f "$policy"
  trap - EXIT
fi
for p in "${new_daemons[@]}"; do
  units=$(dpkg -L "$p" | sed -n 's@^/lib/systemd/system/\([^/@]*\.\(service\|socket\|timer\|path\)\)$@\1@p')
  [ -n "$units" ] || continue
  if [ -d /run/systemd/system ]; then
    # shellcheck disable=SC2086
    $SUDO systemctl disable --now $units >/dev/null 2>&1 || true
  elif command -v systemctl >/dev/null 2>&1; then
    # shellcheck disable=SC2086
    $SUDO systemctl disable $units >/dev/null 2>&1 || true
  fi
  echo "install-deps: $p installed for the tests' own instances; not started, not enabled ($(echo $units))"
done
