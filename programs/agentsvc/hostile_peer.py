#!/usr/bin/env python3
"""A peer of the agent's downloads that misbehaves on purpose, on loopback: an HTTP server (and the
same over TLS), FTP servers, HTTP proxies (plain requests and CONNECT tunnels) and SOCKS version 4
servers, each playing one misbehaviour, written with the Python standard library alone.

The HTTP and HTTPS servers choose their behaviour by the first segment of the request's path
(http://127.0.0.1:PORT/MODE/NAME); an FTP server, a proxy or a SOCKS server plays one behaviour
for every connection and is started per behaviour (HostilePeer.ftp(MODE), .proxy(MODE),
.socks(MODE) give its port). Everything listens on 127.0.0.1, on ports the system chooses, and
serves each connection in a thread of its own; stop() (or the end of a with block) closes the
listeners and every connection and waits for the threads. The servers are threads of the process
that starts them, so they end with it however it ends.

Every request head an HTTP server or proxy reads, every FTP command and every SOCKS request is
kept (HostilePeer.seen()) as (server, text), for checks of what reached whom.

HTTP behaviours (MODE of the path):
  ok               the file NAME of the served folder, whole, with its Content-Length
  silent           reads the request and never answers
  endless-headers  a status line, then header lines without end
  huge-header      a status line, then one header line without end
  trickle-head     the head, one byte a second, without end
  trickle-body     a head announcing 1 MB, then the body one byte a second
  cut-body         a head announcing 100000 bytes, 1000 of them, then the connection closes
  no-length        the file NAME without Content-Length, ended by the end of the connection
  long-body        the file NAME with its length, then at once a second answer nobody asked for
                   (a request smuggled in after the body), on a connection kept alive
  bad-chunks       HTTP/1.1 with a chunked body whose chunk sizes are no numbers
  endless-body     a body without length that never ends
  huge-length      a head announcing a petabyte, a little of it, then nothing more
  garbage-status   a status line of bytes that are no HTTP, then the end
  redirect-loop    a redirection to itself (a path one deeper each time), without end
  redirect-cross   401 with a Basic challenge; once answered, a redirection to the same server
                   named "localhost" (another host for the client), path /witness/NAME, with a
                   cookie
  redirect-file    a redirection to file:///C:/hostile/NAME
  redirect-drive   a redirection to C:\\hostile\\NAME
  redirect-http    (over TLS) a redirection to the same name over plain http
  auth-loop        401 with a Basic challenge, whatever the request carries
  proxy-auth       407 with a Proxy-Authenticate challenge from this server, which is no proxy
  witness          401 with a Basic challenge (realm "Witness"); it only records who came

FTP behaviours (one server each):
  endless-greeting  a greeting of "220-" lines without end
  trickle-greeting  a greeting one byte a second, without end
  pasv-elsewhere    a working server whose PASV replies name 192.0.2.1, while its passive
                    listener is on 127.0.0.1; the data connections it gets are recorded
  no-data           RETR is answered "150", but the data connection is never accepted
  cut-data          SIZE tells the file's size, the data connection carries half of it, and the
                    reply says "226"
  trickle-data      the data one byte a second

Proxy behaviours (one proxy each; for requests with an absolute URL and for CONNECT alike):
  good          forwards to 127.0.0.1 and localhost only (others get 502), tunnels CONNECT
  garbage       bytes that are no HTTP, then the end
  endless-head  a status line, then header lines without end
  trickle       the head one byte a second, without end
  auth-loop     407 with a Basic challenge, whatever the request carries
  www-auth      401 with a Basic challenge from the proxy itself
  silent        never answers

SOCKS behaviours (version 4, whose answer has 8 bytes; one server each):
  garbage   8 bytes that are no SOCKS answer
  trickle   the granting answer, one byte a second (and nothing after it)

Command line, for trying a client against it by hand:

    hostile_peer.py [--files FOLDER] [--tls CERTIFICATE KEY] [--ftp MODE]... [--proxy MODE]...
                    [--socks MODE]...

prints "http PORT" (and "https PORT"), then "ftp MODE PORT", "proxy MODE PORT" and
"socks MODE PORT" for each server asked for, and serves until its standard input ends or it is
interrupted.
"""
import argparse
import base64
import os
import signal
import socket
import ssl
import sys
import threading

