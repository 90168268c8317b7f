#!/usr/bin/python3
"""CGI stand-in for the maker's recording server API (served by lighttpd).

PATH_INFO is the API path, QUERY_STRING its query. The state folder is the
parent of this script's folder:
  requests.log  every request, "path?query" per line (appended)
  mode          lines "getsites=notjson|wrongshape", "search=notjson|wrongshape|error",
                "thumb=overrun|empty|clock" change the answers ("clock": one MJPEG picture
                whose colour tells the asked moment: red hour * 10, green minute * 4,
                blue second * 4, UTC); "thumb_delay_ms=N" delays thumbnail answers,
                "getsites_delay_ms=N" the site list
  frames        thumbnail records, one "codec_id file" per line
Anything else ("echo") answers with the request's HTTP_* headers as JSON.
"""
import datetime
import json
import os
import struct
import subprocess
import sys
import time

STATE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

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
    if isinstance(body, str):
        body = body.encode()
    out = sys.stdout.buffer
    out.write(("Status: %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (status, ctype, len(body))).encode())
    out.write(body)
    out.flush()


def query():
    out = {}
    for part in os.environ.get("QUERY_STRING", "").split("&"):
        if "=" in part:
            k, v = part.split("=", 1)
            out[k] = v
    return out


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


def main():
    path = os.environ.get("PATH_INFO", "").lstrip("/")
    qs = os.environ.get("QUERY_STRING", "")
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
    if path.startswith("ptzcontrol/"):
        return reply("{}")
    headers = {k: v for k, v in os.environ.items() if k.startswith("HTTP_") or k.startswith("CONTENT_")}
    headers["REQUEST_METHOD"] = os.environ.get("REQUEST_METHOD", "")
    if os.environ.get("REQUEST_METHOD") == "POST":
        headers["BODY"] = sys.stdin.read(int(os.environ.get("CONTENT_LENGTH", "0") or 0))
    return reply(json.dumps(headers))


main()
