#!/usr/bin/python3
"""An RTSP proxy on 127.0.0.1 in front of a local RTSP server (rtsp_peer.py), that behaves as field
recorders do when they fail: a request never answered, an answer late, SETUP refused for a while,
every session forgotten at once, a connection closed after a backwards PLAY.

Prints "PORT <n>" once it listens. Each client connection gets its own connection to the server;
requests (text head up to the blank line, then a Content-Length body) are read one by one and passed
on, interleaved "$" frames pass both ways untouched. Every line logged ends with " @<seconds since
start>" and, after the port, is one of:
  OPEN <port>                                     a client connected from <port>
  REQUEST <port> <METHOD> <address> session=<id|-> scale=<value|->
  ANSWER <port> <METHOD> <status> session=<id|->  the answer passed back (or made here)
  CLOSE <port> by=<client|server|proxy>           a client connection closed
  SWALLOWED <METHOD> <address> port=<port>        never answered (the connection stays open)
  HELD <METHOD> <address> port=<port>             passed on only after the hold
  REFUSED SETUP <status> <address> port=<port>
  FORGOT <n>                                      n sessions forgotten, every connection closed
  CLOSED AFTER REVERSE <address> port=<port>
  OK <command> | ERROR <command>: <why>           a command read from standard input

Options at start, and the same as commands on standard input, one a line:
  --swallow METHOD COUNT REGEX      swallow <METHOD> <COUNT> <REGEX>
      the first COUNT requests of METHOD (OPTIONS, DESCRIBE, SETUP, PLAY) whose address matches
  --hold METHOD SECONDS REGEX       hold <METHOD> <SECONDS> <REGEX>
      the first such request reaches the server SECONDS late (its answer comes that much later)
  --close-after-reverse REGEX       close-after-reverse <REGEX>
      the first PLAY with a negative Scale whose address matches is passed on, then its client
      connection is closed
Commands only:
  refuse-setup <STATUS> <SECONDS>   every SETUP is answered STATUS (e.g. 503) for SECONDS from now
  forget                            every session known is forgotten (a later request naming one is
                                    answered 454) and every client connection closed
A bad option ends the proxy at once with a message; a bad command is answered "ERROR ...".
"""
import argparse
import asyncio
import http.client
import re
import signal
import socket
import sys
import threading
import time

T0 = time.monotonic()
CHOSEN = ('OPTIONS', 'DESCRIBE', 'SETUP', 'PLAY')
REASONS = {400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found',
           453: 'Not Enough Bandwidth', 454: 'Session Not Found', 455: 'Method Not Valid in This State',
           457: 'Invalid Range', 461: 'Unsupported Transport', 500: 'Internal Server Error',
           501: 'Not Implemented', 503: 'Service Unavailable'}


def say(line):
    sys.stdout.write('%s @%.3f\n' % (line, time.monotonic() - T0))
    sys.stdout.flush()


class Rule:
    """One chosen request: swallowed COUNT times, held SECONDS once, or closed after once."""

    def __init__(self, kind, method, number, regex):
        if method not in CHOSEN:
            raise ValueError('method %r is none of %s' % (method, ', '.join(CHOSEN)))
        try:
            self.pattern = re.compile(regex)
        except re.error as e:
            raise ValueError('bad regex %r: %s' % (regex, e))
        if not regex:
            raise ValueError('empty regex')
        self.kind, self.method = kind, method
        if kind == 'swallow':
            self.left = parse_number(number, int, 1, 'COUNT')
            self.seconds = 0
        else:
            self.left = 1
            self.seconds = parse_number(number, float, 0, 'SECONDS') if kind == 'hold' else 0

    def take(self, method, address):
        if self.left > 0 and method == self.method and self.pattern.search(address):
            self.left -= 1
            return True
        return False


def parse_number(text, kind, least, name):
    try:
        value = kind(text)
    except ValueError:
        raise ValueError('%s %r is not a number' % (name, text))
    if value < least:
        raise ValueError('%s %r is under %s' % (name, text, least))
    return value


