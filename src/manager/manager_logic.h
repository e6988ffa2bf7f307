// The mail manager without its window: the lists, the commands that start the workers, and the
// handlers that the workers' reports run in (on the window's thread). The window binds its grids
// and buttons to this and shows what it is told through t_manager_view; the command line and the
// tests use it the same way without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "accounts/RegistryN.h"
#include "manager/manager_workers.h"
#include "platform/file_store.h"
#include "manager/message_list.h"

namespace zv {

// Colours of the protocol log (Windows colour values: the low byte is red).
inline constexpr std::uint32_t log_black = 0x000000;
inline constexpr std::uint32_t log_navy = 0x800000;
inline constexpr std::uint32_t log_dark_red = 0x000080;

// What the manager window shows. Every call comes on the window's thread; each has a default that
// does nothing, so that a user of the manager shows only what it wants.
class t_manager_view {
public:
    virtual ~t_manager_view() = default;
    virtual void set_status(const std::string& /*text*/) {}
    virtual void set_trash_status(const std::string& /*text*/) {}
    virtual void show_progress(bool /*visible*/) {}
    virtual void set_progress(std::int64_t /*position*/, std::int64_t /*total*/) {}
    virtual void log_line(const std::string& /*text*/, std::uint32_t /*colour*/, bool /*bold*/) {}
    // Every error text, as the error report words it.
    virtual void error_reported(const std::string& /*text*/) {}
    // The first error of a run: the errors tab gets its mark and comes to the front.
    virtual void show_errors_tab() {}
    virtual void show_inbox_tab() {}
    virtual void redraw_inbox() {}
    virtual void redraw_trash() {}
    // The number of rows the trash grid shows: it is drawn once that many have been read.
    virtual int trash_rows() const { return 0; }
    virtual void error_box(const std::string& /*text*/) {}
};

class t_manager : public t_manager_handlers {
public:
    // `serve` runs the calls that workers make into the window's thread (t_call_queue::serve, or
    // the window's event loop); waiting for a worker calls it.
    t_manager(t_registry& settings, t_main_thread& main, t_manager_view& view, std::function<void()> serve);
    ~t_manager() override;  // stops the workers and waits for them

    t_message_list list;

    // ---- commands (window's thread); false when ignored because the tab is busy ----
    // Empties the inbox and lists the messages of the filter account, or of every enabled account.
    bool refresh();
    // Reads the concerned messages that have no source; with a save target (a file, or a folder
    // as "dir/") saves every concerned message when the reading is over.
    bool get_messages(t_record* current, bool current_only, const std::filesystem::path& save_target = {});
    // Deletes the concerned messages on their servers; without Shift and with SaveOnDelete "yes"
    // each goes to the trash folder first, whole.
    bool delete_messages(t_record* current, bool current_only, bool shift);
    // Reads the trash folder into the trash list when the list is empty; refresh_trash empties it first.
    bool read_trash();
    bool refresh_trash();
    // Deletes the concerned trash files and records; raises Exception for a file that cannot be
    // deleted (the records before it are gone).
    void delete_trash(t_record* current, bool current_only);
    // Reads the concerned trash files whole and saves them to the target; false when any failed.
    bool save_trash(t_record* current, bool current_only, const std::filesystem::path& target);
    // The stop command: every worker stops at its next test of the flag.
    void stop() { list.stop_flag = -1; }
    // Whether a stop was asked for since the last command began.
    bool stopped() const { return list.stop_flag.load() != 0; }
    // Waits until no worker runs, serving their reports meanwhile.
    void wait();

    bool inbox_busy() const { return inbox_busy_; }
    bool trash_busy() const { return trash_busy_; }
    bool had_errors() const { return error_state_; }

    // ---- options for uses other than the window ----
    // Listing: false fetches no headers (STAT and UIDL only); top_lines -1 takes the settings'.
    bool list_headers = true;
    int top_lines = -1;
    // Reading with a save target: each message is saved as it arrives and its text let go, so
    // that a mail box of any size is saved in little memory. The messages saved so far are made
    // durable in batches of at most this many files, bytes or seconds, each batch with one sync
    // of the disk: a work cut short keeps every message that came whole before its last batch.
    bool save_on_arrival = false;
    struct t_arrival_batch {
        std::size_t files = 1000;
        std::uint64_t bytes = 64u << 20;
        std::chrono::milliseconds age{2000};
    } arrival_batch;
    int saved_count() const { return saved_count_; }

    // ---- the handlers ----
    void finished(t_manager_worker& worker) override;
    void error(t_manager_worker& worker, const std::string& text) override;
    void progress(t_manager_worker& worker, std::int64_t position, std::int64_t total) override;
    void account_started(t_manager_worker& worker, const t_account_work& account) override;
    void protocol_lines(t_manager_worker& worker, const std::vector<t_log_line>& lines) override;
    void message_listed(t_pop3listthread& worker, const t_account_work& account, std::string_view listing_line,
                        std::string_view header, const t_uidl_index& uidls) override;
    void messages_counted(t_pop3listthread& worker, const t_account_work& account, const t_uidl_index& uidls,
                          std::int32_t count) override;
    void message_read(t_manager_worker& worker, const t_account_work& account, const t_pop3_request& request,
                      std::string_view text) override;
    std::int32_t confirm_deletion(t_pop3delethread& worker, const t_account_work& account, std::int32_t number) override;
    void deletion_done(t_pop3delethread& worker, const t_account_work& account, bool deleted) override;
    void read_done(t_pop3readthread& worker) override;

private:
    // The start of an inbox command: the previous worker joined, the flags and the status set.
    void begin_inbox(const std::string& status);
    void start(std::unique_ptr<t_manager_worker>& slot, std::unique_ptr<t_manager_worker> worker, bool& busy);
    void report(const std::string& text);
    void show_trash_count();
    bool save_one(t_record& record, const std::filesystem::path& target);
    // Makes the messages saved on arrival durable and gives them their names.
    void commit_arrivals();
    // The records a get or delete command concerns, by account in record order.
    std::vector<std::pair<t_record*, std::vector<t_record*>>> concerned(t_record* current, bool current_only,
                                                                        bool mark_changed);

    t_registry& settings_;
    t_main_thread& main_;
    t_manager_view& view_;
    std::function<void()> serve_;
    std::unique_ptr<t_manager_worker> inbox_worker_, trash_worker_;
    bool inbox_busy_ = false, trash_busy_ = false;
    bool error_state_ = false;
    std::filesystem::path save_target_;
    int saved_count_ = 0;
    // Saving on arrival: the messages written so far, made durable together when reading ends.
    std::unique_ptr<t_file_batch> arrivals_;
    std::chrono::steady_clock::time_point arrivals_since_{};
};

}  // namespace zv
