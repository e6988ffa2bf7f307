#!/usr/bin/python3
"""Scripted POP3 server for the client's integration tests.

Dovecot is a well-behaved server; this one plays the servers that are not: one that never
answers, one that stops in the middle of a message, one without UIDL, an NTLM (MSN) login,
listings of 200,000 lines, replies dribbled out one byte at a time, message texts trickled
out one byte every 200 ms (trickle), and so on.

One process listens on one loopback port per scenario. Every line a client sends is logged,
per connection, to TRANSCRIPTS/<scenario>-<n>.log (n counts that scenario's connections from 1;
lines are logged without their line end) and, byte for byte, to <scenario>-<n>.raw; an empty
<scenario>-<n>.closed appears once the connection is closed.

Usage: pop3_fault_server.py --dir DIR [--lifetime SECONDS] [--watch-pidfile FILE]
  Writes DIR/fault-ports (FAULT_<SCENARIO>_PORT=port lines) once every port listens, the
  exact (unstuffed) messages of the common mailbox to DIR/fault/, and the transcripts to
  DIR/transcripts/. Ends on SIGTERM or SIGINT, or by itself after --lifetime seconds; in that
  last case it also sends SIGTERM to the process named by --watch-pidfile (the Dovecot master
  of the same test run), so that nothing outlives a run whose stop step never came.
"""

import argparse
import base64
import binascii
import hashlib
import os
import signal
import socket
import ssl
import struct
import threading
import time

from ntlm_auth.compute_response import ComputeResponse

import serverkit
from serverkit import Closed, log, shutdown, write_atomically

DRIP_PAUSES = {         # pause between the bytes of the scenarios that send one byte at a time
    "drip": 0.005,
    "pipedrip": 0.001,
}
TRICKLE_PAUSE = 0.2     # pause between the bytes of the trickle scenario's message texts
UNSIZED_SIZE = 200_000  # the unsized scenario's message 1, sent in pieces...
UNSIZED_PIECE = 8_000   # ...of this many bytes...
UNSIZED_PAUSE = 0.04    # ...this far apart (a second for the whole text)
SLOW_PAUSE = 3.0        # pause in the middle of the slowlisting UIDL listing
SPLIT_PAUSE = 0.3       # pause between the "+OK" of the authsplit AUTH answer and its list
STOPS_SENT = 100        # bytes of the message the stops scenario sends before going silent
HUGE_COUNT = 200_000

SCENARIOS = [
    "silent", "noauth", "plainonly", "loginonly", "msn", "msnshort", "credentials",
    "errors", "uidlchanged", "stops", "drip", "huge", "slowlisting",
    "authsplit", "badstat", "reset", "tlsreset", "pipedrip",
    "nostls", "stlsrefused", "stlsinject", "trickle", "escapes", "cut", "nouidl", "unsized",
]

# The escapes scenario refuses every password with terminal escape sequences in its answer: a
# window title, clear screen, a colour.
ESCAPES_REFUSAL = b"\x1b]0;owned\x07\x1b[2J\x1b[31m[AUTH] refused"


# The capabilities that CAPA lists; other scenarios answer it "-ERR unknown command".
CAPABILITIES = {
    "pipedrip": [b"TOP", b"UIDL", b"USER", b"PIPELINING"],
    "nostls": [b"TOP", b"UIDL", b"USER"],
    "stlsrefused": [b"TOP", b"UIDL", b"STLS", b"USER"],
    "stlsinject": [b"TOP", b"UIDL", b"STLS", b"USER"],
}

# Scenarios that take STLS and then speak TLS with DIR/server.pem and DIR/server.key. stlsinject
# sends a forged answer in plain text right behind its "+OK", in the same packet; a client must
# drop it, not read it as the first answer under TLS.
STLS_SCENARIOS = {"stlsinject"}
INJECTED = b"+OK injected before the handshake\r\n"

# Scenarios that speak TLS from the first byte, with DIR/server.pem and DIR/server.key.
TLS_SCENARIOS = {"tlsreset"}

