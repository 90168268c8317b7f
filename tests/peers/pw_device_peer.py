#!/usr/bin/python3
"""Fake tank-family devices for the bulk password update, on 127.0.0.1.

    pw_device_peer.py <config.json>
Config: {"log": file, "devices": [{"mode": ..., "user": "admin", "password": "secret",
          "answer": "success" | "failed", "host": "127.0.0.1", "port": 0 (any free)}]}
Modes (how the device challenges and answers):
    basic       "Basic realm=..."; checks the Basic credentials
    basicdigest "Basic realm=..., Digest realm=..., nonce=..."; wants Digest
    quoted      "Custom realm=..., type=\"digest\", nonce=..."; wants Digest over the whole header
    authversion Digest with authversion="1.1": A1 uses the upper-case hex MD5 of the password;
                offers qop="auth-int" but must be answered with qop auth
    bare        a 401 without WWW-Authenticate; wants Basic
    twice       401 to every request
    other       "Negotiate abc"; never accepts
    silent      accepts the connection and never answers
    big         answers a 10 MB body without ="success" (no challenge)
    cut         announces 1000 bytes, sends 10 and closes (no challenge)
    hugechallenge  a 64 KB Basic challenge; then checks Basic
    open        no challenge at all
The account to check is "user"/"password" of the device for every path; the log gets one JSON
line per request: port, path, authorization, body (text).
Prints "PORTS p1 p2 ..." (one per device, in order) once listening.
"""
import base64
import hashlib
import json
import socket
import sys
import threading

REALM = 'cq device'
NONCE = 'b1d2c3e4f5061728'


def md5(text):
    return hashlib.md5(text.encode('latin-1')).hexdigest()


def params(value):
    out = {}
    for part in value.split(','):
        if '=' in part:
            k, v = part.strip().split('=', 1)
            out[k.strip().lower()] = v.strip().strip('"')
    return out


def digest_ok(dev, auth, method, hashed):
    if not auth.lower().startswith('digest '):
        return False
    p = params(auth[7:])
    pw = md5(dev['password']).upper() if hashed else dev['password']
    ha1 = md5('%s:%s:%s' % (dev['user'], p.get('realm', ''), pw))
    ha2 = md5('%s:%s' % (method, p.get('uri', '')))
    if 'qop' in p:
        if hashed and p['qop'] != 'auth':
            return False
        want = md5(':'.join([ha1, p.get('nonce', ''), p.get('nc', ''), p.get('cnonce', ''), p['qop'], ha2]))
    else:
        want = md5(':'.join([ha1, p.get('nonce', ''), ha2]))
    return p.get('username') == dev['user'] and p.get('response') == want


def basic_ok(dev, auth):
    want = 'Basic ' + base64.b64encode(('%s:%s' % (dev['user'], dev['password'])).encode()).decode()
    return auth == want


def challenge(mode):
    digest = 'realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (REALM, NONCE)
    return {
        'basic': 'Basic realm="%s"' % REALM,
        'basicdigest': 'Basic realm="%s", Digest %s' % (REALM, digest),
        'quoted': 'Custom type="digest", %s' % digest,
        'authversion': 'Digest realm="%s", nonce="%s", qop="auth-int", authversion="1.1"' % (REALM, NONCE),
        'twice': 'Digest ' + digest,
        'other': 'Negotiate abc',
        'hugechallenge': 'Basic realm="' + 'r' * 65536 + '"',
    }.get(mode)


def read_request(conn):
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, body = data.split(b'\r\n\r\n', 1)
    lines = head.decode('latin-1').split('\r\n')
    method, path, _ = lines[0].split(' ', 2)
    headers = {}
    for line in lines[1:]:
        k, v = line.split(':', 1)
        headers[k.strip().lower()] = v.strip()
    length = int(headers.get('content-length', '0'))
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return method, path, headers, body


def send(conn, status, body=b'', extra=''):
    text = {200: 'OK', 401: 'Unauthorized'}[status]
    conn.sendall(('HTTP/1.1 %d %s\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n%s\r\n'
                  % (status, text, len(body), extra)).encode('latin-1') + body)


def serve(dev, conn, port, log, lock):
    mode = dev['mode']
    try:
        while True:
            req = read_request(conn)
            if req is None:
                return
            method, path, headers, body = req
            auth = headers.get('authorization', '')
            with lock:
                log.write(json.dumps({'port': port, 'path': path, 'authorization': auth,
                                      'body': body.decode('utf-8', 'replace')}) + '\n')
                log.flush()
            if mode == 'silent':
                threading.Event().wait()
            if mode == 'big':
                send(conn, 200, b'<x/>' * (10 * 1024 * 1024 // 4))
                continue
            if mode == 'cut':
                conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<status="')
                conn.close()
                return
            if mode == 'open':
                ok = True
            elif mode in ('basic', 'bare', 'hugechallenge'):
                ok = basic_ok(dev, auth)
            elif mode in ('basicdigest', 'quoted'):
                ok = digest_ok(dev, auth, method, False)
            elif mode == 'authversion':
                ok = digest_ok(dev, auth, method, True)
            else:
                ok = False
            if not ok:
                ch = challenge(mode)
                send(conn, 401, b'', 'WWW-Authenticate: %s\r\n' % ch if ch else '')
                continue
            answer = dev.get('answer', 'success')
            send(conn, 200, ('<?xml version="1.0"?><response><status>%s</status><result status="%s"/></response>'
                             % (answer, answer)).encode())
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(dev, log, lock):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((dev.get('host', '127.0.0.1'), dev.get('port', 0)))
    s.listen(16)
    port = s.getsockname()[1]

    def loop():
        while True:
            conn, _ = s.accept()
            threading.Thread(target=serve, args=(dev, conn, port, log, lock), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return port


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        cfg = json.load(f)
    log = open(cfg['log'], 'a', encoding='utf-8')
    lock = threading.Lock()
    ports = [listen(d, log, lock) for d in cfg['devices']]
    print('PORTS ' + ' '.join(str(p) for p in ports), flush=True)
    threading.Event().wait()


if __name__ == '__main__':
    main()
