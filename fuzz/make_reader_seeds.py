#!/usr/bin/python3
"""Writes seeds for fuzz_rtsp_reader from real sessions with the GStreamer RTSP peer: the raw replies
to OPTIONS, DESCRIBE, SETUP (video, then audio when offered) and PLAY, and the interleaved bytes
that follow PLAY, as the server sent them. Each reply's CSeq value becomes @CSEQ@ (the harness puts
the client's number there); replies are separated by @@@@.
usage: make_reader_seeds.py OUTDIR [interleaved bytes per seed, default 48000]"""
import hashlib
import os
import re
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, '..', 'tests', 'peers', 'rtsp_peer.py')
SEP = b'@@@@'

CONFIGS = {
    'h264': ['--codec', 'h264'],
    'h264_pcmu': ['--codec', 'h264', '--audio', 'pcmu'],
    'h265_aac': ['--codec', 'h265', '--audio', 'aac'],
    'mjpeg': ['--codec', 'mjpeg', '--width', '160', '--height', '120'],
    'h264_digest': ['--codec', 'h264', '--auth', 'digest'],
}


def reply(sock, buf):
    """One raw reply (head and body) and the bytes after it."""
    while b'\r\n\r\n' not in buf:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError('connection closed')
        buf += data
    end = buf.index(b'\r\n\r\n') + 4
    m = re.search(rb'(?i)content-length:\s*(\d+)', buf[:end])
    length = int(m.group(1)) if m else 0
    while len(buf) < end + length:
        buf += sock.recv(65536)
    return buf[:end + length], buf[end + length:]


def session(url, use_digest):
    host, port = re.match(r'rtsp://([^:/]+):(\d+)', url).groups()
    sock = socket.create_connection((host, int(port)), timeout=10)
    buf, replies, cseq, challenge = b'', [], 0, [None]

    def ask(method, target, headers=''):
        nonlocal buf, cseq
        cseq += 1
        auth = digest(challenge[0], method, target) if challenge[0] else ''
        sock.sendall(('%s %s RTSP/1.0\r\nCSeq: %d\r\n%s%s\r\n' % (method, target, cseq, auth, headers)).encode())
        raw, buf = reply(sock, buf)
        replies.append(re.sub(rb'(?i)(cseq:\s*)\d+', rb'\g<1>@CSEQ@', raw))
        return raw

    ask('OPTIONS', url)
    sdp_reply = ask('DESCRIBE', url, 'Accept: application/sdp\r\n')
    if b' 401 ' in sdp_reply.split(b'\r\n', 1)[0] and use_digest:
        challenge[0] = sdp_reply
        sdp_reply = ask('DESCRIBE', url, 'Accept: application/sdp\r\n')
    sdp = sdp_reply.split(b'\r\n\r\n', 1)[1].decode(errors='replace')
    controls = [line[len('a=control:'):] for line in sdp.splitlines()
                if line.startswith('a=control:') and line != 'a=control:*']
    session_id = ''
    for i, control in enumerate(controls[:2]):
        target = control if control.startswith('rtsp://') else url.rstrip('/') + '/' + control
        raw = ask('SETUP', target, 'Transport: RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n%s' % (
            2 * i, 2 * i + 1, 'Session: %s\r\n' % session_id if session_id else ''))
        m = re.search(rb'(?i)session:\s*([^;\r]+)', raw)
        session_id = m.group(1).decode() if m else session_id
    ask('PLAY', url, 'Session: %s\r\nRange: npt=0.000-\r\n' % session_id)
    return sock, buf, replies


def digest(challenge_reply, method, uri):
    head = challenge_reply.decode(errors='replace')
    realm = re.search(r'realm="([^"]*)"', head).group(1)
    nonce = re.search(r'nonce="([^"]*)"', head).group(1)
    h = lambda s: hashlib.md5(s.encode()).hexdigest()  # noqa: E731
    ha1, ha2 = h('admin:%s:secret' % realm), h('%s:%s' % (method, uri))
    return ('Authorization: Digest username="admin", realm="%s", nonce="%s", uri="%s", response="%s"\r\n'
            % (realm, nonce, uri, h('%s:%s:%s' % (ha1, nonce, ha2))))


def main():
    out = sys.argv[1]
    limit = int(sys.argv[2]) if len(sys.argv) > 2 else 48000
    os.makedirs(out, exist_ok=True)
    for name, args in CONFIGS.items():
        peer = subprocess.Popen(['/usr/bin/python3', PEER] + args, stdout=subprocess.PIPE, text=True)
        try:
            port = int(peer.stdout.readline().split()[1])
            url = 'rtsp://127.0.0.1:%d/test' % port
            sock, buf, replies = session(url, 'digest' in name)
            end = time.time() + 10
            while len(buf) < limit and time.time() < end:
                data = sock.recv(65536)
                if not data:
                    break
                buf += data
            sock.close()
            replies[-1] += buf[:limit]
            open(os.path.join(out, 'reader_' + name), 'wb').write(SEP.join(replies))
        finally:
            peer.terminate()
            peer.wait()
    return 0


if __name__ == '__main__':
    sys.exit(main())
