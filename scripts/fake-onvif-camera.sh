#!/bin/bash
# Starts the fake ONVIF camera and its RTSP stream on loopback for trying the client by hand.
# Usage: scripts/fake-onvif-camera.sh [state-dir]   (Ctrl-C, TERM or HUP stops both)
# Add it in the client as "Tarvo 2.0/Onvif Camera", address 127.0.0.1, the printed web port,
# login admin / secret.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
state=${1:-$(mktemp -d /tmp/fake-onvif.XXXXXX)}
mkdir -p "$state"
rtsp_out="$state/rtsp.out"
# Whatever way it ends, the peers it started end with it. A signal only ends the script (so it
# neither goes on starting peers nor leaves one behind); the exit stops every background job,
# also one started just before the signal came, and waits for them.
stop_peers() {
    local pids
    pids=$(jobs -p)
    [ -z "$pids" ] && return
    kill $pids 2>/dev/null || true
    wait $pids 2>/dev/null || true
}
trap stop_peers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
/usr/bin/python3 "$here/tests/peers/rtsp_peer.py" --path /profile1 --also-path /profile2 >"$rtsp_out" 2>&1 &
for _ in $(seq 100); do grep -q '^PORT ' "$rtsp_out" 2>/dev/null && break; sleep 0.1; done
rtsp_port=$(sed -n 's/^PORT //p' "$rtsp_out")
[ -n "$rtsp_port" ] || { echo "RTSP peer did not start"; cat "$rtsp_out"; exit 1; }
# This start's stream port, kept beside what the folder's scenario already says.
/usr/bin/python3 - "$state/scenario.json" "$rtsp_port" <<'PY'
import json, os, sys
path, port = sys.argv[1], int(sys.argv[2])
scenario = {}
if os.path.exists(path):
    with open(path) as f:
        scenario = json.load(f)
scenario["rtsp_port"] = port
with open(path + ".new", "w") as f:
    json.dump(scenario, f, indent=1)
os.replace(path + ".new", path)
PY
/usr/bin/python3 "$here/tests/peers/onvif_camera_peer.py" --state "$state" --port "${ONVIF_PORT:-0}" &
onvif_pid=$!
echo "state: $state (scenario.json, requests.log); RTSP port $rtsp_port"
wait $onvif_pid
