// The three POP3 works after login. Check: STAT, the UIDL and LIST listings and the header of
// every message. Read: each requested message whole, verified by its UIDL or Message-ID, and
// optionally deleted. Delete: each requested message verified, then DELE.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "mime/header.h"
#include "mime/text_search.h"
#include "net/pop3.h"

namespace zv {
namespace {

// The first blank-separated word of a line that is all digits, as a number; 0 when none.
int first_number(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        std::string_view word = line.substr(start, i - start);
        if (word.empty() || word.size() > 9) continue;
        bool digits = true;
        for (char c : word) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits) return std::stoi(std::string(word));
    }
    return 0;
}

std::string word_at(std::string_view line, int n) {
    for (int k = 0;; ++k) {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::size_t end = line.find(' ');
        if (k == n) return std::string(line.substr(0, end));
        if (end == std::string_view::npos) return {};
        line.remove_prefix(end);
    }
}

std::string first_line(const std::vector<std::string>& lines) { return lines.empty() ? std::string() : lines.front(); }


// "+OK count size": anything else is no count, and a wrong count must never pass for mail.
bool is_stat_answer(std::string_view line) {
    auto digits = [](std::string_view w) {
        if (w.empty() || w.size() > 9) return false;
        for (char c : w)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return true;
    };
    return word_at(line, 0) == "+OK" && digits(word_at(line, 1)) && digits(word_at(line, 2));
}

}  // namespace

// ---- check ---------------------------------------------------------------------------------

void t_pop3::step_stat() {
    send_check_commands_ahead();
    if (!command("STAT", "0")) return;
    if (!is_stat_answer(first_line(lines))) {
        fail(ev_protocol_error, 1, "The server's STAT answer cannot be read: " + first_line(lines).substr(0, 1024));
        return;
    }
    msg_count_ = first_number(first_line(lines));
    allow_for_mailbox(msg_count_, std::stoll(word_at(first_line(lines), 2)));
    notify(ev_count, msg_count_, first_line(lines));
    index_ = 1;
    const bool uidl = flags & pop3_want_uidl;
    if (msg_count_ > 0 && !(flags & pop3_no_list)) set(uidl ? pop3_state::uidl : pop3_state::list);
    else set(msg_count_ > 0 && uidl ? pop3_state::uidl : pop3_state::quit);
}

void t_pop3::step_uidl() {
    const pop3_state after = (flags & pop3_no_list) ? pop3_state::quit : pop3_state::list;
    switch (start_multiline("UIDL")) {
    case opening::failed: return;
    case opening::refused: set(after); return;
    case opening::ok: break;
    }
    if (!read_listing_rest()) return;
    notify(ev_uidl, 0, take_listing());
    if (!failed()) set(after);
}