class Proxy:
    def __init__(self, upstream):
        self.upstream = upstream
        self.rules = []
        self.refuse_status = 0
        self.refuse_until = 0.0
        self.conns = {}        # client port -> Conn
        self.sessions = set()  # every session id an answer gave
        self.forgotten = set()

    def take(self, kind, method, address):
        for rule in self.rules:
            if rule.kind == kind and rule.take(method, address):
                return rule
        return None

    def refusing(self):
        return self.refuse_status if time.monotonic() < self.refuse_until else 0

    def command(self, line):
        words = line.split(None, 3)
        try:
            if not words:
                raise ValueError('empty command')
            name = words[0]
            if name in ('swallow', 'hold') and len(words) == 4:
                self.rules.append(Rule(name, words[1], words[2], words[3]))
            elif name == 'close-after-reverse' and len(words) >= 2:
                self.rules.append(Rule(name, 'PLAY', None, line.split(None, 1)[1]))
            elif name == 'refuse-setup' and len(words) == 3:
                status = parse_number(words[1], int, 400, 'STATUS')
                if status > 599:
                    raise ValueError('STATUS %d is over 599' % status)
                seconds = parse_number(words[2], float, 0, 'SECONDS')
                self.refuse_status, self.refuse_until = status, time.monotonic() + seconds
            elif name == 'forget' and len(words) == 1:
                self.forget()
            else:
                raise ValueError('unknown command or wrong number of words')
        except ValueError as e:
            say('ERROR %s: %s' % (line, e))
            return
        say('OK %s' % line)

    def forget(self):
        fresh = self.sessions - self.forgotten
        self.forgotten |= fresh
        say('FORGOT %d' % len(fresh))
        for conn in list(self.conns.values()):
            conn.close('proxy')

    async def serve(self, creader, cwriter):
        port = cwriter.get_extra_info('peername')[1]
        say('OPEN %d' % port)
        try:
            ureader, uwriter = await asyncio.open_connection('127.0.0.1', self.upstream)
        except OSError as e:
            say('ERROR server: %s' % e)
            say('CLOSE %d by=server' % port)
            cwriter.close()
            return
        conn = Conn(self, port, creader, cwriter, ureader, uwriter)
        self.conns[port] = conn
        await conn.run()


async def read_message(reader):
    """('frame', bytes) for an interleaved frame, ('message', head, body) for an RTSP message."""
    while True:
        first = await reader.readexactly(1)
        if first not in b'\r\n':
            break  # blank lines between messages are skipped
    if first == b'$':
        head = await reader.readexactly(3)
        return 'frame', first + head + await reader.readexactly(int.from_bytes(head[1:3], 'big')), b''
    head = first + await reader.readuntil(b'\r\n\r\n')
    m = re.search(rb'(?im)^content-length:[ \t]*(\d+)', head)
    return 'message', head, await reader.readexactly(int(m.group(1))) if m else b''


def parse_head(head):
    """(first line's words, headers by lower-case name: the first of each)."""
    lines = head.decode('latin-1').split('\r\n')
    headers = {}
    for line in lines[1:]:
        name, sep, value = line.partition(':')
        if sep:
            headers.setdefault(name.strip().lower(), value.strip())
    return lines[0].split(' ', 2), headers


def session_of(headers):
    return headers.get('session', '').split(';')[0].strip()


