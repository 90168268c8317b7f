#!/usr/bin/python3
"""Local RTSP server for tests: GStreamer's RTSP server on 127.0.0.1.

Prints "PORT <n>" once it listens, then serves until terminated. With --any-path every
address a client asks for is served by the one mount and logged as "ADDR <address>"; a
--file clip then ends with the stream's goodbye (RTCP BYE), as a recorder's clip does.
With --stamp a recorder's playback address ("date=yyyy-MM-dd&time=HH:mm:ss", as a tank
recorder is asked) is served with a picture that shows the recorder's clock from that
moment on: the time as text, and the seconds of the day as 17 cells across the top
quarter (bit 0 on the left; a set bit white, a clear one grey), so a test can read it. The
pictures are drawn as they are sent: nothing is made before a DESCRIBE is answered.
With --step the video of an address steps forward (or back) in one session, as a recording with
a gap that the recorder serves on without a pause: its RTP timestamps and its stamp jump together.
GStreamer's Sender Reports carry the time they are sent at; with --follow-reports those of an
address carry the recorder's clock instead: the moment of the picture at their RTP time.
With --end-after every session ends after that many seconds of stream with the stream's goodbye
(RTCP BYE), as a camera that ends its live session does.
As field recorders do: --session-timeout N announces "timeout=N" in its Session headers and drops a
session not playing that got no request for N seconds (logged "SESSION <id> timeout <N>" when made,
"DROP <id>" when dropped, "DROP <id> (client gone)" when its client had closed the connection); a later request on it is answered 454 Session Not Found. With --drop-closes a dropped session's
connection is closed too. With --refuse-scale-zero a PLAY with "Scale: 0" is answered 400 (logged
"REFUSED SCALE <value>"). A PLAY naming another address than its session's is answered 404 by
GStreamer itself. With --log-methods each PLAY, PAUSE, TEARDOWN, OPTIONS and GET_PARAMETER served is
logged as "METHOD <name> <address>".
Run with /usr/bin/python3 (needs python3-gi and gir1.2-gst-rtsp-server-1.0).
"""
import argparse
import calendar
import ctypes
import gc
import re
import signal
import sys
import threading

import gi
gi.require_version('Gst', '1.0')
gi.require_version('GstRtp', '1.0')
gi.require_version('GstRtsp', '1.0')
gi.require_version('GstRtspServer', '1.0')
from gi.repository import GLib, Gst, GstRtp, GstRtsp, GstRtspServer  # noqa: E402

# The server's callbacks run on GStreamer's threads, several at once: a garbage collection started on
# one of them while another is inside PyGObject's lazy lookups crashes the interpreter (seen with four
# PLAYs at once under load). The peer lives for one test: its cycles may wait for its exit.
gc.disable()

VIDEO = {
    'h264': 'x264enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate=800 '
            '! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=-1',
    'h265': 'x265enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate=800 '
            '! rtph265pay name=pay0 pt=96 config-interval=-1',
    'mjpeg': 'videoconvert ! video/x-raw,format=I420 ! jpegenc quality=70 ! rtpjpegpay name=pay0 pt=26',
}

AUDIO = {
    'none': None,
    'pcmu': 'audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1',
    'pcma': 'audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1',
    'aac': 'audio/x-raw,rate=16000,channels=1 ! avenc_aac ! rtpmp4gpay name=pay1',
    'l16': 'audio/x-raw,format=S16BE,rate=16000,channels=1 ! rtpL16pay name=pay1',
    # force-aal2=false: RTP's own packing for "G726-32"; the payloader's default sends AAL2 packing
    # under that name.
    'g726': 'audio/x-raw,format=S16LE,rate=8000,channels=1 ! avenc_g726 bitrate=32000 '
            '! rtpg726pay force-aal2=false name=pay1',
    'l8': 'audio/x-raw,format=U8,rate=8000,channels=1 ! rtpL8pay name=pay1',
}


OUT_LOCK = threading.Lock()


def say(line):
    """One whole line on standard output: clients' threads print side by side."""
    with OUT_LOCK:
        sys.stdout.write(line + '\n')
        sys.stdout.flush()


