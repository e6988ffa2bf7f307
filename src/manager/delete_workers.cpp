// The delete worker and the trash reader.
#include "manager/message_files.h"
#include "manager/manager_workers.h"
#include "platform/codepage.h"
#include "platform/file_store.h"

namespace zv {

// ---- the delete worker ---------------------------------------------------------------------

t_pop3delethread::t_pop3delethread(t_main_thread& main, t_manager_handlers& handlers,
                                   const std::atomic<std::int32_t>& stop_flag, std::vector<t_account_work> accounts,
                                   bool trash_copies)
    : t_manager_worker(main, handlers, stop_flag), accounts_(std::move(accounts)), trash_copies_(trash_copies) {}

void t_pop3delethread::execute() {
    for (const t_account_work& account : accounts_) {
        if (account.items.empty()) continue;
        current_ = &account;
        report([&] { handlers_.account_started(*this, account); });
        const bool deleted = !stopped() && delete_account(account);
        report([&] { handlers_.deletion_done(*this, account, deleted); });
    }
}

bool t_pop3delethread::delete_account(const t_account_work& account) {
    // A trash copy is the whole message: what has not been read yet is read first. A message
    // that cannot be read is not deleted.
    if (trash_copies_) {
        std::vector<t_pop3_request> unread;
        for (std::size_t i = 0; i < account.items.size(); ++i)
            if (i < account.needs_reading.size() && account.needs_reading[i]) unread.push_back(account.items[i]);
        if (!unread.empty() && !read_items(account, std::move(unread))) return false;
        if (stopped()) return false;
    }
    // Before each DELE the window writes the trash copy; its answer 2 ends the session without
    // QUIT, and a server deletes only at QUIT, so every message of the session stays.
    auto events = session_events([&](std::int32_t kind, std::intptr_t value, const char*) -> std::int32_t {
        if (kind != ev_confirm_delete) return 0;
        std::int32_t answer = 2;  // also when the handler fails
        if (!stopped()) report([&] { answer = handlers_.confirm_deletion(*this, account, static_cast<std::int32_t>(value)); });
        return answer;
    });
    const std::uint32_t flags = account.session_flags & pop3_connection_mask;
    const bool ok = run_session(t_pop3::work::erase, account, flags, 0, account.items, events);
    if (!ok && session_error_.kind != 0) report_error(session_error_.text);
    return ok;
}

// ---- the trash reader ----------------------------------------------------------------------

t_trashreadthread::t_trashreadthread(t_main_thread& main, t_manager_handlers& handlers,
                                     const std::atomic<std::int32_t>& stop_flag, t_message_list& list,
                                     std::filesystem::path folder)
    : t_manager_worker(main, handlers, stop_flag), list_(list), folder_(std::move(folder)) {}

void t_trashreadthread::execute() {
    TMemoTableX files;
    const int err = list_files(files, folder_, "*.eml");
    if (err != 0) {
        report_error(system_message(err) + " (" + utf8_to_win(folder_.string()) + ")");
        return;
    }
    files.sort_by("file_lastwritetime-");
    total_ = files.count();
    for (int i = 0; i < total_; ++i) {
        const t_record& file = *files.get_item(i);
        const std::int64_t size = file_size_of(file);
        if (size >= 0 && size <= 50) continue;  // too short to be a message
        if (stopped()) break;
        index_ = i;
        report([&] { handlers_.progress(*this, i, total_); });
        const std::filesystem::path path = folder_ / file.get_asstring("file_name");
        int read_error = 0;
        t_record* r = list_.add_trash_file(path, file.get_asdatetime("file_lastwritetime"), size, -1, &read_error);
        // A file that cannot be read is reported and stays in the list (so that it can be
        // deleted); the files after it are still read.
        if (r->get_asnull(tr_header)) report_error(system_message(read_error) + " (" + utf8_to_win(path.string()) + ")");
    }
}

}  // namespace zv
