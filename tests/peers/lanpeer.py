"""What the ONSIP and multicast DNS fakes share: the configuration, a UDP socket on a port of
every address, and the loop that logs each datagram (one JSON line: t (seconds, the kernel's
arrival time, so a busy peer does not move it), port, src, len, hex) before handing it on."""
import json
import socket
import struct
import sys
import time

SO_TIMESTAMPNS = getattr(socket, 'SO_TIMESTAMPNS', 35)  # Linux; Python does not name it


def config():
    with open(sys.argv[1], encoding='utf-8') as f:
        return json.load(f)


def udp_socket(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(('0.0.0.0', port))
    return s


def receive(s):
    """One datagram, its source and its arrival time in seconds."""
    data, ancillary, _, src = s.recvmsg(70000, socket.CMSG_SPACE(16))
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            sec, nsec = struct.unpack('qq', value[:16])
            return data, src, sec + nsec / 1e9
    return data, src, time.time()


def serve(cfg, s, port, handle):
    """Prints READY, then logs every datagram and calls handle(data, src)."""
    log = open(cfg['log'], 'a', encoding='utf-8')
    print('READY', flush=True)
    while True:
        data, src, arrival = receive(s)
        log.write(json.dumps({'t': arrival, 'port': port, 'src': src[0],
                              'len': len(data), 'hex': data.hex()}) + '\n')
        log.flush()
        handle(data, src)
