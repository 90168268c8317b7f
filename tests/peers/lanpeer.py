"""What the ONSIP and multicast DNS fakes share: the configuration, a UDP socket on a port of
every address, and the loop that logs each datagram (one JSON line: t (seconds, monotonic), port,
src, len, hex) before handing it on."""
import json
import socket
import sys
import time


def config():
    with open(sys.argv[1], encoding='utf-8') as f:
        return json.load(f)


def udp_socket(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('0.0.0.0', port))
    return s


def serve(cfg, s, port, handle):
    """Prints READY, then logs every datagram and calls handle(data, src)."""
    log = open(cfg['log'], 'a', encoding='utf-8')
    print('READY', flush=True)
    while True:
        data, src = s.recvfrom(70000)
        log.write(json.dumps({'t': time.monotonic(), 'port': port, 'src': src[0],
                              'len': len(data), 'hex': data.hex()}) + '\n')
        log.flush()
        handle(data, src)
