#!/usr/bin/python3
"""A multicast DNS responder of the project's own for the ONSIPM locator, run inside the private
LAN's peer namespace.

    mdns_peer.py <config.json>
Config keys:
    "log": file that gets one JSON line per datagram received: t (seconds, the kernel's receive
           time), port, src, len, hex.
    "answers": messages sent to 224.0.0.251:5353 for each question for "_tarvo._tcp.local", in
           order. Keys: instance, host, ip, ips (several A records for the host, in order,
           instead of ip), port, txt, order (default "A SRV TXT"),
           question (repeat the question, default false), target_pointer (the SRV target as a
           pointer to the A record's owner), ptr_pad (zero bytes after the PTR's name, to push
           later names past offset 256).
Prints "READY" once the socket listens.
"""
import socket
import struct

import lanpeer

PORT = 5353
GROUP = '224.0.0.251'
SERVICE = '_tarvo._tcp.local'


def name(dotted):
    out = b''
    for label in dotted.split('.'):
        if label:
            raw = label.encode('utf-8')
            out += bytes([len(raw)]) + raw
    return out + b'\0'


def record(owner, rtype, data):
    return owner + struct.pack('>HHIH', rtype, 1, 120, len(data)) + data


def answer(a):
    instance = a.get('instance', 'tarvo_CamX_001a2b3c4d5e') + '.' + SERVICE
    host = a.get('host', 'cam.local')
    additional = 2 + len(a.get('ips', [None]))
    out = struct.pack('>6H', 0, 0x8400, 1 if a.get('question') else 0, 1, 0, additional)
    if a.get('question'):
        out += name(SERVICE) + struct.pack('>HH', 12, 1)
    out += record(name(SERVICE), 12, name(instance) + b'\0' * a.get('ptr_pad', 0))
    a_owner = len(out)
    for kind in a.get('order', 'A SRV TXT').split():
        if kind == 'A':
            a_owner = len(out)
            for ip in a.get('ips', [a.get('ip', '10.231.77.1')]):
                out += record(name(host), 1, socket.inet_aton(ip))
        elif kind == 'SRV':
            target = struct.pack('>H', 0xC000 | a_owner) if a.get('target_pointer') else name(host)
            out += record(name(instance), 33, struct.pack('>HHH', 0, 0, a.get('port', 80)) + target)
        else:
            txt = a.get('txt', '').encode('latin-1')
            out += record(name(instance), 16, bytes([len(txt)]) + txt)
    return out


def main():
    cfg = lanpeer.config()
    s = lanpeer.udp_socket(PORT)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton(GROUP) + socket.inet_aton('0.0.0.0'))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    question = name(SERVICE) + struct.pack('>HH', 12, 1)

    def handle(data, _src):
        if len(data) < 12 or data[2] & 0x80 or question not in data:
            return
        for a in cfg.get('answers', []):
            s.sendto(answer(a), (GROUP, PORT))

    lanpeer.serve(cfg, s, PORT, handle)


if __name__ == '__main__':
    main()