# Scenarios that greet, read one command, and then reset the connection (RST, not FIN).
RESET_SCENARIOS = {"reset", "tlsreset"}

# The mechanisms that the bare AUTH command lists; None: AUTH answers "-ERR not supported".
MECHANISMS = {
    "plainonly": ["PLAIN"],
    "loginonly": ["LOGIN", "PLAIN"],
    "msn": ["LOGIN", "MSN", "PLAIN"],
    "msnshort": ["LOGIN", "MSN", "PLAIN"],
    "authsplit": ["PLAIN", "LOGIN"],
}

# ---------------------------------------------------------------------------------------------
# Mailboxes. Messages are kept as their exact bytes (CRLF line ends, no dot stuffing).

def padded(head, tail, size):
    """head + a line of x + tail, exactly size bytes long."""
    filler = size - len(head) - len(tail) - 2
    if filler < 1:
        raise ValueError("message too long for its size")
    return head + b"x" * filler + b"\r\n" + tail


# Message 1: a body with a line ".hidden", a line ".", and a NUL byte; a header line starting
# with a dot (".X-Dot" is a legal field name). 120 bytes.
MESSAGE_1 = padded(
    b"From: f@example.org\r\n"
    b"To: u@example.org\r\n"
    b"Subject: one\r\n"
    b".X-Dot: 1\r\n"
    b"\r\n"
    b"body 1\r\n"
    b".hidden\r\n"
    b".\r\n",
    b"NUL \x00 here\r\n"
    b"end\r\n",
    120)

# Message 2: a plain message; 180 bytes, so that STAT's "2 300" is true.
MESSAGE_2 = padded(
    b"From: g@example.org\r\n"
    b"To: u@example.org\r\n"
    b"Subject: two\r\n"
    b".X-Dot: 2\r\n"
    b"\r\n"
    b"body 2\r\n",
    b"..two dots\r\n"
    b"end\r\n",
    180)


class Mailbox:
    """The messages a scenario serves: numbered from 1, each with its UID."""

    def __init__(self, messages, uids):
        self._messages = messages
        self._uids = uids

    def count(self):
        return len(self._uids)

    def message(self, n):
        return self._messages[n - 1]

    def uid(self, n):
        return self._uids[n - 1]

    def size(self, n):
        return len(self.message(n))

    def uidl_listing(self, numbers):
        return b"".join(b"%d %s\r\n" % (n, self.uid(n).encode()) for n in numbers)

    def list_listing(self, numbers):
        return b"".join(b"%d %d\r\n" % (n, self.size(n)) for n in numbers)


class HugeMailbox(Mailbox):
    """200,000 messages of 100 bytes each, made on demand; the full listings are made once."""

    def __init__(self):
        super().__init__([], [])
        self._lock = threading.Lock()
        self._uidl = None
        self._list = None

    def count(self):
        return HUGE_COUNT

    def message(self, n):
        return padded(b"From: h@example.org\r\nSubject: huge %d\r\n\r\n" % n, b"end\r\n", 100)

    def uid(self, n):
        return "uid-%d" % n

    def size(self, n):
        return 100

    def uidl_listing(self, numbers):
        if len(numbers) < HUGE_COUNT:
            return super().uidl_listing(numbers)
        with self._lock:
            if self._uidl is None:
                self._uidl = "".join("%d uid-%d\r\n" % (n, n)
                                     for n in range(1, HUGE_COUNT + 1)).encode()
            return self._uidl

    def list_listing(self, numbers):
        if len(numbers) < HUGE_COUNT:
            return super().list_listing(numbers)
        with self._lock:
            if self._list is None:
                self._list = "".join("%d 100\r\n" % n for n in range(1, HUGE_COUNT + 1)).encode()
            return self._list


COMMON = Mailbox([MESSAGE_1, MESSAGE_2], ["fault-uid-1", "fault-uid-2"])
SLOW = Mailbox(
    [padded(b"From: s@example.org\r\nSubject: slow %d\r\n\r\n" % n, b"end\r\n", 100)
     for n in (1, 2, 3)],
    ["slow-uid-1", "slow-uid-2", "slow-uid-3"])
