#!/usr/bin/python3
"""Fake tank recorder: answers the recorder's HTTP/XML request paths on 127.0.0.1.

Replies come from a JSON file that is read again for every request, so a test can
change them between steps:
    {"routes": {"GetDeviceInfo": {"status": 200, "body": "<config>...</config>"},
                "GetSnapshotByTime": {"body_file": "/tmp/key.h264", "content_type": "video/h264"},
                "PtzGetPresets": {"status": 404},
                "GetChannelList": {"hang": true}},
     "default": {"status": 200, "body": "<config/>"}}
A route is found by the whole request path ("PtzControl/2/Up"), then by its first
part ("PtzControl"), then "default". Keys of a route: status, body (text, sent as
UTF-8), body_hex, body_file, content_type (default "text/xml"), content_length (a
declared length that may differ from the body), hang (never answer), hold_until (a file
path: the reply waits until that file exists, then goes out as the route says), body_match (a
regular expression: the route answers only requests whose body matches it).
Misbehaving replies (the headers go out first, declaring the whole body):
cut_after (send that many body bytes, then close), stall_after (send that many, then
send nothing more), drip_ms (one body byte per that many milliseconds),
flood_bytes (that many filler bytes after the body, no Content-Length, until the
client gives up or they are sent).
Seeded recordings: "recordings": {"<channel>": [["yyyy-MM-dd HH:mm:ss", seconds, "schedule"], ...]}
and channels that go on recording, "recording_since": {"<channel>": ["yyyy-MM-dd HH:mm:ss", "schedule"]}
(files of "file_seconds", default 600, the last one up to the recorder's clock now: UTC plus
"wall_offset" seconds when given, else the local time), listed in time order, or with "listed_as_recorded"
true the seeded ones in the order given (a clock set back lists its repeated hour twice, in the order it
was recorded), answer "SearchRecordDate/<ch>" (the recorded days), "SearchByTime/<ch>" (the segments that
overlap the body's starttime..endtime) and "GetSnapshotByTime/<ch>" (an H.264 key frame made by
ffmpeg that shows the asked time; 404 outside the recordings); "time_zone" (default the local
offset, POSIX style) and "daylight" answer "GetDateAndTime". A route of the same path wins.
Seeded settings, as a recorder keeps them: "settings": {"<channel>": {"GetStreamCaps": "<xml>",
"GetVideoStreamConfig": "<xml>", "GetImageConfig": "<xml>"}} answer those reads of the channel
(HTTP 200 with the recorder's failure document for a read the channel lacks, and for every read of
a channel seeded as "none": a channel without a camera). "SetVideoStreamConfig/<ch>" and
"SetImageConfig/<ch>" of a seeded channel are checked as a recorder checks them (a whole document;
only stream items the channel has, found by their id attribute however the tag is written; stream
values that are numbers, within their Min and Max (a frame rate from 1), a resolution WxH, known
words; image values within their Min and Max; an element left empty keeps its setting) and then
kept, so the next read answers them; a refused one answers the failure document. A route of the whole path wins.
Answers are dated (the Date header) on the recorder's clock: its "wall_offset" clock taken back to
UTC by its zone ("time_zone", its daylight rule when "daylight" is true; the local zone without one),
else the machine's; "date_ahead" seconds move the Date that far ahead of that clock (negative: behind)
while the recordings stay on it, as a front end on a clock of its own dates them, or firmware that
writes its local time as GMT. A route's "date" is sent as the Date header as it is, or with null none is sent.
"clip_to_window": true answers "SearchByTime" with the segments cut to the body's starttime..endtime,
as recorders answer a search of a day (its last one ends at 23:59:59).
Every request is appended to the log file as one JSON line when it arrives: method,
path, body (as Latin-1 text), body_hex, content_type, authorization, time (seconds
since the epoch). A client that goes away in the middle of a reply adds a line with
"gone": true, the path and the time.
Prints "PORT <n>" once it listens. Put it behind lighttpd for Digest or Basic.
"""
import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()


def load(path):
    try:
        with open(path, encoding='utf-8') as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


FMT = '%Y-%m-%d %H:%M:%S'


def wall_now(cfg):
    """The recorder's clock now: UTC plus "wall_offset" seconds, else the local time."""
    if 'wall_offset' in cfg:
        utc = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        return (utc + datetime.timedelta(seconds=int(cfg['wall_offset']))).replace(microsecond=0)
    return datetime.datetime.now().replace(microsecond=0)


ZONE_LOCK = threading.Lock()


