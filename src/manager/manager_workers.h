// The mail manager's four workers: t_pop3listthread lists the messages of the accounts,
// t_pop3readthread reads messages whole, t_pop3delethread deletes messages on the servers, and
// t_trashreadthread reads the trash folder. Each runs in a thread of its own; every report runs
// on the window's thread (through t_main_thread) while the worker waits, so the lists and the
// window are only ever touched there. The trash reader alone appends to a list itself, the trash
// list, which nothing else touches while the trash tab is busy.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "accounts/account_passwords.h"
#include "manager/message_list.h"
#include "net/pop3.h"
#include "platform/main_thread.h"

namespace zv {

// One account's share of a worker's work, made on the window's thread when the worker is made:
// the connection data copied from the account record, and for reading and deleting its items.
struct t_account_work {
    t_record* account = nullptr;  // identifies the account to the handlers; never read by the worker
    std::string name, server, user;
    // The password, or where the desktop's keyring keeps it: fetched by the worker before the
    // account's first session (the keyring may ask to be unlocked). Only the worker touches it
    // while the work runs.
    mutable t_login_password login;
    int port = 0;
    std::uint32_t session_flags = 0;  // TLS, an unverified certificate accepted, reading with TOP
    std::vector<t_pop3_request> items;  // read and delete: number, Message-ID, size, UIDL
    std::vector<bool> needs_reading;    // delete: the item has no source yet (one per item)
    // The Message-IDs that several messages of the account share: such an id names none of them,
    // so an item is never looked for by it alone.
    std::unordered_set<std::string> shared_ids;
};

// Copies what a session needs from an account record; `keyring` (may be null) for an account
// whose password is in the keyring and not yet in memory.
t_account_work account_work(t_record& account, std::shared_ptr<t_keyring> keyring);

// A line of the protocol log.
struct t_log_line {
    enum kind { sent, received } kind;
    std::string text;  // trimmed
};

class t_manager_worker;
class t_pop3listthread;
class t_pop3readthread;
class t_pop3delethread;
class t_trashreadthread;

// The window's handlers. Each runs on the window's thread while the worker waits. The window
// implements them (with the manager's logic, t_manager); tests implement them too.
class t_manager_handlers {
public:
    virtual ~t_manager_handlers() = default;
    // The worker's last report; its thread only returns afterwards.
    virtual void finished(t_manager_worker& worker) = 0;
    // A session's or a file's error text; the worker's current account names the account (none
    // for the trash reader).
    virtual void error(t_manager_worker& worker, const std::string& text) = 0;
    // Lists and reads: position of total (messages, or bytes of the message being read); the
    // trash reader: the index of the file about to be read, of the number of files.
    virtual void progress(t_manager_worker& worker, std::int64_t position, std::int64_t total) = 0;
    virtual void account_started(t_manager_worker& worker, const t_account_work& account) = 0;
    // Commands sent and replies received, in order, gathered since the last report.
    virtual void protocol_lines(t_manager_worker& worker, const std::vector<t_log_line>& lines) = 0;
    // One message of a listing with headers: its LIST line ("number size") and its TOP text.
    virtual void message_listed(t_pop3listthread& worker, const t_account_work& account, std::string_view listing_line,
                                std::string_view header, const t_uidl_index& uidls) = 0;
    // A listing without headers: the numbers and UIDLs of the account's messages (count is the
    // STAT count, for a server without UIDL).
    virtual void messages_counted(t_pop3listthread& worker, const t_account_work& account, const t_uidl_index& uidls,
                                  std::int32_t count) = 0;
    // One message read whole: the request the session read it for (its number within the
    // session, UIDL and Message-ID as the item gave them) and its text.
    virtual void message_read(t_manager_worker& worker, const t_account_work& account, const t_pop3_request& request,
                              std::string_view text) = 0;
    // The message with this number is about to be deleted: 0 allows it, 2 ends the session at
    // once without QUIT, so that the server keeps every message of the session.
    virtual std::int32_t confirm_deletion(t_pop3delethread& worker, const t_account_work& account,
                                          std::int32_t number) = 0;
    // The account's deletion ended: with QUIT (deleted), or not (nothing was deleted).
    virtual void deletion_done(t_pop3delethread& worker, const t_account_work& account, bool deleted) = 0;
    // The read worker's work is over (before finished).
    virtual void read_done(t_pop3readthread& worker) = 0;
};

// What the four workers share: the thread, the stop flag, the synchronised reports.
class t_manager_worker {
public:
    t_manager_worker(t_main_thread& main, t_manager_handlers& handlers, const std::atomic<std::int32_t>& stop_flag);
    virtual ~t_manager_worker();
    t_manager_worker(const t_manager_worker&) = delete;
    t_manager_worker& operator=(const t_manager_worker&) = delete;

    // Starts the thread (once). Raises std::system_error when no thread can be made.
    void start();
    // True once the thread is past its last report: join() returns at once then.
    bool ended() const { return ended_.load(); }
    void join();

    // The account being worked on; none before the first and for the trash reader.
    const t_account_work* current() const { return current_; }
    // The number of error reports made.
    int errors() const { return errors_; }

