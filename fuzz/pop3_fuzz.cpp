// A POP3 server's side of the conversation from arbitrary bytes, over a socket pair: the session
// must end (success or one failure report) without crashing, whatever the server says.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "net/pop3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the work and its flags; the rest is what the server sends.
    const std::uint8_t choice = data[0];
    const std::string server(reinterpret_cast<const char*>(data + 1), size - 1);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int buffer = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::send(fds[1], server.data(), server.size(), MSG_DONTWAIT) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::shutdown(fds[1], SHUT_WR);

    const auto kind = choice % 3 == 0 ? zv::t_pop3::work::check : choice % 3 == 1 ? zv::t_pop3::work::read
                                                                                  : zv::t_pop3::work::erase;
    zv::t_pop3 session(110, "fuzz.invalid", kind);
    session.user = "u";
    session.password = "p";
    session.flags = (choice & 0x08 ? 0x08u : 0u) | (choice & 0x10 ? 0x10u : 0u) | (choice & 0x20 ? 0x20u : 0u) |
                    (choice & 0x40 ? 0x40u : 0u) | (choice & 0x80 ? 0x200u : 0u);
    session.top_lines = 2;
    session.requests = zv::parse_requests("1 <id@x> 100 uid1;2  50 ;3 <id3@x>;x");
    int reports = 0;
    session.event_proc = [&](std::int32_t kind_, std::intptr_t, const char*, void*) -> std::int32_t {
        if (kind_ == zv::ev_protocol_error || kind_ == zv::ev_socket_error) ++reports;
        return 0;
    };
    session.adopt(fds[0]);
    const bool ok = session.run();
    if (reports > 1 || (ok && reports != 0)) __builtin_trap();  // one failure report at most
    ::close(fds[1]);
    return 0;
}