LOOPBACK = '127.0.0.1'
# The most bytes of a request head read; a longer one ends the connection.
HEAD_LIMIT = 64 * 1024
# How long a trickle waits between two bytes, in seconds.
TRICKLE_PERIOD = 1.0
# The address that the pasv-elsewhere replies name (TEST-NET-1, which no host has).
ELSEWHERE = '192.0.2.1'
# What the long-body answer smuggles in after the file.
SMUGGLED = b'SMUGGLED' * 128

HTTP_MODES = ('ok', 'no-length', 'silent', 'endless-headers', 'huge-header', 'trickle-head',
              'trickle-body', 'cut-body', 'long-body', 'bad-chunks', 'endless-body',
              'huge-length', 'garbage-status', 'redirect-loop', 'redirect-cross', 'redirect-file',
              'redirect-drive', 'redirect-http', 'auth-loop', 'proxy-auth', 'witness')
FTP_MODES = ('endless-greeting', 'trickle-greeting', 'pasv-elsewhere', 'no-data', 'cut-data',
             'trickle-data')
PROXY_MODES = ('good', 'garbage', 'endless-head', 'trickle', 'auth-loop', 'www-auth', 'silent')
SOCKS_MODES = ('garbage', 'trickle')


class Stopped(Exception):
    """The peer is stopping: a behaviour ends where it is."""


def read_head(conn, limit=HEAD_LIMIT):
    """The bytes of a request head up to its blank line (included) and what came after it;
    (None, b'') when the connection ends or the head grows past the limit."""
    data = b''
    while b'\r\n\r\n' not in data:
        if len(data) > limit:
            return None, b''
        chunk = conn.recv(4096)
        if not chunk:
            return None, b''
        data += chunk
    end = data.index(b'\r\n\r\n') + 4
    return data[:end], data[end:]


def parse_head(head):
    """(method, target, {lower-case header name: value}) of a request head."""
    lines = head.decode('latin-1').split('\r\n')
    parts = lines[0].split(' ')
    method = parts[0] if parts else ''
    target = parts[1] if len(parts) > 1 else ''
    headers = {}
    for line in lines[1:]:
        name, colon, value = line.partition(':')
        if colon:
            headers[name.strip().lower()] = value.strip()
    return method, target, headers


def answer(status, headers=(), body=b'', version='HTTP/1.0'):
    """An HTTP answer's bytes: the status ("401 Unauthorized"), the header lines, the body with
    its length (unless headers name one), the connection closed after it."""
    lines = ['%s %s' % (version, status)]
    lines += list(headers)
    if not any(line.lower().startswith('content-length:') for line in headers):
        lines.append('Content-Length: %d' % len(body))
    if not any(line.lower().startswith('connection:') for line in headers):
        lines.append('Connection: close')
    return ('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1') + body