    // Protocol lines and progress gathered in a session reach the window at least this often.
    static constexpr std::chrono::milliseconds progress_interval{100};

protected:
    // The work of the thread; reports through report() and the helpers below.
    virtual void execute() = 0;
    // Runs on the window's thread with every report, after the protocol lines and progress and
    // before the report's own handler: hands over what the worker gathered in between.
    virtual void deliver_gathered() {}

    // Runs f on the window's thread, after the protocol lines, progress and whatever else was
    // gathered so far.
    void report(const std::function<void()>& f);
    void flush();
    void report_error(const std::string& text);
    // The event procedure of a session: gathers lines and progress, keeps the first error (for
    // error_after()), and passes the kinds it does not handle itself to `more`.
    t_event_proc session_events(std::function<std::int32_t(std::int32_t, std::intptr_t, const char*)> more);
    // Runs one POP3 session for the account.
    bool run_session(t_pop3::work kind, const t_account_work& account, std::uint32_t flags, int top_lines,
                     std::vector<t_pop3_request> requests, t_event_proc events);
    // Reads the items of one account whole, each message reported with the request it was read
    // for. A request whose UIDL the server no longer gives for its number is tried once more by
    // its Message-ID, unless other messages share that id. True when every item was read;
    // otherwise the error has been reported.
    bool read_items(const t_account_work& account, const std::vector<t_pop3_request>& items);
    bool stopped() const { return stop_flag_.load() != 0; }

    t_main_thread& main_;
    t_manager_handlers& handlers_;
    const std::atomic<std::int32_t>& stop_flag_;
    const t_account_work* current_ = nullptr;
    // The first error a session reported: kind (2 or 3), value and text.
    struct t_session_error {
        std::int32_t kind = 0;
        std::intptr_t value = 0;
        std::string text;
    } session_error_;

private:
    void body();

    std::thread thread_;
    std::atomic<bool> ended_{false};
    int errors_ = 0;
    std::vector<t_log_line> lines_;
    bool progress_waiting_ = false;
    std::int64_t progress_position_ = 0, progress_total_ = 0;
    std::chrono::steady_clock::time_point last_flush_{};
};

// Lists the messages of the accounts: STAT, UIDL, LIST and the TOP text of each message, or with
// `headers` clear only STAT and UIDL.
class t_pop3listthread : public t_manager_worker {
public:
    t_pop3listthread(t_main_thread& main, t_manager_handlers& handlers, const std::atomic<std::int32_t>& stop_flag,
                     std::vector<t_account_work> accounts, int top_lines, bool headers = true);
    const std::vector<t_account_work>& accounts() const { return accounts_; }

    // Listed messages reach the window in batches of at most this many messages or bytes (or
    // with the next report, at least every progress_interval): one hand-over to the window's
    // thread per message made a list of 100,000 messages take seconds of waiting alone.
    static constexpr std::size_t batch_messages = 512;
    static constexpr std::size_t batch_bytes = 1 << 20;

protected:
    void execute() override;
    void deliver_gathered() override;

private:
    struct t_listed {
        std::string line, header;
    };
    std::vector<t_account_work> accounts_;
    int top_lines_;
    bool headers_;
    // The listed messages not yet handed over, of the current account and its UIDL listing.
    std::vector<t_listed> gathered_;
    std::size_t gathered_bytes_ = 0;
    const t_uidl_index* uidls_ = nullptr;
};

// Reads whole the items of each account. A save target, when set, is the window's to use in its
// read-done handler.
class t_pop3readthread : public t_manager_worker {
public:
    t_pop3readthread(t_main_thread& main, t_manager_handlers& handlers, const std::atomic<std::int32_t>& stop_flag,
                     std::vector<t_account_work> accounts);
    const std::vector<t_account_work>& accounts() const { return accounts_; }
    std::filesystem::path save_target;

protected:
    void execute() override;

private:
    std::vector<t_account_work> accounts_;
};

// Deletes the items of each account, each verified by its UIDL (or Message-ID) before DELE. With
// trash copies, the items not read yet are read whole first.
class t_pop3delethread : public t_manager_worker {
public:
    t_pop3delethread(t_main_thread& main, t_manager_handlers& handlers, const std::atomic<std::int32_t>& stop_flag,
                     std::vector<t_account_work> accounts, bool trash_copies);
    const std::vector<t_account_work>& accounts() const { return accounts_; }
    bool trash_copies() const { return trash_copies_; }

protected:
    void execute() override;

private:
    bool delete_account(const t_account_work& account);
    std::vector<t_account_work> accounts_;
    bool trash_copies_;
};

// Reads the "*.eml" files of the trash folder, newest first, into the trash list.
class t_trashreadthread : public t_manager_worker {
public:
    t_trashreadthread(t_main_thread& main, t_manager_handlers& handlers, const std::atomic<std::int32_t>& stop_flag,
                      t_message_list& list, std::filesystem::path folder);
    // The number of files listed, and the index of the file being read.
    int total() const { return total_; }
    int index() const { return index_; }

protected:
    void execute() override;

private:
    t_message_list& list_;
    std::filesystem::path folder_;
    int total_ = 0;
    int index_ = 0;
};

}  // namespace zv