def launch_line(args):
    if args.file:
        # Pre-encoded H.264, H.265 or MJPEG (--codec) in MP4/MOV: no encoding in the server. H.265 clips
        # made by ffmpeg's libx265 carry B-frames (pictures out of decoding order). An MJPEG MOV may
        # carry G.711 µ-law audio.
        if args.codec == 'mjpeg':
            return ('( filesrc location="{f}" ! qtdemux name=d d.video_0 ! queue ! jpegparse ! '
                    'rtpjpegpay name=pay0 pt=26 d.audio_0 ! queue ! rtppcmupay name=pay1 )').format(f=args.file)
        if args.codec == 'h265':
            return ('( filesrc location="{f}" ! qtdemux ! h265parse name=parse ! '
                    'rtph265pay name=pay0 pt=96 config-interval=-1 )').format(f=args.file)
        return ('( filesrc location="{f}" ! qtdemux ! h264parse name=parse ! '
                'rtph264pay name=pay0 pt=96 config-interval=-1 )').format(f=args.file)
    video = ('videotestsrc is-live=true pattern={pattern} ! video/x-raw,width={w},height={h},framerate={fps}/1 '
             '! videoconvert ! ').format(pattern=args.pattern, w=args.width, h=args.height, fps=args.fps)
    video += VIDEO[args.codec].format(gop=args.gop)
    line = '( ' + video
    audio = AUDIO[args.audio]
    if audio:
        line += ' audiotestsrc is-live=true wave=sine ! audioconvert ! audioresample ! ' + audio
    return line + ' )'


def set_methods(auth, methods):
    """gst_rtsp_auth_set_supported_methods through ctypes: GI refuses a combined flag value."""
    lib = ctypes.CDLL('libgstrtspserver-1.0.so.0')
    lib.gst_rtsp_auth_set_supported_methods.argtypes = [ctypes.c_void_p, ctypes.c_int]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    lib.gst_rtsp_auth_set_supported_methods(get_pointer(auth.__gpointer__, None), methods)


def count_frames(factory):
    """Counts access units handed to each media's payloader; reported when the media ends."""
    counts = {}
    made = [0]

    def configured(_factory, media):
        index = made[0]
        made[0] += 1
        counts[index] = 0
        pay = media.get_element().get_by_name('pay0')

        def probe(_pad, _info):
            counts[index] += 1
            return Gst.PadProbeReturn.OK

        pay.get_static_pad('sink').add_probe(Gst.PadProbeType.BUFFER, probe)

        def report(*_unused):
            if counts.get(index) is not None:
                say('SENT %d %d' % (index, counts.pop(index)))

        media.connect('unprepared', report)

    def report_all():
        for index in sorted(counts):
            say('SENT %d %d' % (index, counts[index]))

    factory.connect('media-configure', configured)
    return report_all


def source_for(args, address):
    """The clip and codec serving an address: the first matching --file-for, else --file and --codec."""
    for spec in getattr(args, 'file_for', None) or []:
        codec, _, rest = spec.partition(':')
        pattern, _, path = rest.rpartition(':')
        if pattern and re.search(pattern, address or ''):
            return path, codec
    return args.file, args.codec


def timelen_factory(args, address, make_factory):
    """With --honor-timelen and a --file: a factory serving only the first timelen=N seconds of the
    file, as a recorder serves the span it was asked for; None otherwise."""
    path, codec = source_for(args, address)
    if not (args.honor_timelen and path):
        return None
    m = re.search(r'[/?&]timelen=(\d+)', address or '')
    if not m:
        return make_factory(path, codec) if path != args.file else None
    more = stall_after(args, address, 'send_more') or 0  # a recorder that sends past the span
    seconds = max(1, int(m.group(1))) + more  # a span under a second still gets its second
    return cut_media(make_factory(path, codec), seconds)


def cut_media(factory, seconds):
    """The factory's media end after that many seconds of stream: each stream's buffers from then on
    are dropped and its end follows at once. Nothing is prepared ahead: the DESCRIBE answer comes as
    quickly as a recorder's, however loaded the machine."""
    def configured(_factory, media):
        for name in ('pay0', 'pay1'):
            pay = media.get_element().get_by_name(name)
            if pay is None:
                continue
            state = {'first': None, 'ended': False}

            def probe(pad, info, state=state):
                if state['ended']:
                    return Gst.PadProbeReturn.DROP
                pts = info.get_buffer().pts
                if pts == Gst.CLOCK_TIME_NONE:
                    return Gst.PadProbeReturn.OK
                if state['first'] is None:
                    state['first'] = pts
                if pts - state['first'] < seconds * Gst.SECOND:
                    return Gst.PadProbeReturn.OK
                state['ended'] = True
                pad.send_event(Gst.Event.new_eos())
                return Gst.PadProbeReturn.DROP

            pay.get_static_pad('sink').add_probe(Gst.PadProbeType.BUFFER, probe)

    factory.connect('media-configure', configured)
    return factory


