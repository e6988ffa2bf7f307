#!/usr/bin/python3
"""HTTP server of the HTTP client's integration tests.

One port (HTTP/1.1, keep-alive) serves fixed answers, each exercising a way of framing a
response body; a second port accepts connections and never answers. Two more serve the files of
DIR/www with Python's own http.server.SimpleHTTPRequestHandler, as a plain origin server does:
it takes only a path as request target (an absolute address finds no file: 404). One of them is
plain HTTP (FILES_PORT), the other HTTPS (FILES_TLS_PORT) with DIR/server.pem, the certificate
the start script made for the name "localhost"; it is left out when there is none. All on
127.0.0.1. DIR/www/zadaridor_ur.txt holds "2.0.0.7\r\n".

  /plain             200, Content-Length, body "version 1.2.3.4\\r\\n"
  /nolength          200 without Content-Length (or chunking), the same body; the connection
                     is closed after it
  /chunked           200, Transfer-Encoding: chunked, the same body in three chunks (sizes
                     b, 4 and 2 in hex, the second with a chunk extension), then a trailer
                     field "X-Checksum: 1234"
  /missing           404
  /moved             301 to http://127.0.0.1:PORT/plain
  /drip              200, Content-Length 5000, written as 50 pieces of 100 bytes, 20 ms apart
  /big               200, Content-Length 2000000
  /slow              200, Content-Length 100000, then one byte a second until the client leaves
  /zadaridor_ur.txt  200, body "1.0.0.5\\r\\n"
  /say/TEXT          200, the body TEXT (percent-decoded, UTF-8) followed by CR LF; "/say/" alone
                     gives an empty body
  anything else      404

The bodies of /drip and /big are the letters a..z over and over (byte i is 'a' + i % 26).
Request targets may be in origin form ("/plain") or absolute form ("http://host:port/plain");
a query is ignored. HEAD gets the headers of GET.

Every request to the first port is logged to DIR/http.log: its request line, its header lines as received, then
an empty line. Lines are logged without their line ends.

Requests to the file ports are logged to DIR/files.log the same way.

Usage: http_server.py --dir DIR [--lifetime SECONDS]
  Writes DIR/http-ports (HTTP_PORT=, HTTP_SILENT_PORT=, FILES_PORT=, FILES_TLS_PORT= lines) once
  every port listens. Ends on
  SIGTERM or SIGINT, or by itself after --lifetime seconds.
"""

import argparse
import functools
import http.server
import os
import socket
import threading
import time
import urllib.parse

import sys

import serverkit
from serverkit import log, shutdown, write_atomically

IDLE_TIMEOUT = 60.0       # seconds without a request before a connection is closed
VERSION_BODY = b"version 1.2.3.4\r\n"
UR_BODY = b"1.0.0.5\r\n"
FILES_UR_BODY = b"2.0.0.7\r\n"
DRIP_PIECES = 50
DRIP_PIECE = 100
DRIP_PAUSE = 0.02
BIG_SIZE = 2_000_000
SLOW_SIZE = 100_000
SLOW_PAUSE = 1.0
CHUNKS = [(b"version 1.2", b""), (b".3.4", b";name=value"), (b"\r\n", b"")]
TRAILER = b"X-Checksum: 1234\r\n"

log_lock = threading.Lock()


def log_request(handler, ok):
    """Appends the request line and, when they were read, the headers, as the client sent
    them, to the server's log."""
    entry = handler.raw_requestline.rstrip(b"\r\n") + b"\n"
    headers = getattr(handler, "headers", None)
    if ok and headers is not None:
        for name, value in headers.raw_items():
            entry += ("%s: %s" % (name, value)).encode("latin-1", "replace") + b"\n"
    entry += b"\n"
    with log_lock:
        with open(handler.server.log_path, "ab") as f:
            f.write(entry)


