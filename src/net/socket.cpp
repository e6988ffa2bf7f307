/*
 * Wraps one TCP connection, optionally under TLS, for a protocol client. connect resolves the
 * host, tries each address with a non-blocking connect, then runs the TLS handshake when TLS is
 * wanted; start_tls upgrades a plain connection in place. Waits in receive and send go through
 * poll_socket, which polls in 50 ms slices so that the cancel flag and the session deadline both
 * end them. Received bytes gather in rbuf through receive_into_buffer and read_burst. Sent text is
 * reported through on_sent, and errors through on_socket_error, which notifies the callback and
 * closes the socket. A nonzero callback answer or a raised cancel flag sets stopped_ and calls
 * on_cancel.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/ObjSockX.h"
#include "platform/codepage.h"

namespace zv {
namespace {

using clock_type = std::chrono::steady_clock;

int ms_left(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    // A deadline already past yields 0, so poll never receives a negative timeout from here.
    return left < 0 ? 0 : static_cast<int>(left);
}

bool poll_for(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        // EINTR restarts the poll with the same timeout. Any event on the descriptor, including an
        // error or hang-up, counts as ready.
        int r = ::poll(&p, 1, ms < 0 ? 0 : ms);
        if (r < 0 && errno == EINTR) continue;
        return r == 1;
    }
}

}  // namespace

t_socket::t_socket(int port_, std::string host_) : port(port_), host(std::move(host_)) {}

t_socket::~t_socket() { close(); }

void t_socket::on_sent(std::string_view text) { notify(ev_sent, 0, text); }

void t_socket::on_protocol_error(std::int32_t code) { notify(ev_protocol_error, code, ""); }

void t_socket::on_socket_error(std::int32_t code, std::string_view text) {
    // The codes kept from the original platform read as their POSIX counterparts.
    const int system_code = code == wsa_not_connected ? ENOTCONN : code == wsa_would_block ? EWOULDBLOCK : code;
    // A caller-supplied text wins. Otherwise the system message is converted by utf8_to_win. The
    // socket is closed after the report, so later sends fail with the not-connected code.
    std::string message = text.empty() ? utf8_to_win(std::strerror(system_code)) : std::string(text);
    notify(ev_socket_error, code, message);
    close();
}

std::int32_t t_socket::event(std::int32_t kind, std::intptr_t value, const char* text) {
    return event_proc ? event_proc(kind, value, text, event_data) : 0;
}

void t_socket::notify(std::int32_t kind, std::intptr_t value, const char* text) {
    // Any nonzero answer from the callback is taken as a request to stop.
    if (event(kind, value, text) != 0) {
        stopped_ = true;
        on_cancel();
    }
}

void t_socket::notify(std::int32_t kind, std::intptr_t value, std::string_view text) {
    // The callback takes a C string, and a string_view need not end in a zero byte.
    const std::string copy(text);  // zero-terminated for the callback
    notify(kind, value, copy.c_str());
}

bool t_socket::connect_to(const addrinfo* ai, int& error) {
    sock = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (sock < 0) {
        error = errno;
        return false;
    }
    if (::connect(sock, ai->ai_addr, ai->ai_addrlen) == 0) return true;
    error = errno;
    // For a connect still in progress, waits up to connect_timeout for writability, then reads the
    // real outcome from SO_ERROR. A wait that ends without writability is reported as ETIMEDOUT.
    if (error == EINPROGRESS && poll_socket(POLLOUT, connect_timeout)) {
        socklen_t len = sizeof error;
        if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return true;
    } else if (error == EINPROGRESS) {
        error = ETIMEDOUT;
    }
    ::close(sock);
    sock = -1;
    return false;
}

bool t_socket::connect() {
    // A connection upgraded by the protocol begins in plain text again; its session asks anew.
    tls_wanted_ = tls_wanted_ || (ssl != nullptr && !upgraded_);
    upgraded_ = false;
    close();
    if (tls_wanted_) ssl = std::make_unique<t_ssl>();
    eof_ = false;
    // Bytes left from the previous connection must not be read as replies on this one.
    rbuf.reset();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int r = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (r != 0 || !found) {
        on_socket_error(wsa_host_not_found, "Host not found: " + host + " (" + gai_strerror(r) + ")");
        return false;
    }
    // Holds the error of the last address tried. ECONNREFUSED stays only if no attempt sets one.
    int error = ECONNREFUSED;
    bool connected = false;
    for (addrinfo* ai = found; ai && !connected; ai = ai->ai_next) connected = connect_to(ai, error);
    ::freeaddrinfo(found);
    if (!connected) {
        on_socket_error(error);
        return false;
    }
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return !ssl || handshake();
}

bool t_socket::handshake() {
    // The handshake gets at most connect_timeout, and less when the session deadline is nearer.
    if (ssl->start(sock, host, verify_certificate, std::min(connect_timeout, deadline_ms_left()), cancel_flag)) return true;
    // Never fall back to plain text on a connection that was to be private.
    std::string text = "TLS: " + ssl->error_text;
    const bool stop = ssl->stopped;
    ssl.reset();
    // A handshake ended by the cancel flag is reported once through check_cancel, as a cancel and
    // not as a TLS error.
    if (stop && check_cancel()) {
        close();
        return false;
    }
    on_socket_error(EPROTO, text);
    return false;
}

bool t_socket::start_tls(bool accept_unverified) {
    if (sock < 0) {
        on_socket_error(wsa_not_connected);
        return false;
    }
    // Whatever the server sent before the handshake is no answer of the private session: a
    // reply put behind the go-ahead in plain text must never be read as one sent under TLS.
    rbuf.reset();
    ssl = std::make_unique<t_ssl>();
    // Marks the TLS as an upgrade, so a later connect() starts in plain text.
    upgraded_ = true;
    verify_certificate = !accept_unverified;
    return handshake();
}

bool t_socket::start_session(bool use_tls, bool accept_unverified) {
    if (use_tls) {
        tls_wanted_ = true;
        ssl = std::make_unique<t_ssl>();
        verify_certificate = !accept_unverified;
    }
    // An already open socket is reused as is. TLS requested here then takes effect only on the
    // next connect.
    return sock >= 0 || connect();
}

void t_socket::adopt(int fd) {
    close();
    sock = fd;
    eof_ = false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void t_socket::close() {
    if (sock >= 0) {
        // The TLS state goes first, while the descriptor it was bound to is still open.
        ssl.reset();
        ::shutdown(sock, SHUT_WR);
        ::close(sock);
        sock = -1;
    }
}

bool t_socket::wait_readable(int ms) {
    if (sock < 0 || eof_) return false;
    // Decrypted bytes already held by TLS are invisible to poll, so they count as readable without
    // waiting.
    if (ssl && ssl->pending() > 0) return true;
    return poll_socket(POLLIN, ms);
}

bool t_socket::wait_writable(int ms) { return sock >= 0 && poll_socket(POLLOUT, ms); }

void t_socket::set_deadline(int ms) {
    // A negative length is taken as 0, which makes the deadline already reached.
    deadline_ = clock_type::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    deadline_length_ms_ = ms < 0 ? 0 : ms;
    deadline_hit_ = false;
}

void t_socket::start_deadline(long long bytes, long long commands) { set_deadline(budget.deadline_ms(bytes, commands)); }

void t_socket::extend_deadline(long long bytes, long long commands) {
    // A deadline once reached stays reached: the session is failing already.
    if (!deadline_ || past_deadline()) return;
    // The extension is capped so deadline_length_ms_ cannot overflow int. With a length of
    // 2147000000 and an allowance of 1000000, only 483647 ms are added.
    const int more = std::min(budget.allowance_ms(bytes, commands), std::numeric_limits<int>::max() - deadline_length_ms_);
    *deadline_ += std::chrono::milliseconds(more);
    deadline_length_ms_ += more;
}

std::string t_socket::deadline_report() const { return deadline_text(deadline_length_ms_); }

bool t_socket::past_deadline() const { return deadline_hit_ || (deadline_ && clock_type::now() >= *deadline_); }

int t_socket::deadline_ms_left() const { return deadline_ ? ms_left(*deadline_) : std::numeric_limits<int>::max(); }

bool t_socket::poll_socket(short events, int ms) {
    // In slices, so that a raised stop flag ends any wait within one slice; the stop is reported
    // as the session's error. No wait runs past the session's deadline.
    constexpr int slice = 50;
    if (ms < 0) ms = 0;
    // Example: asked for 1000 ms with 300 ms left before the deadline, cut is true, and the wait
    // lasts 300 ms and marks the deadline hit. With 5000 ms left, a 1000 ms wait that sees nothing
    // just returns false.
    const bool cut = ms >= deadline_ms_left();
    const auto deadline = clock_type::now() + std::chrono::milliseconds(cut ? deadline_ms_left() : ms);
    for (;;) {
        if (check_cancel()) return false;
        if (past_deadline()) {
            deadline_hit_ = true;
            return false;
        }
        const int left = ms_left(deadline);
        if (poll_for(sock, events, std::min(left, slice))) return true;
        if (left <= slice) {
            deadline_hit_ = deadline_hit_ || cut;
            return false;
        }
    }
}

std::size_t t_socket::receive(char* dest, std::size_t size) {
    if (sock < 0) {
        on_socket_error(wsa_not_connected);
        return 0;
    }
    // One time limit covers the first wait and every retry below, so repeated partial TLS records
    // cannot stretch the wait.
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout);
    if (!wait_readable(timeout)) return 0;
    for (;;) {
        if (ssl) {
            std::size_t n = 0;
            switch (ssl->read(dest, size, n)) {
            case t_ssl::io::done: return n;
            case t_ssl::io::want_read:
                if (poll_socket(POLLIN, ms_left(deadline))) continue;
                return 0;
            case t_ssl::io::want_write:
                if (wait_writable(ms_left(deadline))) continue;
                return 0;
            case t_ssl::io::closed:
            // A closed or failed TLS stream is treated as end of data, and later waits return
            // false at once.
            case t_ssl::io::failed: eof_ = true; return 0;
            }
        }
        ssize_t n = ::recv(sock, dest, size, 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            eof_ = true;
            return 0;
        }
        if (errno == EINTR) continue;
        // A spurious readiness wait is retried within the remaining time.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && poll_socket(POLLIN, ms_left(deadline))) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) eof_ = true;  // a reset connection brings nothing more
        return 0;
    }
}

bool t_socket::receive_into_buffer() {
    // Compacting first reclaims the space of bytes already read before the buffer is grown.
    if (rbuf.free() == 0) rbuf.compact();
    if (rbuf.free() == 0) {
        if (rbuf.size() >= receive_buffer_limit) {
            on_socket_error(ENOBUFS, "The server's reply is longer than 64 MiB");
            return false;
        }
        // The capacity doubles, e.g. from 64 KiB to 128 KiB, but never beyond
        // receive_buffer_limit.
        rbuf.grow(std::min(rbuf.size() * 2, receive_buffer_limit));
    }
    std::size_t n = receive(rbuf.write_ptr(), rbuf.free());
    rbuf.commit(n);
    // False for end of data, a timeout or an error alike. The callers tell them apart only through
    // eof_ and the error report.
    return n > 0;
}

void t_socket::read_burst() {
    for (;;) {
        // After a line end, a pause of 10 ms ends the reply; otherwise a pause of one second.
        std::string_view data = rbuf.unread();
        // A reply ending in CR LF is probably complete, so only a short pause is allowed for more.
        const bool line_end = data.size() > 1 && data.substr(data.size() - 2) == "\r\n";
        if (!wait_readable(line_end ? 10 : 1000)) return;
        const std::size_t before = rbuf.available();
        // Stops when a read adds nothing, which also ends the loop after end of data.
        if (!receive_into_buffer() || rbuf.available() == before) return;
    }
}

bool t_socket::send(const char* bytes, std::size_t count) {
    if (sock < 0) {
        on_socket_error(wsa_not_connected);
        return false;
    }
    // The whole text goes out: a short write is continued, waiting for room as long as a reply
    // may take.
    while (count > 0) {
        std::size_t sent = 0;
        int error = 0;
        bool retry_read = false, retry_write = false;
        if (ssl) {
            // TLS may need to read before it can write, for example during renegotiation, so
            // want_read waits for input rather than output.
            switch (ssl->write(bytes, count, sent)) {
            case t_ssl::io::done: break;
            case t_ssl::io::want_read: retry_read = true; break;
            case t_ssl::io::want_write: retry_write = true; break;
            default: error = EPIPE; break;
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE rather than a signal that
            // would end the process.
            ssize_t n = ::send(sock, bytes, count, MSG_NOSIGNAL);
            if (n >= 0) sent = static_cast<std::size_t>(n);
            else if (errno == EAGAIN || errno == EWOULDBLOCK) retry_write = true;
            else if (errno != EINTR) error = errno;
        }
        if (error) {
            on_socket_error(error);
            return false;
        }
        // Each stalled step may wait up to 20 s. A retry with sent at 0 loops without advancing.
        if ((retry_write && !wait_writable(20000)) || (retry_read && !poll_socket(POLLIN, 20000))) {
            on_socket_error(ETIMEDOUT);
            return false;
        }
        bytes += sent;
        count -= sent;
    }
    return true;
}

void t_socket::send_text(std::string_view text) {
    // The text is reported only when all of it went out.
    if (send(text.data(), text.size())) on_sent(text);
}

void t_socket::send_line(std::string_view text) {
    std::string line(text);
    line += "\r\n";
    send_text(line);
}

void t_socket::send_lines(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line;
        all += "\r\n";
    }
    // One send for all lines. Each line is reported separately afterwards, so the log keeps one
    // entry per command.
    if (!send(all.data(), all.size())) return;
    for (const std::string& line : lines) on_sent(line + "\r\n");
}

void t_socket::send_secret_line(std::string_view text, std::string_view shown, const std::vector<std::string>& behind) {
    std::string all(text);
    all += "\r\n";
    for (const std::string& line : behind) all += line + "\r\n";
    if (!send(all.data(), all.size())) return;
    // The callback sees `shown` in place of the real line, so the secret text never reaches the
    // event log. The lines behind it are reported as sent.
    on_sent(std::string(shown) + "\r\n");
    for (const std::string& line : behind) on_sent(line + "\r\n");
}

bool t_socket::check_cancel() {
    // A relaxed load is enough: the flag carries no data, and a late sighting only delays the stop
    // by one slice.
    if (cancel_flag && cancel_flag->load(std::memory_order_relaxed) != 0) {
        stopped_ = true;
        on_cancel();
        return true;
    }
    return false;
}

}  // namespace zv