KEY_LOCKS_LOCK = threading.Lock()
KEY_LOCKS = {}
STAMP_CELLS = 17


def key_lock(key):
    """The lock of one address: its mount made once, whole, however many clients ask for it at once,
    and clients asking for others are not held up by its making."""
    with KEY_LOCKS_LOCK:
        return KEY_LOCKS.setdefault(key, threading.Lock())


def step_of(args, address):
    """(seconds, step) of the first --step matching the address; None when none does."""
    for spec in getattr(args, 'step', None) or []:
        seconds, _, rest = spec.partition(':')
        step, _, pattern = rest.partition(':')
        if pattern and re.search(pattern, address or ''):
            return float(seconds), int(step)
    return None


def moment_of(address):
    """The recorder's moment asked by a playback address, in seconds since the epoch; None without one."""
    m = re.search(r'date=(\d{4})-(\d\d)-(\d\d)&time=(\d\d):(\d\d):(\d\d)', address or '')
    if not m:
        return None
    return calendar.timegm(tuple(int(g) for g in m.groups()) + (0, 0, 0))


# The digits and the colon of a stamp's time, 5 x 7 cells each (a set cell is "1").
GLYPHS = {
    '0': ('01110', '10001', '10011', '10101', '11001', '10001', '01110'),
    '1': ('00100', '01100', '00100', '00100', '00100', '00100', '01110'),
    '2': ('01110', '10001', '00001', '00010', '00100', '01000', '11111'),
    '3': ('11111', '00010', '00100', '00010', '00001', '10001', '01110'),
    '4': ('00010', '00110', '01010', '10010', '11111', '00010', '00010'),
    '5': ('11111', '10000', '11110', '00001', '00001', '10001', '01110'),
    '6': ('00110', '01000', '10000', '11110', '10001', '10001', '01110'),
    '7': ('11111', '00001', '00010', '00100', '01000', '01000', '01000'),
    '8': ('01110', '10001', '10001', '01110', '10001', '10001', '01110'),
    '9': ('01110', '10001', '10001', '01111', '00001', '00010', '01100'),
    ':': ('00000', '01100', '01100', '00000', '01100', '01100', '00000'),
}
BLACK, GREY, WHITE = 16, 96, 235


