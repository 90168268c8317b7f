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
    "tank_flood": at most this many 8-byte datagrams sent to 234.55.55.56 before the answers to a
           probe (fewer once the test's socket drops nearly all it gets); the answers wait until the
           test has read half of what the flood left queued. A thread of its own floods and answers,
           so that probes are read and logged as they come.
    "tank_spread_ms": the answers to one probe are spread evenly over this time (default: at once).
           An update (byte 8 = 3) for a device's MAC whose Base64 password at 84 matches
           is applied and announced with a new answer.
    "mzseries": {"reply": "unicast" | "broadcast", "devices": [{name, mac (text), ip, rtsp_port,
           size, marker1, marker2}]}: answers each 24-byte query on ports 8300 and 8301.
Prints "READY" once every socket listens.
"""
import base64
import ctypes
import json
import os
import queue
import select
import socket
import struct
import sys
import threading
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


def send_answers(s, answers, spread_ms):
    gap = spread_ms / 1000.0 / max(1, len(answers))
    for a in answers:
        s.sendto(a, ('234.55.55.56', TANK_PORT))
        if gap:
            time.sleep(gap)


class IoVec(ctypes.Structure):
    _fields_ = [('base', ctypes.c_void_p), ('len', ctypes.c_size_t)]


class MsgHdr(ctypes.Structure):
    _fields_ = [('name', ctypes.c_void_p), ('namelen', ctypes.c_uint32), ('iov', ctypes.POINTER(IoVec)),
                ('iovlen', ctypes.c_size_t), ('control', ctypes.c_void_p), ('controllen', ctypes.c_size_t),
                ('flags', ctypes.c_int)]


class MMsgHdr(ctypes.Structure):
    _fields_ = [('hdr', MsgHdr), ('len', ctypes.c_uint)]


class Flooder:
    """Sends 8-byte datagrams to group:port from a socket of its own, up to 1024 a call (sendmmsg): a
    loop of sendto() takes a loaded machine seconds at low priority."""

    def __init__(self, group, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.data = ctypes.create_string_buffer(b'MHEDjunk', 8)
        self.dest = ctypes.create_string_buffer(
            struct.pack('=H', socket.AF_INET) + struct.pack('!H', port) + socket.inet_aton(group), 16)
        self.iov = IoVec(ctypes.addressof(self.data), 8)
        self.batch = (MMsgHdr * 1024)()
        for m in self.batch:
            m.hdr.name, m.hdr.namelen = ctypes.addressof(self.dest), 16
            m.hdr.iov, m.hdr.iovlen = ctypes.pointer(self.iov), 1

    def send(self, n):
        """Sends n datagrams (at most 1024); returns how many were sent."""
        sent = self.libc.sendmmsg(self.sock.fileno(), self.batch, min(n, len(self.batch)), 0)
        if sent < 0:
            raise OSError(ctypes.get_errno(), 'sendmmsg')
        return sent


def receiver(pid, group, port):
    """(bytes waiting in the fullest socket bound to group:port, datagrams they dropped) in the network
    namespace of process pid."""
    local = '%08X:%04X' % (struct.unpack('=I', socket.inet_aton(group))[0], port)
    queued = drops = 0
    with open('/proc/%d/net/udp' % pid, encoding='ascii') as f:
        for line in f:
            fields = line.split()
            if fields[1] == local:
                queued = max(queued, int(fields[4].split(':')[1], 16))
                drops += int(fields[-1])
    return queued, drops


def flood_then_answer(s, count, spread_ms, jobs):
    """For each probe queued in jobs (its answers): the flood, then the answers from s. The receiver is
    the test that started this fake, in its own namespace. The flood ends early once its socket drops
    nearly all of a batch: the rest would only be dropped too, and take a loaded machine seconds. The
    answers wait (up to 10 s) until it has read half of what the flood left queued: into a full queue
    they would be dropped."""
    flood = Flooder('234.55.55.56', TANK_PORT)
    pid = os.getppid()
    while True:
        answers = jobs.get()
        _, drops = receiver(pid, '234.55.55.56', TANK_PORT)
        left = count
        while left > 0:
            sent = flood.send(left)
            left -= sent
            queued, dropped = receiver(pid, '234.55.55.56', TANK_PORT)
            if dropped - drops > sent * 9 // 10:
                break
            drops = dropped
        deadline = time.monotonic() + 10
        while receiver(pid, '234.55.55.56', TANK_PORT)[0] > queued // 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        send_answers(s, answers, spread_ms)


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
        tank_sock = s
    mz = cfg.get('mzseries')
    if mz is not None:
        for port in (8300, 8301):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.bind(('0.0.0.0', port))
            socks[s] = port
    spread_ms = cfg.get('tank_spread_ms', 0)
    flood_jobs = None
    if tank is not None and cfg.get('tank_flood'):
        flood_jobs = queue.Queue()
        threading.Thread(target=flood_then_answer, args=(tank_sock, cfg['tank_flood'], spread_ms, flood_jobs),
                         daemon=True).start()
    print('READY', flush=True)
    while True:
        ready, _, _ = select.select(list(socks), [], [])
        for s in ready:
            data, src, t = lanpeer.receive(s)
            port = socks[s]
            lanpeer.log_line(log, port, src, data, t)
            if port == TANK_PORT and len(data) == 140 and data[:4] == b'MHED':
                targets = tank if data[8] == 1 else [d for d in tank if data[8] == 3 and apply_update(d, data)]
                answers = [tank_answer(d) for d in targets]
                if data[8] == 1 and flood_jobs is not None:
                    flood_jobs.put(answers)
                else:
                    send_answers(s, answers, spread_ms)
            elif port in (8300, 8301) and data == MZ_QUERY:
                dest = src if mz.get('reply', 'unicast') == 'unicast' else ('255.255.255.255', src[1])
                for d in mz.get('devices', []):
                    s.sendto(mz_answer(d), dest)


if __name__ == '__main__':
    main()
