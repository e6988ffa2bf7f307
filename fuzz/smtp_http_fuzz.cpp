// The server's side of an SMTP or HTTP conversation from arbitrary bytes, over a socket pair: the
// session must end with at most one failure report, whatever the server says.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "net/http.h"
#include "net/smtp.h"

namespace {

// Failure reports from the session now running. It is reset before each session because it
// outlives every input.
int reports = 0;

std::int32_t count_errors(std::int32_t kind, std::intptr_t, const char*, void*) {
    // Only protocol and socket errors are counted. Every event returns 0, whatever its kind.
    if (kind == zv::ev_protocol_error || kind == zv::ev_socket_error) ++reports;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Bit 0 of the first byte picks HTTP when set and SMTP when clear, and SMTP takes its message
    // options from bits 1 to 4. The remaining bytes are the server's script; for example, 0x04
    // runs SMTP with /dev/null attached.
    const std::uint8_t choice = data[0];
    const std::string server(reinterpret_cast<const char*>(data + 1), size - 1);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    // A 1 MiB buffer lets the non-blocking send place the script in the socket before the session
    // reads. After the send the write side is shut, so the session meets end of stream when the
    // script runs out.
    int buffer = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    if (::send(fds[1], server.data(), server.size(), MSG_DONTWAIT) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::shutdown(fds[1], SHUT_WR);
    reports = 0;
    if (choice & 1) {
        zv::t_http session("http://fuzz.invalid/zadaridor_ur.txt");
        session.event_proc = count_errors;
        session.adopt(fds[0]);
        const bool ok = session.run();
        // Traps on two or more reports, on a success that still reported, or on a body beyond
        // max_body.
        if (reports > 1 || (ok && reports) || session.body.size() > zv::t_http::max_body) __builtin_trap();
    } else {
        zv::t_smtp session(25, "fuzz.invalid");
        session.mail_from = "Me <me@example.com>";
        session.mail_to = "a@example.com, B <b@example.com>";
        session.subject = "s";
        // Bit 1 picks an HTML or a plain body; each holds lines that are, or start with, a dot.
        session.body = (choice & 2) ? "<HTML><p>x</p>.\r\n..\r\n</html>" : "line\r\n.\r\nend";
        session.attachments = (choice & 4) ? "/dev/null" : "";
        session.user = "u";
        session.password = (choice & 8) ? "p" : "";
        session.flags = (choice & 16) ? zv::smtp_login_only : 0;
        session.event_proc = count_errors;
        session.adopt(fds[0]);
        const bool ok = session.run();
        if (reports > 1 || (ok && reports)) __builtin_trap();
    }
    ::close(fds[1]);
    return 0;
}