void t_pop3::step_list() {
    switch (start_multiline("LIST")) {
    case opening::failed: return;
    case opening::refused: on_protocol_error(0); return;
    case opening::ok: break;
    }
    if (!read_listing_rest()) return;
    list_listing_ = take_listing();
    // The LIST line of each message by its number, found once instead of once per message.
    list_lines_.clear();
    std::string_view rest = list_listing_;
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        const std::size_t blank = line.find(' ');
        const int number = blank == std::string_view::npos ? 0 : first_number(line.substr(0, blank));
        if (number > 0) list_lines_.emplace_back(number, std::string(line));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    // In number order; of two lines for one number the first counts, as a search would find it.
    std::stable_sort(list_lines_.begin(), list_lines_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    set(pop3_state::top);
}

void t_pop3::step_top() {
    send_tops_ahead();
    if (failed()) return;
    switch (start_multiline("TOP " + std::to_string(index_) + " " + std::to_string(top_lines))) {
    case opening::failed: return;
    case opening::refused: fail(ev_protocol_error, 1, refusal_); return;
    case opening::ok: break;
    }
    msg_received_ = 0;
    msg_text_.clear();
    set(pop3_state::receiving);
}

std::string t_pop3::list_line_of(int number) const {
    auto at = std::lower_bound(list_lines_.begin(), list_lines_.end(), number,
                               [](const auto& line, int n) { return line.first < n; });
    return at != list_lines_.end() && at->first == number ? at->second : std::string();
}

void t_pop3::step_check_message_done() {
    const std::string header = finished_text(false);
    msg_text_.clear();
    notify(ev_progress, msg_count_, std::to_string(index_));
    // The header with its length: a NUL byte in it must not cut it.
    t_message_record listed;
    listed.number = list_line_of(index_);
    listed.length = static_cast<std::int32_t>(header.size());
    listed.text = header.c_str();
    notify(ev_message, reinterpret_cast<std::intptr_t>(&listed), header);
    if (failed()) return;
    ++index_;
    set(index_ <= msg_count_ ? pop3_state::top : pop3_state::quit);
}

// ---- read and delete -----------------------------------------------------------------------

bool t_pop3::verify_uidl(const t_pop3_request& r) {
    if (!command("UIDL " + r.number, "0")) return false;
    if (word_at(first_line(lines), 2) == r.uidl) return true;
    fail(ev_socket_error, 1, "Message UIDL not found: " + r.uidl);
    return false;
}

namespace {

// The value of the header's Message-ID field with its folded lines, or "" when it has none.
std::string_view message_id_field(std::string_view header) {
    constexpr std::string_view name = "Message-ID:";
    for (std::size_t line = 0; line < header.size();) {
        std::size_t end = header.find('\n', line);
        if (end == std::string_view::npos) end = header.size();
        if (starts_with_ci(header.substr(line), name)) {
            while (end + 1 < header.size() && (header[end + 1] == ' ' || header[end + 1] == '\t')) {
                end = header.find('\n', end + 1);
                if (end == std::string_view::npos) end = header.size();
            }
            return header.substr(line + name.size(), end - line - name.size());
        }
        line = end + 1;
    }
    return {};
}

}  // namespace

bool t_pop3::verify_header_message_id(const t_pop3_request& r) {
    switch (start_multiline("TOP " + r.number + " 0")) {
    case opening::failed: return false;
    case opening::refused: {
        std::string_view text = refusal_;
        for (int k = 0; k < 2 && !text.empty() && (text.back() == '\r' || text.back() == '\n'); ++k) text.remove_suffix(1);
        fail(ev_protocol_error, 1, text);
        return false;
    }
    case opening::ok: break;
    }
    while (answer_end() == std::string_view::npos) {
        if (check_cancel()) return false;
        const std::size_t before = rbuf.available();
        if (!wait_readable(5000) || !receive_into_buffer() || rbuf.available() == before) {
            on_protocol_error(err_no_response);
            return false;
        }
    }
    const std::string_view header = rbuf.unread().substr(0, answer_end());
    // Only the Message-ID field counts: a reply names the same id in In-Reply-To or References.
    const bool found = find_ci(message_id_field(header), r.message_id) != std::string_view::npos;
    rbuf.skip(header.size());
    if (found) return true;
    fail(ev_socket_error, 1, "Message-ID not found: " + r.message_id);
    return false;
}

void t_pop3::step_next_request() {
    if (next_request_ >= requests.size()) {
        set(pop3_state::quit);
        return;
    }
    request_ = requests[next_request_++];
    const t_pop3_request& r = request_;
    if (work_ == work::erase) {
        if (!r.uidl.empty()) {
            if (verify_uidl(r)) set(pop3_state::dele);
        } else if (!r.message_id.empty()) {
            if (verify_header_message_id(r)) set(pop3_state::dele);
        } else {
            set(pop3_state::dele);
        }
        return;
    }
    send_reads_ahead();
    if (failed()) return;
    if (!r.uidl.empty() && !verify_uidl(r)) return;
    switch (start_multiline(read_command(r))) {
    case opening::failed: return;
    case opening::refused: fail(ev_protocol_error, 1, refusal_); return;
    case opening::ok: break;
    }
    msg_received_ = 0;
    msg_count_ = first_number(first_line(lines));
    if (msg_count_ == 0) msg_count_ = first_number(r.size);
    msg_text_.clear();
    // Room for the size announced, within the bound of a reply: a large message is not copied
    // again each time its text outgrows its room.
    msg_text_.reserve(std::min<std::size_t>(static_cast<std::size_t>(msg_count_) + 16, receive_buffer_limit));
    set(pop3_state::receiving);
}

void t_pop3::step_read_message_done() {
    const t_pop3_request& r = request_;
    std::string text = finished_text(true);
    msg_text_.clear();
    if (!r.message_id.empty() && r.uidl.empty() && text.find(r.message_id) == std::string::npos) {
        fail(ev_socket_error, 1, "Message-ID not found: " + r.message_id);
        return;
    }
    t_message_record record;
    record.number = r.number;
    record.message_id = r.message_id;
    record.uidl = r.uidl.substr(0, 255);
    record.length = static_cast<std::int32_t>(text.size());
    record.text = text.c_str();
    notify(ev_record, 0, reinterpret_cast<const char*>(&record));
    if (failed()) return;
    notify(ev_message, record.length, text.c_str());  // the text as it is: it may hold NUL bytes
    if (failed()) return;
    if (flags & pop3_delete_after_read) set(pop3_state::dele);
    else set(next_request_ >= requests.size() ? pop3_state::quit : pop3_state::next);
}

bool t_pop3::confirm_delete(const std::string& number) {
    if (failed()) return false;
    // The callback is asked directly: a refusal ends the session without a report.
    set(pop3_state::failed);
    const long value = std::strtol(number.c_str(), nullptr, 10);  // a number that is not one reads as 0
    const std::int32_t answer = event_proc ? event_proc(ev_confirm_delete, value, nullptr, event_data) : 0;
    if (answer != 0) return false;
    // Allowed: the session goes on, so that a DELE the server refuses is reported.
    set(pop3_state::dele);
    return true;
}

void t_pop3::step_dele() {
    const std::string& number = request_.number;
    if (!number.empty()) {
        if (!confirm_delete(number) || !command("DELE " + number, "0")) {
            if (!failed()) set(pop3_state::failed);
            return;
        }
    }
    set(next_request_ >= requests.size() ? pop3_state::quit : pop3_state::next);
}

}  // namespace zv
