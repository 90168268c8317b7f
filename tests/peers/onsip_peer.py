#!/usr/bin/python3
"""Fake ONSIP cameras for the ONSIP locator, run inside the private LAN's peer namespace.

    onsip_peer.py <config.json>
Config keys:
    "log": file that gets one JSON line per datagram received: t (seconds, the kernel's receive
           time), port, src, len, hex.
    "reply": "unicast" (to the sender, default) or "broadcast" (to 255.255.255.255:65534).
    "devices": answers to each 48-byte query that equals the client's byte for byte, in order.
           Device keys: mac (hex), ip (dotted, header), type (default 2), tags: a list of
           [tag, form, value] with form "u32", "pair" ([a, b]), "ip", "text" or "hex", and an
           optional fourth item giving the length field instead of the value's size.
Prints "READY" once the socket listens.
"""
import socket
import struct

import lanpeer

PORT = 65534
QUERY = (b'iCanIPinstaller\0' + struct.pack('>HHBBBBH', 3, 0, 48, 1, 0, 0, 48)
         + b'\xff' * 10 + b'\0' * 12)


def tag_value(form, value):
    if form == 'u32':
        return struct.pack('>I', value)
    if form == 'pair':
        return struct.pack('>HH', *value)
    if form == 'ip':
        return socket.inet_aton(value)
    if form == 'text':
        return value.encode('latin-1')
    return bytes.fromhex(value)


def reply(d):
    body = b''
    for item in d.get('tags', []):
        value = tag_value(item[1], item[2])
        body += struct.pack('>HH', item[0], item[3] if len(item) > 3 else len(value)) + value
    head = b'iCanIPinstaller\0' + struct.pack('>HHBBBBH', 3, 0, 48, d.get('type', 2), 0, 0, 48 + len(body))
    head += bytes.fromhex(d.get('mac', '001a2b3c4d5e')) + socket.inet_aton(d.get('ip', '0.0.0.0')) + b'\0' * 12
    return head + body


def main():
    cfg = lanpeer.config()
    s = lanpeer.udp_socket(PORT)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)

    def handle(data, src):
        if data != QUERY:
            return
        dest = src if cfg.get('reply', 'unicast') == 'unicast' else ('255.255.255.255', PORT)
        for d in cfg.get('devices', []):
            s.sendto(reply(d), dest)

    lanpeer.serve(cfg, s, PORT, handle)


if __name__ == '__main__':
    main()
