// The watcher's logic, without widgets: the 32-bit tick clock, the new-mail rule, the scheduler
// pass, the check worker and the completion handler. The main window and the command-line check
// wire these to timers, the tray and the notice through the small interfaces declared here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accounts/RegistryN.h"
#include "accounts/account_passwords.h"
#include "platform/keyring.h"
#include "platform/main_thread.h"

namespace zv {

// Milliseconds since some start, 32 bits, wrapping like the original's tick count. The system's
// clock counts from the system's start, time asleep included.
class t_tickclock {
public:
    virtual ~t_tickclock() = default;
    virtual std::uint32_t now() const = 0;
};
const t_tickclock& system_tickclock();

// True when the new listing holds a unique id that the old one lacks; message numbers are not
// compared, so a renumbered message is not new.
bool has_new_mail(std::string_view old_listing, std::string_view new_listing);

// The new-mail notice as the completion handler drives it.
class t_notice {
public:
    virtual ~t_notice() = default;
    virtual void notify_new_mail() = 0;
    virtual void stop_notice() = 0;
};

class t_watcher;

// One check of one account in its own thread: one POP3 session (STAT, UIDL, QUIT), its reports
// collected here, then the completion handler in the main thread.
class t_pop3thread {
public:
    // Main thread: copies what the session needs and marks the record as checking.
    t_pop3thread(t_record& account, t_registry& settings, std::int32_t id);

    std::string server, user;
    // The password, or where the desktop's keyring keeps it: the worker fetches it before the
    // session (the keyring may ask the user to unlock it, so never in the main thread).
    t_login_password login;
    int port = 0;
    std::uint32_t connection_flags = 0;  // the session's TLS flags, from the account's flags
    std::int32_t check_result = 0;
    std::string uidl_text;
    std::string error_text;
    t_record& account;
    const std::atomic<std::int32_t>* stop_flag_ref = nullptr;

    // Worker thread, before the session: the password from the keyring when the account keeps
    // it there. False, with the check failed and the reason in error_text, when it is not had.
    bool fetch_password();
    // The thread body: runs the session; reports arrive through event().
    void execute();
    std::int32_t event(std::int32_t kind, std::intptr_t value, const char* text);
};

// What the main window keeps for watching, and the operations that work on it.
class t_watcher {
public:
    t_watcher(t_registry& settings, t_notice& notice, t_main_thread& main, const t_tickclock& clock);
    ~t_watcher();

    std::atomic<std::int32_t> shutting_down{0};
    std::int32_t total_count = 0;
    std::uint32_t last_notice_tick = 0;
    std::uint32_t last_tick = 0;
    bool accounts_saved = true;
    std::function<void()> repaint;  // the grid, when a window shows it
    // Starts a marked worker; by default a thread of its own. Tests record the workers instead.
    std::function<void(std::shared_ptr<t_pop3thread>)> launch;
    // Makes the thread a check runs in; by default a std::thread. Tests make it fail.
    std::function<std::thread(std::function<void()>)> spawn;
    // Runs a worker's session; by default its POP3 session. Tests script one here.
    std::function<void(t_pop3thread&)> session;

    // The scheduler pass: adds the elapsed time to every enabled idle account and starts those
    // that are due; true when at least one check started. Sets last_tick.
    bool pass();
    bool start_check(t_record* account);
    void force_checking();
    // Completion handler, main thread.
    void check_done(t_pop3thread& worker);
    // Checks still running (and a keyring worker, which counts as one).
    int running() const { return running_.load(); }
    // Main thread: puts the passwords that the accounts file still holds into the desktop's
    // keyring and fetches those that memory lacks, on a thread of its own; the results come back
    // in the main thread, and accounts_saved turns false when the file must lose passwords.
    // Nothing without a keyring, or while the last run has not ended (passwords_due stays).
    void sync_passwords();
    bool passwords_due = true;  // the first call, and after every save of the accounts file
    // Waits for every running check, calling serve() meanwhile so that their completion calls run.
    void wait_all(const std::function<void()>& serve);
    // Shutdown: raises the stop flag, then waits as wait_all does.
    void stop_all(const std::function<void()>& serve);

private:
    // Joins the threads of checks that have ended.
    void join_finished();
    // A worker thread's body: the session, then the completion handler in the main thread.
    void run_worker(t_pop3thread& worker);

    struct worker_thread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    t_registry& settings_;
    t_notice& notice_;
    t_main_thread& main_;
    const t_tickclock& clock_;
    std::atomic<int> running_{0};
    bool syncing_ = false;
    std::int32_t next_id_ = 1;
    std::vector<worker_thread> threads_;
};

}  // namespace zv
