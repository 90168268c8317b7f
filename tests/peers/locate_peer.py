#!/usr/bin/python3
"""Fake devices for the locators, run inside the private LAN's peer namespace.

    locate_peer.py <config.json>
Config keys:
    "log": file that gets one JSON line per datagram received: t (seconds, the kernel's receive
           time), port, src, len, hex.
    "tank": list of devices answering each 140-byte "MHED" probe sent to 234.55.55.55:23456
           with a 240-byte answer to 234.55.55.56:23456. Device keys (all optional): name,
           mac (hex), ip, mask, gateway, dns1, dns2 (dotted), dhcp, type, http_port, config_port,
           model, password, refuse (ignore updates), size (answer length).
    "tank_flood": count of 8-byte datagrams sent to 234.55.55.56 before the answers to a probe
           (then a pause of 50 ms).
    "tank_spread_ms": the answers to one probe are spread evenly over this time (default: at once).
           An update (byte 8 = 3) for a device's MAC whose Base64 password at 84 matches
           is applied and announced with a new answer.
    "mzseries": {"reply": "unicast" | "broadcast", "devices": [{name, mac (text), ip, rtsp_port,
           size, marker1, marker2}]}: answers each 24-byte query on ports 8300 and 8301.
Prints "READY" once every socket listens.
"""
import base64
import json
import select
import socket
import struct
import sys
import time

import lanpeer

TANK_PORT = 23456
MZ_QUERY = struct.pack('<6I', 0xA00A, 0, 1, 8, 1, 16)


def ip_bytes(text):
    return socket.inet_aton(text or '0.0.0.0')


def tank_answer(d):
    a = bytearray(max(240, d.get('size', 240)))
    a[0:4] = b'MHED'
    a[4], a[6], a[8] = 8, 1, 2
    name = d.get('name', '').encode('latin-1')[:18]
    a[12:12 + len(name)] = name
    a[32:38] = bytes.fromhex(d.get('mac', '0e4b93000001'))
    struct.pack_into('<H', a, 38, d.get('config_port', 0))
    a[40:44] = ip_bytes(d.get('ip'))
    a[44:48] = ip_bytes(d.get('mask'))
    a[48:52] = ip_bytes(d.get('gateway'))
    struct.pack_into('<H', a, 60, d.get('http_port', 0))
    a[64] = d.get('type', 1)
    a[112:116] = ip_bytes(d.get('dns1'))
    a[116:120] = ip_bytes(d.get('dns2'))
    a[138] = d.get('dhcp', 0)
    model = d.get('model', '').encode('latin-1')[:16]
    a[196:196 + len(model)] = model
    return bytes(a[:d['size']] if 'size' in d else a)


def apply_update(d, data):
    if d.get('refuse') or data[32:38].hex() != d.get('mac', '0e4b93000001').lower():
        return False
    sent = data[84:112].rstrip(b'\0')
    if sent != base64.b64encode(d.get('password', '').encode())[:28]:
        return False
    d['ip'] = socket.inet_ntoa(data[40:44])
    d['mask'] = socket.inet_ntoa(data[44:48])
    d['gateway'] = socket.inet_ntoa(data[48:52])
    d['dns1'] = socket.inet_ntoa(data[112:116])
    d['dns2'] = socket.inet_ntoa(data[116:120])
    d['dhcp'] = data[138]
    return True


def mz_answer(d):
    a = bytearray(942)
    for at, key in ((16, 'ip'), (36, 'mac'), (64, 'name')):
        t = d.get(key, '').encode('latin-1')
        a[at:at + len(t)] = t
    struct.pack_into('<H', a, 56, d.get('rtsp_port', 554))
    struct.pack_into('<I', a, 934, d.get('marker1', 1))
    struct.pack_into('<I', a, 938, d.get('marker2', 16))
    return bytes(a[:d.get('size', 942)])


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        cfg = json.load(f)
    log = open(cfg['log'], 'a', encoding='utf-8')
    socks = {}
    tank = cfg.get('tank')
    if tank is not None:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(('234.55.55.55', TANK_PORT))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton('234.55.55.55') + socket.inet_aton('0.0.0.0'))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        socks[s] = TANK_PORT
    mz = cfg.get('mzseries')
    if mz is not None:
        for port in (8300, 8301):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.bind(('0.0.0.0', port))
            socks[s] = port
    print('READY', flush=True)
    while True:
        ready, _, _ = select.select(list(socks), [], [])
        for s in ready:
            data, src, t = lanpeer.receive(s)
            port = socks[s]
            lanpeer.log_line(log, port, src, data, t)
            if port == TANK_PORT and len(data) == 140 and data[:4] == b'MHED':
                if data[8] == 1:
                    targets = tank
                    for _ in range(cfg.get('tank_flood', 0)):
                        s.sendto(b'MHEDjunk', ('234.55.55.56', TANK_PORT))
                    if cfg.get('tank_flood'):
                        time.sleep(0.05)  # lets the receiver drain before the answers
                else:
                    targets = [d for d in tank if data[8] == 3 and apply_update(d, data)]
                gap = cfg.get('tank_spread_ms', 0) / 1000.0 / max(1, len(targets))
                for d in targets:
                    s.sendto(tank_answer(d), ('234.55.55.56', TANK_PORT))
                    if gap:
                        time.sleep(gap)
            elif port in (8300, 8301) and data == MZ_QUERY:
                dest = src if mz.get('reply', 'unicast') == 'unicast' else ('255.255.255.255', src[1])
                for d in mz.get('devices', []):
                    s.sendto(mz_answer(d), dest)


if __name__ == '__main__':
    main()
