#include "manager/manager_commands.h"

#include <cmath>

#include "manager/manager_logic.h"
#include "platform/codepage.h"
#include "platform/file_store.h"
#include "platform/main_thread.h"
#include "platform/stop_signals.h"
#include "platform/terminal_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Errors on standard error, one line each; a server's answer in them drives no terminal.
class terminal_view : public t_manager_view {
public:
    explicit terminal_view(std::FILE* err) : err_(err) {}
    void error_reported(const std::string& text) override {
        std::string line = win_to_utf8(text);
        for (std::size_t at = line.find('\r'); at != std::string::npos; at = line.find('\r', at)) line.replace(at, 1, ": ");
        std::fprintf(err_, "zidirevor: %s\n", terminal_text(line).c_str());
    }
    void error_box(const std::string& text) override { error_reported(text); }

private:
    std::FILE* err_;
};

// A field as one cell of a tab-separated line: tabs and line breaks become blanks, other control
// characters (a subject's escape sequences) U+FFFD.
std::string cell(const std::string& text) { return terminal_text(win_to_utf8(text)); }

// A message without a date has the date-time 0: no date is printed for it.
std::string date_of(const t_record& r) { return std::fabs(r.get_asdatetime(in_date)) < 1.0 ? std::string() : value_of(r, in_date); }

// The account of that name (UTF-8); none, with a message on err, when there is none.
t_record* named_account(t_registry& settings, const std::string& name, std::FILE* err) {
    const std::string wanted = utf8_to_win(name);
    for (int i = 0; i < settings.accounts.count(); ++i)
        if (t_record* a = settings.accounts.get_item(i); a && a->get_asstring("name") == wanted) return a;
    std::fprintf(err, "zidirevor: there is no account named \"%s\"\n", terminal_text(name).c_str());
    return nullptr;
}

}  // namespace

int list_messages(t_registry& settings, const std::string& account_name, std::FILE* out, std::FILE* err) {
    t_call_queue main_thread;
    terminal_view view(err);
    t_manager manager(settings, main_thread, view, [&] { main_thread.serve(50); });
    if (!account_name.empty() && !(manager.list.account_filter = named_account(settings, account_name, err))) return 1;
    manager.top_lines = 0;  // the header is all a line shows
    manager.refresh();
    manager.wait();
    const TMemoTableX& inbox = manager.list.inbox;
    for (int i = 0; i < inbox.count(); ++i) {
        const t_record& r = *inbox.get_item(i);
        const std::int32_t flags = r.get_asinteger(in_flags);
        std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%d\t%d\n", cell(value_of(r, in_acname)).c_str(),
                     value_of(r, in_number).c_str(), date_of(r).c_str(), cell(value_of(r, in_from)).c_str(),
                     cell(value_of(r, in_subject)).c_str(), value_of(r, in_size).c_str(),
                     (flags & message_attachment) ? 1 : 0, (flags & message_suspect) ? 1 : 0);
    }
    std::fflush(out);
    return manager.had_errors() ? 1 : 0;
}

int save_messages(t_registry& settings, const std::string& account_name, const fs::path& folder, std::FILE* out,
                  std::FILE* err) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::fprintf(err, "zidirevor: %s is not a folder\n", terminal_text(folder.string()).c_str());
        return 1;
    }
    t_call_queue main_thread;
    terminal_view view(err);
    t_manager manager(settings, main_thread, view, [&] { main_thread.serve(50); });
    if (!(manager.list.account_filter = named_account(settings, account_name, err))) return 1;
    // What a run killed before it could clean up left behind is never a message: it goes first.
    if (const int removed = remove_abandoned_temporaries(folder))
        std::fprintf(err, "zidirevor: removed %d unfinished file%s that an interrupted save left in %s\n", removed,
                     removed == 1 ? "" : "s", terminal_text(folder.string()).c_str());
    // Ctrl+C or a kill ends the work in order: the messages that came whole are kept, the rest
    // leaves nothing behind.
    const t_stop_signals signals(manager.list.stop_flag);
    // Numbers and UIDLs are all the reading needs: no header is fetched twice.
    manager.list_headers = false;
    manager.refresh();
    manager.wait();
    bool failed = manager.had_errors();
    if (!failed && !signals.received()) {
        for (int i = 0; i < manager.list.inbox.count(); ++i) manager.list.inbox.get_item(i)->checked = true;
        manager.save_on_arrival = true;
        manager.get_messages(nullptr, false, folder / "");
        if (signals.received()) manager.stop();  // came while the command began (which clears the flag)
        manager.wait();
        failed = manager.had_errors();
    }
    std::fprintf(out, "%d\n", manager.saved_count());
    std::fflush(out);
    if (const int signal = signals.received()) {
        std::fprintf(err, "zidirevor: stopped by a signal; the %d message%s saved before it are whole\n",
                     manager.saved_count(), manager.saved_count() == 1 ? "" : "s");
        return 128 + signal;  // as a shell reports a command that a signal ended
    }
    return failed ? 1 : 0;
}

}  // namespace zv
