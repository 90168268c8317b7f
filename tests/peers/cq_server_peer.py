#!/usr/bin/python3
"""Stand-in for the maker's recording server API, as the CGI of lighttpd or standalone.

CGI: PATH_INFO is the API path, QUERY_STRING its query. The state folder is the
parent of this script's folder.
Standalone:  cq_server_peer.py --state DIR [--port 0]   prints "PORT n"; HTTP/1.1 on
127.0.0.1 without a login, one request per connection.
It also serves an ONSIP camera's "ptz.cgi". In the state folder:
  requests.log  every request, "path?query" per line (appended)
  mode          lines "getsites=notjson|wrongshape", "search=notjson|wrongshape|error",
                "thumb=overrun|empty|clock" change the answers ("clock": one MJPEG picture
                whose colour tells the asked moment: red hour * 10, green minute * 4,
                blue second * 4, UTC); "thumb_delay_ms=N" delays thumbnail answers,
                "getsites_delay_ms=N" the site list; "drop_stop=N" (standalone): the first N
                Stops are read and their connection closed without a reply byte, with
                "drop_hold=N" only once N further PTZ commands came (at most 20 seconds)
  frames        thumbnail records, one "codec_id file" per line
  ptz.log       every PTZ command, of the server ("ptzcontrol/<site>/<channel>?action=...")
                or of the camera ("ptz.cgi?cmd=..."), one JSON line: "request" as in
                requests.log, "dropped", and for one carried out "motion" (the dome's
                pan_tilt, zoom, focus and iris after it: "still", "moving" or "goto", a preset
                being reached; kept in motion.json) and "cut" (the go-tos it stopped before
                they arrived). A Stop (the server's action=stop, the camera's movecont 0,0)
                stops every axis; a start or a continuous command moves its own axis; a
                go-to takes pan_tilt and zoom to the preset.
Anything else ("echo") answers with the request's HTTP_* headers as JSON.
"""
import argparse
import datetime
import json
import os
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCK = threading.Lock()
AXES = ("pan_tilt", "zoom", "focus", "iris")
CQ_AXIS = {"zoomtele": "zoom", "zoomwide": "zoom", "focusfar": "focus", "focusnear": "focus",
           "irislarge": "iris", "irissmall": "iris"}
CQ_PAN = {"up", "down", "left", "right", "leftup", "leftdown", "rightup", "rightdown"}
ONSIP_AXIS = {"zoomcont": "zoom", "focuscont": "focus", "iriscont": "iris"}

SITES = {"sites": [
    {"name": "Lobby", "siteid": 1, "channels": 2, "streams": 2, "enabled": True,
     "channelnames": [{"channel": 1, "name": "Door", "ptzDome": 1}, {"channel": 2, "name": "Hall", "ptzDome": 0}]},
    {"name": "Yard", "siteid": 2, "channels": 1, "streams": 1, "enabled": True,
     "channelnames": [{"channel": 1, "name": "Gate", "ptzDome": 0}]},
]}

# Segments of every searched day: seconds after the start, length, type.
SEGMENTS = [(10, 20, "schedule"), (3600, 60, "Motion"), (7200, 5, "alarm")]


def modes():
    try:
        with open(os.path.join(STATE, "mode")) as f:
            return dict(line.strip().split("=", 1) for line in f if "=" in line)
    except OSError:
        return {}


def reply(body, ctype="application/json", status="200 OK"):
    return status, ctype, body.encode() if isinstance(body, str) else body


QUERY = threading.local()


def query():
    out = {}
    for part in getattr(QUERY, "text", "").split("&"):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k] = v
    return out


def dome_changes(path):
    """What a PTZ command does to the dome: (it is a Stop, {axis: state})."""
    q = query()
    if path.startswith("ptzcontrol/"):
        code = q.get("code", "")
        if q.get("action") == "stop":
            return True, dict.fromkeys(AXES, "still")
        if code == "gotopreset":
            return False, {"pan_tilt": "goto", "zoom": "goto"}
        if code in CQ_PAN:
            return False, {"pan_tilt": "moving"}
        return False, {CQ_AXIS[code]: "moving"} if code in CQ_AXIS else {}
    cmd, direction = q.get("cmd", ""), q.get("dir", "")
    if cmd == "movecont":
        if direction.replace("-", "") in ("0,0", ""):
            return True, dict.fromkeys(AXES, "still")
        return False, {"pan_tilt": "moving"}
    if cmd in ONSIP_AXIS:
        return False, {ONSIP_AXIS[cmd]: "still" if direction in ("0", "") else "moving"}
    if cmd == "presetgoto":
        return False, {"pan_tilt": "goto", "zoom": "goto"}
    return False, {}


def take_drop(mode):
    """True for the first drop_stop Stops (counted in the state folder)."""
    wanted = int(mode.get("drop_stop", "0") or 0)
    path = os.path.join(STATE, "drops")
    try:
        with open(path) as f:
            done = int(f.read() or 0)
    except (OSError, ValueError):
        done = 0
    if done >= wanted:
        return False
    with open(path, "w") as f:
        f.write(str(done + 1))
    return True


def ptz_count():
    try:
        with open(os.path.join(STATE, "ptz.log")) as f:
            return sum(1 for line in f if line.strip())
    except OSError:
        return 0


