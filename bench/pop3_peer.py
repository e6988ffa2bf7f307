#!/usr/bin/env python3
"""Python's poplib doing the work of bench_pop3 against the same Dovecot: the other half of the
POP3 benchmark (bench/pop3-bench runs both).

  pop3_peer.py --port P --test a|b|c|d [--host H] [--repeat 200] [--accounts 200]
               [--messages 10000] [--trace]

(a) --repeat checks of alice one after the other: connect (greeting), USER, PASS, STAT, UIDL, QUIT;
(b) the same check of bench0..bench<accounts-1> at once, one threading.Thread each;
(c) bob: STAT, UIDL, LIST, then TOP n 0 of every message, headers kept;
(d) bob: RETR n for n = 1..--messages, messages kept.

--same-login: log in the way our client does instead of USER/PASS, to tell the cost of the login
dialogue from the cost of the client: the bare AUTH (its listing read), then AUTH LOGIN with the
user name and the password in base64, one line each. Not part of the comparison proper.
--pipeline N (tests c and d): not poplib but a bare socket client that sends the TOP or RETR
commands N at a time and then reads the N answers (Dovecot announces PIPELINING); N = 1 waits for
each answer like poplib and our client. Shows how much of the time is the round trip per command.

Prints one "RESULT key=value..." line in the form bench_pop3 prints, with the same counts: lines
as poplib returns them (dot-unstuffed, without line ends), their bytes, and "octets" (those lines
with CR LF each). --trace adds the mean time per poplib call.

Two more works, for bench/wan-bench (the mail manager's works, one command at a time):
  --test list [--user bob --password bobpw]: STAT, UIDL, LIST, then TOP n 0 of every message, each
      header decoded (Python's email package) into a list line: number, date, from, subject, size.
      RESULT ... messages=N sizes=S (S: the sum of the LIST sizes).
  --test save --folder DIR [--user bob --password bobpw]: STAT, then RETR n of every message, each
      written whole (CR LF lines, unstuffed) to DIR/<n>.eml, flushed to disk, then renamed into
      place. RESULT ... messages=N bytes=B.
--user and --password also name the account of test a (default alice).
"""

import argparse
import base64
import email.parser
import email.policy
import email.utils
import os
import poplib
import socket
import sys
import threading
import time

CHECK_USER, CHECK_PASSWORD = "alice", "alicepw"
BIG_USER, BIG_PASSWORD = "bob", "bobpw"
ACCOUNT_PASSWORD = "benchpw"
TIMEOUT = 60


class Counts:
    FIELDS = ("sessions", "failed", "stat", "uidl", "list", "messages", "lines", "content", "octets", "sizes", "saved")

    def __init__(self):
        for f in self.FIELDS:
            setattr(self, f, 0)
        self.error = ""

    def add(self, other):
        for f in self.FIELDS:
            setattr(self, f, getattr(self, f) + getattr(other, f))
        if not self.error:
            self.error = other.error

    def add_text(self, lines):
        self.messages += 1
        self.lines += len(lines)
        content = sum(len(line) for line in lines)
        self.content += content
        self.octets += content + 2 * len(lines)


class Trace:
    def __init__(self):
        self.lock = threading.Lock()
        self.totals = {}

    def add(self, key, seconds):
        with self.lock:
            t = self.totals.setdefault(key, [0.0, 0])
            t[0] += seconds * 1e6
            t[1] += 1

    def print(self):
        for key in sorted(self.totals):
            us, n = self.totals[key]
            print("TRACE %-28s n=%-7d mean=%9.1f us total=%9.1f ms" % (key, n, us / n, us / 1000.0))


def timed(trace, key, call, *args):
    if trace is None:
        return call(*args)
    start = time.perf_counter()
    result = call(*args)
    trace.add(key, time.perf_counter() - start)
    return result