HUGE = HugeMailbox()

# A server without UIDL whose first two messages share one Message-ID (a message delivered twice):
# only their numbers tell them apart.
NOUIDL = Mailbox(
    [padded(b"From: d@example.org\r\nTo: u@example.org\r\nSubject: twin %d\r\n"
            b"Message-ID: <twin@example.org>\r\n\r\n" % n, b"twin %d end\r\n" % n, 150)
     for n in (1, 2)] +
    [padded(b"From: d@example.org\r\nX-Nul: a \x00 b\r\nTo: u@example.org\r\nSubject: third\r\n"
            b"Message-ID: <third@example.org>\r\n\r\n", b"third end\r\n", 150)],
    ["", "", ""])


def mailbox_of(scenario):
    if scenario == "huge":
        return HUGE
    if scenario == "slowlisting":
        return SLOW
    if scenario == "nouidl":
        return NOUIDL
    return COMMON


def dot_stuffed(data):
    """A multi-line answer's body: lines starting with "." get another, then the ".\r\n"."""
    lines = data.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + line if line.startswith(b".") else line) + b"\r\n"
                    for line in lines) + b".\r\n"


def top_of(message, body_lines):
    """The header, the empty line after it, and the first body_lines lines of the body."""
    head, sep, body = message.partition(b"\r\n\r\n")
    if not sep:
        return message
    lines = body.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return head + b"\r\n\r\n" + b"".join(line + b"\r\n" for line in lines[:body_lines])


# ---------------------------------------------------------------------------------------------
# NTLM (the MSN mechanism): the server's side, NTLMv1 responses only.

NTLMSSP_NEGOTIATE_UNICODE = 0x00000001
NTLMSSP_REQUEST_TARGET = 0x00000004
NTLMSSP_NEGOTIATE_NTLM = 0x00000200
NTLMSSP_TARGET_TYPE_DOMAIN = 0x00010000
SIGNATURE = b"NTLMSSP\x00"


def md4(data):
    """MD4 of data. OpenSSL 3 keeps MD4 in its legacy provider, which Python's hashlib often
    cannot reach; then this plain implementation is used."""
    try:
        return hashlib.new("md4", data).digest()
    except ValueError:
        pass
    mask = 0xFFFFFFFF

    def rol(v, s):
        v &= mask
        return ((v << s) | (v >> (32 - s))) & mask

    rounds = [
        (lambda x, y, z: (x & y) | (~x & z), list(range(16)), (3, 7, 11, 19), 0),
        (lambda x, y, z: (x & y) | (x & z) | (y & z),
         [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], (3, 5, 9, 13), 0x5A827999),
        (lambda x, y, z: x ^ y ^ z,
         [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15], (3, 9, 11, 15), 0x6ED9EBA1),
    ]
    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", (len(data) * 8) & 0xFFFFFFFFFFFFFFFF)
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for block in range(0, len(msg), 64):
        words = struct.unpack("<16I", msg[block:block + 64])
        v = list(state)
        for func, order, shifts, const in rounds:
            for i, k in enumerate(order):
                t = (-i) % 4
                x, y, z = v[(t + 1) % 4], v[(t + 2) % 4], v[(t + 3) % 4]
                v[t] = rol(v[t] + func(x, y, z) + words[k] + const, shifts[i % 4])
        state = [(a + b) & mask for a, b in zip(state, v)]
    return struct.pack("<4I", *state)


def ntlm_v1_response(password, challenge):
    """The 24-byte NTLMv1 NT response: DES of the challenge under the MD4 of the password."""
    nt_hash = md4(password.encode("utf-16-le"))
    return ComputeResponse._calc_resp(nt_hash, challenge)


