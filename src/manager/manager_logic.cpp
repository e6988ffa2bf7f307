/*
 * Runs the mail manager's commands on worker threads and applies their reports to the message list
 * and the view. An inbox slot (listing, reading, deleting) and a trash slot (reading the trash
 * folder) each hold at most one worker and have their own busy flag, so a command is refused while
 * its slot is busy. Every worker shares the list's stop flag, and begin_inbox and read_trash clear
 * it, so a stop covers only the work then running. The handler methods below are called on the
 * main thread and update the list and the view. report() marks only the first error of a command.
 * wait() serves the main-thread queue until both busy flags clear, then joins the threads.
 */
#include "manager/manager_logic.h"

#include <algorithm>

#include "manager/message_files.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/file_store.h"
#include "platform/locale.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Builds the POP3 request for an inbox record from its number, Message-ID and unique id; the size
// is set only when the record has one, otherwise the request's own default stays.
t_pop3_request request_of(const t_record& r) {
    t_pop3_request q;
    q.number = r.get_asstring(in_number);
    q.message_id = r.get_asstring(in_id);
    q.uidl = r.get_asstring(in_uidl);
    if (!r.get_asnull(in_size)) q.size = r.get_asstring(in_size);
    // A null value renders as "null", which is no number, id or unique id.
    for (std::string* s : {&q.number, &q.message_id, &q.uidl})
        if (*s == "null") s->clear();
    return q;
}

}  // namespace

// `serve` is what wait() calls to run the queued main-thread calls; the command-line tools pass
// one that serves the queue for 50 at a time.
t_manager::t_manager(t_registry& settings, t_main_thread& main, t_manager_view& view, std::function<void()> serve)
    : list(settings), settings_(settings), main_(main), view_(view), serve_(std::move(serve)) {}

// Stopping and then waiting means no worker can still call a handler of this object once it is
// destroyed.
t_manager::~t_manager() {
    stop();
    wait();
}

void t_manager::wait() {
    // The finished handler clears the busy flag, and after it a worker only returns: the wait
    // ends with the last report instead of one more round of serve().
    while (inbox_busy_ || trash_busy_) serve_();
    // Joining after the busy flags are clear cannot block for long: each worker's finished report
    // has already run, and after it the worker only returns.
    for (auto* slot : {&inbox_worker_, &trash_worker_})
        if (*slot) (*slot)->join();
}

// The busy flag is set before the thread starts. If start() throws, finished() runs here at once,
// so the flag is cleared and the status is set as if the worker had ended. `w` is taken before the
// slot is reset so the handler gets a live worker.
void t_manager::start(std::unique_ptr<t_manager_worker>& slot, std::unique_ptr<t_manager_worker> worker, bool& busy) {
    busy = true;
    slot = std::move(worker);
    try {
        slot->start();
    } catch (...) {
        // No thread: the command ends at once as a failed one.
        report(settings_.text(35) + ": " + current_exception_text());
        t_manager_worker& w = *slot;
        finished(w);
        slot.reset();
    }
}

// Joins and drops the previous inbox worker. It also clears the stop flag and the error state, so
// the next report() marks the errors tab again.
void t_manager::begin_inbox(const std::string& status) {
    // The finished handler has run: the old thread makes no more calls and only returns.
    if (inbox_worker_) inbox_worker_->join();
    inbox_worker_.reset();
    list.stop_flag = 0;
    error_state_ = false;
    // The user asked for this work: a locked keyring whose prompt was dismissed may ask again.
    if (settings_.keyring) settings_.keyring->ask_again();
    view_.show_progress(true);
    view_.set_status(status);
}

// ---- commands ------------------------------------------------------------------------------