class PipelinedPOP3:
    """A bare POP3 client that can keep several commands in flight; the part of poplib's
    interface that tests c and d use, plus batch()."""

    def __init__(self, host, port, timeout):
        self.sock = socket.create_connection((host, port), timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        self._line()

    def _line(self):
        line = self.file.readline()
        if not line.startswith(b"+"):
            raise poplib.error_proto(line)
        return line

    def _lines(self):
        first = self._line()
        lines, octets = [], 0
        while True:
            line = self.file.readline()
            if not line:
                raise EOFError("connection closed inside an answer")
            if line == b".\r\n":
                return first, lines, octets
            if line.startswith(b".."):
                line = line[1:]
            octets += len(line)
            lines.append(line[:-2] if line.endswith(b"\r\n") else line.rstrip(b"\n"))

    def _send(self, commands):
        self.sock.sendall(b"".join(c.encode() + b"\r\n" for c in commands))

    def _shortcmd(self, command):
        self._send([command])
        return self._line()

    def _longcmd(self, command):
        self._send([command])
        return self._lines()

    def user(self, name):
        return self._shortcmd("USER " + name)

    def pass_(self, password):
        return self._shortcmd("PASS " + password)

    def stat(self):
        words = self._shortcmd("STAT").split()
        return int(words[1]), int(words[2])

    def uidl(self):
        return self._longcmd("UIDL")

    def list(self):
        return self._longcmd("LIST")

    def batch(self, commands):
        self._send(commands)
        return [self._lines() for _ in commands]

    def quit(self):
        line = self._shortcmd("QUIT")
        self.file.close()
        self.sock.close()
        return line


def in_batches(p, commands, size):
    """The answers to commands, size commands in flight at a time."""
    for start in range(0, len(commands), size):
        yield from p.batch(commands[start:start + size])


def login(args, p, user, password, trace):
    if not args.same_login:
        timed(trace, "USER", p.user, user)
        timed(trace, "PASS", p.pass_, password)
        return
    # What our client sends on a server that lists LOGIN in its answer to the bare AUTH.
    methods = timed(trace, "AUTH", p._longcmd, "AUTH")[1]
    if b"LOGIN" not in methods:
        raise poplib.error_proto("no AUTH LOGIN: %r" % methods)
    timed(trace, "AUTH-LOGIN", p._shortcmd, "AUTH LOGIN")
    timed(trace, "AUTH-user", p._shortcmd, base64.b64encode(user.encode()).decode())
    timed(trace, "AUTH-pass", p._shortcmd, base64.b64encode(password.encode()).decode())


def check_once(args, user, password, counts, trace):
    """One check: greeting, login, STAT, UIDL, QUIT."""
    counts.sessions += 1
    started = time.perf_counter()
    try:
        p = timed(trace, "connect+greeting", poplib.POP3, args.host, args.port, TIMEOUT)
        login(args, p, user, password, trace)
        count, _size = timed(trace, "STAT", p.stat)
        counts.stat += count
        if count > 0:
            _resp, listing, _octets = timed(trace, "UIDL", p.uidl)
            counts.uidl += len(listing)
        timed(trace, "QUIT", p.quit)
    except (poplib.error_proto, OSError) as e:
        counts.failed += 1
        if not counts.error:
            counts.error = "%s: %s" % (type(e).__name__, e)
    if trace is not None:
        trace.add("session (start to return)", time.perf_counter() - started)


def big_session(args, counts, trace, body):
    counts.sessions += 1
    try:
        if args.pipeline:
            p = PipelinedPOP3(args.host, args.port, TIMEOUT)
        else:
            p = poplib.POP3(args.host, args.port, TIMEOUT)
        login(args, p, args.user or BIG_USER, args.password or BIG_PASSWORD, None)
        body(p)
        p.quit()
    except (poplib.error_proto, OSError, EOFError) as e:
        counts.failed += 1
        counts.error = "%s: %s" % (type(e).__name__, e)


HEADER_PARSER = email.parser.BytesHeaderParser(policy=email.policy.default)


def list_line(number, size, header_lines):
    """The manager's list line of one message from its TOP n 0 answer: fields decoded."""
    header = HEADER_PARSER.parsebytes(b"\r\n".join(header_lines) + b"\r\n\r\n")

    def field(name):
        try:
            return str(header.get(name, "")).replace("\t", " ")
        except Exception:  # a field the package cannot decode shows empty, as a broken one would
            return ""

    date = field("date")
    try:
        date = email.utils.parsedate_to_datetime(date).astimezone().strftime("%d.%m.%Y %H:%M:%S")
    except (TypeError, ValueError, IndexError):
        date = ""
    return "\t".join((str(number), date, field("from"), field("subject"), str(size)))


def list_work(p, counts, listed):
    """STAT, UIDL, LIST, and the decoded header of every message."""
    count, _size = p.stat()
    counts.stat += count
    counts.uidl += len(p.uidl()[1])
    sizes = {}
    for line in p.list()[1]:
        number, size = line.split()[:2]
        sizes[int(number)] = int(size)
    counts.list += len(sizes)
    for n in range(1, count + 1):
        listed.append(list_line(n, sizes.get(n, 0), p.top(n, 0)[1]))
        counts.messages += 1
        counts.sizes += sizes.get(n, 0)


def save_work(p, counts, folder):
    """Every message read whole and written to folder/<n>.eml: on disk before it takes its name."""
    count, _size = p.stat()
    counts.stat += count
    for n in range(1, count + 1):
        data = b"".join(line + b"\r\n" for line in p.retr(n)[1])
        path = os.path.join(folder, "%d.eml" % n)
        temp = os.path.join(folder, ".%d.tmp" % n)
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(temp, path)
        counts.messages += 1
        counts.saved += len(data)


def run_test(args, trace):
    counts = Counts()
    if args.test == "a":
        start = time.perf_counter()
        for _ in range(args.repeat):
            check_once(args, args.user or CHECK_USER, args.password or CHECK_PASSWORD, counts, trace)
        seconds = time.perf_counter() - start
    elif args.test == "b":
        per_thread = [Counts() for _ in range(args.accounts)]
        start = time.perf_counter()
        threads = [threading.Thread(target=check_once,
                                    args=(args, "bench%d" % i, ACCOUNT_PASSWORD, per_thread[i], trace))
                   for i in range(args.accounts)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.perf_counter() - start
        for c in per_thread:
            counts.add(c)
    elif args.test == "c":
        kept = []

        def listing(p):
            count, _size = timed(trace, "STAT", p.stat)
            counts.stat += count
            counts.uidl += len(timed(trace, "UIDL", p.uidl)[1])
            list_lines = timed(trace, "LIST", p.list)[1]
            counts.list += len(list_lines)
            if args.pipeline:
                answers = (a[1] for a in in_batches(p, ["TOP %d 0" % n for n in range(1, count + 1)],
                                                     args.pipeline))
            else:
                answers = (timed(trace, "TOP", p.top, n, 0)[1] for n in range(1, count + 1))
            for lines in answers:
                # poplib keeps the blank line that ends the header; our client's header text does
                # not have it.
                if lines and lines[-1] == b"":
                    lines = lines[:-1]
                counts.add_text(lines)
                kept.append(lines)

        start = time.perf_counter()
        big_session(args, counts, trace, listing)
        seconds = time.perf_counter() - start
    elif args.test == "d":
        kept = []

        def read(p):
            if args.pipeline:
                answers = in_batches(p, ["RETR %d" % n for n in range(1, args.messages + 1)], args.pipeline)
            else:
                answers = (timed(trace, "RETR", p.retr, n) for n in range(1, args.messages + 1))
            for _resp, lines, _octets in answers:
                counts.add_text(lines)
                kept.append(lines)

        start = time.perf_counter()
        big_session(args, counts, trace, read)
        seconds = time.perf_counter() - start
    elif args.test == "list":
        listed = []
        start = time.perf_counter()
        big_session(args, counts, trace, lambda p: list_work(p, counts, listed))
        seconds = time.perf_counter() - start
    elif args.test == "save":
        if not args.folder:
            sys.exit("pop3_peer.py: --test save wants --folder")
        start = time.perf_counter()
        big_session(args, counts, trace, lambda p: save_work(p, counts, args.folder))
        seconds = time.perf_counter() - start
    else:
        sys.exit("pop3_peer.py: unknown test %s" % args.test)
    return seconds, counts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--test", required=True, choices=["a", "b", "c", "d", "list", "save"])
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--folder")
    ap.add_argument("--repeat", type=int, default=200)
    ap.add_argument("--accounts", type=int, default=200)
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--trace", action="store_true")
    ap.add_argument("--same-login", action="store_true")
    ap.add_argument("--pipeline", type=int, default=0)
    args = ap.parse_args()
    trace = Trace() if args.trace else None
    seconds, c = run_test(args, trace)
    side = "pipelined%d" % args.pipeline if args.pipeline else "poplib-same-login" if args.same_login else "poplib"
    if args.test in ("list", "save"):
        print("RESULT side=%s test=%s seconds=%.6f sessions=%d failed=%d stat=%d messages=%d %s"
              % (side, args.test, seconds, c.sessions, c.failed, c.stat, c.messages,
                 "sizes=%d" % c.sizes if args.test == "list" else "bytes=%d" % c.saved))
    else:
        print("RESULT side=%s test=%s seconds=%.6f sessions=%d failed=%d stat=%d uidl=%d list=%d "
              "messages=%d lines=%d content=%d octets=%d"
              % (side, args.test, seconds, c.sessions, c.failed, c.stat, c.uidl, c.list, c.messages, c.lines,
                 c.content, c.octets))
    if c.error:
        print("ERROR side=%s test=%s %s" % (side, args.test, c.error))
    if trace is not None:
        trace.print()
    sys.stdout.flush()
    return 0 if c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
