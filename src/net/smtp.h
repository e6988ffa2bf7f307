// The SMTP session: greets the server, introduces itself with EHLO, logs in when the server
// offers AUTH LOGIN or AUTH PLAIN, names sender and recipients, and writes the MIME message it
// composes itself (windows-1251 plain text, or KOI8-R text and HTML alternatives, with files
// attached in base64). The body is dot-stuffed, sent with CR LF line ends and streamed.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "net/ObjSockX.h"

namespace zv {

enum t_smtp_flag : std::uint32_t {
    smtp_high_priority = 0x02,
    smtp_login_only = 0x08,
    smtp_tls = 0x100,               // implicit TLS; port 0 means 465
    smtp_accept_unverified = 0x800,  // accept a certificate that does not verify
    smtp_starttls = 0x2000,          // TLS by STARTTLS after EHLO, or no session; port 0 means 587
};

enum class smtp_state : std::uint8_t {
    greeting = 0,
    ehlo = 1,
    auth_login = 2,
    auth_plain = 3,
    logged_in = 4,
    envelope = 5,
    data = 6,
    next_attachment = 7,
    attachment_data = 8,
    end_of_data = 9,
    quit = 10,
    failed = 11,
    done = 12,
    starting_tls = 13,  // STARTTLS and the handshake, then EHLO again
};

// The names written as "X-Mailer:" and "X-Library:" (when not empty), for the whole process.
void set_mailer_name(std::string name);
void set_library_name(std::string name);
std::string mailer_name();
std::string library_name();

enum class address_mode { envelope, header };
// Splits a list at "," and ";" and writes each entry as "<address>" (envelope) or as
// "=?windows-1251?B?name?= <address>" / "address" (header), joined by separator, at most 10000
// characters.
std::string format_addresses(std::string_view list, std::string_view separator, address_mode mode);

// The content type of an attachment by its file name's extension.
std::string attachment_type(std::string_view file_name);

// The name for EHLO from a host name: upper case, Cyrillic letters by their Latin look-alikes,
// "_", "!" and blanks as "W".
std::string ehlo_name(std::string_view host_name);

class t_smtp : public t_client {
public:
    t_smtp(int port, std::string host);
    ~t_smtp() override;

    std::string mail_from, mail_to, subject, body, attachments;
    std::string attach_name;
    std::int64_t bytes_total = 0;
    std::int64_t bytes_sent = 0;
    std::string priority = "3";

    bool run();

    bool read_reply() override;
    void on_protocol_error(std::int32_t code) override;
    void on_socket_error(std::int32_t code, std::string_view text = {}) override;
    void on_cancel() override { on_protocol_error(806); }

    smtp_state current() const { return static_cast<smtp_state>(state); }

    static constexpr std::size_t attachment_chunk = 58368;  // 57 x 1024: whole base64 lines
    static constexpr std::size_t send_buffer_size = 65536;

private:
    // Once the caller has asked to stop, the session only stays failed.
    void set(smtp_state s) {
        if (!stopped() || s == smtp_state::failed) state = static_cast<std::uint8_t>(s);
    }
    bool failed() const { return current() == smtp_state::failed; }
    void step();
    void step_greeting();
    void step_ehlo();
    void step_starting_tls();
    // False, and the session ended, when the account asked for TLS and it is not active.
    bool tls_permits_login();
    // Ends the session with one report, unless it has already failed.
    void fail(std::int32_t kind, std::intptr_t value, std::string_view text);
    void step_auth_login();
    void step_auth_plain();
    void step_envelope();
    void step_data();
    void step_next_attachment();
    void step_attachment_data();
    void step_end_of_data();
    void step_quit();

    // Buffered writing of the message: lines are collected and sent in large pieces.
    void put_line(std::string_view text);
    // A text of any length, its line ends made CR LF and its lines dot-stuffed.
    void put_text(std::string_view text);
    void flush();
    std::string local_name() const;
    bool html_body() const;
    std::string next_attachment_path();

    // The bytes and the commands the session's deadline allows for.
    long long message_bytes() const;
    long long session_commands() const;

    // Why the addresses cannot be sent safely, naming the field; empty when they can.
    std::string unsafe_field_text() const;

    std::string out_;       // what goes on the wire, dot-stuffed
    std::string composed_;  // the same lines as composed, for the kind-8 report
    std::FILE* attach_file_ = nullptr;
    bool has_attachments_ = false;
};

bool smtp_send(const std::string& host, const std::string& mail_to, const std::string& mail_from,
               const std::string& subject, const std::string& body, const std::string& attachments,
               const std::string& user, const std::string& password, int port, t_event_proc event_proc,
               void* event_data, const std::atomic<std::int32_t>* cancel_flag, std::uint32_t flags);

// Port 0 means 25, 465 with implicit TLS, 587 with STARTTLS.
int smtp_default_port(int port, std::uint32_t flags);

}  // namespace zv
