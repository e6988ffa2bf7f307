// Pipelining (RFC 2449) for the check and read works: the server's capabilities, asked once per
// account and process, and the commands sent ahead of their answers within a window counted in
// bytes. Nothing here changes what a work asks or reports, only when its commands leave.
#include <algorithm>
#include <cstdlib>

#include "net/pop3.h"
#include "net/pop3_capabilities.h"

namespace zv {
namespace {

// What the answers are expected to weigh when nothing better is known.
constexpr long long one_line_answer = 64;         // "+OK ..." of STAT, UIDL n, QUIT
constexpr long long listing_answer = 64;          // UIDL and LIST: their size is unknown
constexpr long long unknown_message = 64 << 10;   // a message whose size the request does not give
constexpr long long header_guess = 4096;          // a header, for TOP n lines
constexpr long long body_line_guess = 100;        // each body line TOP asks for on top of it

// The commands whose "+OK" answer runs on until a line with a dot alone.
bool answers_in_lines(std::string_view command) {
    return command == "UIDL" || command == "LIST" || command == "CAPA" || command.substr(0, 4) == "TOP " ||
           command.substr(0, 5) == "RETR ";
}

long long number_or(std::string_view text, long long fallback) {
    const std::string digits(text);
    char* end = nullptr;
    const long long n = std::strtoll(digits.c_str(), &end, 10);
    return !digits.empty() && end && *end == '\0' && n > 0 ? n : fallback;
}

}  // namespace

// Pipelining buys round trips wherever more than one command follows the login without waiting
// for the caller: every check, and reading without deletion. Deleting waits for the caller's
// consent before each DELE.
bool t_pop3::wants_pipelining() const {
    if (flags & pop3_login_only) return false;
    if (work_ == work::check) return true;
    return work_ == work::read && !(flags & pop3_delete_after_read) && !requests.empty();
}

void t_pop3::learn_capabilities() {
    if (const auto known = remembered_capabilities(host, port, user)) {
        pipelining_ = known->pipelining;
        return;
    }
    ask_capabilities();
}

std::optional<std::string> t_pop3::capability_listing() {
    switch (start_multiline("CAPA")) {
    case opening::failed: return std::nullopt;
    case opening::refused: return std::string();
    case opening::ok: break;
    }
    if (!read_listing_rest()) return std::nullopt;
    return take_listing();
}

// CAPA, and what it says is remembered for the next session of the account. A refusal is an
// answer too (no PIPELINING); a session that fails before the answer remembers nothing.
void t_pop3::ask_capabilities() {
    const std::optional<std::string> listing = capability_listing();
    if (!listing) return;
    pipelining_ = lists_capability(*listing, "PIPELINING");
    t_pop3_capabilities learned;
    learned.pipelining = pipelining_;
    remember_capabilities(host, port, user, learned);
}

bool t_pop3::window_has_room(const std::string& command, long long expected) const {
    if (ahead_.empty()) return true;
    return ahead_command_bytes_ + command.size() + 2 <= window.command_bytes &&
           ahead_answer_bytes_ + expected <= window.answer_bytes;
}

// The window is filled again once half of it has drained, so that commands leave in batches of
// one write each, not one line per answer read.
bool t_pop3::window_half_empty() const {
    return ahead_command_bytes_ <= window.command_bytes / 2 && ahead_answer_bytes_ <= window.answer_bytes / 2;
}

void t_pop3::queue_ahead(std::string command, long long expected) {
    ahead_command_bytes_ += command.size() + 2;
    ahead_answer_bytes_ += expected;
    batch_.push_back(command);
    ahead_.push_back({std::move(command), expected});
}

// QUIT follows the last TOP of a check, once, when the window has room for it; else it goes
// alone when its turn comes. A check changes nothing on the server: its QUIT may go before the
// answers it follows.
void t_pop3::queue_quit_ahead() {
    if (!ahead_.empty() && ahead_.back().command == "QUIT") return;
    if (window_has_room("QUIT", one_line_answer)) queue_ahead("QUIT", one_line_answer);
}

void t_pop3::flush_ahead() {
    if (batch_.empty()) return;
    send_lines(batch_);
    batch_.clear();
}

// A check sends STAT and what follows it together: the listings it wants and, when it lists no
// headers, its QUIT. An empty mail box leaves the listings unread until QUIT (step_quit drops
// them). They went out already when they followed the login.
void t_pop3::send_check_commands_ahead() {
    if (!pipelining_ || !ahead_.empty()) return;
    queue_check_commands();
    flush_ahead();
}

void t_pop3::queue_check_commands() {
    queue_ahead("STAT", one_line_answer);
    if (flags & pop3_want_uidl) queue_ahead("UIDL", listing_answer);
    if (flags & pop3_no_list) queue_ahead("QUIT", one_line_answer);
    else queue_ahead("LIST", listing_answer);
}

// The check's first commands, sent in the same write as the last line of the login when the
// server offers PIPELINING: they change nothing, and should the login fail, their refusals go
// with the connection. The login's own lines are never sent ahead: the server answers each one.
std::vector<std::string> t_pop3::commands_behind_login() {
    if (!pipelining_ || work_ != work::check || !ahead_.empty()) return {};
    queue_check_commands();
    std::vector<std::string> lines;
    lines.swap(batch_);
    return lines;
}

void t_pop3::drop_ahead() {
    ahead_.clear();
    ahead_command_bytes_ = 0;
    ahead_answer_bytes_ = 0;
    batch_.clear();
}

// A header is smaller than its message; its size is a guess, at most what LIST said.
long long t_pop3::expected_top_bytes(int number) const {
    const long long lines = std::min<long long>(top_lines < 0 ? 0 : top_lines, 1000000);
    const long long guess = header_guess + lines * body_line_guess;
    const std::string line = list_line_of(number);
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return guess;
    const std::string_view size = std::string_view(line).substr(blank + 1);
    return std::min(guess, number_or(size.substr(0, size.find(' ')), guess));
}

void t_pop3::send_tops_ahead() {
    if (!pipelining_ || !window_half_empty()) return;
    if (next_top_ < index_) next_top_ = index_;
    const std::string lines = " " + std::to_string(top_lines);
    while (next_top_ <= msg_count_) {
        std::string command = "TOP " + std::to_string(next_top_) + lines;
        const long long expected = expected_top_bytes(next_top_);
        if (!window_has_room(command, expected)) break;
        queue_ahead(std::move(command), expected);
        ++next_top_;
    }
    if (next_top_ > msg_count_) queue_quit_ahead();
    flush_ahead();
}

std::string t_pop3::read_command(const t_pop3_request& r) const {
    return (flags & pop3_read_with_top) ? "TOP " + r.number + " 99999999" : "RETR " + r.number;
}

// Reading sends its UIDL checks and downloads ahead, each download weighed by the size its
// request gives. QUIT waits for the last message: a server may count a message as downloaded
// once a session that read it ends with QUIT, and a session stopped midway must not have said
// QUIT for messages it never took.
void t_pop3::send_reads_ahead() {
    if (!pipelining_ || !window_half_empty()) return;
    const std::size_t current = next_request_ - 1;
    if (ahead_request_ < current) ahead_request_ = current;
    while (ahead_request_ < requests.size()) {
        const t_pop3_request& r = requests[ahead_request_];
        std::string read = read_command(r);
        const long long expected = number_or(r.size, unknown_message);
        const long long check = r.uidl.empty() ? 0 : one_line_answer;
        if (!window_has_room(read, expected + check)) break;
        if (!r.uidl.empty()) queue_ahead("UIDL " + r.number, check);
        queue_ahead(std::move(read), expected);
        ++ahead_request_;
    }
    flush_ahead();
}

// An answer sent ahead that the work no longer wants: read and dropped, so that the answers
// behind it stay in step. A refusal of it is no failure of the work.
void t_pop3::discard_next_answer() {
    const std::string next = ahead_.front().command;
    if (!answers_in_lines(next)) {
        command(next, "");
        return;
    }
    if (start_multiline(next) == opening::ok && read_listing_rest()) take_listing();
}

}  // namespace zv
