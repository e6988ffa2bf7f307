// POP3 sessions: check a mailbox (count, UIDL listing, headers), read messages whole, and delete
// messages each verified first. One connection from greeting to QUIT; everything the session
// learns reaches the caller through the event callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ObjSockX.h"

namespace zv {

// Session flags of the POP3 works.
enum t_pop3_flag : std::uint32_t {
    pop3_login_only = 0x08,       // after a successful login go straight to QUIT
    pop3_delete_after_read = 0x10,
    pop3_no_list = 0x20,          // check: count and UIDL only
    pop3_want_uidl = 0x40,        // check: fetch the UIDL listing
    pop3_tls = 0x100,             // implicit TLS; port 0 means 995
    pop3_read_with_top = 0x200,   // read with "TOP n 99999999" instead of "RETR n"
    pop3_accept_unverified = 0x800,  // accept a certificate that does not verify
    pop3_stls = 0x1000,           // TLS by STLS on the plain port before the login, or no session
};
// The flags that say how the session connects, as opposed to what it does.
inline constexpr std::uint32_t pop3_connection_mask = pop3_tls | pop3_stls | pop3_accept_unverified;

enum class pop3_state : std::uint8_t {
    greeting = 0,
    auth_probe = 1,
    login_user = 2,
    login_auth_login = 3,
    login_msn = 4,
    login_plain = 5,
    login_rejected = 6,
    logged_in = 7,
    next = 8,         // check: STAT; read and delete: take the next request
    uidl = 9,
    top = 10,
    list = 11,
    receiving = 12,
    message_done = 13,
    dele = 14,
    quit = 15,
    failed = 16,
    done = 17,
    starting_tls = 18,  // CAPA, STLS, the handshake, CAPA again: between greeting and auth_probe
};

// One entry of the work list of read and delete: number, Message-ID, size, UIDL.
struct t_pop3_request {
    std::string number, message_id, size, uidl;
};
// "n msgid size uidl;n msgid size uidl": every blank starts a new field, a fifth field is dropped.
std::vector<t_pop3_request> parse_requests(std::string_view requests);

class t_pop3 : public t_client {
public:
    enum class work { check, read, erase };

    t_pop3(int port, std::string host, work kind);

    // Runs the session to its end; true when it reached the done state.
    bool run();

    std::vector<t_pop3_request> requests;
    int top_lines = 0;

    bool read_reply() override;
    void put_command(std::string_view text) override;
    void on_protocol_error(std::int32_t code) override;
    void on_socket_error(std::int32_t code, std::string_view text = {}) override;
    void on_cancel() override { on_protocol_error(806); }

    pop3_state current() const { return static_cast<pop3_state>(state); }

    // At most this many times a rejected login asks the callback for new credentials.
    static constexpr int max_credential_requests = 10;

    // When the server offers PIPELINING (RFC 2449), commands without side effects go out ahead
    // of their answers, as many as this window holds, counted in bytes. The command lines in
    // flight stay within command_bytes, well inside the socket buffers of both ends (a server's
    // receive buffer is 64 KiB or more, our send buffer 16 KiB), so that a send never waits on a
    // server that is itself waiting to send an answer nobody reads. The answers they ask for (by
    // the sizes LIST gave, or a guess) stay within answer_bytes: a link of 1 Gbit/s 200 ms away
    // holds 25 MB, so large messages keep it as busy as small ones. One command always fits.
    struct t_window {
        std::size_t command_bytes = 8192;
        long long answer_bytes = 32ll << 20;
    };
    t_window window;

private:
    // Once the caller has asked to stop, the session only stays failed.
    void set(pop3_state s) {
        if (!stopped() || s == pop3_state::failed) state = static_cast<std::uint8_t>(s);
    }
    bool failed() const { return current() == pop3_state::failed; }
    // Ends the session with one report, unless it has already failed.
    void fail(std::int32_t kind, std::intptr_t value, std::string_view text);
    void step();

    // Login, shared by the three works.
    void step_greeting();
    void step_starting_tls();
    void step_auth_probe();
    void step_login(pop3_state method);
    void step_login_rejected();
    void step_logged_in();
    void step_quit();