def challenge_message(challenge):
    """A type-2 message: 48 bytes of fixed fields, then the target name "FAULT"."""
    target = "FAULT".encode("utf-16-le")
    flags = (NTLMSSP_NEGOTIATE_UNICODE | NTLMSSP_REQUEST_TARGET | NTLMSSP_NEGOTIATE_NTLM
             | NTLMSSP_TARGET_TYPE_DOMAIN)
    fixed = (SIGNATURE + struct.pack("<I", 2)
             + struct.pack("<HHI", len(target), len(target), 48)   # target name fields
             + struct.pack("<I", flags)                            # offset 20
             + challenge                                           # offset 24, 8 bytes
             + b"\x00" * 8                                         # reserved
             + struct.pack("<HHI", 0, 0, 48 + len(target)))        # target info: none
    assert len(fixed) == 48
    return fixed + target


def security_buffer(msg, offset):
    length, _, start = struct.unpack_from("<HHI", msg, offset)
    if start + length > len(msg):
        raise ValueError("buffer at %d runs past the message end" % offset)
    return msg[start:start + length]


def check_authenticate_message(msg, challenge, user, password):
    """None when the type-3 message msg logs user in against challenge, else the reason."""
    if len(msg) < 52 or not msg.startswith(SIGNATURE):
        return "not an NTLMSSP message"
    if struct.unpack_from("<I", msg, 8)[0] != 3:
        return "not a type-3 message"
    try:
        nt = security_buffer(msg, 20)
        name = security_buffer(msg, 36)
    except (ValueError, struct.error) as e:
        return str(e)
    try:
        name_text = name.decode("utf-16-le")
    except UnicodeDecodeError:
        return "user name is not UTF-16LE: %r" % name
    if name_text != user:
        return "user name %r" % name_text
    expected = ntlm_v1_response(password, challenge)
    if nt != expected:
        return "NT response %s, expected %s" % (nt.hex(), expected.hex())
    return None


# ---------------------------------------------------------------------------------------------
# Connections.