def steer(path, request, mode, can_drop):
    """Carries out a PTZ command on the dome and logs it; False when it is dropped."""
    with LOCK:
        stop, changes = dome_changes(path)
        entry = {"request": request, "dropped": stop and can_drop and take_drop(mode)}
        if not entry["dropped"]:
            try:
                with open(os.path.join(STATE, "motion.json")) as f:
                    motion = json.load(f)
            except (OSError, ValueError):
                motion = dict.fromkeys(AXES, "still")
            entry["cut"] = sorted(a for a, m in changes.items() if m == "still" and motion.get(a) == "goto")
            motion.update(changes)
            with open(os.path.join(STATE, "motion.json"), "w") as f:
                json.dump(motion, f)
            entry["motion"] = motion
        with open(os.path.join(STATE, "ptz.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")
    return not entry["dropped"]


def clock_picture(start):
    t = datetime.datetime.strptime(start, "%Y-%m-%dT%H:%M:%SZ")
    colour = "0x%02x%02x%02x" % (t.hour * 10, t.minute * 4, t.second * 4)
    return subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=%s:s=32x24" % colour,
                           "-frames:v", "1", "-c:v", "mjpeg", "-q:v", "2", "-f", "mjpeg", "-"],
                          stdout=subprocess.PIPE, check=True).stdout


def thumbnails(mode):
    if mode == "clock":
        data = clock_picture(query()["start"])
        return struct.pack(">I", 1) + struct.pack(">QQII", 0, 1, 7, len(data)) + data
    records = []
    try:
        with open(os.path.join(STATE, "frames")) as f:
            for line in f:
                if line.strip():
                    codec, path = line.split(None, 1)
                    with open(path.strip(), "rb") as fr:
                        records.append((int(codec), fr.read()))
    except OSError:
        pass
    if mode == "empty":
        return struct.pack(">I", 0)
    body = struct.pack(">I", len(records) if mode != "overrun" else 1000000)
    for i, (codec, data) in enumerate(records):
        length = len(data) if mode != "overrun" else 0x7FFFFFF0
        body += struct.pack(">QQII", i, i + 1, codec, length) + data
    return body


def answer(path, qs, method, environ, body, can_drop=False):
    """The reply to one request as (status, content type, body), or None to close without one."""
    path = path.lstrip("/")
    QUERY.text = qs
    with LOCK:
        with open(os.path.join(STATE, "requests.log"), "a") as f:
            f.write(path + ("?" + qs if qs else "") + "\n")
    mode = modes()
    if path == "getsites":
        delay = int(mode.get("getsites_delay_ms", "0") or 0)
        if delay > 0:
            time.sleep(delay / 1000.0)
        m = mode.get("getsites")
        if m == "notjson":
            return reply("<html>Service Unavailable</html>", "text/html")
        if m == "wrongshape":
            return reply(json.dumps({"sites": 5}))
        return reply(json.dumps(SITES))
    if path == "timezone":
        return reply(json.dumps({"timezone": "UTC"}))
    if path.startswith("search/"):
        m = mode.get("search")
        if m == "notjson":
            return reply("recordings: none", "text/plain")
        if m == "wrongshape":
            return reply(json.dumps({"recordings": {"start": 1}}))
        if m == "error":
            return reply(json.dumps({"error": "disk offline"}), status="500 Internal Server Error")
        start = datetime.datetime.strptime(query()["start"], "%Y-%m-%dT%H:%M:%SZ")
        recs = [{"start": (start + datetime.timedelta(seconds=s)).strftime("%Y-%m-%dT%H:%M:%SZ"),
                 "len": n, "stream": 1, "type": t} for s, n, t in SEGMENTS]
        return reply(json.dumps({"recordings": recs}))
    if path.startswith("ezsearch/"):
        delay = int(mode.get("thumb_delay_ms", "0") or 0)
        if delay > 0:
            time.sleep(delay / 1000.0)
        return reply(thumbnails(mode.get("thumb")), "application/octet-stream")
    if path.startswith("ptzcontrol/") or path == "ptz.cgi":
        if not steer(path, path + "?" + qs, mode, can_drop):
            logged = ptz_count()
            until = time.monotonic() + 20
            while ptz_count() < logged + int(mode.get("drop_hold", "0") or 0) and time.monotonic() < until:
                time.sleep(0.02)
            return None
        return reply("{}")
    headers = {k: v for k, v in environ.items() if k.startswith("HTTP_") or k.startswith("CONTENT_")}
    headers["REQUEST_METHOD"] = method
    if method == "POST":
        headers["BODY"] = body.decode("utf-8", "replace")
    return reply(json.dumps(headers))


def cgi_main():
    body = b""
    if os.environ.get("REQUEST_METHOD") == "POST":
        body = sys.stdin.buffer.read(int(os.environ.get("CONTENT_LENGTH", "0") or 0))
    status, ctype, out = answer(os.environ.get("PATH_INFO", ""), os.environ.get("QUERY_STRING", ""),
                                os.environ.get("REQUEST_METHOD", ""), os.environ, body)
    sys.stdout.buffer.write(("Status: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
                             % (status, ctype, len(out))).encode())
    sys.stdout.buffer.write(out)
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        environ = {"HTTP_" + k.upper().replace("-", "_"): v for k, v in self.headers.items()}
        url = urllib.parse.urlsplit(self.path)
        out = answer(url.path, url.query, self.command, environ, body, can_drop=True)
        self.close_connection = True
        if out is None:
            return
        status, ctype, data = out
        self.send_response(int(status.split()[0]), status.partition(" ")[2])
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    do_GET = serve
    do_POST = serve

    def log_message(self, *args):
        pass


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    STATE = args.state
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if os.environ.get("GATEWAY_INTERFACE"):
        cgi_main()
    else:
        main()