PATTERN = bytes(range(ord("a"), ord("z") + 1)) * (BIG_SIZE // 26 + 2)


def letters(start, size):
    """size bytes (at most BIG_SIZE) of the letters pattern, from offset start."""
    return PATTERN[start % 26:start % 26 + size]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZidirevorTest/1.0"
    timeout = IDLE_TIMEOUT

    def version_string(self):
        return self.server_version

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, format, *args):
        log("%s %s" % (self.client_address[0], format % args))

    def parse_request(self):
        ok = super().parse_request()
        log_request(self, ok)
        return ok

    def target_path(self):
        """The path of the request target, in origin or absolute form."""
        target = self.path
        if not target.startswith("/") and "://" in target:
            target = urllib.parse.urlsplit(target).path or "/"
        return target.split("?", 1)[0]

    def head(self, status, length=None, extra=(), content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def fixed(self, status, body, extra=()):
        self.head(status, len(body), extra)
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = self.target_path()
        body_wanted = self.command != "HEAD"
        if path == "/plain":
            return self.fixed(200, VERSION_BODY)
        if path == "/zadaridor_ur.txt":
            return self.fixed(200, UR_BODY)
        if path.startswith("/say/"):
            text = urllib.parse.unquote(path[len("/say/"):])
            return self.fixed(200, text.encode("utf-8") + (b"\r\n" if text else b""))
        if path == "/nolength":
            self.close_connection = True
            self.head(200)
            if body_wanted:
                self.wfile.write(VERSION_BODY)
            return None
        if path == "/chunked":
            self.head(200, extra=[("Transfer-Encoding", "chunked"), ("Trailer", "X-Checksum")])
            if body_wanted:
                for data, extension in CHUNKS:
                    self.wfile.write(b"%x%s\r\n%s\r\n" % (len(data), extension, data))
                    time.sleep(0.01)
                self.wfile.write(b"0\r\n" + TRAILER + b"\r\n")
            return None
        if path == "/moved":
            location = "http://127.0.0.1:%d/plain" % self.server.server_address[1]
            return self.fixed(301, b"moved to /plain\r\n", [("Location", location)])
        if path == "/drip":
            self.head(200, DRIP_PIECES * DRIP_PIECE, content_type="application/octet-stream")
            if body_wanted:
                for i in range(DRIP_PIECES):
                    if i:
                        time.sleep(DRIP_PAUSE)
                    self.wfile.write(letters(i * DRIP_PIECE, DRIP_PIECE))
            return None
        if path == "/slow":
            self.head(200, SLOW_SIZE, content_type="application/octet-stream")
            if body_wanted:
                for i in range(SLOW_SIZE):
                    if shutdown.wait(SLOW_PAUSE):
                        break
                    try:
                        self.wfile.write(letters(i, 1))
                        self.wfile.flush()
                    except OSError:
                        break
            self.close_connection = True
            return None
        if path == "/big":
            self.head(200, BIG_SIZE, content_type="application/octet-stream")
            if body_wanted:
                body = letters(0, BIG_SIZE)
                for start in range(0, BIG_SIZE, 65536):
                    self.wfile.write(body[start:start + 65536])
            return None
        return self.fixed(404, b"not found\r\n")


class FilesHandler(http.server.SimpleHTTPRequestHandler):
    """Python's file server as it is, but for its request log."""
    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT

    def log_message(self, format, *args):
        log("files %s %s" % (self.client_address[0], format % args))

    def parse_request(self):
        ok = super().parse_request()
        log_request(self, ok)
        return ok


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, log_path, handler=Handler, tls=None):
        super().__init__(("127.0.0.1", 0), handler)
        self.log_path = log_path
        self.tls = tls

    def get_request(self):
        # The handshake runs in the request's own thread (on first read), not in the loop.
        conn, address = super().get_request()
        if self.tls is not None:
            conn = self.tls.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, address

    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake: worth a line, no trace.
        log("%s: %s" % (client_address[0], sys.exc_info()[1]))


def silent(conn, number):
    """Reads whatever comes on a connection of the silent port, never answering; closes it when
    idle for IDLE_TIMEOUT seconds."""
    def hold():
        conn.settimeout(IDLE_TIMEOUT)
        try:
            while not shutdown.is_set() and conn.recv(65536):
                pass
        except OSError:
            pass
        finally:
            conn.close()
    return hold


def main():
    parser = argparse.ArgumentParser(description="HTTP server for tests.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=7200.0)
    options = parser.parse_args()

    server = Server(os.path.join(options.dir, "http.log"))
    open(server.log_path, "ab").close()
    www = os.path.join(options.dir, "www")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "zadaridor_ur.txt"), "wb") as f:
        f.write(FILES_UR_BODY)
    files_handler = functools.partial(FilesHandler, directory=www)
    files_log = os.path.join(options.dir, "files.log")
    open(files_log, "ab").close()
    file_servers = [Server(files_log, files_handler)]
    tls = serverkit.server_context(options.dir)
    if tls is not None:
        file_servers.append(Server(files_log, files_handler, tls))
    quiet = serverkit.listening_socket()
    serverkit.stop_on_signals()
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                     daemon=True).start()
    for files in file_servers:
        threading.Thread(target=files.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()
    serverkit.serve_in_background(quiet, silent)
    port, silent_port = server.server_address[1], quiet.getsockname()[1]
    ports = "HTTP_PORT=%d\nHTTP_SILENT_PORT=%d\n" % (port, silent_port)
    for key, files in zip(["FILES_PORT", "FILES_TLS_PORT"], file_servers):
        ports += "%s=%d\n" % (key, files.server_address[1])
    write_atomically(os.path.join(options.dir, "http-ports"), ports)
    log("listening: " + ports.replace("\n", " "))

    if serverkit.run_until_stopped(options.lifetime):
        log("lifetime over")
    quiet.close()
    server.socket.close()
    for files in file_servers:
        files.socket.close()
    serverkit.stopped()


if __name__ == "__main__":
    main()
