#!/usr/bin/python3
"""A recorder's playback RTSP server on 127.0.0.1 whose pictures show the recorder's clock, played
forwards and backwards at the speed asked, as field recorders serve their recordings.

Prints "PORT <n>" once it listens. An address names a span of the recording: "date=yyyy-MM-dd&
time=HH:mm:ss" (UTC) and "timelen=N" seconds (an hour without it); "streamType=main" is the main
stream (640x480), any other the sub stream (320x240). Every picture shows the recorder's second of
the moment it shows: the time as text, and the seconds of the day as 17 cells across the top quarter
(bit 0 on the left; a set bit white, a clear one grey), as tests/peers/rtsp_peer.py --stamp draws them;
below the cells the main stream's pictures are dark grey, the sub stream's black.

What a session plays, as field recorders do:
  - nothing before its PLAY: the span starts at the asked moment when it is played, however long the
    session was held at its SETUP;
  - a PLAY's "Scale" is its speed and way (none: forwards at 1); a first PLAY plays the span from its
    start forwards, or from its end backwards; a later one goes on from the moment reached, at the new
    speed and way, except that backwards from the span's start (within its first second) it plays the
    span from its end; "Range: npt=S-" plays from S seconds into the span;
  - PAUSE holds the moment; at either end of the span the stream ends with its goodbye (RTCP BYE);
  - the RTP timestamps run on at the speed (|Scale| seconds a second), forwards either way, at 10
    pictures a second; Sender Reports carry no wall clock;
  - a session not playing that got no request for --session-timeout seconds is dropped (later requests
    on it are answered 454); a PLAY naming another address than its session's is answered 404;
    "Scale: 0" is refused (400).
Pictures are made by ffmpeg a minute at a time into --dir and kept; a DESCRIBE is answered once the
minute of its moment is made.

Each line logged ends with " @<seconds since start>":
  SESSION <id> <address>             a SETUP made it
  PLAY <id> scale=<s> from=<HH:MM:SS.s> a PLAY taken, and the moment it plays from
  PAUSE <id> at=<HH:MM:SS.s>
  END <id> at=<HH:MM:SS.s>           the span's end reached: the goodbye sent
  TEARDOWN <id>
  DROP <id>[ (client gone)]          idle too long (its client had closed its connection)
  REFUSED <METHOD> <status> <why>
  ERROR <what>
"""
import argparse
import asyncio
import base64
import calendar
import concurrent.futures
import math
import os
import random
import re
import signal
import struct
import subprocess
import sys
import time

from rtsp_field_proxy import parse_head, read_message

T0 = time.monotonic()
FPS = 10
CLOCK = 90000
SIZES = {'main': (640, 480), 'sub': (320, 240)}
CELLS = 17
# The main stream's pictures are dark grey below the cells, the sub stream's black.
MAIN_GROUND = 'drawbox=x=0:y=ih/4:w=iw:h=ih-ih/4:color=0x202020@1:t=fill'
MINUTE = 60


def say(line):
    sys.stdout.write('%s @%.3f\n' % (line, time.monotonic() - T0))
    sys.stdout.flush()


def hms(moment):
    return time.strftime('%H:%M:%S', time.gmtime(math.floor(moment))) + ('%.1f' % (moment % 1))[1:]


def span_of(address):
    """(start, end) of the span an address names, seconds since the epoch; None without a moment."""
    m = re.search(r'date=(\d{4})-(\d\d)-(\d\d)&time=(\d\d):(\d\d):(\d\d)', address)
    if not m:
        return None
    start = calendar.timegm(tuple(int(g) for g in m.groups()) + (0, 0, 0))
    length = re.search(r'[/?&]timelen=(\d+)', address)
    return start, start + (int(length.group(1)) if length else 3600)


def stream_of(address):
    return 'main' if re.search(r'[/?&]streamType=main', address) else 'sub'


def address_of(url):
    """A request's address without its server, its stream's part and a closing slash."""
    path = re.sub(r'^rtsp://[^/]*', '', url)
    return re.sub(r'/stream=\d+/?$', '', path).rstrip('/')


