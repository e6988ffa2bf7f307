#!/usr/bin/python3
"""Scripted SMTP server for the SMTP client's integration tests.

The aiosmtpd server plays a well-behaved server; this one plays the others: one that never
greets, one that refuses recipients or every login, one that takes its time reading a big
message, one that drips its replies one byte every 200 ms, ones that offer only some login mechanisms, one without AUTH at all.

One process listens on one loopback port per scenario. Every line a client sends is logged,
per connection, to TRANSCRIPTS/<scenario>-<n>.log (n counts that scenario's connections from 1;
lines are logged without their line end, the lines of a message as sent, still dot-stuffed)
and, byte for byte, to <scenario>-<n>.raw; an empty <scenario>-<n>.closed appears once the
connection is closed.

Usage: smtp_fault_server.py --dir DIR [--lifetime SECONDS]
  Writes DIR/fault-ports (FAULT_SMTP_<SCENARIO>_PORT=port lines) once every port listens, the
  messages the "normal" scenario receives to DIR/fault/<n>.eml (unstuffed, n counting from 1),
  and the transcripts to DIR/transcripts/. Ends on SIGTERM or SIGINT, or by itself after
  --lifetime seconds.
"""

import argparse
import base64
import binascii
import os
import threading
import time

import serverkit
from serverkit import Closed, log, shutdown, write_atomically

SLOW_CHUNK = 64 * 1024    # the slowdata scenario reads the message this much at a time...
SLOW_PAUSE = 0.2          # ...and sleeps this long after each read
SLOW_RCVBUF = 64 * 1024   # and keeps a small receive buffer, so that the client soon waits
DRIP_PAUSE = 0.2          # the drip scenario sends its replies one byte at a time, this far apart
USER = b"sender"
PASSWORD = b"senderpw"

SCENARIOS = ["silent", "refusedrcpt", "refusedauth", "slowdata", "plainonly", "loginonly",
             "normal", "starttlsrefused", "starttlsinject", "drip"]

# Scenarios whose EHLO lists STARTTLS. starttlsrefused answers it 454; starttlsinject answers it
# 220 with a forged "250" reply behind it in the same packet, then speaks TLS with DIR/server.pem
# and DIR/server.key; a client must drop the forged reply. The transcript gets a line "* TLS"
# where the private part begins.
STARTTLS_SCENARIOS = {"starttlsrefused", "starttlsinject"}
INJECTED = b"250 2.0.0 injected before the handshake\r\n"

# The mechanisms EHLO lists; no entry: no AUTH line, and AUTH is not recognized.
MECHANISMS = {
    "refusedrcpt": ["LOGIN", "PLAIN"],
    "refusedauth": ["LOGIN", "PLAIN"],
    "slowdata": ["LOGIN", "PLAIN"],
    "plainonly": ["PLAIN"],
    "loginonly": ["LOGIN", "PLAIN"],
    "starttlsrefused": ["LOGIN", "PLAIN"],
    "starttlsinject": ["LOGIN", "PLAIN"],
}

# Who may log in: None for anyone (the scenarios that are about something else).
CREDENTIALS = {
    "refusedrcpt": None,
    "slowdata": None,
    "plainonly": (USER, PASSWORD),
    "loginonly": (USER, PASSWORD),
    "starttlsrefused": (USER, PASSWORD),
    "starttlsinject": (USER, PASSWORD),
}