    // Check work.
    void step_stat();
    void step_uidl();
    void step_list();
    void step_top();
    void step_check_message_done();
    std::string list_line_of(int number) const;  // "" when LIST gave none

    // Read and delete works.
    void step_next_request();
    void step_read_message_done();
    void step_dele();
    bool verify_uidl(const t_pop3_request& r);
    bool verify_header_message_id(const t_pop3_request& r);
    bool confirm_delete(const std::string& number);

    // Message texts.
    void step_receiving();

    // The session's deadline: the work's own at the start, then more for what the server
    // announces (STAT's count and total size, the octets of a message read).
    void start_work_deadline();
    void allow_for_mailbox(int count, long long total_size);
    void allow_for_announced(std::string_view first_line);
    // A message whose size neither its request nor the server gave gets time for what arrives.
    void allow_for_arrived(std::size_t bytes);
    bool size_unknown_ = false;

    // The text received, dot-unstuffed, without the terminator; a message keeps the line end of
    // its last line, a header listing from TOP ends at its last header line.
    std::string finished_text(bool keep_last_line_end);

    // Pipelining: CAPA once per account and process (before the login), then commands sent ahead
    // of their answers, the first ones with the login's last line.
    bool wants_pipelining() const;
    void learn_capabilities();
    void ask_capabilities();
    // CAPA's listing: "" when the server refused the command, nothing when the session failed.
    std::optional<std::string> capability_listing();
    bool window_has_room(const std::string& command, long long expected) const;
    bool window_half_empty() const;
    void queue_ahead(std::string command, long long expected);
    void queue_quit_ahead();
    void flush_ahead();
    void send_check_commands_ahead();
    void queue_check_commands();
    std::vector<std::string> commands_behind_login();
    void drop_ahead();
    void send_tops_ahead();
    void send_reads_ahead();
    long long expected_top_bytes(int number) const;
    void discard_next_answer();
    std::string read_command(const t_pop3_request& r) const;

    // Multi-line answers.
    enum class opening { ok, refused, failed };
    opening start_multiline(const std::string& command);
    bool read_line();
    bool read_listing_rest();
    // The end of a multi-line answer in the unread bytes (behind its terminator), or npos.
    std::size_t answer_end() const;
    std::string take_listing();

    work work_;
    std::size_t next_request_ = 0;
    t_pop3_request request_;
    int msg_count_ = 0;
    long long msg_received_ = 0;
    int index_ = 1;
    std::string msg_text_;
    std::string list_listing_;
    std::vector<std::pair<int, std::string>> list_lines_;  // the LIST lines with their numbers, in order
    int credential_requests_ = 0;
    std::string refusal_;  // the "-ERR" line of the last refused multi-line command, with its CR LF

    // Commands sent ahead whose answers have not been taken up yet, in the order sent, with the
    // bytes of their lines and of the answers expected; and the lines waiting to go out at once.
    struct t_ahead {
        std::string command;
        long long expected;
    };
    std::deque<t_ahead> ahead_;
    std::size_t ahead_command_bytes_ = 0;
    long long ahead_answer_bytes_ = 0;
    std::vector<std::string> batch_;
    bool pipelining_ = false;
    int next_top_ = 1;
    std::size_t ahead_request_ = 0;
};

// Port 0 means 110, or 995 with TLS, for all three works.
int pop3_default_port(int port, std::uint32_t flags);

bool pop3_check(const std::string& host, const std::string& user, const std::string& password, int port,
                t_event_proc event_proc, void* event_data, const std::atomic<std::int32_t>* cancel_flag,
                std::uint32_t flags, int top_lines);
bool pop3_check_headers(const std::string& host, const std::string& user, const std::string& password, int port,
                        t_event_proc event_proc, void* event_data, const std::atomic<std::int32_t>* cancel_flag,
                        std::uint32_t flags);
bool pop3_read(const std::string& host, const std::string& user, const std::string& password,
               const std::string& requests, int port, t_event_proc event_proc, void* event_data,
               const std::atomic<std::int32_t>* cancel_flag, std::uint32_t flags);
bool pop3_delete(const std::string& host, const std::string& user, const std::string& password, int port,
                 const std::string& requests, t_event_proc event_proc, void* event_data,
                 const std::atomic<std::int32_t>* cancel_flag, std::uint32_t flags);

}  // namespace zv
