#!/usr/bin/python3
"""CGI stand-in for a device's password interface (served by lighttpd with Digest).

PATH_INFO is "/ModifyIntegrateUser" or "/ModifyPassword". The state folder is the parent of
this script's folder:
  bodies.log         one JSON line per request: path, user (REMOTE_USER), body
  expect<path>       when present, the body must equal it byte for byte
  fail<path>         when present, the answer carries status="failed"
Answers status="success" otherwise.
"""
import json
import os
import sys

STATE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    path = os.environ.get('PATH_INFO', '')
    length = int(os.environ.get('CONTENT_LENGTH') or 0)
    body = sys.stdin.buffer.read(length) if length else b''
    name = path.strip('/')
    with open(os.path.join(STATE, 'bodies.log'), 'a', encoding='utf-8') as f:
        f.write(json.dumps({'path': path, 'user': os.environ.get('REMOTE_USER', ''),
                            'body': body.decode('utf-8', 'replace')}) + '\n')
    ok = not os.path.exists(os.path.join(STATE, 'fail' + name))
    expect = os.path.join(STATE, 'expect' + name)
    if ok and os.path.exists(expect):
        with open(expect, 'rb') as f:
            ok = f.read() == body
    status = 'success' if ok else 'failed'
    out = ('<?xml version="1.0" encoding="utf-8" ?><response status="%s"/>' % status).encode()
    sys.stdout.buffer.write(b'Status: 200 OK\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n' % len(out) + out)


if __name__ == '__main__':
    main()