class Session(serverkit.LineConnection):
    def __init__(self, server, conn, number):
        self.server = server
        self.scenario = server.scenario
        super().__init__(conn, server.transcripts, "%s-%d" % (self.scenario, number))
        self.greeted = False
        self.secure = False
        self.authenticated = False
        self.reset()

    def reset(self):
        self.mail_from = None
        self.recipients = []

    # -- input and output --

    def read_data(self):
        """The message after a 354, up to the line ".", dot-stuffing undone. The slowdata
        scenario reads it a chunk at a time, slowly."""
        content = bytearray()
        logged = bytearray()
        buf, pos, pending = self.buffer, 0, b""
        while True:
            nl = buf.find(b"\n", pos)
            if nl < 0:
                self.transcript.lines.write(logged)
                logged.clear()
                if self.scenario == "slowdata":
                    if shutdown.wait(SLOW_PAUSE):
                        raise Closed()
                    more = self.receive(SLOW_CHUNK)
                else:
                    more = self.receive()
                buf, pos = buf[pos:] + more, 0
                continue
            line, pos = buf[pos:nl + 1], nl + 1
            logged += (line[:-2] if line.endswith(b"\r\n") else line[:-1]) + b"\n"
            # Lines end with CRLF; a lone LF stays inside its line.
            if not line.endswith(b"\r\n"):
                pending += line
                continue
            if pending:
                line, pending = pending + line, b""
            if line == b".\r\n":
                self.transcript.lines.write(logged)
                self.buffer = buf[pos:]
                return bytes(content)
            content += line[1:] if line.startswith(b".") else line

    def send(self, data):
        if self.scenario != "drip":
            return super().send(data)
        for i in range(len(data)):
            if shutdown.wait(DRIP_PAUSE):
                raise Closed()
            super().send(data[i:i + 1])
        return None

    def reply(self, *lines):
        """A reply of one or more lines: "250-a", "250 b"; each line given as "250 text"."""
        out = b""
        for i, line in enumerate(lines):
            code, _, text = line.partition(" ")
            out += (code + ("-" if i < len(lines) - 1 else " ") + text).encode() + b"\r\n"
        self.send(out)

    def start_starttls(self):
        """STARTTLS: the go-ahead with the forged reply behind it, then TLS; the client greets
        anew."""
        self.start_tls(self.server.tls, b"220 2.0.0 ready to start TLS\r\n" + INJECTED, "STARTTLS")
        self.secure = True
        self.greeted = False
        self.reset()

    # -- the conversation --

    def converse(self):
        if self.scenario == "silent":
            self.read_forever()
        self.reply("220 localhost ESMTP fault server (%s) ready" % self.scenario)
        while True:
            line = self.readline()
            verb, _, rest = line.partition(b" ")
            verb = verb.upper()
            rest = rest.strip()
            if verb == b"QUIT":
                self.reply("221 2.0.0 bye")
                return
            self.command(verb, rest)

    def command(self, verb, rest):
        if verb == b"EHLO":
            if not rest:
                return self.reply("501 5.5.4 EHLO needs a domain")
            self.greeted = True
            self.reset()
            lines = ["250 localhost greets %s" % rest.decode("ascii", "replace"),
                     "250 8BITMIME", "250 SIZE 104857600"]
            if self.scenario in STARTTLS_SCENARIOS and not self.secure:
                lines.append("250 STARTTLS")
            if self.scenario in MECHANISMS:
                lines.append("250 AUTH " + " ".join(MECHANISMS[self.scenario]))
            lines.append("250 HELP")
            return self.reply(*lines)
        if verb == b"HELO":
            if not rest:
                return self.reply("501 5.5.4 HELO needs a domain")
            self.greeted = True
            self.reset()
            return self.reply("250 localhost")
        if verb == b"NOOP":
            return self.reply("250 2.0.0 OK")
        if verb == b"RSET":
            self.reset()
            return self.reply("250 2.0.0 OK")
        if verb == b"VRFY":
            return self.reply("252 2.5.2 cannot verify, but will try")
        if verb == b"STARTTLS":
            if self.scenario == "starttlsinject" and not self.secure and self.server.tls:
                return self.start_starttls()
            return self.reply("454 4.7.0 TLS not available")
        if verb == b"AUTH":
            return self.auth(rest)
        if verb == b"MAIL":
            if not self.greeted:
                return self.reply("503 5.5.1 EHLO or HELO first")
            if self.mail_from is not None:
                return self.reply("503 5.5.1 nested MAIL command")
            if not rest.upper().startswith(b"FROM:"):
                return self.reply("501 5.5.4 syntax: MAIL FROM:<address>")
            self.mail_from = rest[5:].strip()
            return self.reply("250 2.1.0 OK")
        if verb == b"RCPT":
            if self.mail_from is None:
                return self.reply("503 5.5.1 MAIL first")
            if not rest.upper().startswith(b"TO:"):
                return self.reply("501 5.5.4 syntax: RCPT TO:<address>")
            address = rest[3:].strip()
            if self.scenario == "refusedrcpt" and b"bad" in address.lower():
                return self.reply("550 5.1.1 no such user")
            self.recipients.append(address)
            return self.reply("250 2.1.5 OK")
        if verb == b"DATA":
            if self.mail_from is None:
                return self.reply("503 5.5.1 MAIL first")
            if not self.recipients:
                return self.reply("554 5.5.1 no valid recipients")
            self.reply("354 End data with <CR><LF>.<CR><LF>")
            started = time.monotonic()
            content = self.read_data()
            log("%s: message of %d bytes in %.1f s"
                % (self.name, len(content), time.monotonic() - started))
            self.reset()
            if self.scenario == "normal":
                n = self.server.save(content)
                return self.reply("250 2.0.0 OK: queued as %d" % n)
            return self.reply("250 2.0.0 OK")
        return self.reply("500 5.5.2 command not recognized")

    # -- logging in --

    def auth(self, rest):
        mechanisms = MECHANISMS.get(self.scenario)
        if mechanisms is None:
            return self.reply("500 5.5.2 command not recognized")
        if not self.greeted:
            return self.reply("503 5.5.1 EHLO first")
        if self.authenticated:
            return self.reply("503 5.5.1 already authenticated")
        args = rest.split()
        if not args:
            return self.reply("501 5.5.4 AUTH needs a mechanism")
        mechanism = args[0].upper().decode("ascii", "replace")
        if mechanism not in mechanisms:
            return self.reply("504 5.5.4 mechanism not supported")
        initial = args[1] if len(args) > 1 else None
        if mechanism == "PLAIN":
            if initial is not None and initial != b"=":
                data = self.decode(initial)
            else:
                data = self.continuation(b"")
            if data is None:
                return None
            parts = data.split(b"\x00")
            if len(parts) != 3:
                return self.failed("PLAIN data %r" % data)
            user, password = parts[1], parts[2]
        else:
            if initial is not None:
                user = self.decode(initial)
            else:
                user = self.continuation(base64.b64encode(b"Username:"))
            if user is None:
                return None
            password = self.continuation(base64.b64encode(b"Password:"))
            if password is None:
                return None
        if self.scenario == "refusedauth":
            return self.failed("%s %r / %r: this scenario refuses every login"
                               % (mechanism, user, password))
        wanted = CREDENTIALS.get(self.scenario)
        if wanted is not None and (user, password) != wanted:
            return self.failed("%s %r / %r" % (mechanism, user, password))
        self.authenticated = True
        log("%s: logged in as %r with %s" % (self.name, user, mechanism))
        return self.reply("235 2.7.0 authentication successful")

    def decode(self, text):
        """The base64 text decoded; None after answering 501."""
        try:
            return base64.b64decode(text, validate=True)
        except (binascii.Error, ValueError):
            self.reply("501 5.5.2 invalid base64")
            return None

    def continuation(self, prompt):
        """Sends a "334" prompt and decodes the answer; None after a "*" or bad base64."""
        self.send(b"334 " + prompt + b"\r\n")
        answer = self.readline().strip()
        if answer == b"*":
            self.reply("501 5.0.0 authentication cancelled")
            return None
        return self.decode(answer)

    def failed(self, why):
        log("%s: authentication failed: %s" % (self.name, why))
        self.reply("535 5.7.8 authentication failed")


