"""A WS-Discovery target service that answers Probes with ProbeMatches (standard library only).

Usage: wsd_responder.py CONFIG.json. CONFIG keys:
  mode      "unicast" (default): bind "bind" (default 127.0.0.1) port "port" (default 0) and print
            "PORT <n>"; "multicast": bind 0.0.0.0:3702 and join 239.255.255.250 on "iface_ip".
  devices   list of {"types": "dn:NetworkVideoTransmitter", "scopes": "...", "xaddrs": "..."};
            a device answers a Probe whose first Types entry has the local name of one of its types
            (or a Probe without Types), each device in a datagram of its own.
  behaviour "normal" (default), "malformed" (cut and non-XML datagrams, then the good one), "huge" (64 KB of nested elements after the
            match), "many" (1000 matches in one datagram), "late" (answer "delay" seconds later).
  log       file: one JSON line per Probe: t (monotonic seconds), src, type, message_id.
Prints READY when listening."""
import json
import socket
import struct
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET

SOAP = 'http://www.w3.org/2003/05/soap-envelope'
WSA = 'http://schemas.xmlsoap.org/ws/2004/08/addressing'
WSD = 'http://schemas.xmlsoap.org/ws/2005/04/discovery'
GROUP = '239.255.255.250'
PORT = 3702


def local(name):
    return name.split(':')[-1]


def read_probe(data):
    """(message_id, [type local names]) of a Probe, or None."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None
    if root.find(f'{{{SOAP}}}Body/{{{WSD}}}Probe') is None:
        return None
    mid = root.findtext(f'{{{SOAP}}}Header/{{{WSA}}}MessageID', default='')
    types = root.findtext(f'{{{SOAP}}}Body/{{{WSD}}}Probe/{{{WSD}}}Types', default='')
    return mid, [local(t) for t in types.split()]


def match(dev):
    return (f'<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:{uuid.uuid4()}</a:Address>'
            f'</a:EndpointReference><d:Types>{dev.get("types", "")}</d:Types>'
            + (f'<d:Scopes>{dev["scopes"]}</d:Scopes>' if 'scopes' in dev else '')
            + f'<d:XAddrs>{dev.get("xaddrs", "")}</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch>')


def probe_matches(relates_to, body):
    return (f'<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="{SOAP}" xmlns:a="{WSA}" xmlns:d="{WSD}" '
            'xmlns:dn="http://www.onvif.org/ver10/network/wsdl" xmlns:tds="http://www.onvif.org/ver10/device/wsdl">'
            f'<s:Header><a:MessageID>uuid:{uuid.uuid4()}</a:MessageID><a:RelatesTo>{relates_to}</a:RelatesTo>'
            f'<a:To>{WSA}/role/anonymous</a:To><a:Action>{WSD}/ProbeMatches</a:Action></s:Header>'
            f'<s:Body><d:ProbeMatches>{body}</d:ProbeMatches></s:Body></s:Envelope>').encode()


def answers(cfg, mid, dev):
    behaviour = cfg.get('behaviour', 'normal')
    if behaviour == 'many':
        small = '<ProbeMatch><Types>Device</Types><Scopes/></ProbeMatch>'  # 1000 fit in one datagram
        return [probe_matches(mid, small * 1000)]
    data = probe_matches(mid, match(dev))
    if behaviour == 'malformed':  # then the good answer, which shows the bad ones were passed
        return [data[:len(data) // 2], b'\x00\xffnot xml at all', data.replace(b'soap-envelope', b'x', 1)[:-40], data]
    if behaviour == 'huge':
        nested = '<x>' * 7000 + '</x>' * 7000
        return [probe_matches(mid, match(dev) + nested)[:65507]]
    return [data]


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        cfg = json.load(f)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if cfg.get('mode', 'unicast') == 'multicast':
        s.bind(('0.0.0.0', PORT))
        iface = cfg.get('iface_ip', '0.0.0.0')
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     struct.pack('4s4s', socket.inet_aton(GROUP), socket.inet_aton(iface)))
    else:
        s.bind((cfg.get('bind', '127.0.0.1'), cfg.get('port', 0)))
        print(f'PORT {s.getsockname()[1]}', flush=True)
    log = open(cfg['log'], 'a', encoding='utf-8')
    print('READY', flush=True)
    while True:
        data, src = s.recvfrom(70000)
        probe = read_probe(data)
        if probe is None:
            continue
        mid, types = probe
        log.write(json.dumps({'t': time.monotonic(), 'src': src[0], 'type': types[0] if types else '',
                              'message_id': mid}) + '\n')
        log.flush()
        out = []
        for dev in cfg.get('devices', []):
            if not types or types[0] in [local(t) for t in dev.get('types', '').split()]:
                out += answers(cfg, mid, dev)
        def send(out=out, src=src):
            for d in out:
                s.sendto(d, src)
        if cfg.get('behaviour') == 'late':
            threading.Timer(float(cfg.get('delay', 5)), send).start()
        else:
            send()


if __name__ == '__main__':
    main()
