"""What the locator fakes share: the configuration, a UDP socket on a port of every address, the
kernel's receive time of a datagram, and the loop that logs each datagram (one JSON line: t
(seconds, the kernel's receive time, so that the gaps between datagrams are those on the wire
whatever delays the fake), port, src, len, hex) before handing it on."""
import json
import socket
import struct
import sys
import time

SO_TIMESTAMPNS = getattr(socket, 'SO_TIMESTAMPNS', 35)


def config():
    with open(sys.argv[1], encoding='utf-8') as f:
        return json.load(f)


def udp_socket(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('0.0.0.0', port))
    return s


def receive(s):
    """(data, src, t): a datagram with the kernel's receive time (SO_TIMESTAMPNS, enabled here)."""
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    data, ancillary, _flags, src = s.recvmsg(70000, socket.CMSG_SPACE(16))
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            sec, nsec = struct.unpack('qq', value[:16])
            return data, src, sec + nsec / 1e9
    return data, src, time.time()


def log_line(log, port, src, data, t):
    log.write(json.dumps({'t': t, 'port': port, 'src': src[0], 'len': len(data), 'hex': data.hex()}) + '\n')
    log.flush()


def serve(cfg, s, port, handle):
    """Prints READY, then logs every datagram and calls handle(data, src)."""
    log = open(cfg['log'], 'a', encoding='utf-8')
    print('READY', flush=True)
    while True:
        data, src, t = receive(s)
        log_line(log, port, src, data, t)
        handle(data, src)