def zone_offset(cfg, at_utc):
    """Seconds east of UTC of the recorder's zone at a moment (seconds since the epoch)."""
    text = cfg.get('time_zone')
    if not text:
        return int(datetime.datetime.fromtimestamp(at_utc).astimezone().utcoffset().total_seconds())
    with ZONE_LOCK:  # the C library reads the POSIX text; TZ is put back at once
        saved = os.environ.get('TZ')
        os.environ['TZ'] = text
        time.tzset()
        try:
            if cfg.get('daylight'):
                return time.localtime(at_utc).tm_gmtoff
            return -time.timezone
        finally:
            if saved is None:
                del os.environ['TZ']
            else:
                os.environ['TZ'] = saved
            time.tzset()


def recorder_utc(cfg):
    """The recorder's clock now, in seconds since the epoch: its wall clock less its zone's offset."""
    now = time.time()
    if 'wall_offset' not in cfg:
        return now
    wall = now + int(cfg['wall_offset'])
    return wall - zone_offset(cfg, now)


def segments(cfg, channel):
    out = []
    for start, seconds, kind in cfg.get('recordings', {}).get(str(channel), []):
        out.append((datetime.datetime.strptime(start, FMT), int(seconds), kind))
    # A channel that goes on recording: files of "file_seconds" from its start, the last one up to now.
    live = cfg.get('recording_since', {}).get(str(channel))
    if live:
        since, kind = datetime.datetime.strptime(live[0], FMT), live[1]
        step = datetime.timedelta(seconds=int(cfg.get('file_seconds', 600)))
        now = wall_now(cfg)
        while since < now:
            end = min(since + step, now)
            out.append((since, int((end - since).total_seconds()), kind))
            since = end
    return out if cfg.get('listed_as_recorded') else sorted(out)


def body_time(body, name):
    m = re.search(r'<%s[^>]*>(?:<!\[CDATA\[)?([^<\]]+)' % name, body)
    return datetime.datetime.strptime(m.group(1), FMT) if m else None