class HostilePeer:
    """The servers; start() opens the HTTP server (and the HTTPS one when tls names a
    certificate and its key); ftp(), proxy() and socks() start a server of a behaviour on first
    use. files: the folder whose files the ok, long-body and FTP behaviours serve."""

    def __init__(self, files=None, tls=None):
        self.files = files
        self.tls = tls
        self._context = None
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._listeners = {}  # (kind, mode) -> port
        self._sockets = set()  # every listener and connection still open
        self._threads = []
        self._seen = []
        self.http_port = None
        self.https_port = None

    # ---- the peer's life

    def start(self):
        if self.tls:
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(*self.tls)
        self.http_port = self._listen(('http', None), self._serve_http)
        if self._context is not None:
            self.https_port = self._listen(('https', None), self._serve_https)
        return self

    def stop(self):
        """Closes every listener and connection and waits for the threads to end."""
        self._stopping.set()
        with self._lock:
            sockets = list(self._sockets)
            threads = list(self._threads)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in threads:
            thread.join(timeout=10)
        with self._lock:
            for sock in self._sockets:
                try:
                    sock.close()
                except OSError:
                    pass
            self._sockets.clear()
        left = [thread.name for thread in threads if thread.is_alive()]
        if left:
            raise RuntimeError('hostile peer threads did not end: %s' % ', '.join(left))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- what tests ask for

    def url(self, mode, name='hello.osd', scheme='http', host=LOOPBACK, credentials=None):
        """The URL of the name under the behaviour at the HTTP (or HTTPS) server; credentials:
        (user, password) written into it."""
        if mode not in HTTP_MODES:
            raise ValueError('no HTTP behaviour %s' % mode)
        port = self.https_port if scheme == 'https' else self.http_port
        user = '%s:%s@' % credentials if credentials else ''
        return '%s://%s%s:%d/%s/%s' % (scheme, user, host, port, mode, name)

    def ftp(self, mode):
        """The port of the FTP server of the behaviour (started on first use)."""
        if mode not in FTP_MODES:
            raise ValueError('no FTP behaviour %s' % mode)
        return self._listen(('ftp', mode), lambda conn, name: self._serve_ftp(conn, name, mode))

    def proxy(self, mode):
        """The port of the HTTP proxy of the behaviour (started on first use)."""
        if mode not in PROXY_MODES:
            raise ValueError('no proxy behaviour %s' % mode)
        return self._listen(('proxy', mode),
                            lambda conn, name: self._serve_proxy(conn, name, mode))

    def socks(self, mode):
        """The port of the SOCKS server of the behaviour (started on first use)."""
        if mode not in SOCKS_MODES:
            raise ValueError('no SOCKS behaviour %s' % mode)
        return self._listen(('socks', mode),
                            lambda conn, name: self._serve_socks(conn, name, mode))

    def seen(self, server=None):
        """(server, text) of each request head, FTP command, data connection and SOCKS request
        received, in order; server: only those of servers whose name begins with it ("http",
        "https", "ftp pasv-elsewhere", "proxy good", ...)."""
        with self._lock:
            return [entry for entry in self._seen
                    if server is None or entry[0].startswith(server)]

    def forget(self):
        """Forgets what was seen so far."""
        with self._lock:
            self._seen.clear()

    # ---- machinery

    def _record(self, server, text):
        with self._lock:
            self._seen.append((server, text))

    def _keep(self, sock):
        with self._lock:
            if self._stopping.is_set():
                raise Stopped()
            self._sockets.add(sock)

    def _drop(self, sock):
        with self._lock:
            self._sockets.discard(sock)
        try:
            sock.close()
        except OSError:
            pass

    def _thread(self, target, name):
        thread = threading.Thread(target=target, name=name, daemon=True)
        with self._lock:
            if self._stopping.is_set():
                return
            self._threads = [each for each in self._threads if each.is_alive()]
            self._threads.append(thread)
        thread.start()

    def _listen(self, key, serve):
        """The port of the listener of the key, opened with an accepting thread on first use;
        serve(connection, server name) serves each connection in a thread of its own."""
        with self._lock:
            if key in self._listeners:
                return self._listeners[key]
            if self._stopping.is_set():
                raise RuntimeError('the hostile peer has stopped')
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind((LOOPBACK, 0))
            listener.listen(64)
            port = listener.getsockname()[1]
            self._listeners[key] = port
            self._sockets.add(listener)
        name = ' '.join(part for part in key if part)
        self._thread(lambda: self._accept(listener, name, serve), '%s %d' % (name, port))
        return port

    def _accept(self, listener, name, serve):
        while not self._stopping.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                break
            try:
                self._keep(conn)
            except Stopped:
                conn.close()
                break
            self._thread(lambda conn=conn: self._run(conn, name, serve), name)
        self._drop(listener)

    def _run(self, conn, name, serve):
        try:
            serve(conn, name)
        except (OSError, Stopped, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._drop(conn)

    def _wait(self, seconds):
        """Waits, unless the peer stops first (then Stopped)."""
        if self._stopping.wait(seconds):
            raise Stopped()

    def _hold(self, conn):
        """Keeps the connection open, answering nothing and reading what comes, until the peer
        stops or the other end closes."""
        while not self._stopping.is_set():
            if not conn.recv(4096):
                return

    def _trickle(self, conn, data, repeat=b''):
        """Sends the data one byte a second, then the repeated bytes the same way without end."""
        for byte in data:
            conn.sendall(bytes((byte,)))
            self._wait(TRICKLE_PERIOD)
        while repeat:
            for byte in repeat:
                conn.sendall(bytes((byte,)))
                self._wait(TRICKLE_PERIOD)

    def _flood(self, conn, start, piece):
        """Sends the start, then the piece over and over, until the other end stops reading or
        the peer stops."""
        conn.sendall(start)
        while not self._stopping.is_set():
            conn.sendall(piece)

    def _file(self, name):
        """The bytes of the served folder's file of the name (its last path segment), or None."""
        name = os.path.basename(name.replace('\\', '/'))
        if not self.files or not name:
            return None
        path = os.path.join(self.files, name)
        if not os.path.isfile(path):
            return None
        with open(path, 'rb') as f:
            return f.read()

    # ---- HTTP and HTTPS

    def _serve_https(self, conn, name):
        conn.settimeout(30)
        wrapped = self._context.wrap_socket(conn, server_side=True)
        wrapped.settimeout(None)
        self._keep(wrapped)
        try:
            self._serve_http(wrapped, name)
        finally:
            # The TLS end first (close_notify), so that a cut answer ends as a cut one does in
            # clear; the client's own close_notify is not waited for long.
            try:
                wrapped.settimeout(0.5)
                wrapped.unwrap()
            except (OSError, ssl.SSLError, ValueError):
                pass
            self._drop(wrapped)

    def _serve_http(self, conn, name):
        head, _ = read_head(conn)
        if head is None:
            return
        self._record(name, head.decode('latin-1'))
        _, target, headers = parse_head(head)
        path = target.split('?', 1)[0]
        segments = path.lstrip('/').split('/')
        mode = segments[0]
        rest = '/'.join(segments[1:])
        scheme = 'https' if name == 'https' else 'http'
        port = self.https_port if scheme == 'https' else self.http_port
        self._http_behaviour(conn, name, mode, rest, headers, scheme, port)

    def _http_behaviour(self, conn, name, mode, rest, headers, scheme, port):
        challenge = 'WWW-Authenticate: Basic realm="Hostile"'
        if mode == 'ok':
            data = self._file(rest)
            if data is None:
                conn.sendall(answer('404 Not Found', body=b'no such file\n'))
            else:
                conn.sendall(answer('200 OK', ['Content-Type: application/octet-stream'], data))
        elif mode == 'no-length':
            data = self._file(rest)
            if data is None:
                conn.sendall(answer('404 Not Found'))
            else:
                conn.sendall(b'HTTP/1.0 200 OK\r\nConnection: close\r\n\r\n' + data)
        elif mode == 'silent':
            self._hold(conn)
        elif mode == 'endless-headers':
            self._flood(conn, b'HTTP/1.0 200 OK\r\n', b'X-Filler: ' + b'f' * 100 + b'\r\n')
        elif mode == 'huge-header':
            self._flood(conn, b'HTTP/1.0 200 OK\r\nX-Huge: ', b'h' * 4096)
        elif mode == 'trickle-head':
            self._trickle(conn, b'HTTP/1.0 200 OK\r\n', b'X-Slow: s\r\n')
        elif mode == 'trickle-body':
            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n')
            self._trickle(conn, b'', b'<')
        elif mode == 'cut-body':
            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n' + b'c' * 1000)
        elif mode == 'long-body':
            data = self._file(rest)
            if data is None:
                conn.sendall(answer('404 Not Found'))
                return
            # The file, and at once an answer to a request not made yet.
            conn.sendall(answer('200 OK', ['Connection: Keep-Alive'], data) +
                         answer('200 OK', ['Connection: Keep-Alive'], SMUGGLED))
            # A further request on this connection would get the smuggled answer.
            while True:
                head, _ = read_head(conn)
                if head is None:
                    return
                self._record(name + ' reused', head.decode('latin-1'))
        elif mode == 'bad-chunks':
            conn.sendall(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                         b'zz\r\n<SOFTPKG/>\r\n-5\r\nxxxxx\r\n0x10\r\n' + b'q' * 16 + b'\r\n')
        elif mode == 'endless-body':
            self._flood(conn, b'HTTP/1.0 200 OK\r\n\r\n', b'<!-- ' + b'e' * 8187 + b' -->')
        elif mode == 'huge-length':
            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n' % (1 << 50) +
                         b'<' * 1000)
            self._hold(conn)
        elif mode == 'garbage-status':
            conn.sendall(b'\x00\xffGARBAGE \x01\x02 200\r\n\x7f\r\n\r\n' + bytes(range(256)))
        elif mode == 'redirect-loop':
            conn.sendall(answer('302 Found', ['Location: /redirect-loop/x/%s' % rest]))
        elif mode == 'redirect-cross':
            if 'authorization' not in headers:
                conn.sendall(answer('401 Unauthorized', [challenge]))
                return
            conn.sendall(answer('302 Found', [
                'Location: %s://localhost:%d/witness/%s' % (scheme, port,
                                                            os.path.basename(rest)),
                'Set-Cookie: hostile-session=cookie-for-127-only; Path=/']))
        elif mode == 'redirect-file':
            conn.sendall(answer('302 Found', ['Location: file:///C:/hostile/%s'
                                              % os.path.basename(rest)]))
        elif mode == 'redirect-drive':
            conn.sendall(answer('302 Found', ['Location: C:\\hostile\\%s'
                                              % os.path.basename(rest)]))
        elif mode == 'redirect-http':
            conn.sendall(answer('302 Found', ['Location: http://%s:%d/ok/%s'
                                              % (LOOPBACK, self.http_port, rest)]))
        elif mode == 'auth-loop':
            conn.sendall(answer('401 Unauthorized', [challenge], b'not you\n'))
        elif mode == 'proxy-auth':
            conn.sendall(answer('407 Proxy Authentication Required',
                                ['Proxy-Authenticate: Basic realm="NotAProxy"']))
        elif mode == 'witness':
            conn.sendall(answer('401 Unauthorized', ['WWW-Authenticate: Basic realm="Witness"']))
        else:
            conn.sendall(answer('404 Not Found', body=b'no such behaviour\n'))

    # ---- proxies

    def _serve_proxy(self, conn, name, mode):
        head, early = read_head(conn)
        if head is None:
            return
        self._record(name, head.decode('latin-1'))
        method, target, _ = parse_head(head)
        if mode == 'good':
            self._forward(conn, name, method, target, head, early)
        elif mode == 'garbage':
            conn.sendall(b'\x16\x03\x01 no proxy here \xff\xfe\r\n\r\n' + bytes(range(256)))
        elif mode == 'endless-head':
            self._flood(conn, b'HTTP/1.0 200 Connection established\r\n',
                        b'X-Proxy-Filler: ' + b'p' * 100 + b'\r\n')
        elif mode == 'trickle':
            self._trickle(conn, b'HTTP/1.0 200 Connection established\r\n', b'X-Slow: s\r\n')
        elif mode == 'auth-loop':
            conn.sendall(answer('407 Proxy Authentication Required',
                                ['Proxy-Authenticate: Basic realm="HostileProxy"'],
                                b'not you\n'))
        elif mode == 'www-auth':
            conn.sendall(answer('401 Unauthorized',
                                ['WWW-Authenticate: Basic realm="ProxyPosingAsServer"']))
        elif mode == 'silent':
            self._hold(conn)

    def _forward(self, conn, name, method, target, head, early):
        """The good proxy: a tunnel for CONNECT, else the request forwarded to its server with
        the path alone; loopback servers only."""
        if method == 'CONNECT':
            host, _, port = target.rpartition(':')
        else:
            if not target.startswith('http://'):
                conn.sendall(answer('400 Bad Request'))
                return
            authority, slash, path = target[len('http://'):].partition('/')
            authority = authority.rpartition('@')[2]
            host, colon, port = authority.rpartition(':')
            if not colon:
                host, port = authority, '80'
            head = head.replace(target.encode('latin-1'), (slash + path).encode('latin-1'), 1)
        if host not in (LOOPBACK, 'localhost') or not port.isdigit():
            conn.sendall(answer('502 Bad Gateway'))
            return
        upstream = socket.create_connection((LOOPBACK, int(port)), timeout=10)
        upstream.settimeout(None)
        try:
            self._keep(upstream)
        except Stopped:
            upstream.close()
            raise
        try:
            if method == 'CONNECT':
                conn.sendall(b'HTTP/1.0 200 Connection established\r\n\r\n')
            else:
                upstream.sendall(head)
            if early:
                upstream.sendall(early)
            # Both directions until either side ends.
            self._thread(lambda: self._relay(upstream, conn), name + ' relay')
            self._relay(conn, upstream)
        finally:
            try:
                upstream.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._drop(upstream)

    def _relay(self, source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # ---- SOCKS

    def _serve_socks(self, conn, name, mode):
        request = b''
        # Version, command, port, address, then the user id up to its zero byte.
        while len(request) < 9 or b'\0' not in request[8:]:
            chunk = conn.recv(256)
            if not chunk:
                return
            request += chunk
            if len(request) > 1024:
                return
        self._record(name, request.hex())
        if mode == 'garbage':
            conn.sendall(b'HTTP/1.0')
            self._hold(conn)
        elif mode == 'trickle':
            self._trickle(conn, b'\x00\x5a\x00\x00\x00\x00\x00\x00')
            self._hold(conn)

    # ---- FTP

    def _serve_ftp(self, conn, name, mode):
        def send(text):
            conn.sendall(text.encode('latin-1') + b'\r\n')

        if mode == 'endless-greeting':
            self._flood(conn, b'', b'220-hostile greeting ' + b'g' * 60 + b'\r\n')
            return
        if mode == 'trickle-greeting':
            self._trickle(conn, b'220-slow', b' greeting')
            return
        send('220 hostile ready')
        reader = conn.makefile('rb')
        listener = None
        size = None
        try:
            for raw in reader:
                line = raw.decode('latin-1').rstrip('\r\n')
                self._record(name, line)
                command, _, argument = line.partition(' ')
                command = command.upper()
                if command == 'USER':
                    send('331 password please')
                elif command == 'PASS':
                    send('230 logged in')
                elif command in ('TYPE', 'SITE', 'MODE', 'STRU'):
                    send('200 ok')
                elif command == 'SYST':
                    send('215 UNIX Type: L8')
                elif command == 'PWD':
                    send('257 "/" is the current directory')
                elif command == 'CWD':
                    send('250 ok')
                elif command == 'SIZE':
                    data = self._file(argument)
                    size = len(data) if data is not None else None
                    if data is None:
                        send('550 no such file')
                    else:
                        send('213 %d' % size)
                elif command == 'PASV':
                    if listener is not None:
                        self._drop(listener)
                    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                    self._keep(listener)
                    listener.bind((LOOPBACK, 0))
                    listener.listen(1)
                    port = listener.getsockname()[1]
                    address = ELSEWHERE if mode == 'pasv-elsewhere' else LOOPBACK
                    send('227 Entering Passive Mode (%s,%d,%d)'
                         % (address.replace('.', ','), port >> 8, port & 255))
                elif command == 'RETR':
                    data = self._file(argument)
                    if data is None or listener is None:
                        send('550 no such file')
                        continue
                    if mode == 'no-data':
                        # The client's connection waits in the listener's queue, never accepted.
                        send('150 opening data connection')
                        self._hold(conn)
                        return
                    listener.settimeout(30)
                    data_conn, peer = listener.accept()
                    data_conn.settimeout(None)
                    self._drop(listener)
                    listener = None
                    self._keep(data_conn)
                    try:
                        self._record(name + ' data', 'from %s' % peer[0])
                        send('150 opening data connection')
                        if mode == 'cut-data':
                            data_conn.sendall(data[:len(data) // 2])
                        elif mode == 'trickle-data':
                            self._trickle(data_conn, data)
                        else:
                            data_conn.sendall(data)
                        data_conn.shutdown(socket.SHUT_RDWR)
                    finally:
                        self._drop(data_conn)
                    send('226 transfer complete')
                elif command == 'QUIT':
                    send('221 bye')
                    return
                else:
                    send('502 not implemented')
        finally:
            reader.close()
            if listener is not None:
                self._drop(listener)


def main(argv):
    parser = argparse.ArgumentParser(description='A peer that misbehaves on purpose.')
    parser.add_argument('--files', help='the folder that ok, long-body and FTP serve')
    parser.add_argument('--tls', nargs=2, metavar=('CERTIFICATE', 'KEY'))
    parser.add_argument('--ftp', action='append', default=[], choices=FTP_MODES)
    parser.add_argument('--proxy', action='append', default=[], choices=PROXY_MODES)
    parser.add_argument('--socks', action='append', default=[], choices=SOCKS_MODES)
    options = parser.parse_args(argv)
    ended = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: ended.set())
    signal.signal(signal.SIGINT, lambda *_: ended.set())
    with HostilePeer(options.files, tuple(options.tls) if options.tls else None) as peer:
        print('http %d' % peer.http_port)
        if peer.https_port:
            print('https %d' % peer.https_port)
        for kind, modes in (('ftp', options.ftp), ('proxy', options.proxy),
                            ('socks', options.socks)):
            for mode in modes:
                print('%s %s %d' % (kind, mode, getattr(peer, kind)(mode)))
        sys.stdout.flush()

        def wait_for_input_end():
            while sys.stdin.buffer.read(4096):
                pass
            ended.set()

        threading.Thread(target=wait_for_input_end, daemon=True).start()
        while not ended.wait(0.5):
            pass
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
