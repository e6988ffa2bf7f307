// The POP3 session: reply reading, multi-line answers, message texts, and the loop that drives
// the state machine. The login steps are in pop3_login.cpp, the three works in pop3_works.cpp.
#include "net/pop3.h"

#include <cstring>

#include "platform/errors.h"

namespace zv {
namespace {

constexpr int first_reply_wait = 20000;  // ms for the first byte of a reply
constexpr int multiline_wait = 10000;    // ms per wait inside a multi-line answer
constexpr std::string_view terminator = "\r\n.\r\n";
constexpr std::size_t max_error_text = 1024;

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// "+" is 0 and "-" is 1, as the commands expect them. Anything else is no POP3 answer and must
// never pass for "+": its leading digits, or 1 when they are none or zero.
std::int32_t reply_code(std::string_view first_line) {
    if (!first_line.empty() && first_line[0] == '-') return 1;
    if (!first_line.empty() && first_line[0] == '+') return 0;
    std::int32_t code = 0;
    for (char c : first_line) {
        if (c < '0' || c > '9' || code > 100000000) break;
        code = code * 10 + (c - '0');
    }
    return code == 0 ? 1 : code;
}

}  // namespace

std::vector<t_pop3_request> parse_requests(std::string_view text) {
    std::vector<t_pop3_request> out;
    while (!text.empty()) {
        std::size_t semi = text.find(';');
        std::string_view entry = text.substr(0, semi);
        text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
        if (entry.empty()) continue;
        t_pop3_request r;
        std::string* fields[] = {&r.number, &r.message_id, &r.size, &r.uidl};
        for (std::size_t f = 0; f < 4; ++f) {
            std::size_t blank = entry.find(' ');
            *fields[f] = std::string(entry.substr(0, blank));
            if (blank == std::string_view::npos) break;
            entry.remove_prefix(blank + 1);
        }
        out.push_back(std::move(r));
    }
    return out;
}

t_pop3::t_pop3(int port_, std::string host_, work kind) : t_client(port_, std::move(host_)), work_(kind) {}

void t_pop3::fail(std::int32_t kind, std::intptr_t value, std::string_view text) {
    if (failed()) return;
    set(pop3_state::failed);
    notify(kind, value, text);
}

void t_pop3::on_protocol_error(std::int32_t error) {
    if (failed()) return;
    set(pop3_state::failed);
    std::string text;
    switch (error) {
    case 806: text = win("Сancelled user"); break;  // the first letter is the Cyrillic Es, as always
    case 807: text = "No response"; break;
    case 808: text = "No data of message"; break;
    default: text = lines.empty() ? std::string() : lines.front().substr(0, max_error_text); break;
    }
    // A wait cut short by the session's deadline says so, not that the server said nothing.
    if (error != err_user_stop && past_deadline()) text = deadline_report();
    notify(ev_protocol_error, error, text);
}

void t_pop3::on_socket_error(std::int32_t error, std::string_view text) {
    if (failed()) return;
    set(pop3_state::failed);
    if (past_deadline()) return t_client::on_socket_error(error, deadline_report());
    t_client::on_socket_error(error, text);
}

void t_pop3::put_command(std::string_view text) {
    if (!ahead_.empty() && ahead_.front().command == text) {  // sent ahead already: its answer is next
        ahead_command_bytes_ -= ahead_.front().command.size() + 2;
        ahead_answer_bytes_ -= ahead_.front().expected;
        ahead_.pop_front();
        return;
    }
    // Nothing is outstanding: whatever is left in the buffer is no answer of ours.
    if (ahead_.empty()) rbuf.reset();
    send_line(text);
}

bool t_pop3::read_reply() {
    // A one-line answer is complete at its first CR LF. A "+" answer to the bare "AUTH" is a
    // list that ends with "." on a line of its own, however the server splits it.
    const bool probe = current() == pop3_state::auth_probe;
    auto is_list = [&](std::string_view data) { return probe && !data.empty() && data[0] == '+'; };
    auto end_of = [&](std::string_view data) -> std::size_t {
        const std::size_t line_end = data.find("\r\n");
        if (line_end == std::string_view::npos) return std::string_view::npos;
        if (!is_list(data)) return line_end + 2;
        const std::size_t at = data.find(terminator, line_end);
        return at == std::string_view::npos ? at : at + terminator.size();
    };
    if (end_of(rbuf.unread()) == std::string_view::npos && wait_readable(first_reply_wait)) {
        while (end_of(rbuf.unread()) == std::string_view::npos) {
            if (!wait_readable(is_list(rbuf.unread()) ? multiline_wait : timeout) || !receive_into_buffer()) break;
        }
    }
    if (rbuf.available() == 0) {
        on_protocol_error(err_no_response);
        return false;
    }
    // The reply is its first line (or the whole list); answers sent ahead of it stay in the buffer.
    std::string_view data = rbuf.unread();
    std::size_t length = end_of(data);
    if (length == std::string_view::npos) {
        // A list without its end is not a list: reading on would put every later reply out of step.
        // Nor is a line cut short by the deadline an answer.
        if (is_list(data) || past_deadline()) {
            on_protocol_error(err_no_response);
            return false;
        }
        length = data.size();
    }
    const std::string reply(data.substr(0, length));
    rbuf.skip(length);
    set_lines(reply);
    code = reply_code(lines.empty() ? std::string_view{} : std::string_view(lines.front()));
    notify(ev_received, 0, reply);
    return true;
}

bool t_pop3::read_line() {
    const pop3_state before = current();
    while (!check_cancel() && rbuf.pos("\r\n") == 0 && wait_readable(multiline_wait)) {
        if (!receive_into_buffer()) break;
    }
    if (current() == before && rbuf.pos("\r\n") != 0) return true;
    if (current() == before) on_protocol_error(err_no_response);
    return false;
}

t_pop3::opening t_pop3::start_multiline(const std::string& command) {
    put_command(command);
    if (failed()) return opening::failed;
    if (!read_line()) return opening::failed;
    std::string_view data = rbuf.unread();
    const std::size_t line_end = data.find("\r\n");
    const std::string first(data.substr(0, line_end));
    set_lines(first);
    code = reply_code(first);
    rbuf.skip(line_end + 2);
    if (!first.empty() && first[0] == '-') {
        refusal_ = first + "\r\n";
        return opening::refused;
    }
    if (first.empty() || first[0] != '+') {  // no POP3 answer at all
        on_protocol_error(code);
        return opening::failed;
    }
    if (work_ == work::read && command == read_command(request_)) allow_for_announced(first);
    notify(ev_received, 0, first);
    return failed() ? opening::failed : opening::ok;
}

std::size_t t_pop3::answer_end() const {
    std::string_view data = rbuf.unread();
    if (data.substr(0, 3) == ".\r\n") return 3;  // an empty answer
    const std::size_t at = data.find(terminator);
    return at == std::string_view::npos ? std::string_view::npos : at + terminator.size();
}

bool t_pop3::read_listing_rest() {
    const pop3_state before = current();
    while (!check_cancel() && answer_end() == std::string_view::npos && wait_readable(multiline_wait)) {
        if (!receive_into_buffer()) break;
    }
    if (current() != before) return false;
    // A listing without its end is not a listing: the session fails instead of using part of it.
    if (answer_end() == std::string_view::npos) {
        on_protocol_error(err_no_response);
        return false;
    }
    return true;
}

std::string t_pop3::take_listing() {
    const std::size_t end = answer_end();
    std::string listing(end == 3 ? std::string_view{} : rbuf.unread().substr(0, end - terminator.size()));
    rbuf.skip(end);
    return listing;
}

std::string t_pop3::finished_text(bool keep_last_line_end) {
    std::string_view raw = msg_text_;
    if (raw == ".\r\n") raw = {};
    else if (ends_with(raw, terminator)) raw.remove_suffix(keep_last_line_end ? 3 : terminator.size());
    // Lines the server began with an extra dot get it back off; the text between such lines
    // is copied in one piece.
    std::string text;
    text.reserve(raw.size());
    std::size_t copied = 0;  // raw up to here is in the text
    for (std::size_t line = 0;;) {
        if (raw.substr(line, 2) == "..") {
            text.append(raw.substr(copied, line - copied));
            copied = line + 1;
        }
        const std::size_t end = raw.find('\n', line);
        if (end == std::string_view::npos) break;
        line = end + 1;
    }
    text.append(raw.substr(copied));
    return text;
}

void t_pop3::step_receiving() {
    // What already arrived is taken first: a message that came whole with its first line is
    // complete without another wait.
    rbuf.compact();
    if (rbuf.available() == 0 && wait_readable(first_reply_wait)) receive_into_buffer();
    // A multi-line answer is whole only at its terminating line. The size the "+OK" line or LIST
    // announced counts the stuffing dots and may be wrong: reaching it proves nothing, and a text
    // cut short must never pass for the message (it would be saved, or trashed before its DELE).
    if (rbuf.available() == 0) {
        on_protocol_error(808);
        return;
    }
    // The text ends at the first terminator, which may straddle what came before; the bytes
    // behind it belong to the next answer.
    const std::string_view data = rbuf.unread();
    std::size_t take = data.size();
    bool complete = false;
    if (msg_text_.empty() && data.substr(0, 3) == ".\r\n") {
        take = 3;
        complete = true;
    } else {
        const std::size_t tail = std::min<std::size_t>(msg_text_.size(), terminator.size() - 1);
        std::string seam = msg_text_.substr(msg_text_.size() - tail);
        seam.append(data.substr(0, terminator.size() - 1));
        std::size_t at = seam.find(terminator);
        if (at != std::string::npos) {
            take = at + terminator.size() - tail;
            complete = true;
        } else if ((at = data.find(terminator)) != std::string_view::npos) {
            take = at + terminator.size();
            complete = true;
        }
    }
    msg_text_.append(data.substr(0, take));
    msg_received_ += static_cast<long long>(take);
    if (work_ == work::read) allow_for_arrived(take);
    rbuf.skip(take);
    if (work_ == work::read) notify(ev_progress, msg_count_, std::to_string(msg_received_));
    if (!failed() && complete) set(pop3_state::message_done);
}

void t_pop3::step() {
    switch (current()) {
    case pop3_state::greeting: return step_greeting();
    case pop3_state::starting_tls: return step_starting_tls();
    case pop3_state::auth_probe: return step_auth_probe();
    case pop3_state::login_user:
    case pop3_state::login_auth_login:
    case pop3_state::login_msn:
    case pop3_state::login_plain: return step_login(current());
    case pop3_state::login_rejected: return step_login_rejected();
    case pop3_state::logged_in: return step_logged_in();
    case pop3_state::next:
        if (work_ == work::check) return step_stat();
        return step_next_request();
    case pop3_state::uidl: return step_uidl();
    case pop3_state::top: return step_top();
    case pop3_state::list: return step_list();
    case pop3_state::receiving: return step_receiving();
    case pop3_state::message_done:
        if (work_ == work::check) return step_check_message_done();
        return step_read_message_done();
    case pop3_state::dele: return step_dele();
    case pop3_state::quit: return step_quit();
    case pop3_state::failed:
    case pop3_state::done: return;
    }
}

bool t_pop3::run() {
    set(pop3_state::greeting);
    start_work_deadline();
    if (!start_session(flags & pop3_tls, flags & pop3_accept_unverified)) set(pop3_state::failed);
    while (!failed() && current() != pop3_state::done) {
        check_cancel();
        if (failed()) break;
        // Past the deadline nothing more is done, least of all a deletion.
        if (past_deadline()) {
            fail(ev_protocol_error, err_no_response, deadline_report());
            break;
        }
        step();
    }
    msg_text_.clear();
    close();
    return current() == pop3_state::done;
}

int pop3_default_port(int port, std::uint32_t flags) { return port != 0 ? port : (flags & pop3_tls) ? 995 : 110; }

namespace {

bool run_session(t_pop3& session, const std::string& user, const std::string& password, t_event_proc event_proc,
                 void* event_data, const std::atomic<std::int32_t>* cancel_flag, std::uint32_t flags) {
    session.user = user;
    session.password = password;
    session.event_proc = std::move(event_proc);
    session.event_data = event_data;
    session.cancel_flag = cancel_flag;
    session.flags = flags;
    return session.run();
}

}  // namespace

bool pop3_check(const std::string& host, const std::string& user, const std::string& password, int port,
                t_event_proc event_proc, void* event_data, const std::atomic<std::int32_t>* cancel_flag,
                std::uint32_t flags, int top_lines) {
    t_pop3 session(pop3_default_port(port, flags), host, t_pop3::work::check);
    session.top_lines = top_lines;
    return run_session(session, user, password, std::move(event_proc), event_data, cancel_flag, flags);
}

bool pop3_check_headers(const std::string& host, const std::string& user, const std::string& password, int port,
                        t_event_proc event_proc, void* event_data, const std::atomic<std::int32_t>* cancel_flag,
                        std::uint32_t flags) {
    return pop3_check(host, user, password, port, std::move(event_proc), event_data, cancel_flag, flags, 0);
}

bool pop3_read(const std::string& host, const std::string& user, const std::string& password,
               const std::string& requests, int port, t_event_proc event_proc, void* event_data,
               const std::atomic<std::int32_t>* cancel_flag, std::uint32_t flags) {
    t_pop3 session(pop3_default_port(port, flags), host, t_pop3::work::read);
    session.requests = parse_requests(requests);
    return run_session(session, user, password, std::move(event_proc), event_data, cancel_flag, flags);
}

bool pop3_delete(const std::string& host, const std::string& user, const std::string& password, int port,
                 const std::string& requests, t_event_proc event_proc, void* event_data,
                 const std::atomic<std::int32_t>* cancel_flag, std::uint32_t flags) {
    t_pop3 session(pop3_default_port(port, flags), host, t_pop3::work::erase);
    session.requests = parse_requests(requests);
    return run_session(session, user, password, std::move(event_proc), event_data, cancel_flag, flags);
}

}  // namespace zv