def stamp_picture(width, height, second):
    """An I420 picture (GStreamer's strides) stamped with a second of the day: its bits as STAMP_CELLS
    cells across the top quarter (bit 0 on the left; a set bit white, a clear one grey) and the time
    as text, centred from half the height down."""
    y_stride = (width + 3) & ~3
    c_stride = ((width + 1) // 2 + 3) & ~3
    c_rows = (height + 1) // 2
    cells = bytes(WHITE if second >> (x * STAMP_CELLS // width) & 1 else GREY for x in range(width))
    black = bytes([BLACK]) * width
    pad = bytes(y_stride - width)
    text = '%02d:%02d:%02d' % (second // 3600, second // 60 % 60, second % 60)
    scale = max(1, height // 6 // 8)
    while scale > 1 and 6 * scale * len(text) - scale > width:
        scale -= 1
    left = max(0, (width - (6 * scale * len(text) - scale)) // 2)
    top = height // 2
    rows = []
    for y in range(height):
        if y < height / 4:
            rows.append(cells)
        elif top <= y < top + 7 * scale:
            row = bytearray(black)
            for i, ch in enumerate(text):
                bits = GLYPHS[ch][(y - top) // scale]
                for col, bit in enumerate(bits):
                    x = left + (6 * i + col) * scale
                    if bit == '1' and x < width:
                        row[x:min(width, x + scale)] = bytes([WHITE]) * (min(width, x + scale) - x)
            rows.append(bytes(row))
        else:
            rows.append(black)
    return pad.join(rows) + pad + bytes([128]) * (2 * c_stride * c_rows)


def stamp_factory(args, address, make_factory):
    """With --stamp: a clip stamped with the recorder's clock from the address's date and time,
    at most --stamp-seconds (and timelen=N) long; None for an address without them. With a --step
    for the address the stamp jumps by the step at its moment. Its pictures are drawn as they are
    sent, a new one a second: nothing is made before the DESCRIBE answer, which a loaded machine
    would delay past the client's patience."""
    epoch = moment_of(address)
    if not (args.stamp and epoch is not None):
        return None
    start = epoch % 86400
    length = args.stamp_seconds
    t = re.search(r'[/?&]timelen=(\d+)', address)
    if t:
        length = max(1, min(length, int(t.group(1))))
    at, step = step_of(args, address) or (length + 1, 0)
    w, h, fps = args.width, args.height, args.fps
    factory = make_factory(None, None, (
        '( appsrc name=stamp format=time stream-type=seekable caps=video/x-raw,format=I420,width={w},height={h},'
        'framerate={fps}/1 ! x264enc tune=zerolatency speed-preset=ultrafast threads=1 key-int-max={fps} bitrate=800 '
        '! video/x-h264,profile=baseline ! rtph264pay name=pay0 pt=96 config-interval=-1 )').format(w=w, h=h, fps=fps))
    frames = length * fps

    def configured(_factory, media):
        state = {'next': 0, 'second': None, 'picture': None, 'ended': False}
        lock = threading.Lock()

        def need(src, _size):
            with lock:
                n = state['next']
                if n >= frames:
                    if not state['ended']:
                        state['ended'] = True
                        src.emit('end-of-stream')
                    return
                played = n // fps
                if played != state['second']:
                    # Seconds of the recorder's day: past its midnight the count starts again at 0.
                    second = (start + played + (step if played >= at else 0)) % 86400
                    state['second'], state['picture'] = played, stamp_picture(w, h, second)
                state['next'] = n + 1
                picture = state['picture']
            buf = Gst.Buffer.new_wrapped(picture)
            buf.pts = n * Gst.SECOND // fps
            buf.duration = (n + 1) * Gst.SECOND // fps - buf.pts
            src.emit('push-buffer', buf)

        def seek(_src, offset):
            with lock:
                state['next'] = min(frames, -(-offset * fps // Gst.SECOND))
                state['ended'] = False
            return True

        src = media.get_element().get_by_name('stamp')
        src.connect('need-data', need)
        src.connect('seek-data', seek)

    factory.connect('media-configure', configured)
    return factory


def stall_after(args, address, option='stall'):
    """Seconds after which --stall silences the address (0: not even a DESCRIBE answer), or after which
    --video-stop drops its video; None when no such option matches."""
    for spec in getattr(args, option, None) or []:
        seconds, _, pattern = spec.partition(':')
        if pattern and re.search(pattern, address or ''):
            return float(seconds)
    return None


def stall_media(factory, seconds, hold_end=True):
    """The factory's media stop feeding video after that many seconds of stream. hold_end: the end of
    the clip is held back too, and the session stays open and silent; otherwise audio goes on and the
    clip ends as it would."""
    def configured(_factory, media):
        pay = media.get_element().get_by_name('pay0')
        first = [None]
        stalled = [seconds <= 0]

        def probe(_pad, info):
            if info.type & Gst.PadProbeType.BUFFER:
                pts = info.get_buffer().pts
                if first[0] is None:
                    first[0] = pts
                if pts - first[0] >= seconds * Gst.SECOND:
                    stalled[0] = True
            elif info.get_event().type != Gst.EventType.EOS or not hold_end:
                return Gst.PadProbeReturn.OK
            return Gst.PadProbeReturn.DROP if stalled[0] else Gst.PadProbeReturn.OK

        pay.get_static_pad('sink').add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM, probe)

    factory.connect('media-configure', configured)
    return factory


VIDEO_CLOCK = 90000
NTP_EPOCH = 2208988800  # seconds from 1900 to 1970


def step_ns(step):
    """How far the payloader's segment moves for a step of the recording: a step back is the same
    RTP timestamps as a step forward by the rest of the 32-bit counter."""
    if step >= 0:
        return step * Gst.SECOND
    return ((step * VIDEO_CLOCK) % (1 << 32)) * Gst.SECOND // VIDEO_CLOCK


def follow_reports(factory, epoch, stepped):
    """The Sender Reports of the factory's video carry the recorder's clock: the moment of the picture
    at their RTP time (epoch at the first picture, the step added from its moment on), as a recorder
    whose reports follow the recording sends them."""
    at, step = stepped or (None, 0)

    def configured(_factory, media):
        pay = media.get_element().get_by_name('pay0')
        state = {'first': None, 'last': None}  # last: (RTP time, moment in ns since the epoch)

        def on_packet(_pad, info):
            buf = info.get_buffer()
            if buf.pts == Gst.CLOCK_TIME_NONE:
                return Gst.PadProbeReturn.OK
            if state['first'] is None:
                state['first'] = buf.pts
            played = buf.pts - state['first']
            moment = epoch * Gst.SECOND + played + (step * Gst.SECOND if at is not None and played >= at * Gst.SECOND
                                                    else 0)
            state['last'] = (int.from_bytes(buf.extract_dup(4, 4), 'big'), moment)
            return Gst.PadProbeReturn.OK

        def on_rtcp(_session, buf, _early):
            last = state['last']
            if last is None:
                return False
            rtcp = GstRtp.RTCPBuffer()
            if not GstRtp.RTCPBuffer.map(buf, Gst.MapFlags.READ | Gst.MapFlags.WRITE, rtcp):
                return False
            packet = GstRtp.RTCPPacket()
            more = rtcp.get_first_packet(packet)
            while more:
                if packet.get_type() == GstRtp.RTCPType.SR:
                    ssrc, _ntp, rtptime, packets, octets = packet.sr_get_sender_info()
                    ahead = (rtptime - last[0]) & 0xFFFFFFFF
                    ahead -= (1 << 32) if ahead >= (1 << 31) else 0
                    moment = last[1] + ahead * Gst.SECOND // VIDEO_CLOCK
                    ntp = ((moment + NTP_EPOCH * Gst.SECOND) << 32) // Gst.SECOND
                    packet.sr_set_sender_info(ssrc, ntp, rtptime, packets, octets)
                more = packet.move_to_next()
            rtcp.unmap()
            return False

        def prepared(prepared_media):
            prepared_media.get_stream(0).get_rtpsession().connect('on-sending-rtcp', on_rtcp)

        pay.get_static_pad('src').add_probe(Gst.PadProbeType.BUFFER, on_packet)
        media.connect('prepared', prepared)

    factory.connect('media-configure', configured)
    return factory


def step_media(factory, seconds, step):
    """The factory's media step the RTP timestamps of their video by step seconds after that many
    seconds of stream, sent on at the same pace: the payloader counts from a segment moved on by the
    step, which goes no further, so the sink keeps its clock."""
    def configured(_factory, media):
        pay = media.get_element().get_by_name('pay0')
        state = {'first': None, 'stepped': False}

        def on_buffer(pad, info):
            pts = info.get_buffer().pts
            if state['stepped'] or pts == Gst.CLOCK_TIME_NONE:
                return Gst.PadProbeReturn.OK
            if state['first'] is None:
                state['first'] = pts
            if pts - state['first'] >= seconds * Gst.SECOND:
                segment = pad.get_sticky_event(Gst.EventType.SEGMENT, 0).parse_segment()
                segment.base += step_ns(step)
                state['stepped'] = True
                pad.send_event(Gst.Event.new_segment(segment))
            return Gst.PadProbeReturn.OK

        def on_event(_pad, info):
            if state['stepped'] and info.get_event().type == Gst.EventType.SEGMENT:
                return Gst.PadProbeReturn.HANDLED
            return Gst.PadProbeReturn.OK

        pay.get_static_pad('sink').add_probe(Gst.PadProbeType.BUFFER, on_buffer)
        pay.get_static_pad('src').add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, on_event)

    factory.connect('media-configure', configured)
    return factory


def log_methods(server, with_setup=False):
    """Prints "METHOD <name> <address>" for every PLAY, PAUSE, TEARDOWN, OPTIONS and GET_PARAMETER a
    client sends, and with_setup for every DESCRIBE and SETUP before them."""
    names = (('describe', 'setup') if with_setup else ()) + ('play', 'pause', 'teardown', 'options',
                                                              'get-parameter')

    def connected(_server, client):
        for name in names:
            def request(_client, ctx, name=name):
                uri = ctx.uri.get_request_uri() if ctx.uri else ''
                say('METHOD %s %s' % (name.upper().replace('-', '_'), uri))
            client.connect(name + '-request', request)

    server.connect('client-connected', connected)


def expire_sessions(server, timeout, closes):
    """Sessions announce the timeout and are dropped once idle that long, as a recorder's are: a
    session not playing that got no request for timeout seconds is removed, and a later request on
    it is answered 454. A playing one stays (its client's reports keep it). GStreamer's own expiry
    never takes a session whose connection is open, so the idle time is kept here. closes: the
    dropped session's connection is closed as well."""
    pool = server.get_session_pool()
    sessions = {}  # id -> [session, client, last request (monotonic s), playing, client gone]
    lock = threading.Lock()

    def touch(ctx, playing=None):
        session = ctx.session if ctx else None
        if session is None:
            return
        with lock:
            entry = sessions.get(session.get_sessionid())
            if entry is None:
                return
            entry[2] = GLib.get_monotonic_time() / 1e6
            if playing is not None:
                entry[3] = playing

    def connected(_server, client):
        def made(_client, session):
            session.set_timeout(timeout)
            with lock:
                sessions[session.get_sessionid()] = [session, client, GLib.get_monotonic_time() / 1e6, False, False]
            say('SESSION %s timeout %d' % (session.get_sessionid(), timeout))

        def pre(_client, ctx):
            touch(ctx)
            return GstRtsp.RTSPStatusCode.OK

        def closed(_client):
            with lock:
                for entry in sessions.values():
                    if entry[1] is client:
                        entry[4] = True

        client.connect('new-session', made)
        client.connect('closed', closed)
        for name in ('options', 'get-parameter', 'set-parameter', 'play', 'pause', 'teardown', 'setup'):
            client.connect('pre-%s-request' % name, pre)
        client.connect('play-request', lambda _client, ctx: touch(ctx, True))
        client.connect('pause-request', lambda _client, ctx: touch(ctx, False))

    def removed(_pool, session):
        with lock:
            sessions.pop(session.get_sessionid(), None)

    def check():
        now = GLib.get_monotonic_time() / 1e6
        with lock:
            idle = [(sid, e) for sid, e in sessions.items() if not e[3] and now - e[2] >= timeout]
            for sid, _entry in idle:
                del sessions[sid]
        for sid, (session, client, _last, _playing, gone) in idle:
            # A session whose client closed its connection was let go by that client.
            say('DROP %s%s' % (sid, ' (client gone)' if gone else ''))
            pool.remove(session)
            if closes:
                client.close()
        return True

    server.connect('client-connected', connected)
    pool.connect('session-removed', removed)
    GLib.timeout_add(250, check)


def refuse_scale_zero(server):
    """A PLAY asking for Scale 0 is answered 400, as a recorder that takes no such speed does."""
    # Looked up once, here, not on the server's threads.
    scale, ok = GstRtsp.RTSPHeaderField.SCALE, GstRtsp.RTSPResult.OK
    served, refused = GstRtsp.RTSPStatusCode.OK, GstRtsp.RTSPStatusCode.BAD_REQUEST

    def play(_client, ctx):
        res, value = ctx.request.get_header(scale, 0)
        if res == ok:
            try:
                zero = float(value.strip()) == 0
            except ValueError:
                zero = False
            if zero:
                say('REFUSED SCALE %s' % value.strip())
                return refused
        return served

    server.connect('client-connected', lambda _server, client: client.connect('pre-play-request', play))


NEVER = threading.Event()  # never set


def never_describe(server, args):
    """A DESCRIBE of an address stalled from its start (--stall 0:REGEX) is never answered, its connection
    left open: its client's thread waits for good. (GStreamer itself answers 503 once a media has not
    prerolled in 20 s.)"""
    def describe(_client, ctx):
        address = ctx.uri.get_request_uri() if ctx.uri else ''
        if stall_after(args, address) == 0:
            say('ADDR %s' % address)  # as any address asked; no mount is made for it
            NEVER.wait()
        return GstRtsp.RTSPStatusCode.OK

    server.connect('client-connected', lambda _server, client: client.connect('pre-describe-request', describe))


def refuse_play(server, status):
    """Every PLAY is answered with that status (after DESCRIBE and SETUP were served)."""
    code = GstRtsp.RTSPStatusCode(status)

    def connected(_server, client):
        client.connect('pre-play-request', lambda _client, _ctx: code)

    server.connect('client-connected', connected)


def forward_only(server):
    """A PLAY asking to go backwards is logged as "SCALE <n> <address>" and served forward at 1x
    without its Scale: GStreamer's server aborts on a negative rate (CVE-2024-44331), and the
    context's request is only reachable as a copy from Python, so the header is taken out of the
    request itself through the context's address. Refused (551) when that cannot be done."""
    lib = ctypes.CDLL('libgstrtsp-1.0.so.0')
    lib.gst_rtsp_message_remove_header.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    lib.gst_rtsp_message_remove_header.restype = ctypes.c_int
    scale = GstRtsp.RTSPHeaderField.SCALE

    def backwards(ctx):
        res, value = ctx.request.get_header(scale, 0)
        return value.strip() if res == GstRtsp.RTSPResult.OK and value.strip().startswith('-') else None

    def play(_client, ctx):
        value = backwards(ctx)
        if value is None:
            return GstRtsp.RTSPStatusCode.OK
        say('SCALE %s %s' % (value, ctx.uri.get_request_uri() if ctx.uri else ''))
        at = re.search(r'\(void at (0x[0-9a-f]+)\)', repr(ctx))
        if at:
            # server, conn, client, request: the request is the fourth pointer of the context.
            request = (ctypes.c_void_p * 4).from_address(int(at.group(1), 16))[3]
            if request:
                lib.gst_rtsp_message_remove_header(request, int(scale), -1)
        return GstRtsp.RTSPStatusCode.OK if backwards(ctx) is None else GstRtsp.RTSPStatusCode.OPTION_NOT_SUPPORTED

    def connected(_server, client):
        client.connect('pre-play-request', play)

    server.connect('client-connected', connected)


def any_path_mounts(factory, args=None, make_factory=None):
    """Mount points that mount the factory at every address asked for, and log the address."""
    class AnyPath(GstRtspServer.RTSPMountPoints):
        def __init__(self):
            super().__init__()
            self.seen = set()

        def do_make_path(self, url):
            path = url.abspath or '/'
            if url.query:
                path += '?' + url.query
            # Logged as asked, before a clip for it is made.
            say('ADDR %s' % url.get_request_uri())
            # A stream's own control part (SETUP) stays behind the address.
            base = re.sub(r'/stream=\d+/?$', '', path).rstrip('/') or '/'
            with key_lock('mount ' + base):
                if base not in self.seen:
                    self.mount(base)
            return path

        def mount(self, base):
            """Mounts the address's own media (or the one shared) at it."""
            own = (stamp_factory(args, base, make_factory) or timelen_factory(args, base, make_factory)
                   if args else None)
            stall = stall_after(args, base)
            if stall is not None and make_factory:
                own = stall_media(own or make_factory(args.file, args.codec), stall)
            stop = stall_after(args, base, 'video_stop')
            if stop is not None and make_factory:
                own = stall_media(own or make_factory(*source_for(args, base)), stop, hold_end=False)
            stepped = step_of(args, base)
            if stepped and make_factory:
                own = step_media(own or make_factory(*source_for(args, base)), *stepped)
            if make_factory and moment_of(base) is not None and any(
                    re.search(p, base) for p in args.follow_reports):
                own = follow_reports(own or make_factory(*source_for(args, base)), moment_of(base), stepped)
            self.add_factory(base, own or factory)
            self.seen.add(base)

    return AnyPath()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--path', default='/test')
    parser.add_argument('--also-path', action='append', default=[],
                        help='serve the same media under this path as well (repeatable)')
    parser.add_argument('--codec', choices=sorted(VIDEO), default='h264')
    parser.add_argument('--audio', choices=sorted(AUDIO), default='none')
    parser.add_argument('--auth', choices=['none', 'digest', 'basic', 'both'], default='none')
    parser.add_argument('--user', default='admin')
    parser.add_argument('--password', default='secret')
    parser.add_argument('--width', type=int, default=320)
    parser.add_argument('--height', type=int, default=240)
    parser.add_argument('--fps', type=int, default=25)
    parser.add_argument('--gop', type=int, default=25)
    parser.add_argument('--pattern', default='ball')
    parser.add_argument('--file', default='',
                        help='serve this pre-encoded H.264 (or with --codec h265, H.265) MP4 file, paced in real '
                             'time, instead of a test source')
    parser.add_argument('--no-share', action='store_true',
                        help='one pipeline per client instead of one shared by all')
    parser.add_argument('--any-path', action='store_true',
                        help='serve every address with the one mount and print "ADDR <address>" for each')
    parser.add_argument('--honor-timelen', action='store_true',
                        help='with --file and --any-path: an address with "timelen=N" gets the first N seconds')
    parser.add_argument('--file-for', action='append', default=[], metavar='CODEC:REGEX:FILE',
                        help='with --any-path and --honor-timelen: addresses matching REGEX are served from FILE '
                             'of that codec (repeatable)')
    parser.add_argument('--stall', action='append', default=[], metavar='SECONDS:REGEX',
                        help='with --any-path: addresses matching REGEX stop sending video after SECONDS of stream '
                             'and never end; 0 answers no DESCRIBE either (repeatable)')
    parser.add_argument('--video-stop', action='append', default=[], metavar='SECONDS:REGEX',
                        help='with --any-path: addresses matching REGEX stop sending video after SECONDS of stream '
                             'while their audio goes on and their clip ends as it would (repeatable)')
    parser.add_argument('--stamp', action='store_true',
                        help='with --any-path: serve recorder playback addresses with pictures stamped with the '
                             'asked moment, drawn as they are sent')
    parser.add_argument('--stamp-seconds', type=int, default=6,
                        help='length of a stamped clip at most (timelen=N shortens it)')
    parser.add_argument('--send-more', action='append', default=[], metavar='SECONDS:REGEX',
                        help='with --honor-timelen: addresses matching REGEX get SECONDS more than their timelen '
                             '(repeatable)')
    parser.add_argument('--step', action='append', default=[], metavar='SECONDS:STEP:REGEX',
                        help='with --any-path: addresses matching REGEX step the RTP timestamps of their video '
                             'STEP seconds (negative: back) after SECONDS of stream, and with --stamp the stamp of '
                             'their pictures too (repeatable)')
    parser.add_argument('--follow-reports', action='append', default=[], metavar='REGEX',
                        help='with --any-path: playback addresses matching REGEX send Sender Reports on the '
                             "recorder's clock, the moment of the picture at their RTP time, across a --step too "
                             '(repeatable)')
    parser.add_argument('--log-methods', action='store_true',
                        help='print "METHOD PLAY|PAUSE|TEARDOWN|OPTIONS|GET_PARAMETER <address>" for each such '
                             'request served')
    parser.add_argument('--log-setup', action='store_true',
                        help='with --log-methods: DESCRIBE and SETUP requests too')
    parser.add_argument('--refuse-play', type=int, default=0, metavar='STATUS',
                        help='answer every PLAY with this status, e.g. 404')
    parser.add_argument('--end-after', type=float, default=0, metavar='SECONDS',
                        help="every session's media ends after SECONDS of stream with the goodbye (RTCP BYE); "
                             'with --no-share each new session plays for as long again')
    parser.add_argument('--session-timeout', type=int, default=0, metavar='SECONDS',
                        help='announce timeout=SECONDS in the Session header and drop a session idle that long: '
                             'later requests on it get 454 (prints "SESSION <id> timeout <n>" and "DROP <id>")')
    parser.add_argument('--drop-closes', action='store_true',
                        help='with --session-timeout: a dropped session also closes its connection')
    parser.add_argument('--refuse-scale-zero', action='store_true',
                        help='answer 400 to a PLAY with "Scale: 0" (prints "REFUSED SCALE <value>")')
    parser.add_argument('--count-frames', action='store_true',
                        help='print "SENT <media> <frames>" when a media ends and at exit')
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address('127.0.0.1')
    server.set_service(str(args.port))

    def make_factory(path, codec, launch=None):
        """A factory serving a file of that codec, or the launch line given."""
        made = GstRtspServer.RTSPMediaFactory()
        made.set_launch(launch or launch_line(argparse.Namespace(**dict(vars(args), file=path, codec=codec))))
        made.set_shared(not args.no_share)
        made.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
        if args.auth != 'none':
            made.add_role_from_structure(Gst.Structure.from_string(
                '%s, media.factory.access=(boolean)true, media.factory.construct=(boolean)true' % args.user)[0])
        return made

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_line(args))
    factory.set_shared(not args.no_share)
    reporter = count_frames(factory) if args.count_frames else None
    if args.end_after > 0:
        factory = cut_media(factory, args.end_after)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)

    if args.auth != 'none':
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string('media.factory.role', args.user)
        if args.auth in ('basic', 'both'):
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        if args.auth in ('digest', 'both'):
            auth.add_digest(args.user, args.password, token)
        methods = {'basic': 1, 'digest': 2, 'both': 3}[args.auth]
        set_methods(auth, methods)
        server.set_auth(auth)
        factory.add_role_from_structure(Gst.Structure.from_string(
            '%s, media.factory.access=(boolean)true, media.factory.construct=(boolean)true' % args.user)[0])

    if args.stall or args.stamp:
        # A DESCRIBE never answered, or one of a media slow to preroll on a loaded machine, blocks its
        # client's thread: other clients get threads of their own.
        server.get_thread_pool().set_max_threads(64)
    if args.stall:
        never_describe(server, args)
    if args.log_methods:
        log_methods(server, args.log_setup)
    if args.session_timeout > 0:
        expire_sessions(server, args.session_timeout, args.drop_closes)
    if args.refuse_scale_zero:
        refuse_scale_zero(server)
    if args.refuse_play:
        refuse_play(server, args.refuse_play)
    else:
        forward_only(server)
    if args.any_path:
        server.set_mount_points(any_path_mounts(factory, args, make_factory))
    for path in [args.path] + args.also_path:
        server.get_mount_points().add_factory(path, factory)
    if server.attach(None) == 0:
        print('ERROR cannot listen', flush=True)
        return 1
    print('PORT %d' % server.get_bound_port(), flush=True)

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()
    if reporter:
        reporter()
    return 0


if __name__ == '__main__':
    sys.exit(main())