bool t_manager::refresh() {
    // Does nothing and returns false while an inbox command runs. Otherwise it lists the filter
    // account alone, or else every checked account.
    if (inbox_busy_) return false;
    begin_inbox(settings_.text(40) + "...");
    list.inbox.clear();
    list.take_options();
    std::vector<t_account_work> accounts;
    if (list.account_filter) {
        accounts.push_back(account_work(*list.account_filter, settings_.keyring));
    } else {
        TMemoSystTableX& table = settings_.accounts;
        for (int i = 0; i < table.count(); ++i)
            if (t_record* a = table.get_item(i); a && a->checked) accounts.push_back(account_work(*a, settings_.keyring));
    }
    // A negative top_lines takes the count from the list's options; the command line sets 0 to
    // list headers only.
    const int lines = top_lines >= 0 ? top_lines : list.top_lines();
    start(inbox_worker_,
          std::make_unique<t_pop3listthread>(main_, *this, list.stop_flag, std::move(accounts), lines, list_headers),
          inbox_busy_);
    return true;
}

// Groups the records a command concerns by account. Only the current record is used when
// current_only is set or nothing is checked, and only while it is still in the inbox. Otherwise
// the accounts come in the order of their first checked row, and each takes its checked rows that
// have flag_a set. Example: checked rows A1, B1, A2 give [(A, [A1, A2]), (B, [B1])].
std::vector<std::pair<t_record*, std::vector<t_record*>>> t_manager::concerned(t_record* current, bool current_only,
                                                                                bool mark_changed) {
    std::vector<std::pair<t_record*, std::vector<t_record*>>> groups;
    TMemoTableX& inbox = list.inbox;
    bool any_checked = false;
    for (int i = 0; i < inbox.count() && !any_checked; ++i) any_checked = inbox.get_item(i)->checked;
    if (current_only || !any_checked) {
        if (current && inbox.indexof(current) >= 0) {
            if (mark_changed) current->changed = true;
            groups.push_back({list.account_of(*current), {current}});
        }
        return groups;
    }
    for (int i = 0; i < inbox.count(); ++i) {
        t_record* r = inbox.get_item(i);
        if (!r->checked) continue;
        t_record* account = list.account_of(*r);
        if (std::none_of(groups.begin(), groups.end(), [&](const auto& g) { return g.first == account; }))
            groups.push_back({account, {}});
    }
    for (auto& [account, records] : groups)
        for (int i = 0; i < inbox.count(); ++i) {
            t_record* r = inbox.get_item(i);
            if (!r->checked || !r->flag_a || list.account_of(*r) != account) continue;
            if (mark_changed) r->changed = true;
            records.push_back(r);
        }
    return groups;
}

// Only records without a source are requested, and accounts left with no request are dropped.
// clear_changes runs first so that `changed` marks only this command's records, which read_done
// then saves when a target is given.
bool t_manager::get_messages(t_record* current, bool current_only, const fs::path& save_target) {
    if (inbox_busy_) return false;
    begin_inbox(settings_.text(51) + "...");
    list.inbox.clear_changes();
    save_target_ = save_target;
    saved_count_ = 0;
    std::vector<t_account_work> accounts;
    for (auto& [account, records] : concerned(current, current_only, true)) {
        if (!account) continue;
        t_account_work work = account_work(*account, settings_.keyring);
        for (t_record* r : records)
            if (r->get_asnull(in_source)) work.items.push_back(request_of(*r));
        work.shared_ids = list.shared_ids(account);
        if (!work.items.empty()) accounts.push_back(std::move(work));
    }
    auto worker = std::make_unique<t_pop3readthread>(main_, *this, list.stop_flag, std::move(accounts));
    worker->save_target = save_target;
    start(inbox_worker_, std::move(worker), inbox_busy_);
    return true;
}

// Trash copies are made unless Shift is held or SaveOnDelete is not "yes". Each concerned record
// loses flag_a before the account check, so a later checked command no longer picks it up.
// needs_reading runs parallel to items and tells the worker which messages to read whole first.
bool t_manager::delete_messages(t_record* current, bool current_only, bool shift) {
    if (inbox_busy_) return false;
    begin_inbox(settings_.text(49) + "...");
    const bool trash_copies = !shift && settings_.is_yes("SaveOnDelete");
    std::vector<t_account_work> accounts;
    for (auto& [account, records] : concerned(current, current_only, false)) {
        for (t_record* r : records) r->flag_a = false;
        if (!account) continue;
        t_account_work work = account_work(*account, settings_.keyring);
        for (t_record* r : records) {
            work.items.push_back(request_of(*r));
            work.needs_reading.push_back(r->get_asnull(in_source));
        }
        work.shared_ids = list.shared_ids(account);
        accounts.push_back(std::move(work));
    }
    start(inbox_worker_, std::make_unique<t_pop3delethread>(main_, *this, list.stop_flag, std::move(accounts), trash_copies),
          inbox_busy_);
    return true;
}

