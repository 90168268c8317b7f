#!/usr/bin/python3
"""Minimal RTSP-over-TCP recorder for the media path tests: OPTIONS, DESCRIBE, SETUP of the first
(video) media with interleaved channels 0-1, PLAY, then records the interleaved frames for a while.

usage: rtsp_capture.py URL SECONDS OUT [PICTURES]
Records for SECONDS, or with PICTURES until that many pictures ended (RTP marker on channel 0),
SECONDS then being the limit unless it is 0. The server's answers are waited for however long they
take: the caller bounds the run. Writes OUT (1 byte channel, 16-bit big-endian length, payload;
repeated) and OUT.sdp.
"""
import socket
import struct
import sys
import time
from urllib.parse import urlparse


def request(sock, buf, method, url, cseq, extra=""):
    sock.sendall(f"{method} {url} RTSP/1.0\r\nCSeq: {cseq}\r\n{extra}\r\n".encode())
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            raise RuntimeError("connection closed")
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    headers = {}
    for line in head.decode(errors="replace").split("\r\n")[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        rest += sock.recv(65536)
    status = int(head.split(b" ", 2)[1])
    return status, headers, rest[:length], rest[length:]


def main():
    url, seconds, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    pictures = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    ended = 0
    u = urlparse(url)
    sock = socket.create_connection((u.hostname, u.port or 554))
    buf = b""
    status, _, _, buf = request(sock, buf, "OPTIONS", url, 1)
    status, headers, sdp, buf = request(sock, buf, "DESCRIBE", url, 2, "Accept: application/sdp\r\n")
    if status != 200:
        raise RuntimeError(f"DESCRIBE {status}")
    open(out + ".sdp", "wb").write(sdp)
    base = headers.get("content-base", url).rstrip("/")
    control = None
    for line in sdp.decode().splitlines():
        if line.startswith("a=control:") and control is None and "m=" in sdp.decode():
            value = line[len("a=control:"):]
            if value != "*":
                control = value
    track = control if control.startswith("rtsp://") else base + "/" + control
    status, headers, _, buf = request(sock, buf, "SETUP", track, 3,
                                      "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
    session = headers["session"].split(";")[0]
    status, _, _, buf = request(sock, buf, "PLAY", base + "/", 4, f"Session: {session}\r\nRange: npt=0-\r\n")
    if status != 200:
        raise RuntimeError(f"PLAY {status}")
    frames = []
    end = time.time() + seconds if seconds > 0 or not pictures else float("inf")
    sock.settimeout(1)
    while time.time() < end and (not pictures or ended < pictures):
        while len(buf) >= 4 and buf[0:1] == b"$":
            n = struct.unpack(">H", buf[2:4])[0]
            if len(buf) < 4 + n:
                break
            frames.append(bytes([buf[1]]) + buf[2:4] + buf[4:4 + n])
            if buf[1] == 0 and n >= 2 and buf[5] & 0x80:
                ended += 1
            buf = buf[4 + n:]
        if buf and buf[0:1] != b"$":
            buf = buf[1:]  # a reply or stray byte
            continue
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        buf += data
    sock.close()
    open(out, "wb").write(b"".join(frames))
    return 0 if frames else 1


if __name__ == "__main__":
    sys.exit(main())
