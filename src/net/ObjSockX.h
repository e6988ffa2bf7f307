// Blocking client connections for the mail and web sessions: t_socket (one TCP connection with
// time-outs, a receive buffer and the event callback) and t_client (what the line protocols
// share: credentials, the last reply, the reply code and the session state).
//
// A session object is made, run and freed inside one thread. Waiting is done with poll and
// time-outs; the only value read across threads is the caller's stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/OpenSSLX.h"
#include "net/events.h"
#include "net/time_budget.h"
#include "records/MemoryX.h"

namespace zv {

class t_socket {
public:
    static constexpr std::size_t receive_buffer_size = 20480;
    // A reply may grow the receive buffer up to this; past it the session fails.
    static constexpr std::size_t receive_buffer_limit = 64u << 20;
    static constexpr int connect_timeout = 20000;

    t_socket(int port, std::string host);
    virtual ~t_socket();
    t_socket(const t_socket&) = delete;
    t_socket& operator=(const t_socket&) = delete;

    std::unique_ptr<t_ssl> ssl;  // made by the session before connect when it wants TLS
    bool verify_certificate = true;
    int port;
    std::string host;
    int sock = -1;
    std::string aux;
    t_event_proc event_proc;
    t_buffer rbuf{receive_buffer_size};
    int timeout = 5000;  // per receive, ms
    const std::atomic<std::int32_t>* cancel_flag = nullptr;
    void* event_data = nullptr;
    std::uint32_t flags = 0;
    t_time_budget budget;  // how long the session may take as a whole (POP3, SMTP)

    virtual void on_sent(std::string_view text);
    virtual void on_protocol_error(std::int32_t code);
    // A socket failure: the report names `text`, or the system's message for the code.
    virtual void on_socket_error(std::int32_t code, std::string_view text = {});
    std::int32_t event(std::int32_t kind, std::intptr_t value, const char* text);
    void notify(std::int32_t kind, std::intptr_t value, std::string_view text);
    void notify(std::int32_t kind, std::intptr_t value, const char* text);
    virtual void on_cancel() {}

    // Resolves the host (IPv4 and IPv6), connects within connect_timeout, and starts TLS when
    // `ssl` is set or the session asked for TLS before (a reconnect stays private). A failed TLS
    // start is a socket failure: nothing is ever sent in plain text.
    bool connect();
    // The start of a session: the TLS layer when asked for, then the connection, unless a
    // connected socket was adopted. False when it failed (reported already).
    bool start_session(bool use_tls, bool accept_unverified);
    // Starts TLS on the connected plain socket, after the protocol's go-ahead (POP3 STLS, SMTP
    // STARTTLS); the unread bytes are dropped first. A failure is a socket failure, reported.
    bool start_tls(bool accept_unverified);
    bool tls_active() const { return ssl != nullptr; }
    // Takes over a connected socket (a test's socket pair); the session then skips connect.
    void adopt(int fd);
    void close();
    bool wait_readable(int ms);
    // Waits up to `ms` for the socket; false at once when the stop flag is raised.
    bool poll_socket(short events, int ms);
    std::size_t receive(char* dest, std::size_t size);
    // Receives into the buffer's free room, growing it when full. False when nothing came.
    bool receive_into_buffer();
    // Collects a reply whose end the protocol cannot tell: it ends when a pass brings nothing
    // new, when the data ends with CR LF and no more comes within 10 ms, or after 1 s of silence.
    void read_burst();
    bool send(const char* bytes, std::size_t count);
    void send_text(std::string_view text);
    void send_line(std::string_view text);
    // Sends the lines in one write, each with its CR LF; the callback sees each line.
    void send_lines(const std::vector<std::string>& lines);
    // Sends a line whose content is secret, and the lines `behind` it in the same write; the
    // callback sees `shown` instead of the secret, then each line behind it.
    void send_secret_line(std::string_view text, std::string_view shown, const std::vector<std::string>& behind = {});
    bool check_cancel();

    bool at_end() const { return eof_; }
    // The caller asked the session to stop (stop flag or callback): nothing may succeed after.
    bool stopped() const { return stopped_; }

    // An overall limit for every wait of the session from now on; past it, waits end at once.
    void set_deadline(int ms);
    bool past_deadline() const;
    // The deadline from `budget`, from now on, for the bytes and commands known at the start.
    void start_deadline(long long bytes, long long commands);
    // More time for data or commands learned on the way (the sizes a server announces).
    void extend_deadline(long long bytes, long long commands);
    // The report of a session past its deadline, naming the deadline's whole length.
    std::string deadline_report() const;

private:
    int deadline_ms_left() const;
    bool connect_to(const struct addrinfo* ai, int& error);
    bool wait_writable(int ms);
    bool handshake();  // TLS on the connected socket; a failure is reported and closes it

    bool eof_ = false;
    bool tls_wanted_ = false;
    bool upgraded_ = false;  // TLS was started by the protocol on a plain connection
    bool stopped_ = false;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    int deadline_length_ms_ = 0;  // from the start to the deadline, extensions included
    bool deadline_hit_ = false;  // a wait ended because the deadline came
};

class t_client : public t_socket {
public:
    using t_socket::t_socket;

    std::string user;
    std::string password;
    std::vector<std::string> lines;  // the last reply
    std::int32_t code = 0;
    std::uint8_t state = 0;

    // Reads one complete reply into lines and code; false when nothing arrived.
    virtual bool read_reply() = 0;
    // Sends a command line; a protocol that sends commands ahead may have sent it already.
    virtual void put_command(std::string_view text) { send_line(text); }
    // expected: comma-separated codes, or empty for any reply.
    bool check_reply(std::string_view expected);
    bool command(std::string_view text, std::string_view expected);
    // The same for a command that carries a secret; the callback sees `shown`. Lines `behind` go
    // out with it (commands sent ahead of its reply, which stays the one read).
    bool command_secret(std::string_view text, std::string_view shown, std::string_view expected,
                        const std::vector<std::string>& behind = {});
    // Offers user and password to the callback (kind 7); true when it changed either.
    bool ask_credentials();

protected:
    // Splits the reply text into lines.
    void set_lines(std::string_view reply);
};

}  // namespace zv