// Does nothing while the trash is read or already has rows. When the trash folder cannot be found,
// the error is reported and the call still returns true, with no worker started.
bool t_manager::read_trash() {
    if (trash_busy_ || list.trash.count() > 0) return false;
    if (trash_worker_) trash_worker_->join();
    trash_worker_.reset();
    list.stop_flag = 0;
    fs::path folder;
    try {
        folder = trash_folder(settings_);
    } catch (const Exception& e) {
        report(settings_.text(35) + ": " + e.what());
        return true;
    }
    start(trash_worker_, std::make_unique<t_trashreadthread>(main_, *this, list.stop_flag, list, folder), trash_busy_);
    return true;
}

// Emptying the trash and clearing trash_loaded lets read_trash run again.
bool t_manager::refresh_trash() {
    if (trash_busy_) return false;
    list.trash.clear();
    list.trash_loaded = false;
    return read_trash();
}

namespace {

// The trash records a command concerns: the checked ones, or the current one.
std::vector<t_record*> trash_concerned(TMemoTableX& trash, t_record* current, bool current_only) {
    // Checked rows come first unless current_only is set; the current row is used only when none
    // is checked and it is still in the trash.
    std::vector<t_record*> out;
    if (!current_only)
        for (int i = 0; i < trash.count(); ++i)
            if (trash.get_item(i)->checked) out.push_back(trash.get_item(i));
    if (out.empty() && current && trash.indexof(current) >= 0) out.push_back(current);
    return out;
}

}  // namespace

void t_manager::delete_trash(t_record* current, bool current_only) {
    if (trash_busy_) return;
    // The destructor runs on any way out of the loop, so the grid and count show whatever files
    // were deleted before a failure.
    struct redraw {
        t_manager& m;
        ~redraw() {
            m.view_.redraw_trash();
            m.show_trash_count();
        }
    } at_end{*this};
    for (t_record* r : trash_concerned(list.trash, current, current_only)) delete_trash_file(list, r);
}

bool t_manager::save_trash(t_record* current, bool current_only, const fs::path& target) {
    if (trash_busy_) return false;
    bool ok = true;
    for (t_record* r : trash_concerned(list.trash, current, current_only)) {
        const fs::path file = r->get_asstring(tr_filename);
        // A failed read counts only when the record is still left without a source. read_file_part
        // then supplies the system error code for the report.
        if (!read_file_into(*r, tr_source, 0, file) && r->get_asnull(tr_source)) {
            std::string ignored;
            report(settings_.text(35) + ": " + system_message(read_file_part(file, 1, ignored)) + " [" +
                   utf8_to_win(file.string()) + "]");
            ok = false;
            continue;
        }
        // save_one is called before the &&, so every record is saved even after an earlier one
        // failed.
        ok = save_one(*r, target) && ok;
    }
    if (!ok) view_.error_box(settings_.text(91) + ".  ");
    return ok;
}

// ---- reports -------------------------------------------------------------------------------

void t_manager::report(const std::string& text) {
    // Every error is logged in bold dark red and passed on. Only the first one since begin_inbox
    // sets the error status and brings the errors tab to the front.
    view_.log_line(text, log_dark_red, true);
    view_.error_reported(text);
    if (error_state_) return;
    error_state_ = true;
    view_.set_status(settings_.text(171));
    view_.show_errors_tab();
}

void t_manager::show_trash_count() { view_.set_trash_status(settings_.text(26) + ": " + int_to_str(list.trash.count())); }

// A record with no source read counts as saved, with nothing written; each written file adds one
// to saved_count_.
bool t_manager::save_one(t_record& record, const fs::path& target) {
    std::string error;
    if (record.get_asnull(record.fieldindex("source"))) return true;  // nothing read: nothing to write
    if (!save_message(settings_, record, target, error)) {
        report(error);
        return false;
    }
    ++saved_count_;
    return true;
}

