/*
 * Runs one SMTP send on its own thread and reports back to the window's thread. t_send_events
 * turns each session event into a log line, collects every data byte sent into the composed
 * message, notes whether the server answered 250 to the final "." and keeps the last error text.
 * run fetches the password, calls smtp_send with an event callback that hands each log line to the
 * window through t_main_thread, then, only after acceptance, writes the composed bytes as a new
 * file with keep_sent_copy. The outcome is delivered through finished before ended_ turns true;
 * the destructor stops and joins the thread.
 */
#include "reply/send_worker.h"

#include <cerrno>
#include <system_error>

#include "manager/message_files.h"
#include "net/events.h"
#include "net/smtp.h"
#include "platform/codepage.h"
#include "platform/file_store.h"
#include "platform/guard.h"

namespace zv {

namespace {

// A null text becomes an empty string rather than being read.
std::string trimmed(const char* text) { return std::string(trim_controls(text ? text : "")); }

}  // namespace

bool t_send_events::event(std::int32_t kind, std::intptr_t value, const char* text, t_smtp_log_line& line) {
    switch (kind) {
        // value points at the bytes and text carries their count in decimal; a null value gives an
        // empty block. Every byte goes into composed_, but the log line shows at most shown_data:
        // a 5000-byte block shows 2048 bytes and "... (2952 more bytes)".
        case ev_sent_bytes: {
            const std::size_t count = std::strtoull(text ? text : "0", nullptr, 10);
            const std::string_view bytes(reinterpret_cast<const char*>(value), value ? count : 0);
            composed_.append(bytes);
            line = {t_smtp_log_line::data, std::string(bytes.substr(0, shown_data))};
            if (bytes.size() > shown_data)
                line.text += "... (" + std::to_string(bytes.size() - shown_data) + " more bytes)";
            return true;
        }
        case ev_sent:
            // Remembered so the next received line can be matched to the command it answers.
            last_sent_ = trimmed(text);
            line = {t_smtp_log_line::sent, ">" + last_sent_};
            return true;
        case ev_received: {
            const std::string reply = trimmed(text);
            // The answer to the lone "." that ends the data is the server taking the message.
            if (last_sent_ == "." && reply.rfind("250", 0) == 0) accepted_ = true;
            line = {t_smtp_log_line::received, "<" + reply};
            return true;
        }
        case ev_protocol_error:
        // Errors make no log line; each one replaces the previous, so the outcome carries only the
        // last.
        case ev_socket_error: error_ = text ? text : ""; return false;
        default: return false;
    }
}

int keep_sent_copy(const std::filesystem::path& folder, std::string_view subject, std::string_view message,
                   std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The folder's creation error number is returned as the result, with path left as it was.
    if (ec) return ec.value();
    const std::string name = valid_file_name(subject) + ".eml";
    // Another window may take the same name between the choice and the rename: choose again.
    for (int attempt = 0;; ++attempt) {
        path = unique_file_name(folder, name, t_reuse::no);
        const int err = write_file_durable(path, message, t_existing::keep_existing, 0600);
        if (err != EEXIST || attempt >= 100) return err;
    }
}

t_send_worker::t_send_worker(t_main_thread& main, t_send_handlers& handlers, t_send_request request,
                             std::filesystem::path send_folder)
    : main_(main), handlers_(handlers), request_(std::move(request)), send_folder_(std::move(send_folder)) {}

t_send_worker::~t_send_worker() {
    // stop is set before join, so a running session sees the flag and ends instead of being waited
    // on to the end of the send.
    stop();
    join();
}

// The lambda captures this, so the worker must outlive the thread; the destructor's join keeps
// that rule.
void t_send_worker::start() { thread_ = std::thread([this] { run(); }); }

void t_send_worker::join() {
    if (thread_.joinable()) thread_.join();
}

void t_send_worker::run() {
    t_send_outcome outcome;
    const bool ran = guarded("sending a message", [&] {
        t_send_events events;
        const t_event_proc proc = [&](std::int32_t kind, std::intptr_t value, const char* text, void*) {
            t_smtp_log_line line;
            // main_.call hands the line to the window's thread; line is captured by reference, so
            // this relies on the call waiting until the handler has run.
            if (events.event(kind, value, text, line)) main_.call([&] { handlers_.log(line); });
            return std::int32_t{0};
        };
        t_send_request& r = request_;
        // The SMTP login takes the account's password: without it nothing is sent (an empty
        // password would only earn the server's refusal), and the keyring's reason is the error.
        if (std::string why = r.login.fetch(&stop_flag_); !why.empty()) {
            outcome.stopped = stop_flag_.load() != 0;
            outcome.error = std::move(why);
            return;
        }
        smtp_send(r.host, r.mail_to, r.mail_from, r.subject, r.body, r.attachments, r.user, r.login.password, r.port, proc,
                  nullptr, &stop_flag_, r.flags);
        outcome.accepted = events.accepted();
        outcome.stopped = stop_flag_.load() != 0;
        outcome.error = events.error();
        if (outcome.accepted) {
            // The copy is the exact byte stream collected from the data events, not a message
            // built again.
            const int err = keep_sent_copy(send_folder_, r.subject, events.composed(), outcome.copy);
            if (err != 0) {
                outcome.copy_error = system_message(err) + " [" + utf8_to_win(outcome.copy.string()) + "]";
                // On failure the path is cleared so the window does not show a copy that does not
                // exist; the reason keeps the path tried.
                outcome.copy.clear();
            }
        }
    });
    if (!ran && outcome.error.empty()) outcome.error = "The send failed inside the program (see its error output)";
    // The last report; ended_ is set only after it has returned, so ended() true means no report
    // is still pending.
    main_.call([&] { handlers_.finished(outcome); });
    ended_ = true;
}

}  // namespace zv