class ScenarioServer:
    def __init__(self, scenario, transcripts, messages, tls=None):
        self.scenario = scenario
        self.tls = tls
        self.transcripts = transcripts
        self.messages = messages
        self.saved = 0
        self.lock = threading.Lock()
        self.sock = serverkit.listening_socket(SLOW_RCVBUF if scenario == "slowdata" else None)
        self.port = self.sock.getsockname()[1]

    def save(self, content):
        """Writes a received message to the messages folder; its number."""
        with self.lock:
            self.saved += 1
            n = self.saved
            path = os.path.join(self.messages, "%d.eml" % n)
            with open(path + ".tmp", "wb") as f:
                f.write(content)
            os.rename(path + ".tmp", path)
        return n

    def open_connection(self, conn, number):
        return Session(self, conn, number).run


def main():
    parser = argparse.ArgumentParser(description="Scripted SMTP server for tests.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=7200.0)
    options = parser.parse_args()

    transcripts = os.path.join(options.dir, "transcripts")
    os.makedirs(transcripts, exist_ok=True)
    messages = os.path.join(options.dir, "fault")
    os.makedirs(messages, exist_ok=True)

    tls = serverkit.server_context(options.dir)
    servers = [ScenarioServer(s, transcripts, messages, tls) for s in SCENARIOS]
    serverkit.stop_on_signals()
    for server in servers:
        serverkit.serve_in_background(server.sock, server.open_connection)
    write_atomically(os.path.join(options.dir, "fault-ports"),
                     "".join("FAULT_SMTP_%s_PORT=%d\n" % (s.scenario.upper(), s.port)
                             for s in servers))
    log("listening: " + " ".join("%s=%d" % (s.scenario, s.port) for s in servers))

    if serverkit.run_until_stopped(options.lifetime):
        log("lifetime over")
    for server in servers:
        server.sock.close()
    serverkit.stopped()


if __name__ == "__main__":
    main()