class Conn:
    def __init__(self, proxy, port, creader, cwriter, ureader, uwriter):
        self.proxy, self.port = proxy, port
        self.creader, self.cwriter, self.ureader, self.uwriter = creader, cwriter, ureader, uwriter
        self.pending = {}  # CSeq -> method
        self.tasks = []
        self.closed = False

    async def run(self):
        self.tasks = [asyncio.ensure_future(self.from_client()), asyncio.ensure_future(self.from_server())]
        await asyncio.gather(*self.tasks, return_exceptions=True)

    def close(self, by):
        if self.closed:
            return
        self.closed = True
        self.proxy.conns.pop(self.port, None)
        say('CLOSE %d by=%s' % (self.port, by))
        for writer in (self.cwriter, self.uwriter):
            writer.close()
        for task in self.tasks:
            if task is not asyncio.current_task():
                task.cancel()

    def answer(self, method, cseq, status, session=''):
        """An answer made here instead of the server's."""
        reason = REASONS.get(status) or http.client.responses.get(status) or 'Error'
        self.cwriter.write(('RTSP/1.0 %d %s\r\nCSeq: %s\r\n%s\r\n' % (
            status, reason, cseq, 'Session: %s\r\n' % session if session else '')).encode('latin-1'))
        say('ANSWER %d %s %d session=%s' % (self.port, method, status, session or '-'))

    async def from_client(self):
        proxy = self.proxy
        try:
            while True:
                kind, head, body = await read_message(self.creader)
                if kind == 'frame':
                    self.uwriter.write(head)
                    await self.uwriter.drain()
                    continue
                words, headers = parse_head(head)
                method = words[0]
                address = words[1] if len(words) > 1 else ''
                cseq = headers.get('cseq', '')
                session = session_of(headers)
                scale = headers.get('scale', '')
                say('REQUEST %d %s %s session=%s scale=%s' % (self.port, method, address, session or '-',
                                                              scale or '-'))
                if session and session in proxy.forgotten:
                    self.answer(method, cseq, 454, session)
                    continue
                status = proxy.refusing()
                if method == 'SETUP' and status:
                    say('REFUSED SETUP %d %s port=%d' % (status, address, self.port))
                    self.answer(method, cseq, status)
                    continue
                if proxy.take('swallow', method, address):
                    say('SWALLOWED %s %s port=%d' % (method, address, self.port))
                    continue
                held = proxy.take('hold', method, address)
                if held:
                    say('HELD %s %s port=%d' % (method, address, self.port))
                    await asyncio.sleep(held.seconds)
                self.pending[cseq] = method
                self.uwriter.write(head + body)
                await self.uwriter.drain()
                if method == 'PLAY' and scale.startswith('-') and proxy.take('close-after-reverse', method, address):
                    say('CLOSED AFTER REVERSE %s port=%d' % (address, self.port))
                    self.close('proxy')
                    return
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, OSError):
            self.close('client')

    async def from_server(self):
        try:
            while True:
                kind, head, body = await read_message(self.ureader)
                if kind == 'message' and head.startswith(b'RTSP/'):
                    words, headers = parse_head(head)
                    method = self.pending.pop(headers.get('cseq', ''), '?')
                    session = session_of(headers)
                    if session:
                        self.proxy.sessions.add(session)
                    say('ANSWER %d %s %s session=%s' % (self.port, method, words[1] if len(words) > 1 else '?',
                                                        session or '-'))
                self.cwriter.write(head + body)
                await self.cwriter.drain()
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, OSError):
            self.close('server')


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--upstream', type=int, required=True, metavar='PORT',
                        help='the RTSP server on 127.0.0.1 to pass requests to')
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--swallow', nargs=3, action='append', default=[], metavar=('METHOD', 'COUNT', 'REGEX'))
    parser.add_argument('--hold', nargs=3, action='append', default=[], metavar=('METHOD', 'SECONDS', 'REGEX'))
    parser.add_argument('--close-after-reverse', action='append', default=[], metavar='REGEX')
    args = parser.parse_args()

    proxy = Proxy(args.upstream)
    try:
        proxy.rules += [Rule('swallow', *given) for given in args.swallow]
        proxy.rules += [Rule('hold', *given) for given in args.hold]
        proxy.rules += [Rule('close-after-reverse', 'PLAY', None, regex) for regex in args.close_after_reverse]
    except ValueError as e:
        parser.error(str(e))
    try:
        socket.create_connection(('127.0.0.1', args.upstream), timeout=10).close()
    except OSError as e:
        parser.error('the server at 127.0.0.1:%d does not answer: %s' % (args.upstream, e))

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(asyncio.start_server(proxy.serve, '127.0.0.1', args.port))
    print('PORT %d' % server.sockets[0].getsockname()[1], flush=True)

    def commands():
        for line in sys.stdin:
            if line.strip():
                loop.call_soon_threadsafe(proxy.command, line.strip())

    threading.Thread(target=commands, daemon=True).start()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    loop.run_forever()
    return 0


if __name__ == '__main__':
    sys.exit(main())
