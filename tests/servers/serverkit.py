"""What the Python test servers share: the stop event and the run until SIGTERM, SIGINT or the
lifetime's end; the log line; a listening loopback socket and its accept loop, one thread per
connection; the server side of TLS; and the per-connection transcript with the line reader that
fills it."""

import os
import signal
import socket
import ssl
import sys
import threading
import time
import traceback

ACCEPT_POLL = 0.5       # seconds an accept waits before it looks at the stop event again
MAX_LINE = 64 * 1024    # longest client line kept; the rest of a longer one is dropped
IDLE_TIMEOUT = 60.0     # seconds without a client line before a connection is closed

# Set on SIGTERM, SIGINT or the lifetime's end: loops and pauses of every server end with it.
shutdown = threading.Event()


def log(text):
    sys.stderr.write(time.strftime("%H:%M:%S ") + text + "\n")
    sys.stderr.flush()


def write_atomically(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.rename(tmp, path)


def stop_on_signals():
    """SIGTERM and SIGINT set shutdown from now on (called before the server starts listening)."""
    def on_signal(signum, frame):
        shutdown.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)


def run_until_stopped(lifetime):
    """Waits for shutdown (see stop_on_signals), or until lifetime seconds have passed; then
    sets shutdown. True when the lifetime ended it."""
    deadline = time.monotonic() + lifetime
    expired = False
    while not shutdown.is_set():
        left = deadline - time.monotonic()
        if left <= 0:
            expired = True
            break
        shutdown.wait(min(left, 1.0))
    shutdown.set()
    return expired


def stopped():
    """The last words of a server: the log line, then the process ends at once (connection
    threads that still wait on a client do not hold it up)."""
    log("stopped")
    sys.stderr.flush()
    os._exit(0)


# ---- TLS -------------------------------------------------------------------------------------

def tls_context(certificate, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    return context


def server_context(folder):
    """A context with the test certificate that the start script wrote into folder
    (server.pem, server.key), or None when it wrote none."""
    certificate = os.path.join(folder, "server.pem")
    key = os.path.join(folder, "server.key")
    if not (os.path.exists(certificate) and os.path.exists(key)):
        return None
    return tls_context(certificate, key)


# ---- listening and accepting -----------------------------------------------------------------

def listening_socket(receive_buffer=None):
    """A socket listening on 127.0.0.1 on a port the kernel picks. A receive buffer given here
    is inherited by the accepted sockets (and keeps the kernel from growing theirs)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if receive_buffer is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    sock.settimeout(ACCEPT_POLL)
    return sock


def accept_loop(sock, open_connection):
    """Accepts until shutdown or until sock is closed. open_connection(conn, n), n counting this
    socket's connections from 1, runs in this thread and returns what serves the connection,
    which then runs in a thread of its own."""
    connections = 0
    while not shutdown.is_set():
        try:
            conn, _ = sock.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connections += 1
        serve = open_connection(conn, connections)
        threading.Thread(target=serve, daemon=True).start()


def serve_in_background(sock, open_connection):
    threading.Thread(target=accept_loop, args=(sock, open_connection), daemon=True).start()


# ---- the transcript of a connection ----------------------------------------------------------

class Closed(Exception):
    """The connection is over (closed by the client, idle too long, or ended by the server)."""


class Transcript:
    """FOLDER/<name>.log (every line the client sent, without its line end), <name>.raw (the
    bytes as received) and, once the connection is over, an empty <name>.closed."""

    def __init__(self, folder, name):
        self.base = os.path.join(folder, name)
        self.lines = open(self.base + ".log", "wb", buffering=0)
        self.raw = open(self.base + ".raw", "wb", buffering=0)

    def close(self):
        for f in (self.lines, self.raw):
            f.close()
        # Tells a test that this transcript is complete.
        open(self.base + ".closed", "wb").close()


class LineConnection:
    """A client connection read line by line, each line logged to its transcript
    (FOLDER/<name>.*) before it is answered. A server's session says what it answers in
    converse()."""

    def __init__(self, conn, folder, name):
        self.conn = conn
        self.name = name
        self.transcript = Transcript(folder, name)
        self.buffer = b""

    def converse(self):
        raise NotImplementedError

    def run(self):
        """The connection's thread: the conversation until either side ends it or the client
        stays silent for IDLE_TIMEOUT; what goes wrong otherwise is logged."""
        try:
            self.conn.settimeout(IDLE_TIMEOUT)
            self.converse()
        except Closed:
            pass
        except Exception:
            log("%s: %s" % (self.name, traceback.format_exc()))
        finally:
            self.close()

    def send(self, data):
        try:
            self.conn.sendall(data)
        except OSError:
            raise Closed()

    def start_tls(self, context, go_ahead, command):
        """Sends go_ahead (the answer to the client's command), then takes the server's side of
        the handshake; what the client sent before it is dropped. The transcript gets a line
        "* TLS" where the private part begins."""
        self.send(go_ahead)
        try:
            self.conn = context.wrap_socket(self.conn, server_side=True)
        except (ssl.SSLError, OSError) as e:
            log("%s: %s handshake failed: %s" % (self.name, command, e))
            raise Closed()
        self.buffer = b""
        self.transcript.lines.write(b"* TLS\n")

    def read_forever(self):
        """Reads (and logs) whatever the client sends, never answering."""
        while True:
            self.readline()

    def receive(self, size=65536):
        try:
            data = self.conn.recv(size)
        except (socket.timeout, OSError):
            raise Closed()
        if not data:
            raise Closed()
        self.transcript.raw.write(data)
        return data

    def readline(self, limit=MAX_LINE):
        """The next client line without its line end. Beyond limit bytes (when there is one)
        only the end of the line is kept."""
        while b"\n" not in self.buffer:
            if limit and len(self.buffer) > limit:
                self.buffer = self.buffer[-limit:]
            self.buffer += self.receive()
        line, _, self.buffer = self.buffer.partition(b"\n")
        if line.endswith(b"\r"):
            line = line[:-1]
        self.transcript.lines.write(line + b"\n")
        return line

    def close(self):
        """Closes the connection, then the transcript."""
        try:
            self.conn.close()
        except OSError:
            pass
        self.transcript.close()