class Session(serverkit.LineConnection):
    def __init__(self, server, conn, number):
        self.server = server
        self.scenario = server.scenario
        super().__init__(conn, server.transcripts, "%s-%d" % (self.scenario, number))
        self.mailbox = mailbox_of(self.scenario)
        self.deleted = set()
        self.user = None
        self.logged_in = False
        self.secure = False

    # -- input and output --

    def send(self, data):
        try:
            pause = DRIP_PAUSES.get(self.scenario)
            if pause is not None:
                for i in range(len(data)):
                    self.conn.sendall(data[i:i + 1])
                    time.sleep(pause)
            else:
                for start in range(0, len(data), 1 << 20):
                    self.conn.sendall(data[start:start + (1 << 20)])
        except OSError:
            raise Closed()

    def ok(self, text=b""):
        self.send(b"+OK" + (b" " + text if text else b"") + b"\r\n")

    def err(self, text):
        self.send(b"-ERR " + text + b"\r\n")

    def multiline(self, first, body):
        if self.scenario == "trickle" and body:
            # The first line at once, then the text one byte every TRICKLE_PAUSE: no wait of
            # the client ever times out, the text takes minutes.
            self.send(first + b"\r\n")
            for byte in dot_stuffed(body):
                self.pause(TRICKLE_PAUSE)
                self.send(bytes([byte]))
            return None
        self.send(first + b"\r\n" + dot_stuffed(body) if body else first + b"\r\n.\r\n")

    def pause(self, seconds):
        if shutdown.wait(seconds):
            raise Closed()

    # -- the conversation --

    def start_stls(self):
        """STLS: the go-ahead with the forged answer behind it, then TLS."""
        self.start_tls(self.server.starttls, b"+OK begin TLS\r\n" + INJECTED, "STLS")
        self.secure = True

    def reset(self):
        """Ends the connection with a reset: the client's next write meets a dead socket."""
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        raise Closed()

    def converse(self):
        if self.server.tls is not None:
            try:
                self.conn = self.server.tls.wrap_socket(self.conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                log("%s: TLS handshake failed: %s" % (self.name, e))
                raise Closed()
        if self.scenario == "silent":
            self.read_forever()
        self.ok(b"fault server ready")
        if self.scenario in RESET_SCENARIOS:
            self.readline()
            self.reset()
        while True:
            line = self.readline()
            command, _, rest = line.partition(b" ")
            command = command.upper()
            args = rest.split()
            if command == b"QUIT":
                self.ok(b"bye")
                return
            if command == b"STLS" and self.scenario in STLS_SCENARIOS and not self.secure:
                self.start_stls()
                continue
            if command == b"STLS" and self.scenario == "stlsrefused":
                self.err(b"TLS not available now")
                continue
            if command == b"CAPA" and self.scenario in CAPABILITIES:
                self.multiline(b"+OK", b"".join(c + b"\r\n" for c in CAPABILITIES[self.scenario]))
                continue
            if not self.logged_in:
                self.authorization(command, args)
            else:
                self.transaction(command, args)

    def authorization(self, command, args):
        if command == b"USER":
            if len(args) != 1:
                return self.err(b"USER needs a name")
            self.user = args[0]
            return self.ok()
        if command == b"PASS":
            if self.user is None:
                return self.err(b"USER first")
            password = b" ".join(args)
            user, self.user = self.user, None
            return self.password_login(user, password)
        if command == b"AUTH":
            return self.auth(args)
        if command in (b"STAT", b"LIST", b"UIDL", b"TOP", b"RETR", b"DELE", b"RSET", b"NOOP"):
            return self.err(b"not logged in")
        return self.err(b"unknown command")

    def password_login(self, user, password):
        if self.scenario == "escapes":
            return self.err(ESCAPES_REFUSAL)
        if self.scenario == "credentials":
            if (user, password) == (b"u2", b"p2"):
                return self.login_done()
            return self.err(b"[AUTH] wrong password")
        if (user, password) == (b"u", b"p"):
            return self.login_done()
        return self.err(b"[AUTH] authentication failed")

    def login_done(self):
        self.logged_in = True
        self.ok(b"logged in")

    def auth_failed(self, why):
        log("%s: authentication failed: %s" % (self.name, why))
        self.err(b"authentication failed")

    def continuation(self, prompt):
        """Sends a "+ " prompt and decodes the base64 answer; None after a "*" (cancel)."""
        self.send(b"+ " + prompt + b"\r\n")
        answer = self.readline().strip()
        if answer == b"*":
            self.err(b"authentication cancelled")
            return None
        try:
            return base64.b64decode(answer, validate=True)
        except (binascii.Error, ValueError):
            self.err(b"invalid base64")
            return None

    def auth(self, args):
        mechanisms = MECHANISMS.get(self.scenario)
        if mechanisms is None:
            return self.err(b"not supported")
        if not args:
            listing = b"".join(m.encode() + b"\r\n" for m in mechanisms) + b".\r\n"
            if self.scenario == "authsplit":
                self.send(b"+OK\r\n")
                self.pause(SPLIT_PAUSE)
                return self.send(listing)
            return self.send(b"+OK\r\n" + listing)
        mechanism = args[0].upper().decode("ascii", "replace")
        if mechanism not in mechanisms:
            return self.err(b"unsupported mechanism")
        initial = args[1] if len(args) > 1 else None
        if mechanism == "PLAIN":
            if initial is not None and initial != b"=":
                try:
                    data = base64.b64decode(initial, validate=True)
                except (binascii.Error, ValueError):
                    return self.err(b"invalid base64")
            else:
                data = self.continuation(b"")
                if data is None:
                    return None
            if data == b"\x00u\x00p":
                return self.login_done()
            return self.auth_failed("PLAIN data %r" % data)
        if mechanism == "LOGIN":
            user = self.continuation(base64.b64encode(b"Username:"))
            if user is None:
                return None
            password = self.continuation(base64.b64encode(b"Password:"))
            if password is None:
                return None
            if (user, password) == (b"u", b"p"):
                return self.login_done()
            return self.auth_failed("LOGIN %r / %r" % (user, password))
        return self.auth_msn(initial)

    def auth_msn(self, initial):
        if initial is not None:
            try:
                negotiate = base64.b64decode(initial, validate=True)
            except (binascii.Error, ValueError):
                return self.err(b"invalid base64")
        else:
            negotiate = self.continuation(b"")
            if negotiate is None:
                return None
        if (len(negotiate) < 16 or not negotiate.startswith(SIGNATURE)
                or struct.unpack_from("<I", negotiate, 8)[0] != 1):
            return self.auth_failed("not a type-1 message: %s" % negotiate.hex())
        challenge = os.urandom(8)
        message = challenge_message(challenge)
        if self.scenario == "msnshort":
            message = message[:20]
        authenticate = self.continuation(base64.b64encode(message))
        if authenticate is None:
            return None
        if self.scenario == "msnshort":
            return self.auth_failed("answer to a 20-byte challenge message")
        why = check_authenticate_message(authenticate, challenge, "u", "p")
        if why is not None:
            return self.auth_failed(why)
        return self.login_done()

    # -- after login --

    def number(self, arg):
        """The message number arg names, or None after answering -ERR."""
        try:
            n = int(arg)
        except ValueError:
            self.err(b"invalid message number")
            return None
        if n < 1 or n > self.mailbox.count():
            self.err(b"no such message")
            return None
        if n in self.deleted:
            self.err(b"message is deleted")
            return None
        return n

    def live(self):
        if self.mailbox is HUGE and not self.deleted:
            return range(1, HUGE_COUNT + 1)
        return [n for n in range(1, self.mailbox.count() + 1) if n not in self.deleted]

    def transaction(self, command, args):
        scenario = self.scenario
        if command in (b"USER", b"PASS", b"AUTH"):
            return self.err(b"already logged in")
        if command == b"NOOP":
            return self.ok()
        if command == b"STAT":
            if scenario == "errors":
                return self.ok(b"2 300")
            if scenario == "badstat":
                return self.ok(b"mailbox ready")
            if self.mailbox is HUGE and not self.deleted:
                return self.ok(b"%d %d" % (HUGE_COUNT, HUGE_COUNT * 100))
            live = self.live()
            return self.ok(b"%d %d" % (len(live), sum(self.mailbox.size(n) for n in live)))
        if command == b"UIDL":
            if scenario == "errors":
                return self.err(b"no uidl")
            if scenario == "nouidl":
                return self.err(b"unknown command")
            if args:
                n = self.number(args[0])
                if n is None:
                    return None
                if scenario == "uidlchanged" and n == 1:
                    return self.ok(b"1 other-uid")
                return self.ok(b"%d %s" % (n, self.mailbox.uid(n).encode()))
            live = self.live()
            if scenario == "slowlisting":
                listing = self.mailbox.uidl_listing(live)
                first, _, rest = listing.partition(b"\r\n")
                self.send(b"+OK\r\n" + first + b"\r\n")
                self.pause(SLOW_PAUSE)
                return self.send(rest + b".\r\n")
            return self.send(b"+OK\r\n" + self.mailbox.uidl_listing(live) + b".\r\n")
        if command == b"LIST":
            if scenario == "errors":
                return self.err(b"no list")
            if args:
                n = self.number(args[0])
                if n is None:
                    return None
                return self.ok(b"%d %d" % (n, self.mailbox.size(n)))
            live = self.live()
            return self.send(b"+OK\r\n" + self.mailbox.list_listing(live) + b".\r\n")
        if command == b"TOP":
            if scenario == "errors":
                return self.err(b"no top")
            if len(args) != 2:
                return self.err(b"TOP needs a message number and a line count")
            n = self.number(args[0])
            if n is None:
                return None
            try:
                lines = int(args[1])
                if lines < 0:
                    raise ValueError()
            except ValueError:
                return self.err(b"invalid line count")
            return self.multiline(b"+OK", top_of(self.mailbox.message(n), lines))
        if command == b"RETR":
            if scenario == "errors":
                return self.err(b"no such message")
            if scenario == "uidlchanged":
                log("%s: RETR reached" % self.name)
            if not args:
                return self.err(b"RETR needs a message number")
            n = self.number(args[0])
            if n is None:
                return None
            message = self.mailbox.message(n)
            if scenario == "stops" and n == 1:
                self.send(b"+OK 1000 octets\r\n" + dot_stuffed(message)[:STOPS_SENT])
                self.read_forever()  # silent from now on; the idle limit ends the connection
            if scenario == "unsized":
                # "+OK" with no size: message 1 is a large text at a steady pace, message 2 the
                # common one, one byte every TRICKLE_PAUSE.
                self.send(b"+OK\r\n")
                if n == 2:
                    for byte in dot_stuffed(message):
                        self.pause(TRICKLE_PAUSE)
                        self.send(bytes([byte]))
                    return None
                text = dot_stuffed(padded(b"From: big@example.org\r\nSubject: big\r\n\r\n", b"end\r\n", UNSIZED_SIZE))
                for start in range(0, len(text), UNSIZED_PIECE):
                    self.pause(UNSIZED_PAUSE)
                    self.send(text[start:start + UNSIZED_PIECE])
                return None
            if scenario == "cut" and n == 1:
                # As many bytes as the "+OK" line announces, which counts the message without its
                # stuffing dots: the text's tail and the terminating line never come.
                self.send(b"+OK %d octets\r\n" % len(message) + dot_stuffed(message)[:len(message)])
                raise Closed()
            return self.multiline(b"+OK %d octets" % len(message), message)
        if command == b"DELE":
            if not args:
                return self.err(b"DELE needs a message number")
            n = self.number(args[0])
            if n is None:
                return None
            self.deleted.add(n)
            return self.ok(b"message %d deleted" % n)
        if command == b"RSET":
            self.deleted.clear()
            return self.ok()
        return self.err(b"unknown command")


class ScenarioServer:
    def __init__(self, scenario, transcripts, tls=None, starttls=None):
        self.scenario = scenario
        self.transcripts = transcripts
        self.tls = tls
        self.starttls = starttls
        self.sock = serverkit.listening_socket()
        self.port = self.sock.getsockname()[1]

    def open_connection(self, conn, number):
        return Session(self, conn, number).run


def stop_watched(pidfile):
    """SIGTERM to the process of pidfile, when it is still a Dovecot master."""
    try:
        with open(pidfile) as f:
            pid = int(f.read().split()[0])
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmdline = f.read()
        if b"dovecot" in cmdline:
            log("lifetime over: stopping process %d" % pid)
            os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError, IndexError):
        pass