def local_zone():
    offset = int(datetime.datetime.now().astimezone().utcoffset().total_seconds())
    hours, rest = divmod(abs(offset), 3600)
    text = '%d:%02d' % (hours, rest // 60) if rest else '%d' % hours
    return 'GMT' + ('-' if offset > 0 else '') + text


def key_frame(moment, size):
    text = moment.strftime('%H\\:%M\\:%S')
    cmd = ['ffmpeg', '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
           'color=c=black:s=%s:d=0.04' % size, '-vf',
           "drawtext=text='%s':fontcolor=white:fontsize=h/5:x=(w-tw)/2:y=(h-th)/2" % text,
           '-frames:v', '1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-f', 'h264', '-']
    return subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout


def seeded_reply(cfg, path, body):
    """(status, bytes, content type) of a seeded recording path, or None."""
    parts = path.split('/')
    if parts[0] == 'GetDateAndTime' and ('recordings' in cfg or 'recording_since' in cfg or 'time_zone' in cfg):
        xml = ('<?xml version="1.0" encoding="UTF-8"?><config version="1.0"><timeZone>%s</timeZone>'
               '<daylightSwitch>%s</daylightSwitch></config>') % (
            escape(cfg.get('time_zone') or local_zone()), 'true' if cfg.get('daylight') else 'false')
        return 200, xml.encode(), 'text/xml'
    if not ('recordings' in cfg or 'recording_since' in cfg) or len(parts) < 2 or parts[0] not in (
            'SearchRecordDate', 'SearchByTime', 'GetSnapshotByTime'):
        return None
    segs = segments(cfg, parts[1])
    text = body.decode('latin-1')
    if parts[0] == 'SearchRecordDate':
        days = sorted({(s + datetime.timedelta(seconds=d)).date() for s, n, _ in segs for d in (0, max(n - 1, 0))})
        items = ''.join('<item>%d-%d-%d</item>\n' % (d.year, d.month, d.day) for d in days)
        return 200, ('<?xml version="1.0" encoding="UTF-8"?>\n<config version="1.0">\n'
                     '<dateList type="list">\n%s</dateList>\n</config>' % items).encode(), 'text/xml'
    if parts[0] == 'SearchByTime':
        lo, hi = body_time(text, 'starttime'), body_time(text, 'endtime')
        found = [(s, n, kind) for s, n, kind in segs
                 if lo is None or hi is None or (s <= hi and s + datetime.timedelta(seconds=n) > lo)]
        if cfg.get('clip_to_window') and lo is not None and hi is not None:
            found = [(max(s, lo), int((min(s + datetime.timedelta(seconds=n), hi) - max(s, lo)).total_seconds()), kind)
                     for s, n, kind in found]
            found = [f for f in found if f[1] > 0]
        items = ''.join('<item><starttime seconds="%d" recType="%s">%s</starttime></item>' % (n, kind, s.strftime(FMT))
                        for s, n, kind in found)
        return 200, ('<?xml version="1.0" encoding="UTF-8"?><config version="1.0">'
                     '<timesectionList type="list">%s</timesectionList></config>' % items).encode(), 'text/xml'
    moment = body_time(text, 'time')
    if moment is None or not any(s <= moment < s + datetime.timedelta(seconds=n) for s, n, _ in segs):
        return 404, b'', 'text/plain'
    return 200, key_frame(moment, cfg.get('snapshot_size', '320x240')), 'video/h264'


FAILED = ('<?xml version="1.0" encoding="UTF-8"?><response><status>failed</status><errorCode>%d</errorCode>'
          '<errorDesc>%s</errorDesc></response>')
SUCCESS = '<?xml version="1.0" encoding="UTF-8"?><response><status>success</status></response>'
KEPT = {}  # (channel, read command) -> the document the recorder keeps
KEPT_LOCK = threading.Lock()


def failed(code, text):
    return 200, (FAILED % (code, escape(text))).encode(), 'text/xml'


def kept(cfg, channel, command):
    seeded = cfg.get('settings', {}).get(channel)
    if not isinstance(seeded, dict):
        return None
    with KEPT_LOCK:
        return KEPT.get((channel, command), seeded.get(command))


def xml_of(text):
    return ET.fromstring(text.encode('utf-8'))  # a declaration naming its encoding is allowed


def stream_items(doc):
    """The stream items of a document by id (the first of each id), at any depth, any case."""
    items = {}
    for e in xml_of(doc).iter():
        if isinstance(e.tag, str) and e.tag.lower() == 'item' and e.get('id'):
            items.setdefault(e.get('id'), e)
    return items


def stream_ids(doc):
    return set(stream_items(doc))


def child(item, name):
    return next((c for c in item if isinstance(c.tag, str) and c.tag.lower() == name), None)


QUALITIES = ('lowest', 'lower', 'medium', 'higher', 'highest')


def stream_problem(posted, doc):
    """Why a posted stream document is refused, or None. An element left empty, or as the recorder
    wrote it, keeps its setting."""
    kept_items = stream_items(doc)
    for sid, item in stream_items(posted).items():
        for e in item:
            if not isinstance(e.tag, str):
                continue
            name, text = e.tag.lower(), (e.text or '').strip()
            own = child(kept_items[sid], name) if sid in kept_items else None
            if not text or len(e) or (own is not None and (own.text or '').strip() == text):
                continue
            where = 'stream %s %s' % (sid, name)
            if name == 'resolution':
                if not re.fullmatch(r'[1-9][0-9]*x[1-9][0-9]*', text):
                    return '%s "%s" is no resolution' % (where, text)
            elif name in ('framerate', 'maxbitrate', 'gop'):
                if not re.fullmatch(r'[0-9]+', text):
                    return '%s "%s" is not a number' % (where, text)
                value = int(text)
                limits = child(kept_items[sid], name) if sid in kept_items else None
                lo = int((limits.get('Min') if limits is not None else None) or 1)
                hi = int((limits.get('Max') if limits is not None else None) or max(value, lo))
                if not lo <= value <= hi:
                    return '%s %d outside %d..%d' % (where, value, lo, hi)
            elif name == 'bitratetype' and text not in ('CBR', 'VBR'):
                return '%s "%s" unknown' % (where, text)
            elif name == 'quality' and text.lower() not in QUALITIES:
                return '%s "%s" unknown' % (where, text)
    return None


def image_problem(posted, doc):
    """Why a posted image document is refused, or None."""
    have = {e.tag.lower(): e for e in xml_of(doc).iter()}
    for e in xml_of(posted).iter():
        name = e.tag.lower()
        if name not in ('bright', 'contrast', 'hue', 'saturation') or not (e.text or '').strip():
            continue
        try:
            value = int(e.text.strip())
        except ValueError:
            return '%s is not a number' % name
        limits = have.get(name)
        lo = int((limits.get('Min') if limits is not None else None) or value)
        hi = int((limits.get('Max') if limits is not None else None) or value)
        if not lo <= value <= hi:
            return '%s %d outside %d..%d' % (name, value, lo, hi)
    return None


def settings_reply(cfg, path, body):
    """(status, bytes, content type) of a seeded channel's settings path, or None."""
    parts = path.split('/')
    if len(parts) != 2 or parts[1] not in cfg.get('settings', {}):
        return None
    command, channel = parts
    reads = ('GetStreamCaps', 'GetVideoStreamConfig', 'GetImageConfig')
    writes = {'SetVideoStreamConfig': 'GetVideoStreamConfig', 'SetImageConfig': 'GetImageConfig'}
    if command not in reads and command not in writes:
        return None
    if command in reads:
        doc = kept(cfg, channel, command)
        return failed(1, 'Operation failed') if doc is None else (200, doc.encode(), 'text/xml')
    doc = kept(cfg, channel, writes[command])
    if doc is None:
        return failed(1, 'Operation failed')
    try:
        posted = body.decode('utf-8')
        xml_of(posted)
    except (UnicodeDecodeError, ET.ParseError, ValueError):
        return failed(2, 'Invalid document')
    if command == 'SetVideoStreamConfig':
        extra = stream_ids(posted) - stream_ids(doc)
        if extra:
            return failed(3, 'No stream %s' % ', '.join(sorted(extra)))
        problem = stream_problem(posted, doc)
        if problem:
            return failed(4, problem)
    else:
        problem = image_problem(posted, doc)
        if problem:
            return failed(4, problem)
    with KEPT_LOCK:
        KEPT[(channel, writes[command])] = posted
    return 200, SUCCESS.encode(), 'text/xml'


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    cfg = {}
    route_date = ''  # the Date a route sends as it is ('' none given; None no Date)

    def log_message(self, fmt, *args):  # quiet
        pass

    def date_time_string(self, timestamp=None):
        if timestamp is None:
            timestamp = recorder_utc(self.cfg) + int(self.cfg.get('date_ahead', 0))
        return super().date_time_string(timestamp)

    def send_response(self, code, message=None):
        self.log_request(code)
        self.send_response_only(code, message)
        self.send_header('Server', self.version_string())
        if self.route_date is not None:
            self.send_header('Date', self.route_date or self.date_time_string())

    def handle_any(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length > 0 else b''
        path = self.path.lstrip('/')
        entry = {
            'method': self.command,
            'path': path,
            'body': body.decode('latin-1'),
            'body_hex': body.hex(),
            'content_type': self.headers.get('Content-Type', ''),
            'authorization': self.headers.get('Authorization', ''),
            'time': time.time(),
        }
        self.log_line(entry)
        cfg = load(self.server.config_path)
        self.cfg = cfg
        # A route with "body_match" answers only requests whose body matches that regular expression.
        routes = {k: v for k, v in cfg.get('routes', {}).items()
                  if 'body_match' not in v or re.search(v['body_match'], body.decode('latin-1'))}
        seeded = None if path in routes else seeded_reply(cfg, path, body) or settings_reply(cfg, path, body)
        if seeded:
            self.send_plain(*seeded)
            return
        route = routes.get(path) or routes.get(path.split('/')[0]) or cfg.get('default') or {}
        if 'date' in route:
            self.route_date = route['date']
        if route.get('hold_until'):
            deadline = time.time() + 3600
            while not os.path.exists(route['hold_until']) and time.time() < deadline:
                time.sleep(0.02)
        if route.get('hang'):
            time.sleep(3600)
            return
        status = int(route.get('status', 200))
        if 'body_file' in route:
            with open(route['body_file'], 'rb') as f:
                data = f.read()
        elif 'body_hex' in route:
            data = bytes.fromhex(route['body_hex'])
        else:
            data = route.get('body', '').encode('utf-8')
        self.send_response(status)
        self.send_header('Content-Type', route.get('content_type', 'text/xml'))
        flood = int(route.get('flood_bytes', 0))
        if not flood:
            self.send_header('Content-Length', str(route.get('content_length', len(data))))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.close_connection = True
        try:
            self.send_body(route, data, flood)
        except OSError:  # the client gave up
            self.log_line({'gone': True, 'path': path, 'time': time.time()})

    def log_line(self, entry):
        with LOCK:
            with open(self.server.log_path, 'a', encoding='utf-8') as f:
                f.write(json.dumps(entry) + '\n')

    def send_plain(self, status, data, content_type):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(data)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            pass

    def send_body(self, route, data, flood):
        if 'cut_after' in route:
            self.wfile.write(data[:int(route['cut_after'])])
            self.wfile.flush()
            return
        if 'stall_after' in route:
            self.wfile.write(data[:int(route['stall_after'])])
            self.wfile.flush()
            time.sleep(3600)
            return
        if 'drip_ms' in route:
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(int(route['drip_ms']) / 1000.0)
            return
        self.wfile.write(data)
        chunk = b' ' * 65536
        while flood > 0:
            self.wfile.write(chunk[:flood])
            flood -= len(chunk)
        self.wfile.flush()

    do_GET = handle_any
    do_POST = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--config', required=True)
    parser.add_argument('--log', required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(('127.0.0.1', args.port), Handler)
    server.daemon_threads = True
    server.config_path = args.config
    server.log_path = args.log
    print('PORT %d' % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())