// ---- handlers ------------------------------------------------------------------------------

void t_manager::finished(t_manager_worker& worker) {
    // A trash reader only marks the trash loaded and shows its count. The inbox's progress bar and
    // status are left alone.
    if (dynamic_cast<t_trashreadthread*>(&worker)) {
        list.trash_loaded = true;
        view_.redraw_trash();
        trash_busy_ = false;
        show_trash_count();
        return;
    }
    view_.show_progress(false);
    inbox_busy_ = false;
    const std::string count = settings_.text(26) + ": " + int_to_str(list.count());
    // A stop the user asked for is said so ("Canceled get messages"), unless errors came before it.
    view_.set_status(stopped() && !error_state_ ? settings_.text(23) + ". " + count : count);
    if (!error_state_) view_.show_inbox_tab();
}

void t_manager::error(t_manager_worker& worker, const std::string& text) {
    // After the user's stop a session ends with "cancelled": that is no error. The log keeps the
    // line, but the errors tab gets no mark and stays back.
    if (stopped()) {
        view_.log_line(settings_.text(35) + ": " + text, log_black, false);
        return;
    }
    const t_account_work* account = worker.current();
    if (account && !dynamic_cast<t_trashreadthread*>(&worker))
        report(settings_.text(8) + ": " + account->name + "\r" + settings_.text(35) + ": " + text);
    else
        report(settings_.text(35) + ": " + text);
}

// For the trash, the grid is redrawn when the reader reaches the number of rows shown. The bar
// moves every total/20 files: with 100 files at 0, 5, 10 and so on, and never with 20 or fewer.
// The inbox bar is hidden at position 0.
void t_manager::progress(t_manager_worker& worker, std::int64_t position, std::int64_t total) {
    if (dynamic_cast<t_trashreadthread*>(&worker)) {
        if (position == view_.trash_rows()) view_.redraw_trash();
        if (total > 20 && position % (total / 20) == 0) view_.set_progress(position, total);
        return;
    }
    view_.set_progress(position, total);
    view_.show_progress(position > 0);
}

void t_manager::account_started(t_manager_worker& worker, const t_account_work& account) {
    // The listing worker keeps text 39 and also writes a "---server---" line into the log.
    int text = 39;  // "Read messages from"
    if (dynamic_cast<t_pop3readthread*>(&worker)) text = 51;
    if (dynamic_cast<t_pop3delethread*>(&worker)) text = 49;
    if (text == 39) view_.log_line("---" + account.server + "---", log_black, true);
    view_.set_status(settings_.text(text) + " " + account.server + "...");
}

void t_manager::protocol_lines(t_manager_worker&, const std::vector<t_log_line>& lines) {
    for (const t_log_line& line : lines) {
        if (line.kind == t_log_line::sent) view_.log_line(">" + line.text, log_navy, false);
        else view_.log_line("<" + line.text, log_black, false);
    }
}

void t_manager::message_listed(t_pop3listthread&, const t_account_work& account, std::string_view listing_line,
                               std::string_view header, const t_uidl_index& uidls) {
    list.add_message(listing_line, header, account.account, uidls);
}

// Example without UIDL: a count of 3 adds messages "1", "2" and "3", each with an empty unique id.
void t_manager::messages_counted(t_pop3listthread&, const t_account_work& account, const t_uidl_index& uidls,
                                 std::int32_t count) {
    if (!uidls.empty()) {
        for (const auto& [number, uidl] : uidls.lines()) list.add_listed(number, uidl, account.account);
        return;
    }
    // A server without UIDL: the messages by number alone.
    for (std::int32_t n = 1; n <= count; ++n) list.add_listed(int_to_str(n), "", account.account);
}

