// What the four workers share, and the list and read workers.
#include <cstdlib>

#include "accounts/account_flags.h"
#include "manager/manager_workers.h"
#include "platform/codepage.h"
#include "platform/guard.h"

namespace zv {

t_account_work account_work(t_record& account, std::shared_ptr<t_keyring> keyring) {
    t_account_work w;
    w.account = &account;
    w.name = account.get_asstring("name");
    w.server = account.get_asstring("server");
    w.user = account.get_asstring("user");
    w.login = login_password(account, std::move(keyring));
    w.port = account.get_asinteger("port");
    const std::int32_t flags = account.get_asinteger("flags");
    w.session_flags = pop3_connection_flags(flags);
    if (flags & flag_use_top) w.session_flags |= pop3_read_with_top;
    return w;
}

// ---- the shared part -----------------------------------------------------------------------

t_manager_worker::t_manager_worker(t_main_thread& main, t_manager_handlers& handlers,
                                   const std::atomic<std::int32_t>& stop_flag)
    : main_(main), handlers_(handlers), stop_flag_(stop_flag) {}

t_manager_worker::~t_manager_worker() { join(); }

void t_manager_worker::start() { thread_ = std::thread([this] { body(); }); }

void t_manager_worker::join() {
    if (thread_.joinable()) thread_.join();
}

void t_manager_worker::body() {
    // Nothing thrown may leave the thread: it becomes an error report, and the finished report
    // comes whatever happened, so the window never stays busy.
    try {
        execute();
    } catch (...) {
        const std::string text = current_exception_text();
        guarded("mail manager worker", [&] { report_error(text); });
    }
    guarded("mail manager worker", [&] { report([&] { handlers_.finished(*this); }); });
    ended_ = true;
}

void t_manager_worker::report(const std::function<void()>& f) {
    std::vector<t_log_line> lines;
    lines.swap(lines_);
    const bool progress = progress_waiting_;
    progress_waiting_ = false;
    main_.call([&] {
        // One handler that fails does not keep the others from running.
        if (!lines.empty()) guarded("mail manager log", [&] { handlers_.protocol_lines(*this, lines); });
        if (progress)
            guarded("mail manager progress", [&] { handlers_.progress(*this, progress_position_, progress_total_); });
        guarded("mail manager report", [&] { deliver_gathered(); });
        if (f) guarded("mail manager report", f);
    });
    last_flush_ = std::chrono::steady_clock::now();
}

void t_manager_worker::flush() { report(nullptr); }

void t_manager_worker::report_error(const std::string& text) {
    ++errors_;
    report([&] { handlers_.error(*this, text); });
}

t_event_proc t_manager_worker::session_events(std::function<std::int32_t(std::int32_t, std::intptr_t, const char*)> more) {
    return [this, more = std::move(more)](std::int32_t kind, std::intptr_t value, const char* text, void*) -> std::int32_t {
        const std::string_view t = text ? text : "";
        switch (kind) {
        case ev_sent:
        case ev_received:
            lines_.push_back({kind == ev_sent ? t_log_line::sent : t_log_line::received, std::string(trim_controls(t))});
            break;
        case ev_progress:
            progress_waiting_ = true;
            progress_total_ = value;
            progress_position_ = std::strtoll(std::string(t).c_str(), nullptr, 10);
            break;
        case ev_protocol_error:
        case ev_socket_error:
            if (session_error_.kind == 0) session_error_ = {kind, value, std::string(t)};
            break;
        default: return more ? more(kind, value, text) : 0;
        }
        // A long download or login reaches the window's log and progress bar as it goes.
        if (std::chrono::steady_clock::now() - last_flush_ >= progress_interval) flush();
        return 0;
    };
}

bool t_manager_worker::run_session(t_pop3::work kind, const t_account_work& account, std::uint32_t flags,
                                   int top_lines, std::vector<t_pop3_request> requests, t_event_proc events) {
    session_error_ = {};
    // Without its password no session starts: it would log in with an empty one. The keyring's
    // reason (not available, locked, stopped) is the account's error instead.
    if (std::string why = account.login.fetch(&stop_flag_); !why.empty()) {
        session_error_ = {ev_protocol_error, 0, std::move(why)};
        return false;
    }
    // The items go to the session as its list, never as text, so that a UIDL holding ";" or a
    // blank (both allowed in a POP3 unique id) cannot split or shift an item.
    t_pop3 session(pop3_default_port(account.port, flags), account.server, kind);
    session.user = account.user;
    session.password = account.login.password;
    session.event_proc = std::move(events);
    session.cancel_flag = &stop_flag_;
    session.flags = flags;
    session.top_lines = top_lines;
    session.requests = std::move(requests);
    const bool ok = session.run();
    flush();
    return ok;
}

namespace {

constexpr std::uint32_t connection_flags = pop3_connection_mask;

bool uidl_not_found(std::int32_t kind, std::intptr_t value, std::string_view text) {
    return kind == ev_socket_error && value == 1 && text.starts_with("Message UIDL not found");
}

}  // namespace

bool t_manager_worker::read_items(const t_account_work& account, const std::vector<t_pop3_request>& items) {
    // What a session reads is matched to what it asked for: the session reports the request it
    // read the text for (its number within the session, its UIDL and Message-ID, which it has
    // checked before it handed the text on). The session reads its requests in order.
    std::size_t received = 0;
    auto events = session_events([&](std::int32_t kind, std::intptr_t, const char* text) -> std::int32_t {
        if (kind != ev_record || !text) return 0;
        const auto* record = reinterpret_cast<const t_message_record*>(text);
        ++received;
        const t_pop3_request asked{record->number, record->message_id, {}, record->uidl};
        const std::string_view message(record->text ? record->text : "", record->text ? static_cast<std::size_t>(record->length) : 0);
        report([&] { handlers_.message_read(*this, account, asked, message); });
        return 0;
    });
    const std::uint32_t flags = account.session_flags & (connection_flags | pop3_read_with_top);
    bool ok = run_session(t_pop3::work::read, account, flags, 0, items, events);
    if (!ok && !stopped() && uidl_not_found(session_error_.kind, session_error_.value, session_error_.text)) {
        // The server numbers or names its messages anew (its UIDLs changed since the listing): the
        // messages not read yet are tried again, each verified by its Message-ID in the text read.
        // An id that other messages share would let one of them pass for another: not by that.
        // Those it cannot be tried for stay unread, and the UIDL error stands for them.
        const t_session_error not_found = session_error_;
        std::vector<t_pop3_request> rest;
        const std::size_t unread = items.size() - std::min(received, items.size());
        for (std::size_t i = items.size() - unread; i < items.size(); ++i) {
            const t_pop3_request& r = items[i];
            if (r.message_id.empty() || account.shared_ids.contains(r.message_id)) continue;
            rest.push_back(r);
            rest.back().uidl.clear();
        }
        const std::size_t tried = rest.size();
        if (!rest.empty()) ok = run_session(t_pop3::work::read, account, flags, 0, std::move(rest), events);
        if (ok && tried < unread) {
            ok = false;
            session_error_ = not_found;
        }
    }
    if (!ok && session_error_.kind != 0) report_error(session_error_.text);
    return ok;
}

// ---- the list worker -----------------------------------------------------------------------

t_pop3listthread::t_pop3listthread(t_main_thread& main, t_manager_handlers& handlers,
                                   const std::atomic<std::int32_t>& stop_flag, std::vector<t_account_work> accounts,
                                   int top_lines, bool headers)
    : t_manager_worker(main, handlers, stop_flag), accounts_(std::move(accounts)), top_lines_(top_lines), headers_(headers) {}

void t_pop3listthread::execute() {
    for (const t_account_work& account : accounts_) {
        current_ = &account;
        report([&] { handlers_.account_started(*this, account); });
        if (stopped()) continue;
        t_uidl_index uidls;
        uidls_ = &uidls;
        std::int32_t count = 0;
        auto events = session_events([&](std::int32_t kind, std::intptr_t value, const char* text) -> std::int32_t {
            if (kind == ev_uidl) uidls = t_uidl_index(text ? text : "");
            if (kind == ev_count) count = static_cast<std::int32_t>(value);
            if (kind == ev_message && value) {
                const auto* listed = reinterpret_cast<const t_message_record*>(value);
                const std::string_view header(listed->text ? listed->text : "", listed->text ? static_cast<std::size_t>(listed->length) : 0);
                t_listed& m = gathered_.emplace_back(t_listed{listed->number, std::string(header)});
                gathered_bytes_ += m.line.size() + m.header.size();
                if (gathered_.size() >= batch_messages || gathered_bytes_ >= batch_bytes) flush();
            }
            return 0;
        });
        std::uint32_t flags = (account.session_flags & connection_flags) | pop3_want_uidl;
        if (!headers_) flags |= pop3_no_list;
        const bool ok = run_session(t_pop3::work::check, account, flags, top_lines_, {}, events);
        if (!ok) {
            if (session_error_.kind != 0) report_error(session_error_.text);
        } else if (!headers_) {
            report([&] { handlers_.messages_counted(*this, account, uidls, count); });
        }
        uidls_ = nullptr;  // run_session's last report handed over every message of the account
    }
}

void t_pop3listthread::deliver_gathered() {
    for (const t_listed& m : gathered_) {
        // A message the handler fails on does not keep the rest of the batch from the list.
        guarded("mail manager list", [&] { handlers_.message_listed(*this, *current_, m.line, m.header, *uidls_); });
    }
    gathered_.clear();
    gathered_bytes_ = 0;
}

// ---- the read worker -----------------------------------------------------------------------

t_pop3readthread::t_pop3readthread(t_main_thread& main, t_manager_handlers& handlers,
                                   const std::atomic<std::int32_t>& stop_flag, std::vector<t_account_work> accounts)
    : t_manager_worker(main, handlers, stop_flag), accounts_(std::move(accounts)) {}

void t_pop3readthread::execute() {
    for (const t_account_work& account : accounts_) {
        if (account.items.empty()) continue;
        current_ = &account;
        report([&] { handlers_.account_started(*this, account); });
        if (stopped()) continue;
        read_items(account, account.items);
    }
    report([&] { handlers_.read_done(*this); });
}

}  // namespace zv