def main():
    parser = argparse.ArgumentParser(description="Scripted POP3 server for tests.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=7200.0)
    parser.add_argument("--watch-pidfile")
    options = parser.parse_args()

    transcripts = os.path.join(options.dir, "transcripts")
    os.makedirs(transcripts, exist_ok=True)
    samples = os.path.join(options.dir, "fault")
    os.makedirs(samples, exist_ok=True)
    for n in (1, 2):
        with open(os.path.join(samples, "message-%d.eml" % n), "wb") as f:
            f.write(COMMON.message(n))
        with open(os.path.join(samples, "top-%d-0.eml" % n), "wb") as f:
            f.write(top_of(COMMON.message(n), 0))

    tls = serverkit.server_context(options.dir)
    servers = [ScenarioServer(s, transcripts, tls if s in TLS_SCENARIOS else None,
                              tls if s in STLS_SCENARIOS else None)
               for s in SCENARIOS if tls is not None or s not in TLS_SCENARIOS | STLS_SCENARIOS]
    serverkit.stop_on_signals()
    for server in servers:
        serverkit.serve_in_background(server.sock, server.open_connection)
    write_atomically(os.path.join(options.dir, "fault-ports"),
                     "".join("FAULT_%s_PORT=%d\n" % (s.scenario.upper(), s.port) for s in servers))
    log("listening: " + " ".join("%s=%d" % (s.scenario, s.port) for s in servers))

    if serverkit.run_until_stopped(options.lifetime) and options.watch_pidfile:
        stop_watched(options.watch_pidfile)
    for server in servers:
        server.sock.close()
    serverkit.stopped()


if __name__ == "__main__":
    main()