void t_manager::message_read(t_manager_worker&, const t_account_work& account, const t_pop3_request& request,
                             std::string_view text) {
    // attach_source returns null when no listed record matches. When saving on arrival, the text
    // goes into the current batch, and the record's source is set null afterwards so that it does
    // not stay in memory.
    t_record* r = list.attach_source(account.account, request.number, request.uidl, request.message_id, text);
    if (!r || !save_on_arrival || save_target_.empty()) return;
    // Written at once and let go; flushed to the disk with the others of its batch, so that the
    // download never waits for the disk once per message.
    if (!arrivals_) {
        arrivals_ = std::make_unique<t_file_batch>(save_target_, 0666);
        arrivals_since_ = std::chrono::steady_clock::now();
    }
    if (const int err = arrivals_->add(text, subject_file_name(*r)))
        report(settings_.text(35) + ": " + system_message(err) + " [" + utf8_to_win(save_target_.string()) + "]");
    // Clearing `changed` keeps read_done's save pass from writing this message a second time.
    r->changed = false;  // the read-done step has nothing more to write for it
    r->set_asnull(in_source, true);
    // The batch is written when any of its file count, byte or age limits is reached. The age is
    // checked only when a message arrives, and read_done commits whatever remains.
    if (arrivals_->count() >= arrival_batch.files || arrivals_->bytes() >= arrival_batch.bytes ||
        std::chrono::steady_clock::now() - arrivals_since_ >= arrival_batch.age)
        commit_arrivals();
}

// Names are made unique in the folder only at commit time. Each file placed without error counts
// as saved, and an error without a path is reported against the folder.
void t_manager::commit_arrivals() {
    if (!arrivals_) return;
    const fs::path folder = save_target_;
    for (const t_file_batch::t_placed& p : arrivals_->commit([&](const std::string& name) {
             return unique_file_name(folder, name, t_reuse::no);
         })) {
        if (p.error == 0) ++saved_count_;
        else report(settings_.text(35) + ": " + system_message(p.error) + " [" + utf8_to_win((p.path.empty() ? folder : p.path).string()) + "]");
    }
    arrivals_.reset();
}

// The answer 0 lets the worker send DELE; 2 ends the session without QUIT, so the server keeps
// every message of that session. Without trash copies each delete is allowed.
std::int32_t t_manager::confirm_deletion(t_pop3delethread& worker, const t_account_work& account, std::int32_t number) {
    if (list.stop_flag.load() != 0) return 2;  // nothing is deleted after a stop
    if (!worker.trash_copies()) return 0;
    // The copy must be whole and on the disk before the server may delete the message.
    t_record* r = list.find_by_number(account.account, number);
    std::string error;
    if (!r || r->get_asnull(in_source)) {
        error = "The message was not read whole, so it stays on the server (message " + int_to_str(number) + ")";
    } else {
        try {
            if (save_to_trash(list, *r, trash_folder(settings_), error)) {
                // The trash grid is redrawn only when it has been loaded; otherwise the copy shows
                // up when the trash is next read.
                if (list.trash_loaded) {
                    view_.redraw_trash();
                    show_trash_count();
                }
                return 0;
            }
        } catch (const Exception& e) {
            error = e.what();
        }
    }
    report(settings_.text(35) + ": " + error);
    return 2;
}

// Deleted messages drop off the inbox. When the session failed, relisting the account leaves its
// records deletable again.
void t_manager::deletion_done(t_pop3delethread&, const t_account_work& account, bool deleted) {
    // Only this account's records: the other accounts' sessions have not run yet, or failed.
    // Not deleted (an error, a stop): the messages are still on the server and may be deleted again.
    if (deleted) list.remove_unlisted(account.account);
    else list.relist(account.account);
    view_.redraw_inbox();
}

// Pending arrivals are committed first so saved_count_ is complete. Then each record still marked
// changed is saved, and one error box follows when any save failed.
void t_manager::read_done(t_pop3readthread& worker) {
    commit_arrivals();
    if (!worker.save_target.empty()) {
        bool ok = true;
        for (int i = 0; i < list.inbox.count(); ++i) {
            t_record* r = list.inbox.get_item(i);
            if (r->changed) ok = save_one(*r, worker.save_target) && ok;
        }
        if (!ok) view_.error_box(settings_.text(91) + ".  ");
    }
    view_.redraw_inbox();
}

}  // namespace zv
