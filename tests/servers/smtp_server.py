#!/usr/bin/python3
"""The SMTP server of the SMTP client's integration tests, built on aiosmtpd.

Four listeners on 127.0.0.1 (and ::1, on the same ports, when the machine has it), on ports
picked at start, all saving what they receive:

  plain   SMTP; AUTH LOGIN and AUTH PLAIN offered and accepted without TLS (user "sender",
          password "senderpw"); logging in is allowed, not required
  tls     the same over TLS from the first byte (the certificate given by --cert/--key)
  noauth  SMTP whose EHLO offers no AUTH; mail is taken without a login
  starttls  SMTP that offers STARTTLS, takes nothing but EHLO, STARTTLS, NOOP and QUIT before
          it, and offers AUTH (as plain) only under TLS

Every message is saved as RECEIVED/<n>.eml, the DATA content exactly as received once the
dot-stuffing is undone (aiosmtpd's envelope.original_content), and RECEIVED/<n>.json, the
envelope: mail_from, rcpt_tos, auth_user (null without a login), and more. n counts the
messages of all listeners from 1. The .eml file is complete before the .json file appears.

Usage: smtp_server.py --dir DIR --cert PEM --key PEM [--lifetime SECONDS]
  Writes DIR/smtp-ports (SMTP_PORT=, SMTPS_PORT=, SMTP_NOAUTH_PORT=, SMTP_STARTTLS_PORT= lines) once every port
  listens. Ends on SIGTERM or SIGINT, or by itself after --lifetime seconds.
"""

import argparse
import hashlib
import json
import logging
import os
import socket
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

import serverkit
from serverkit import log, write_atomically

USER = b"sender"
PASSWORD = b"senderpw"
HOSTNAME = "localhost"
DATA_SIZE_LIMIT = 64 * 1024 * 1024   # room for a 10 MB attachment, base64-encoded
IDLE_TIMEOUT = 60                    # seconds without a command before a connection is closed

class Received:
    """The folder the messages go to, and their numbers."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0

    def next_number(self):
        with self.lock:
            self.count += 1
            return self.count

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, path)


class SaveHandler:
    def __init__(self, received, listener):
        self.received = received
        self.listener = listener

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content     # bytes, exactly as received (unstuffed)
        n = self.received.next_number()
        auth = session.auth_data if session.authenticated else None
        user = auth.login.decode("utf-8", "replace") if isinstance(auth, LoginPassword) else None
        record = {
            "n": n,
            "listener": self.listener,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "peer": list(session.peer) if session.peer else None,
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "rcpt_options": envelope.rcpt_options,
            "auth_user": user,
            "size": len(content),
            "sha256": hashlib.sha256(content).hexdigest(),
        }
        self.received.write("%d.eml" % n, content)
        self.received.write("%d.json" % n,
                            (json.dumps(record, ensure_ascii=False) + "\n").encode("utf-8"))
        log("%s: message %d from %r to %r, %d bytes, user %r"
            % (self.listener, n, envelope.mail_from, envelope.rcpt_tos, len(content), user))
        return "250 2.0.0 OK: queued as %d" % n


def authenticator(server, session, envelope, mechanism, auth_data):
    if (isinstance(auth_data, LoginPassword)
            and auth_data.login == USER and auth_data.password == PASSWORD):
        return AuthResult(success=True, auth_data=auth_data)
    log("authentication failed (%s): %r" % (mechanism, auth_data))
    # Not handled: aiosmtpd answers "535 5.7.8 Authentication credentials invalid".
    return AuthResult(success=False, handled=False)


class TestSMTP(SMTP):
    # The prompts most servers send for AUTH LOGIN (aiosmtpd's own are "User Name\0" and
    # "Password\0").
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


class BoundController(Controller):
    """A Controller serving a socket that is already bound and listening, so that the port
    is picked by the kernel and cannot be taken by someone else in between."""

    def __init__(self, handler, sock, **kwargs):
        host, port = sock.getsockname()[:2]
        super().__init__(handler, hostname=host, port=port, **kwargs)
        self.sock = sock

    def factory(self):
        return TestSMTP(self.handler, **self.SMTP_kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.sock,
                                       ssl=self.ssl_context)


def bound(family, host, port):
    sock = socket.socket(family, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        sock.bind((host, port))
        sock.listen(64)
        return sock
    except OSError:
        sock.close()
        raise


def listening_sockets(v6):
    """A socket on 127.0.0.1 and a free port, and one on ::1 with the same port when v6
    (a client may try ::1 first for "localhost")."""
    for _ in range(100):
        v4 = bound(socket.AF_INET, "127.0.0.1", 0)
        if not v6:
            return [v4]
        try:
            return [v4, bound(socket.AF_INET6, "::1", v4.getsockname()[1])]
        except OSError:
            v4.close()
    raise OSError("no port free on both 127.0.0.1 and ::1")


def has_v6_loopback():
    try:
        bound(socket.AF_INET6, "::1", 0).close()
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description="SMTP server for tests.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--lifetime", type=float, default=7200.0)
    options = parser.parse_args()

    logging.basicConfig(stream=sys.stderr, level=logging.INFO,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    # aiosmtpd warns at every login that Session.login_data is deprecated; that is its own use.
    logging.getLogger("mail.log").addFilter(
        lambda record: "login_data is deprecated" not in record.getMessage())

    received = Received(os.path.join(options.dir, "received"))
    os.makedirs(received.folder, exist_ok=True)

    tls = serverkit.tls_context(options.cert, options.key)

    common = dict(server_hostname=HOSTNAME, data_size_limit=DATA_SIZE_LIMIT,
                  timeout=IDLE_TIMEOUT, enable_SMTPUTF8=True, decode_data=False,
                  require_starttls=False)
    with_auth = dict(common, authenticator=authenticator, auth_require_tls=False,
                     auth_required=False)
    parameters = {
        "plain": with_auth,
        "tls": dict(with_auth, ssl_context=tls),
        # No authenticator, and AUTH only under TLS, which this listener never has: its EHLO
        # lists no AUTH.
        "noauth": dict(common, auth_require_tls=True),
        "starttls": dict(with_auth, tls_context=tls, require_starttls=True, auth_require_tls=True),
    }
    v6 = has_v6_loopback()
    sockets = {name: listening_sockets(v6) for name in parameters}
    controllers = [BoundController(SaveHandler(received, name), sock, **parameters[name])
                   for name in parameters for sock in sockets[name]]

    serverkit.stop_on_signals()
    for controller in controllers:
        controller.start()
    ports = {name: s[0].getsockname()[1] for name, s in sockets.items()}
    write_atomically(os.path.join(options.dir, "smtp-ports"),
                     "SMTP_PORT=%d\nSMTPS_PORT=%d\nSMTP_NOAUTH_PORT=%d\nSMTP_STARTTLS_PORT=%d\n"
                     % (ports["plain"], ports["tls"], ports["noauth"], ports["starttls"]))
    log("listening on 127.0.0.1%s: " % (" and ::1" if v6 else "")
        + " ".join("%s=%d" % item for item in ports.items()))

    if serverkit.run_until_stopped(options.lifetime):
        log("lifetime over")
    # Stopping the controllers waits for their threads; should that hang, the process ends anyway.
    stopper = threading.Thread(
        target=lambda: [c.stop(no_assert=True) for c in controllers], daemon=True)
    stopper.start()
    stopper.join(5)
    serverkit.stopped()


if __name__ == "__main__":
    main()
