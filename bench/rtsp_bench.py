#!/usr/bin/python3
"""Live stream benchmark of the engine against ffmpeg, in one run on one server.

usage: rtsp_bench.py [--build DIR] [--work DIR] [--seconds 60] [--streams 16] [--scale-view WxH] [--skip-callgrind]
                     [--to-clip-end]

1. Makes (once, cached in the work dir) a 70 s 1920x1080 25 fps H.264 clip, about 4 Mb/s, GOP 50,
   no B-frames, and serves it with tests/peers/rtsp_peer.py --file (no encoding in the server,
   one pipeline per client, frames sent counted per client).
2. CPU per stream-minute: the engine (bench-stream play, RTSP + depacketise + decode + BGRA) and
   `ffmpeg -rtsp_transport tcp -i URL -pix_fmt bgra -f null -` (also with -threads 1), all three at
   the same time on the same server and clip, for --seconds; beside them the clip's frames decoded and
   converted alone at 25 fps (thread CPU), the reference of the engine's cost under the same load.
3. Added latency of the engine alone: last RTP packet of an access unit processed (and the socket
   holding it found readable) -> sig_frameReady, next to the decode and conversion time of the same
   clip's frames.
4. --streams sessions in one process for --seconds: pictures delivered / frames sent, CPU, resident
   memory and threads per stream; with --scale-view the pictures are converted for tiles of that
   size, as a wall's tiles ask (240x135 for an 8x8 wall on 1920x1080), otherwise at full size.
   --to-clip-end: the same streams again until the server ends the clip, so that no frame is still on
   its way when the client stops: pictures delivered / frames sent counts every frame.
5. Depacketiser MB/s on a capture of the served stream, and instructions per byte with callgrind.

Prints a table and writes all figures to WORK/results.json.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PEER = os.path.join(ROOT, 'tests', 'peers', 'rtsp_peer.py')
CAPTURE = os.path.join(ROOT, 'tests', 'stream', 'rtsp_capture.py')
PY = '/usr/bin/python3'


def log(text):
    print(text, file=sys.stderr, flush=True)


def machine():
    model = ''
    for line in open('/proc/cpuinfo'):
        if line.startswith('model name'):
            model = line.split(':', 1)[1].strip()
            break
    ffmpeg = subprocess.run(['ffmpeg', '-hide_banner', '-version'], capture_output=True, text=True).stdout
    return {'nproc': os.cpu_count(), 'cpu_model': model, 'loadavg': open('/proc/loadavg').read().split()[:3],
            'ffmpeg': ffmpeg.split('\n', 1)[0], 'kernel': os.uname().release}


def make_clip(path):
    if os.path.exists(path):
        return
    log('making %s' % path)
    subprocess.run(['ffmpeg', '-hide_banner', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                    'testsrc2=size=1920x1080:rate=25,noise=alls=6:allf=t', '-t', '70',
                    '-c:v', 'libx264', '-preset', 'veryfast', '-profile:v', 'main', '-bf', '0',
                    '-g', '50', '-keyint_min', '50', '-sc_threshold', '0',
                    '-b:v', '4M', '-maxrate', '4.4M', '-bufsize', '4M', '-pix_fmt', 'yuv420p',
                    '-movflags', '+faststart', path + '.tmp.mp4'], check=True)
    os.rename(path + '.tmp.mp4', path)


class Peer:
    """The GStreamer RTSP server; collects its "SENT <media> <frames>" lines with arrival times."""

    def __init__(self, clip):
        self.proc = subprocess.Popen([PY, PEER, '--file', clip, '--no-share', '--count-frames'],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith('PORT '):
            self.proc.kill()
            raise RuntimeError('peer did not start: %r' % line)
        self.url = 'rtsp://127.0.0.1:%d/test' % int(line.split()[1])
        self.sent = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 3 and parts[0] == 'SENT':
                with self.lock:
                    self.sent.append((time.monotonic(), int(parts[2])))

    def sent_since(self, t0, count, wait=10.0):
        """Frame counts of the media that ended after t0, once `count` of them have ended."""
        end = time.monotonic() + wait
        while time.monotonic() < end:
            with self.lock:
                got = [n for t, n in self.sent if t >= t0]
            if len(got) >= count:
                return got
            time.sleep(0.1)
        return got

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def proc_status(pid):
    out = {}
    try:
        for line in open('/proc/%d/status' % pid):
            if line.startswith('VmRSS:'):
                out['rss_kb'] = int(line.split()[1])
            elif line.startswith('Threads:'):
                out['threads'] = int(line.split()[1])
    except OSError:
        pass
    return out


class Child:
    """A measured child process: CPU from wait4's rusage, RSS and threads sampled while it runs."""

    def __init__(self, argv, stderr_path=None):
        self.stderr_path = stderr_path
        err = open(stderr_path, 'w') if stderr_path else subprocess.DEVNULL
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, stdin=subprocess.DEVNULL)
        self.samples = []
        self.stdout = b''
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        self.stdout = self.proc.stdout.read()

    def sample(self):
        s = proc_status(self.proc.pid)
        if s:
            self.samples.append(s)

    def interrupt(self):
        self.proc.send_signal(signal.SIGINT)

    def finish(self, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            pid, status, ru = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                self.proc.kill()
            time.sleep(0.05)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.reader.join(10)
        self.wall = time.monotonic() - self.t0
        self.cpu = ru.ru_utime + ru.ru_stime
        self.maxrss_kb = ru.ru_maxrss
        return self


def ffmpeg_frames(path):
    text = open(path, errors='replace').read()
    found = re.findall(r'frame=\s*(\d+)', text)
    return int(found[-1]) if found else 0


def run_side_by_side(bench, url, seconds, work, clip):
    """The engine and ffmpeg (default threads and -threads 1) on the same server at the same time, beside
    decoding and converting the clip's frames alone at the camera's pace (the reference of the same load)."""
    base = ['ffmpeg', '-hide_banner', '-nostdin', '-rtsp_transport', 'tcp', '-i', url, '-pix_fmt', 'bgra',
            '-f', 'null', '-']
    ff1 = ['ffmpeg', '-hide_banner', '-nostdin', '-threads', '1', '-rtsp_transport', 'tcp', '-i', url,
           '-pix_fmt', 'bgra', '-f', 'null', '-']
    engine = Child([bench, 'play', url, '--streams', '1', '--seconds', str(seconds)],
                   os.path.join(work, 'engine1.err'))
    ffa = Child(base, os.path.join(work, 'ffmpeg_auto.err'))
    ffs = Child(ff1, os.path.join(work, 'ffmpeg_t1.err'))
    paced = Child([bench, 'decode', clip, '--frames', str(seconds * 25), '--fps', '25'],
                  os.path.join(work, 'decode_paced.err'))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(1)
        for c in (engine, ffa, ffs):
            c.sample()
    ffa.interrupt()
    ffs.interrupt()
    for c in (engine, ffa, ffs, paced):
        c.finish()
    result = json.loads(engine.stdout)
    out = {'engine': {'cpu_s': engine.cpu, 'wall_s': engine.wall,
                      'cpu_s_per_stream_minute': engine.cpu / (engine.wall / 60.0),
                      'pictures': result['pictures_total'], 'rss_kb_max': engine.maxrss_kb,
                      'threads': max((s.get('threads', 0) for s in engine.samples), default=0),
                      'inner': result},
           'decode_paced': json.loads(paced.stdout)}
    for name, c in (('ffmpeg', ffa), ('ffmpeg_threads1', ffs)):
        out[name] = {'cpu_s': c.cpu, 'wall_s': c.wall, 'cpu_s_per_stream_minute': c.cpu / (c.wall / 60.0),
                     'frames': ffmpeg_frames(c.stderr_path), 'rss_kb_max': c.maxrss_kb,
                     'threads': max((s.get('threads', 0) for s in c.samples), default=0),
                     'exit': c.proc.returncode}
    return out


def run_engine(bench, url, streams, seconds, work, name, view=None):
    argv = [bench, 'play', url, '--streams', str(streams), '--seconds', str(seconds)]
    if view:
        argv += ['--view', view]
    c = Child(argv, os.path.join(work, name + '.err'))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(1)
        c.sample()
    c.finish(seconds + 120)
    result = json.loads(c.stdout)
    result['outer_cpu_s'] = c.cpu
    result['outer_wall_s'] = c.wall
    return result


def run_depack(bench, url, work, skip_callgrind):
    cap = os.path.join(work, 'capture1080.bin')
    if not os.path.exists(cap):
        log('capturing 20 s of the served stream')
        subprocess.run([PY, CAPTURE, url, '20', cap], check=True)
    out = {'throughput': json.loads(subprocess.run([bench, 'depack', cap, '--seconds', '3'], check=True,
                                                   capture_output=True).stdout)}
    if not skip_callgrind and shutil.which('valgrind'):
        cg = os.path.join(work, 'callgrind.out')
        r = subprocess.run(['valgrind', '--tool=callgrind', '--callgrind-out-file=' + cg,
                            '--toggle-collect=tcRtpDepacketizer::depacketizeVideo*',
                            bench, 'depack', cap, '--passes', '1'], capture_output=True)
        inner = json.loads(r.stdout)
        ir = None
        for line in open(cg):
            if line.startswith('totals:') or line.startswith('summary:'):
                ir = int(line.split()[1])
        if ir is not None:
            out['callgrind'] = {'ir': ir, 'bytes': inner['bytes_per_pass'],
                                'ir_per_byte': ir / inner['bytes_per_pass'],
                                'ir_per_packet': ir / inner['packets']}
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--build', default=os.path.join(ROOT, 'build-bench'))
    ap.add_argument('--work', default=None)
    ap.add_argument('--seconds', type=int, default=60)
    ap.add_argument('--latency-seconds', type=int, default=30)
    ap.add_argument('--streams', type=int, default=16)
    ap.add_argument('--scale-view', default=None, help='WxH: pictures converted for tiles of this size')
    ap.add_argument('--skip-callgrind', action='store_true')
    ap.add_argument('--to-clip-end', action='store_true',
                    help='also run the streams until the server ends the clip, counting every frame sent')
    args = ap.parse_args()
    work = args.work or os.path.join(args.build, 'rtspbench')
    os.makedirs(work, exist_ok=True)
    bench = os.path.join(args.build, 'bench', 'bench-stream')
    if not os.access(bench, os.X_OK):
        log('build bench-stream first: cmake --build %s --target bench-stream' % args.build)
        return 2

    results = {'machine': machine()}
    clip = os.path.join(work, 'clip1080.mp4')
    make_clip(clip)
    results['clip'] = json.loads(subprocess.run(
        ['ffprobe', '-v', 'error', '-show_entries', 'format=bit_rate,duration:stream=width,height,r_frame_rate',
         '-of', 'json', clip], capture_output=True, text=True).stdout)
    peer = Peer(clip)
    try:
        log('1/4 engine and ffmpeg side by side, %d s' % args.seconds)
        t0 = time.monotonic()
        results['cpu'] = run_side_by_side(bench, peer.url, args.seconds, work, clip)
        results['cpu']['sent'] = peer.sent_since(t0, 3)

        log('2/4 latency, engine alone, %d s' % args.latency_seconds)
        results['decode'] = json.loads(subprocess.run([bench, 'decode', clip, '--frames', '750'], check=True,
                                                      capture_output=True).stdout)
        t0 = time.monotonic()
        results['latency'] = run_engine(bench, peer.url, 1, args.latency_seconds, work, 'latency')
        results['latency']['sent'] = peer.sent_since(t0, 1)

        log('3/4 %d streams in one process, %d s' % (args.streams, args.seconds))
        t0 = time.monotonic()
        results['scale'] = run_engine(bench, peer.url, args.streams, args.seconds, work, 'scale', args.scale_view)
        results['scale']['sent'] = peer.sent_since(t0, args.streams)

        if args.to_clip_end:
            # The server ends each session at the clip's end: nothing is on its way when the
            # client stops, so every frame sent is either shown or lost.
            length = int(float(results['clip']['format']['duration'])) + 10
            log('3b/4 %d streams to the clip\'s end, %d s' % (args.streams, length))
            t0 = time.monotonic()
            results['to_end'] = run_engine(bench, peer.url, args.streams, length, work, 'to_end', args.scale_view)
            results['to_end']['sent'] = peer.sent_since(t0, args.streams)

        log('4/4 depacketiser')
        results['depack'] = run_depack(bench, peer.url, work, args.skip_callgrind)
    finally:
        peer.stop()
    results['machine']['loadavg_end'] = open('/proc/loadavg').read().split()[:3]
    with open(os.path.join(work, 'results.json'), 'w') as f:
        json.dump(results, f, indent=1)
    print(table(results))
    return 0


def table(r):
    m, cpu, lat, sc, dec, dp = r['machine'], r['cpu'], r['latency'], r['scale'], r['decode'], r['depack']
    rows = []
    add = rows.append
    add('machine: %s, %d CPUs, %s; load %s -> %s' % (m['cpu_model'], m['nproc'], m['ffmpeg'],
                                                     ' '.join(m['loadavg']), ' '.join(m['loadavg_end'])))
    fmt = r['clip']
    add('clip: 1920x1080 25 fps H.264, %.0f s, %.2f Mb/s, GOP 50, no B-frames' % (
        float(fmt['format']['duration']), int(fmt['format']['bit_rate']) / 1e6))
    add('')
    add('| figure | engine | ffmpeg (threads auto) | ffmpeg -threads 1 |')
    add('|---|---|---|---|')
    e, f, f1 = cpu['engine'], cpu['ffmpeg'], cpu['ffmpeg_threads1']
    add('| CPU s per stream-minute | %.2f | %.2f | %.2f |' % (
        e['cpu_s_per_stream_minute'], f['cpu_s_per_stream_minute'], f1['cpu_s_per_stream_minute']))
    inner = e['inner']
    add('| ... streaming only (first request to teardown, no process start or exit) | %.2f | | |' % (
        inner['cpu_s_per_stream_minute']))
    add('| pictures / frames in %.0f s | %d | %d | %d |' % (e['wall_s'], e['pictures'], f['frames'], f1['frames']))
    add('| threads | %d | %d | %d |' % (e['threads'], f['threads'], f1['threads']))
    add('| max RSS MB | %.0f | %.0f | %.0f |' % (e['rss_kb_max'] / 1024, f['rss_kb_max'] / 1024,
                                               f1['rss_kb_max'] / 1024))
    add('| frames sent by the server to the three clients | %s | | |' % ' / '.join(map(str, cpu['sent'])))
    add('')
    L, d = lat['latency_ms'], dec
    add('| latency (ms), engine alone, %d pictures | median | p90 | p99 | max |' % L.get('count', 0))
    add('|---|---|---|---|---|')
    add('| last RTP packet processed -> sig_frameReady | %.2f | %.2f | %.2f | %.2f |' % (
        L['median'], L['p90'], L['p99'], L['max']))
    R = lat.get('latency_from_readable_ms', {})
    if R.get('count'):
        add('| its socket found readable -> sig_frameReady | %.2f | %.2f | %.2f | %.2f |' % (
            R['median'], R['p90'], R['p99'], R['max']))
    for key, label in (('decode_ms', 'decode alone (same clip, 1 thread)'),
                       ('convert_ms', 'BGRA conversion alone'), ('decode_convert_ms', 'decode + conversion')):
        add('| %s | %.2f | %.2f | %.2f | %.2f |' % (label, d[key]['median'], d[key]['p90'], d[key]['p99'],
                                                   d[key]['max']))
    top = R if R.get('count') else L
    add('| added beyond decode (median, p99 of each) | %.2f | | %.2f | |' % (
        top['median'] - d['decode_ms']['median'], top['p99'] - d['decode_ms']['p99']))
    add('| added beyond decode + conversion | %.2f | | %.2f | |' % (
        top['median'] - d['decode_convert_ms']['median'], top['p99'] - d['decode_convert_ms']['p99']))
    add('access units completed per announced picture: %s (1 = no picture queued behind another)' %
        json.dumps(lat['units_per_picture']))
    # Goal of one stream: the engine against decoding and converting the pictures it delivered
    # (mean per picture: key frames cost several times the median).
    dc = d['decode_convert_ms']['mean'] * e['pictures'] / 1000.0 / (e['wall_s'] / 60.0)
    add('decode + conversion of the engine\'s pictures (mean %.2f ms x %d): %.2f CPU s per stream-minute; '
        'engine / that = %.2f (process), %.2f (streaming only)' % (
            d['decode_convert_ms']['mean'], e['pictures'], dc, e['cpu_s_per_stream_minute'] / dc,
            inner['cpu_s_per_stream_minute'] / dc))
    # The same at the same time and pace: thread CPU of decoding and converting the clip's frames alone,
    # one every 40 ms, beside the engine (a core that idles between frames decodes from colder caches).
    pd = cpu['decode_paced']
    ps = inner['per_stream'][0]
    ref = pd['decode_convert_cpu_ms_per_frame']
    add('beside it, decode + conversion alone at 25 fps: %.2f ms thread CPU per frame (back to back in step 2: '
        '%.2f ms); engine stream thread %.2f ms per picture = %.3f x; engine process %.2f CPU s per stream-minute '
        '= %.3f x (streaming only %.3f x)' % (
            ref, d['decode_convert_cpu_ms_per_frame'], ps['thread_cpu_s'] * 1000 / ps['pictures'],
            ps['thread_cpu_s'] * 1000 / ps['pictures'] / ref, e['cpu_s_per_stream_minute'],
            e['cpu_s_per_stream_minute'] / (ref * e['pictures'] / 1000.0 / (e['wall_s'] / 60.0)),
            inner['cpu_s_per_stream_minute'] / (ref * e['pictures'] / 1000.0 / (e['wall_s'] / 60.0))))
    add('')
    sent = sum(sc['sent'])
    got = sc['pictures_total']
    recv = sc.get('units_received', 0)
    n = sc['streams']
    add('| %d streams, %.0f s, one process, pictures converted at %s | value |' % (
        n, sc['wall_s'], sc.get('view', 'full')))
    add('|---|---|')
    add('| playing | %d / %d |' % (sc['playing'], n))
    add('| pictures delivered / frames sent | %d / %d = %.4f |' % (got, sent, got / sent if sent else 0))
    add('| pictures delivered / access units received | %d / %d |' % (got, recv))
    add('| RTP packets missing from the sequences (lost before the client) | %d |' % sc.get('rtp_packets_missing', 0))
    add('| CPU s per stream-minute | %.2f (process %.1f s CPU, %.2f cores) |' % (
        sc['cpu_s_per_stream_minute'], sc['cpu_user_s'] + sc['cpu_sys_s'],
        (sc['cpu_user_s'] + sc['cpu_sys_s']) / sc['wall_s']))
    add('| stream thread CPU s, mean / max | %.2f / %.2f |' % (sc['stream_thread_cpu_s_mean'],
                                                             sc['stream_thread_cpu_s_max']))
    add('| RSS per stream | %.1f MB (base %.0f MB, peak %.0f MB) |' % (
        sc['rss_per_stream_kb'] / 1024, sc['rss_base_kb'] / 1024, sc['rss_peak_kb'] / 1024))
    add('| threads per stream | %.2f (%d -> %d) |' % (sc['threads_per_stream'], sc['threads_base'],
                                                     sc['threads_end']))
    Ls = sc['latency_ms']
    add('| latency median / p99 under load (ms) | %.2f / %.2f |' % (Ls['median'], Ls['p99']))
    add('| access units per picture | %s |' % json.dumps(sc['units_per_picture']))
    te = r.get('to_end')
    if te:
        sent_end = sum(te['sent'])
        add('| to the clip\'s end (%.0f s): pictures delivered / frames sent | %d / %d = %.5f |' % (
            te['wall_s'], te['pictures_total'], sent_end, te['pictures_total'] / sent_end if sent_end else 0))
        add('| ... RTP packets missing; CPU ms per picture | %d; %.2f |' % (
            te.get('rtp_packets_missing', 0), 1000 * (te['cpu_user_s'] + te['cpu_sys_s']) / max(1, te['pictures_total'])))
    add('')
    t = dp['throughput']
    add('depacketiser (H.264, %d packets, %.1f MB captured from the server): %.0f MB/s, %.0f units/s, %.2f ns CPU/byte'
        % (t['packets'], t['bytes_per_pass'] / 1e6, t['mb_per_s'], t['units_per_s'], t['cpu_ns_per_byte']))
    if 'callgrind' in dp:
        c = dp['callgrind']
        add('callgrind: %.3f instructions per byte (%.0f per packet), tcRtpDepacketizer::depacketizeVideo inclusive'
            % (c['ir_per_byte'], c['ir_per_packet']))
    return '\n'.join(rows)


if __name__ == '__main__':
    sys.exit(main())
