#!/usr/bin/env python3
"""A TCP proxy that plays a slow network for the WAN benchmark (bench/wan-bench): every chunk of
bytes read on one side is written to the other side a fixed delay later (25 ms by default, so a
round trip through the proxy costs 50 ms), in the order it came. The kernel's netem would do this
below TCP; it is not available on these machines.

  wan_proxy.py --target HOST:PORT [--listen 127.0.0.1] [--port 0] [--delay-ms 25]
               [--port-file FILE] [--log FILE]

Listens on --listen:--port (0: a free port, written to --port-file once listening). Each client
connection gets its own connection to --target. An end of input on one side reaches the other
side after the same delay, behind the last chunk; a reset or error closes both. Bandwidth is not
limited: only the delay is simulated. With --log, one line per connection when it ends: bytes
each way and its duration. Ends on SIGTERM or SIGINT.
"""

import argparse
import asyncio
import collections
import os
import signal
import socket
import sys
import time

# Past this many bytes waiting to be written on one side, reading from the other side pauses, so
# that a fast sender cannot fill the proxy's memory; the delay of each chunk is unchanged.
HIGH_WATER = 8 << 20


class Direction:
    """One way of a connection: chunks read from `source`, each written to `sink` once due."""

    def __init__(self, loop, delay, name):
        self.loop = loop
        self.delay = delay
        self.name = name
        self.queue = collections.deque()  # (due, bytes or None for the end of input)
        self.queued = 0
        self.timer = None
        self.sink = None      # the transport written to
        self.source = None    # the transport read from, paused when too much waits
        self.bytes = 0
        self.eof_pushed = False
        self.closed = False   # the end was passed on, or the sink is gone
        self.on_done = None

    def push(self, data):
        if self.eof_pushed:
            return
        self.eof_pushed = data is None
        self.queue.append((self.loop.time() + self.delay, data))
        if data:
            self.queued += len(data)
            self.bytes += len(data)
            if self.queued > HIGH_WATER and self.source is not None:
                self.source.pause_reading()
        self.schedule()

    def sink_gone(self):
        """The socket written to is closed: nothing queued can reach it any more."""
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None
        self.queue.clear()
        self.queued = 0
        if not self.closed:
            self.closed = True
            if self.on_done:
                self.on_done()

    def schedule(self):
        if self.timer is None and self.queue and self.sink is not None:
            self.timer = self.loop.call_at(self.queue[0][0], self.flush)

    def flush(self):
        self.timer = None
        now = self.loop.time()
        while self.queue and self.queue[0][0] <= now and not self.closed:
            _due, data = self.queue.popleft()
            if data is None:
                self.closed = True
                if self.sink.can_write_eof():
                    self.sink.write_eof()
                if self.on_done:
                    self.on_done()
                return
            self.queued -= len(data)
            self.sink.write(data)
        if self.source is not None and self.queued <= HIGH_WATER // 2:
            try:
                self.source.resume_reading()
            except RuntimeError:
                pass
        self.schedule()


class Side(asyncio.Protocol):
    """One socket of a proxied connection; what it reads goes into `outgoing`."""

    def __init__(self, connection, outgoing, incoming):
        self.connection = connection
        self.outgoing = outgoing  # what this socket reads
        self.incoming = incoming  # what is written to this socket
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        sock = transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.outgoing.source = transport

    def data_received(self, data):
        self.outgoing.push(data)

    def eof_received(self):
        self.outgoing.push(None)
        return True  # keep the socket open for the other way

    def connection_lost(self, exc):
        if exc is not None:
            self.connection.abort()
            return
        self.outgoing.push(None)
        self.incoming.sink_gone()


class Connection:
    count = 0

    def __init__(self, loop, delay, log):
        Connection.count += 1
        self.number = Connection.count
        self.loop = loop
        self.log = log
        self.started = time.monotonic()
        self.up = Direction(loop, delay, "up")      # client to server
        self.down = Direction(loop, delay, "down")  # server to client
        self.client = None
        self.server = None
        self.finished = False
        self.up.on_done = self.half_done
        self.down.on_done = self.half_done

    def half_done(self):
        if self.up.closed and self.down.closed:
            self.finish()

    def abort(self):
        for side in (self.client, self.server):
            if side is not None and side.transport is not None:
                side.transport.abort()
        self.finish()

    def finish(self):
        if self.finished:
            return
        self.finished = True
        for side in (self.client, self.server):
            if side is not None and side.transport is not None and not side.transport.is_closing():
                side.transport.close()
        if self.log:
            with open(self.log, "a") as f:
                f.write("connection %d up=%d down=%d seconds=%.3f\n"
                        % (self.number, self.up.bytes, self.down.bytes, time.monotonic() - self.started))


async def serve(args):
    loop = asyncio.get_running_loop()
    host, _, port = args.target.rpartition(":")
    delay = args.delay_ms / 1000.0

    async def accepted(client_sock):
        c = Connection(loop, delay, args.log)
        try:
            c.client = Side(c, c.up, c.down)
            await loop.connect_accepted_socket(lambda: c.client, client_sock)
            c.server = Side(c, c.down, c.up)
            await loop.create_connection(lambda: c.server, host, int(port))
        except OSError:
            c.abort()
            return
        c.up.sink = c.server.transport
        c.down.sink = c.client.transport
        c.up.schedule()
        c.down.schedule()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.listen, args.port))
    listener.listen(128)
    listener.setblocking(False)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % listener.getsockname()[1])
        os.rename(tmp, args.port_file)

    stop = asyncio.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set)

    async def accept_loop():
        while True:
            sock, _ = await loop.sock_accept(listener)
            sock.setblocking(False)
            loop.create_task(accepted(sock))

    task = loop.create_task(accept_loop())
    await stop.wait()
    task.cancel()
    listener.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--target", required=True)
    ap.add_argument("--listen", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--delay-ms", type=float, default=25.0)
    ap.add_argument("--port-file")
    ap.add_argument("--log")
    args = ap.parse_args()
    asyncio.run(serve(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