# ---------------------------------------------------------------- pictures

def nals(data):
    """The NAL units of an Annex B stream."""
    starts = [m.end() for m in re.finditer(b'\x00\x00\x01', data)]
    out = []
    for i, s in enumerate(starts):
        e = starts[i + 1] - 3 if i + 1 < len(starts) else len(data)
        out.append(data[s:e].rstrip(b'\x00') if i + 1 < len(starts) else data[s:e])
    return [n for n in out if n]


def pictures(data):
    """Each picture's parameter sets and slice, in order."""
    out, params = [], {}
    for nal in nals(data):
        kind = nal[0] & 0x1F
        if kind in (7, 8):
            params[kind] = nal
        elif kind in (1, 5):
            out.append([params.get(7, b''), params.get(8, b''), nal])
    return out


class Minutes:
    """The pictures of each second, made a minute at a time, for both streams."""

    def __init__(self, folder, loop):
        self.folder, self.loop = folder, loop
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=2)
        self.made = {}  # minute -> future of {stream: [picture per second]}

    def ensure(self, minute):
        if minute not in self.made:
            self.made[minute] = self.loop.run_in_executor(self.pool, self.make, minute)
        return self.made[minute]

    def picture(self, second, stream):
        """The picture of a second when its minute is made; None otherwise."""
        made = self.ensure(second // MINUTE)
        if not made.done() or made.exception() is not None:
            return None
        return made.result()[stream][second % MINUTE]

    def make(self, minute):
        first = minute * MINUTE
        w, h = SIZES['main']
        raw = bytearray()
        for second in range(first, first + MINUTE):
            value = second % 86400
            cells = bytes(235 if (value >> (x * CELLS // w)) & 1 else 96 for x in range(w))
            raw += cells * (h // 4) + bytes([16]) * (w * (h - h // 4)) + bytes([128]) * (w * h // 2)
        text = ("drawtext=text='%%{pts\\:gmtime\\:%d\\:%%H\\\\\\:%%M\\\\\\:%%S}'"
                ":fontcolor=white:fontsize=h/6:x=(w-tw)/2:y=h/2") % first
        outs = {s: os.path.join(self.folder, 'minute-%d-%s.h264' % (minute, s)) for s in SIZES}
        sw, sh = SIZES['sub']
        encode = ['-c:v', 'libx264', '-preset', 'ultrafast', '-g', '1', '-bf', '0', '-pix_fmt', 'yuv420p',
                  '-f', 'h264']
        if not all(os.path.exists(p) for p in outs.values()):
            parts = {s: p + '.part' for s, p in outs.items()}
            done = subprocess.run(['ffmpeg', '-hide_banner', '-loglevel', 'error', '-y', '-f', 'rawvideo',
                                   '-pix_fmt', 'yuv420p', '-s', '%dx%d' % (w, h), '-r', '1', '-i', '-',
                                   '-filter_complex', '[0]split=2[m0][s0];[m0]%s,%s[m];[s0]%s,scale=%d:%d[s]' % (
                                       MAIN_GROUND, text, text, sw, sh),
                                   '-map', '[m]'] + encode + [parts['main'], '-map', '[s]'] + encode + [parts['sub']],
                                  input=bytes(raw), capture_output=True, check=False)
            if done.returncode != 0:
                say('ERROR ffmpeg for minute %d: %s' % (minute, done.stderr.decode(errors='replace').strip()))
                raise RuntimeError('no pictures')
            for s in SIZES:
                os.replace(parts[s], outs[s])
        made = {}
        for s, path in outs.items():
            with open(path, 'rb') as f:
                made[s] = pictures(f.read())
            if len(made[s]) != MINUTE:
                say('ERROR minute %d of the %s stream has %d pictures' % (minute, s, len(made[s])))
                raise RuntimeError('pictures missing')
        return made


# ---------------------------------------------------------------- sessions

def rtp_packets(picture, seq, stamp, ssrc):
    """The RTP packets of a picture (single NAL units, FU-A for large ones); marker on the last."""
    units = []
    for nal in picture:
        if not nal:
            continue
        if len(nal) <= 1400:
            units.append(nal)
            continue
        head, body = nal[0], nal[1:]
        for i in range(0, len(body), 1398):
            part = body[i:i + 1398]
            flags = (0x80 if i == 0 else 0) | (0x40 if i + 1398 >= len(body) else 0)
            units.append(bytes([(head & 0xE0) | 28, flags | (head & 0x1F)]) + part)
    out = []
    for i, unit in enumerate(units):
        marker = 0x80 if i == len(units) - 1 else 0
        out.append(struct.pack('!BBHII', 0x80, marker | 96, (seq + i) & 0xFFFF, stamp & 0xFFFFFFFF, ssrc) + unit)
    return out


def interleaved(channel, packet):
    return struct.pack('!cBH', b'$', channel, len(packet)) + packet


class Session:
    def __init__(self, sid, address, conn):
        self.sid, self.address, self.conn = sid, address, conn
        self.start, self.end = span_of(address)
        self.stream = stream_of(address)
        self.ssrc = random.getrandbits(32)
        self.seq = random.getrandbits(15)
        self.state = 'ready'  # ready, playing, paused, ended
        self.scale = 1.0
        self.moment = float(self.start)  # at self.since
        self.stamp = random.getrandbits(31)  # RTP time at self.since
        self.since = time.monotonic()
        self.last_request = self.since
        self.sent = 0
        self.channel = 0  # interleaved: RTP on it, RTCP on the next
        self.task = None

    def now_moment(self, now):
        return self.moment + (self.scale * (now - self.since) if self.state == 'playing' else 0)

    def now_stamp(self, now):
        return self.stamp + (int(abs(self.scale) * (now - self.since) * CLOCK) if self.state == 'playing' else 0)

    def hold_at(self, now):
        self.moment, self.stamp, self.since = self.now_moment(now), self.now_stamp(now), now


class Server:
    def __init__(self, args, loop):
        self.args = args
        self.minutes = Minutes(args.dir, loop)
        self.sessions = {}

    # ---- requests

    async def serve(self, reader, writer):
        conn = {'writer': writer, 'closed': False}
        try:
            while True:
                kind, head, body = await read_message(reader)
                if kind == 'frame':
                    continue  # the client's receiver reports
                words, headers = parse_head(head)
                status, extra, content = await self.answer(words, headers, conn)
                reply = 'RTSP/1.0 %d %s\r\nCSeq: %s\r\nServer: stamp playback peer\r\n' % (
                    status, REASONS.get(status, 'Error'), headers.get('cseq', '0'))
                reply += ''.join('%s: %s\r\n' % kv for kv in extra)
                if content:
                    reply += 'Content-Length: %d\r\n' % len(content)
                writer.write(reply.encode('latin-1') + b'\r\n' + content)
                await writer.drain()
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, OSError):
            pass
        conn['closed'] = True
        writer.close()
        # Its sessions play no more: they are dropped once idle, as those of a client gone.
        now = time.monotonic()
        for session in self.sessions.values():
            if session.conn is conn and session.state == 'playing':
                session.hold_at(now)
                session.state = 'paused'

    async def answer(self, words, headers, conn):
        method = words[0]
        url = words[1] if len(words) > 1 else ''
        address = address_of(url)
        sid = headers.get('session', '').split(';')[0].strip()
        session = None
        if sid:
            session = self.sessions.get(sid)
            if session is None:
                return 454, [], b''
            session.last_request = time.monotonic()
        if method == 'OPTIONS':
            return 200, [('Public', 'OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER')] + \
                self.session_header(session), b''
        if method == 'GET_PARAMETER':
            return 200, self.session_header(session), b''
        if method == 'DESCRIBE':
            return await self.describe(url, address)
        if method == 'SETUP':
            return self.setup(address, headers, session, conn)
        if session is None:
            return 454, [], b''
        if method in ('PLAY', 'PAUSE') and address and address != session.address:
            say('REFUSED %s 404 %s is not the address of session %s' % (method, address, sid))
            return 404, [], b''
        if method == 'PLAY':
            return self.play(session, headers, url)
        if method == 'PAUSE':
            now = time.monotonic()
            session.hold_at(now)
            if session.state == 'playing':
                session.state = 'paused'
            say('PAUSE %s at=%s' % (sid, hms(session.moment)))
            return 200, self.session_header(session), b''
        if method == 'TEARDOWN':
            self.sessions.pop(sid, None)
            session.state = 'ended'
            say('TEARDOWN %s' % sid)
            return 200, [], b''
        return 501, [], b''

    def session_header(self, session):
        return [('Session', '%s;timeout=%d' % (session.sid, self.args.session_timeout))] if session else []

    async def describe(self, url, address):
        span = span_of(address)
        if span is None:
            say('REFUSED DESCRIBE 404 no moment in %s' % address)
            return 404, [], b''
        stream = stream_of(address)
        minute = span[0] // MINUTE
        for m in (minute - 1, minute + 1, (span[1] - 1) // MINUTE):
            self.minutes.ensure(m)
        try:
            made = await asyncio.wait_for(asyncio.shield(self.minutes.ensure(minute)), 170)
        except (asyncio.TimeoutError, RuntimeError):
            say('REFUSED DESCRIBE 503 no pictures for %s' % address)
            return 503, [], b''
        sps, pps, _ = made[stream][0]
        sdp = ('v=0\r\no=- %d 1 IN IP4 127.0.0.1\r\ns=Recording\r\nt=0 0\r\na=control:*\r\n'
               'a=range:npt=0-%d\r\nm=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:96 H264/90000\r\n'
               'a=fmtp:96 packetization-mode=1;profile-level-id=%s;sprop-parameter-sets=%s,%s\r\n'
               'a=control:stream=0\r\n') % (
            random.getrandbits(31), span[1] - span[0], sps[1:4].hex().upper(),
            base64.b64encode(sps).decode(), base64.b64encode(pps).decode())
        base = url.rstrip('/') + '/'
        return 200, [('Content-Type', 'application/sdp'), ('Content-Base', base)], sdp.encode('latin-1')

    def setup(self, address, headers, session, conn):
        transport = headers.get('transport', '')
        m = re.search(r'interleaved=(\d+)-(\d+)', transport)
        if 'TCP' not in transport.upper() or not m:
            say('REFUSED SETUP 461 %s' % transport)
            return 461, [], b''
        if span_of(address) is None:
            return 404, [], b''
        if session is None:
            sid = ''.join(random.choice('abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789')
                          for _ in range(16))
            session = Session(sid, address, conn)
            session.channel = int(m.group(1))
            self.sessions[sid] = session
            say('SESSION %s %s' % (sid, address))
        return 200, [('Transport', 'RTP/AVP/TCP;unicast;interleaved=%s-%s;ssrc=%08X;mode="PLAY"' % (
            m.group(1), m.group(2), session.ssrc))] + self.session_header(session), b''

    def play(self, session, headers, url):
        text = headers.get('scale', '').strip()
        try:
            scale = float(text) if text else 1.0
        except ValueError:
            return 400, [], b''
        if scale == 0:
            say('REFUSED PLAY 400 scale %s' % text)
            return 400, [], b''
        now = time.monotonic()
        played = session.state != 'ready'
        session.hold_at(now)
        session.scale = scale
        npt = re.match(r'\s*npt\s*=\s*([0-9.]+)\s*-', headers.get('range', ''))
        if npt:
            session.moment = session.start + float(npt.group(1))
        elif not played:
            session.moment = float(session.start if scale > 0 else session.end)
        elif scale < 0 and session.moment - session.start < 1:
            session.moment = float(session.end)
        session.state = 'playing'
        say('PLAY %s scale=%g from=%s' % (session.sid, scale, hms(session.moment)))
        if session.task is None or session.task.done():
            session.task = asyncio.ensure_future(self.send(session))
        base = url.rstrip('/') + '/'
        return 200, self.session_header(session) + [
            ('Range', 'npt=%.3f-' % max(0.0, session.moment - session.start)),
            ('Scale', '%.1f' % scale),
            ('RTP-Info', 'url=%sstream=0;seq=%d;rtptime=%d' % (base, session.seq & 0xFFFF,
                                                                 session.stamp & 0xFFFFFFFF))], b''

    # ---- media

    async def send(self, session):
        """Pictures of a playing session, FPS a second, until it stops playing or its span ends."""
        writer = session.conn['writer']
        due = time.monotonic()
        reported = 0.0
        while session.state == 'playing' and not session.conn['closed'] and session.sid in self.sessions:
            now = time.monotonic()
            moment = session.now_moment(now)
            if moment >= session.end or moment < session.start:
                session.hold_at(now)
                session.moment = min(max(moment, session.start), session.end)
                session.state = 'ended'
                sr = struct.pack('!BBHIQIII', 0x80, 200, 6, session.ssrc, 0, session.stamp & 0xFFFFFFFF,
                                 session.sent, 0)
                writer.write(interleaved(session.channel + 1, sr + struct.pack('!BBHI', 0x81, 203, 1, session.ssrc)))
                say('END %s at=%s' % (session.sid, hms(session.moment)))
                break
            second = math.floor(moment)
            for m in {second // MINUTE, (second + int(math.copysign(MINUTE, session.scale))) // MINUTE,
                      (second + int(math.copysign(2 * MINUTE, session.scale))) // MINUTE}:
                self.minutes.ensure(m)
            picture = self.minutes.picture(second, session.stream)
            stamp = session.now_stamp(now)
            if picture is not None:
                packets = rtp_packets(picture, session.seq, stamp, session.ssrc)
                session.seq += len(packets)
                session.sent += len(packets)
                writer.write(b''.join(interleaved(session.channel, p) for p in packets))
            if now - reported >= 2:
                reported = now
                sr = struct.pack('!BBHIQIII', 0x80, 200, 6, session.ssrc, 0, stamp & 0xFFFFFFFF, session.sent, 0)
                writer.write(interleaved(session.channel + 1, sr))
            try:
                await writer.drain()
            except (ConnectionError, OSError):
                break
            due += 1.0 / FPS
            now = time.monotonic()
            if due < now - 1:
                due = now  # a machine too busy to keep up: no burst of late pictures
            await asyncio.sleep(max(0.0, due - now))

    async def expire(self):
        while True:
            await asyncio.sleep(0.25)
            now = time.monotonic()
            for sid, s in list(self.sessions.items()):
                if s.state != 'playing' and now - s.last_request >= self.args.session_timeout:
                    del self.sessions[sid]
                    s.state = 'ended'
                    say('DROP %s%s' % (sid, ' (client gone)' if s.conn['closed'] else ''))


REASONS = {200: 'OK', 400: 'Bad Request', 404: 'Not Found', 454: 'Session Not Found',
           461: 'Unsupported Transport', 501: 'Not Implemented', 503: 'Service Unavailable'}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--dir', required=True, help='folder the pictures are made in')
    parser.add_argument('--session-timeout', type=int, default=60, metavar='SECONDS')
    args = parser.parse_args()
    if not os.path.isdir(args.dir):
        parser.error('no folder %s' % args.dir)
    if args.session_timeout < 1:
        parser.error('--session-timeout must be at least 1')

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = Server(args, loop)
    listening = loop.run_until_complete(asyncio.start_server(server.serve, '127.0.0.1', args.port))
    print('PORT %d' % listening.sockets[0].getsockname()[1], flush=True)
    loop.create_task(server.expire())
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    loop.run_forever()
    return 0


if __name__ == '__main__':
    sys.exit(main())
