// Sending one message on a thread of its own: the SMTP session runs there, and every report (a line
// of the log, the outcome) runs on the window's thread (through t_main_thread) while the worker
// waits, so the window is only ever touched there. The copy of the message kept in the folder of
// sent messages is the message exactly as composed, and it is written (whole, flushed, renamed
// into place) only after the server has accepted the message: a failed or stopped send leaves no
// copy that would pass for a sent message.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "platform/main_thread.h"
#include "reply/reply_logic.h"

namespace zv {

// A line of the SMTP log, by what the window shows it as.
struct t_smtp_log_line {
    enum t_kind { heading, sent, received, data, error } kind;
    std::string text;  // windows-1251
};

struct t_send_outcome {
    bool accepted = false;       // the server answered 250 to the end of the message
    bool stopped = false;        // the user stopped the send
    std::string error;           // the session's last error text (its kinds 2 and 3)
    std::filesystem::path copy;  // the copy kept in the folder of sent messages
    std::string copy_error;      // why no copy could be kept of an accepted message
};

// What the session's events mean for the window: the log lines, the message as composed, whether
// the server accepted it, and the last error. Runs on the session's thread.
class t_send_events {
public:
    // True when the event makes a line of the log (then in `line`).
    bool event(std::int32_t kind, std::intptr_t value, const char* text, t_smtp_log_line& line);
    bool accepted() const { return accepted_; }
    const std::string& composed() const { return composed_; }
    const std::string& error() const { return error_; }

    // The data blocks show in the log only up to this many bytes each, with the count of the rest:
    // the log is for reading the dialogue, and megabytes of base64 would only slow the window.
    static constexpr std::size_t shown_data = 2048;

private:
    std::string composed_, error_, last_sent_;
    bool accepted_ = false;
};

// Writes the message as a new file of the folder (made when missing), named after the subject,
// made unique there; 0 or the error number, the path in `path`.
int keep_sent_copy(const std::filesystem::path& folder, std::string_view subject, std::string_view message,
                   std::filesystem::path& path);

class t_send_handlers {
public:
    virtual ~t_send_handlers() = default;
    virtual void log(const t_smtp_log_line& line) = 0;
    // The last report; the thread only returns afterwards.
    virtual void finished(const t_send_outcome& outcome) = 0;
};

class t_send_worker {
public:
    t_send_worker(t_main_thread& main, t_send_handlers& handlers, t_send_request request,
                  std::filesystem::path send_folder);
    ~t_send_worker();  // stops the send and waits; only where no report can be pending
    t_send_worker(const t_send_worker&) = delete;
    t_send_worker& operator=(const t_send_worker&) = delete;

    // Starts the thread (once). Raises std::system_error when no thread can be made.
    void start();
    // Asks the session to stop; it ends at its next step.
    void stop() { stop_flag_ = 1; }
    // True once the thread is past its last report.
    bool ended() const { return ended_.load(); }
    void join();

private:
    void run();

    t_main_thread& main_;
    t_send_handlers& handlers_;
    t_send_request request_;
    std::filesystem::path send_folder_;
    std::atomic<std::int32_t> stop_flag_{0};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace zv
